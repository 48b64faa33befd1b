/*
 * Turns the arguments of vandrel-upload into an Options value with a mode, or into an exit status
 * when there is nothing to run. ParseOptions declares the options to CLI11, which fills either the
 * Options value itself or local variables; these are then checked and copied over. After that a
 * fixed order of tests picks the mode: first the worker, then the modes that open no port, then,
 * with at least one port given, identify or upload. parsed.options is set only where a mode was
 * chosen; on the other paths the message has been printed and exitStatus is the result. The
 * formatter only shapes the text of --help.
 */
#include "uploader/Options.h"

#include "uploader/ExitStatus.h"
#include "uploader/WorkerProtocol.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

namespace vandrel::uploader {

namespace {

constexpr int kHighestBaud = 4'000'000;

const char* const kDescription =
    "Uploads Intel HEX firmware into one or more Pods over their serial lines, with the same "
    "conversation as the Vandrel window.";

// The compiler joins the pieces into one literal, in which the description of PORT and some of the
// statuses depend on the platform. The line breaks written here are kept, while the long
// paragraphs have none inside: WrappingFormatter breaks them to the width of the help.
const char* const kFooter =
    "Forms:\n"
    "  vandrel-upload -p PORT [-p PORT ...] [OPTIONS] FIRMWARE.hex\n"
    "  vandrel-upload -p PORT --bootstrap [INI] FIRMWARE.hex\n"
    "  vandrel-upload -p PORT [-p PORT ...] --station[=enter] [--record FILE] FIRMWARE.hex\n"
    "  vandrel-upload -p PORT [-p PORT ...] --identify\n"
    "  vandrel-upload --summary RECORD... [--json]\n"
    "  vandrel-upload --check FIRMWARE.hex [-b BAUD]\n"
    "  vandrel-upload --convert TOOLCHAIN.hex FIRMWARE.hex\n"
    "  vandrel-upload --list-ports [--json]\n"
    "\n"
#ifdef _WIN32
    // Windows names its ports itself: no device paths, and devices.ini only leads COM numbers
    // to servers.
    "PORT is a COM number (5 or COM5, as Device Manager lists it under \"Ports (COM & LPT)\"), "
    "a USB adapter by its identity, usb:VID:PID or usb:VID:PID:SERIAL (--list-ports shows "
    "them), or a serial port server's network address, rfc2217://HOST:PORT (Telnet, the frame "
    "set by the program) or tcp://HOST:PORT (raw bytes, the server's settings), HOST a name or "
    "an IP address; a COM number leads to a network address where the [ports] section of "
    "%APPDATA%\\vandrel\\devices.ini says so (5=tcp://HOST:PORT). On a network port,"
#else
    "PORT is a COM number (5 or COM5; on Linux through devices.ini, as in the window), a device "
    "path (a /dev/serial/by-id/... link, or a path from the working folder), a USB adapter by "
    "its identity, usb:VID:PID or usb:VID:PID:SERIAL (--list-ports shows them), or a serial "
    "port server, rfc2217://HOST:PORT (Telnet, the frame set by the program) or tcp://HOST:PORT "
    "(raw bytes, the server's settings). On a network port,"
#endif
    " bytesSent (--json) and the log's "
    "TX rows count the bytes this computer's system accepted for the connection: the server "
    "may not have read them all yet. Give -p several "
    "times to program several Pods at "
    "once: each port gets a process of its own, and a summary follows. FIRMWARE must be a "
    "regular file of at most 16 MiB. Before anything is sent, the file is checked as --check "
    "checks it: a file with errors (a wrong record checksum, a record type the Pod refuses, a "
    "field that is not hexadecimal, no end record) is not uploaded, status 6, unless --force "
    "is given.\n"
    "\n"
    "Ctrl+C stops the upload before its next record (ESC, \"Programming aborted.\"); a second "
    "Ctrl+C sends ESC and ends at once.\n"
    "\n"
    "Exit status: 0 success; 1 warning (burned, but the file has lines after the end record, or "
    "the log could not be written: the upload goes on without it, or an rfc2217:// server "
    "refused to set the frame); 2 error found by the "
    "program (also a port that floods: more than 64 KiB between two sends); 3 error reported by "
    "the Pod; 4 aborted (Ctrl+C); 5 could not connect (also an "
    "rfc2217:// server that set another baud rate than the one asked for); 6 file "
#ifdef _WIN32
    "problem; 64 usage; 129 its console window was closed; 130 a second Ctrl+C; 143 Windows "
    "logged off or shut down. "
#else
    "problem; 64 usage; 129 hung up (SIGHUP); 130 a second Ctrl+C; 143 terminated (SIGTERM). "
#endif
    "With several ports, the highest of them. --check: 6 when the file has errors, 1 when it "
    "has warnings (lines after the end record), 0 otherwise; notes (lines the upload skips, "
    "overlapping addresses) do not count.";

// Descriptions stand beside the option names from column 26 on, which leaves 79 - 26 = 53 columns
// for their text; the description of the program and the footer use all 79.
constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kOptionColumn = 26;

// `text` with line breaks at blanks so that no line is longer than `width`; the breaks it
// already has stay.
std::string wrapped(const std::string& text, std::size_t width)
{
    std::string out;
    // Both are indexes into out: where the current line begins, and the last blank in it that can
    // still become a break. npos means that there is none, as at the start of each line.
    std::size_t lineStart = 0;
    std::size_t lastBlank = std::string::npos;
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            lineStart = out.size();
            lastBlank = std::string::npos;
            continue;
        }
        if (c == ' ')
            lastBlank = out.size() - 1;
        // The break takes the place of the blank, so out keeps the length of text and the indexes
        // stay right. With width 5, "ab cd ef" exceeds the width at its second blank, which
        // becomes the break itself: "ab cd", then "ef". A word longer than the width has no blank
        // to break at and stays whole. The width is counted in bytes.
        if (out.size() - lineStart > width && lastBlank != std::string::npos) {
            out[lastBlank] = '\n';
            lineStart = lastBlank + 1;
            lastBlank = std::string::npos;
        }
    }
    return out;
}

// CLI11's help, with every text wrapped to the width of a terminal.
class WrappingFormatter : public CLI::Formatter
{
public:
    WrappingFormatter() { column_width(kOptionColumn); }

    std::string make_option_desc(const CLI::Option* option) const override
    {
        return wrapped(CLI::Formatter::make_option_desc(option), kHelpWidth - kOptionColumn);
    }
    std::string make_description(const CLI::App* app) const override
    {
        return wrapped(CLI::Formatter::make_description(app), kHelpWidth) + "\n";
    }
    std::string make_footer(const CLI::App* app) const override
    {
        return wrapped(CLI::Formatter::make_footer(app), kHelpWidth) + "\n";
    }
    // An option of a fixed number of values names each of them in its type name ("IN OUT"):
    // CLI11's " x 2" after it would say the same again, less clearly.
    std::string make_option_opts(const CLI::Option* option) const override
    {
        // For an option with two values the text of the base class ends in " x 2", and exactly
        // that is cut off. If CLI11 words it in another way, ends_with fails and the text stays
        // complete.
        std::string opts = CLI::Formatter::make_option_opts(option);
        const std::string count = " x " + std::to_string(option->get_expected_min());
        if (option->get_expected_min() > 1 && opts.ends_with(count))
            opts.resize(opts.size() - count.size());
        return opts;
    }
};

// Only prints. The caller still has to return parsed, whose exitStatus is Usage from the start.
void usageError(const std::string& text)
{
    std::fprintf(stderr, "vandrel-upload: %s\nTry 'vandrel-upload --help' for more.\n",
                 text.c_str());
}

// A whole number from `lowest` to `highest`, or nothing.
std::optional<int> wholeNumber(const std::string& text, int lowest, int highest)
{
    int value = 0;
    const char* end = text.data() + text.size();
    // std::from_chars skips no blanks and takes no plus sign, and it reports a number too large
    // for int as an error instead of wrapping it. It stops at the first character that is no
    // digit, so "9600x" gives 9600 with stop before the "x"; comparing stop with end refuses that.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

// The values are checked before the mode is chosen, so a number out of range, such as -j 0, is a
// usage error even together with a mode that has no use for it. The order of the mode tests
// matters too: later blocks rely on the earlier ones having returned.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments)
{
    CLI::App app(kDescription, "vandrel-upload");
    app.footer(kFooter);
    // VANDREL_VERSION has to be a macro that gives a string literal, as it is joined to the
    // literal before it at compile time.
    app.set_version_flag("--version", "vandrel-upload " VANDREL_VERSION, "Print the version.");
    app.formatter(std::make_shared<WrappingFormatter>());

    Options options;
    // CLI11 keeps references to these variables and writes to them in app.parse, so they have to
    // live until then. Numbers are taken as text, so that wholeNumber sets the range and the
    // message can quote what was typed. Paths go through a string because their fields in options
    // must stay unset when the option is not given.
    std::string baud;
    std::string jobs;
    std::string log;
    std::string highBootFile;
    std::string bootstrapFile;
    std::vector<std::string> files;
    // The switches that choose a mode stay local: the tests at the end turn them into
    // options.mode, or refuse the combination.
    bool listPorts = false;
    bool check = false;
    std::vector<std::string> convert;
    std::string retries;
    bool worker = false;
    std::string direction;
    std::string echo;
    bool identify = false;
    bool summary = false;
    bool station = false;
    bool stationEnter = false;
    std::string expectSha256;
    std::string record;
    // One value each: "-p 5 fw.hex" is a port and a file.
    app.add_option("-p,--port", options.ports, "The Pod's port; repeat for several Pods.")
        ->type_name("PORT")
        ->allow_extra_args(false);
    app.add_option("-b,--baud", baud, "Baud rate (default 9600).")->type_name("BAUD");
    app.add_flag("--highboot", options.highBoot,
                 "HighBoot firmware: start it with /1800 instead of /0000.");
    app.add_flag("--bootstrap", options.bootstrap,
                 "Program a bootstrap first: the HighBoot file, the bootstrap file, then "
                 "FIRMWARE, the first two as named by Bootstrap.ini: INI if given before "
                 "FIRMWARE, otherwise P:\\Bootstrap.ini through the drive map.");
    // app owns the option. The pointer is kept for count(), which tells after the parse whether
    // the option was given, so that no value of the string has to stand for "not given".
    CLI::Option* highBootFileOption =
        app.add_option("--highboot-file", highBootFile,
                       "The bootstrap path's HighBoot file, instead of Bootstrap.ini's.")
            ->type_name("FILE");
    CLI::Option* bootstrapFileOption =
        app.add_option("--bootstrap-file", bootstrapFile,
                       "The bootstrap path's bootstrap file, instead of Bootstrap.ini's.")
            ->type_name("FILE");
    CLI::Option* logOption =
        app.add_option("--log", log,
                       "Write every byte on the line to FILE as it goes, in the order of the "
                       "wire: one row per line of text, with the milliseconds since connect, TX "
                       "or RX, and the text. With several ports, one file each: {port} in FILE "
                       "is replaced by the port, otherwise the port goes before the extension. "
                       "A missing folder is created.")
            ->type_name("FILE");
    CLI::Option* jobsOption =
        app.add_option("-j,--jobs", jobs,
                       "Program at most N ports at once (default 32); the others wait their "
                       "turn.")
            ->type_name("N");
    CLI::Option* retriesOption =
        app.add_option("--retries", retries,
                       "Try a failed connect, wake-up or version query N times more (default "
                       "0), a second apart; never once a record has gone out.")
            ->type_name("N");
    CLI::Option* directionOption =
        app.add_option("--direction", direction,
                       "How an RS-485 adapter's transmitter is switched: none (it switches "
                       "itself; the default), rts or dtr (the line is held while sending and "
                       "released once the last byte has left; :invert for the low level, "
                       ":before=MS and :after=MS for delays), or kernel (Linux's RS-485 mode of "
                       "the port, TIOCSRS485). Replaces devices.ini's direction of a COM "
                       "number.")
            ->type_name("MODE");
    CLI::Option* echoOption =
        app.add_option("--echo", echo,
                       "suppress: take the adapter's echo of what was sent off the input (an "
                       "adapter that hears itself); the log shows it as EC rows. off: the "
                       "default. Replaces devices.ini's echo of a COM number.")
            ->type_name("off|suppress");
    app.add_flag("-q,--quiet", options.quiet, "No progress: print only the result.");
    app.add_flag("-v,--verbose", options.verbosity,
                 "Show the wire on standard error as it happens, as --log writes it; -vv also "
                 "the engine's phases and waits. Not with -q or --json.");
    app.add_flag("--json", options.json,
                 "Print the result as JSON, one object per port and line (with --list-ports: "
                 "one object per serial port).");
#ifdef _WIN32
    app.add_flag("--list-ports", listPorts, "List the COM ports Windows has.");
#else
    app.add_flag("--list-ports", listPorts,
                 "List the serial ports and the COM numbers devices.ini gives them.");
#endif
    app.add_flag("--check", check,
                 "Check FIRMWARE without opening a port: the problems of each line (errors, "
                 "warnings, notes), the data sum, the address ranges and the upload time at "
                 "the baud rate.");
    app.add_flag("--identify", identify,
                 "Ask each Pod what it runs, writing nothing: the wake-up and the version "
                 "query as an upload does them, then ESC. Prints the version reply, the "
                 "transfer mode an upload would take and how long the Pod took to answer.");
    app.add_flag("--station", station,
                 "Program Pod after Pod on each port until Ctrl+C: wait for a Pod (\"|\" "
                 "answered by \">\", probed every 2 s), program it, show PASS or FAIL, and wait "
                 "until it is gone (three probes unanswered) before the next. --station=enter "
                 "waits for Enter before each Pod instead. At the end, the counts per port.");
    // --station=enter, as ParseOptions hands it on.
    app.add_flag("--station-enter", stationEnter)->group("");
    app.add_flag("--summary", summary,
                 "Read the production records named as files and print per firmware (by "
                 "SHA-256) and per port the Pods programmed and failed (by outcome), the first "
                 "and last time and the median time per Pod.");
    CLI::Option* recordOption =
        app.add_option("--record", record,
                       "Append one JSON line per Pod to FILE (the production record): the "
                       "times, host, version, port and device, each file's path, size and "
                       "SHA-256, the Pod's version and mode, the result and the phases. Each "
                       "line is one write, flushed to the disk before the next Pod.")
            ->type_name("FILE");
    CLI::Option* expectSha256Option =
        app.add_option("--expect-sha256", expectSha256,
                       "Upload FIRMWARE only if its SHA-256 is HASH (64 hex digits), otherwise "
                       "status 6 before anything is sent.")
            ->type_name("HASH");
    app.add_flag("--force", options.force,
                 "Upload even a file that the check finds errors in, as the window would.");
    CLI::Option* convertOption =
        app.add_option("--convert", convert,
                       "Write the part of IN that the Pod reads to OUT: data records and the "
                       "end record, without the extended address records of base 0 and the "
                       "start address records toolchains add; data at or above 64 KiB is "
                       "refused.")
            ->type_name("IN OUT")
            ->expected(2)
            ->allow_extra_args(false);
    // The child process of one port; not for people.
    app.add_flag("--worker", worker)->group("");
    // Every word that belongs to no option lands in files, in the order typed. How many there may
    // be, and what they are, depends on the mode, so that is checked further down and not by
    // CLI11.
    app.add_option("FIRMWARE", files,
                   "The Intel HEX file to upload; with --bootstrap, an INI file may come first.")
        ->type_name("");

    ParsedOptions parsed;
    // The value for all the error returns below, which therefore need not set it. A successful
    // parse leaves it at Usage as well, so it has a meaning only while parsed.options is empty.
    parsed.exitStatus = ExitStatus::Usage;
    try {
        std::vector<const char*> argv{"vandrel-upload"};
        // A CLI11 flag bound to a bool does not take "enter" as its value, so this exact spelling
        // is exchanged for a hidden flag of its own. The other pointers lead into the strings of
        // arguments, which outlive the parse.
        for (const std::string& argument : arguments)
            argv.push_back(argument == "--station=enter" ? "--station-enter" : argument.c_str());
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& help) {
        // CLI11 reports --help and --version as exceptions derived from ParseError, so these two
        // handlers have to stand before the one for ParseError, or a request for help would end as
        // a usage error. app.exit prints the text.
        parsed.exitStatus = app.exit(help) == 0 ? ExitStatus::Success : ExitStatus::Usage;
        return parsed;
    } catch (const CLI::CallForVersion& version) {
        app.exit(version);
        parsed.exitStatus = ExitStatus::Success;
        return parsed;
    } catch (const CLI::ParseError& error) {
        usageError(error.what());
        return parsed;
    }

    if (!baud.empty()) {
        const std::optional<int> rate = wholeNumber(baud, 1, kHighestBaud);
        if (!rate) {
            usageError("baud rate \"" + baud + "\" is not a whole number from 1 to " +
                       std::to_string(kHighestBaud));
            return parsed;
        }
        options.baud = *rate;
    }
    if (jobsOption->count() > 0) {
        constexpr int kMostJobs = 1024;
        const std::optional<int> count = wholeNumber(jobs, 1, kMostJobs);
        if (!count) {
            usageError("-j \"" + jobs + "\" is not a whole number from 1 to " +
                       std::to_string(kMostJobs));
            return parsed;
        }
        options.jobs = *count;
    }
    // Unlike -j, this may be 0: no further try after the first one fails, which is also the
    // default.
    if (retriesOption->count() > 0) {
        constexpr int kMostRetries = 100;
        const std::optional<int> count = wholeNumber(retries, 0, kMostRetries);
        if (!count) {
            usageError("--retries \"" + retries + "\" is not a whole number from 0 to " +
                       std::to_string(kMostRetries));
            return parsed;
        }
        options.retries = *count;
    }
    if (directionOption->count() > 0) {
        std::string problem;
        // An empty result means that the text was not understood, and problem then holds the
        // reason. An accepted value always leaves the field set, and uploadOptions below counts on
        // that to see that --direction was given, whichever mode it names.
        options.line.direction = ParseDirection(direction, &problem);
        if (!options.line.direction) {
            usageError("--direction: " + problem);
            return parsed;
        }
    }
    if (echoOption->count() > 0) {
        std::string problem;
        // The same pattern as for --direction: even an accepted "off" leaves the field set, so it
        // counts as given.
        options.line.echo = ParseEcho(echo, &problem);
        if (!options.line.echo) {
            usageError("--echo: " + problem);
            return parsed;
        }
    }
    if (logOption->count() > 0)
        options.logFile = log;
    if (recordOption->count() > 0)
        options.recordFile = record;
    if (expectSha256Option->count() > 0) {
        // Only the form is checked here, so a mistyped hash ends with status 64. Whether the hash
        // fits the firmware is another question, with status 6 as its answer.
        const bool hex =
            expectSha256.size() == 64 &&
            expectSha256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        if (!hex) {
            usageError("--expect-sha256 \"" + expectSha256 + "\" is not 64 hexadecimal digits");
            return parsed;
        }
        // Both cases of a hexadecimal digit mean the same, so the options carry a single spelling.
        // The cast to unsigned char keeps the argument in the range std::tolower is defined for.
        for (char& c : expectSha256)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        options.expectSha256 = expectSha256;
    }
    if (highBootFileOption->count() > 0)
        options.highBootFile = highBootFile;
    if (bootstrapFileOption->count() > 0)
        options.bootstrapFile = bootstrapFile;

    // Tested before everything else: the options of a worker are handed on without the checks of
    // combinations below, even without a port or a file. The checks of single values above have
    // applied to it.
    if (worker) {
        options.mode = Options::Mode::Worker;
        parsed.options = options;
        return parsed;
    }

    // True when an option was given that concerns a port or an upload; the modes that open no port
    // refuse these together. -b is not among them, because --check computes the upload time from
    // it, and --json is tested by each mode, because --summary and --list-ports take it.
    const bool uploadOptions = !options.ports.empty() || options.highBoot || options.bootstrap ||
                               options.highBootFile || options.bootstrapFile || options.logFile ||
                               options.force || options.line.direction || options.line.echo;
    if (convertOption->count() > 0) {
        if (check || listPorts || uploadOptions || options.json || !files.empty()) {
            usageError("--convert takes its two files and nothing else");
            return parsed;
        }
        options.mode = Options::Mode::Convert;
        // Both elements exist: expected(2) makes CLI11 refuse --convert with fewer than two words,
        // and count() has shown that it was given.
        options.firmware = convert.at(0);
        options.convertOutput = convert.at(1);
        parsed.options = options;
        return parsed;
    }
    // Here the words in files are production records and not firmware: at least one is needed, and
    // there is no upper limit.
    if (summary) {
        if (check || listPorts || uploadOptions || files.empty()) {
            usageError("--summary reads the record files it is given, with --json at most");
            return parsed;
        }
        options.mode = Options::Mode::Summary;
        options.summaryFiles = files;
        parsed.options = options;
        return parsed;
    }
    if (listPorts) {
        if (check || uploadOptions || !files.empty()) {
            usageError("--list-ports takes no other options than --json");
            return parsed;
        }
        options.mode = Options::Mode::ListPorts;
        parsed.options = options;
        return parsed;
    }
    // listPorts needs no test here: its block has returned by now, and it refuses --check itself.
    if (check) {
        if (uploadOptions || options.json) {
            usageError("--check opens no port: it takes only -b and the file");
            return parsed;
        }
        if (files.size() != 1) {
            usageError("--check takes one firmware file");
            return parsed;
        }
        options.mode = Options::Mode::Check;
        options.firmware = files.front();
        parsed.options = options;
        return parsed;
    }

    // The modes that do without a port have all returned, so the rest can rely on at least one. A
    // call without any arguments ends here as well, with this message.
    if (options.ports.empty()) {
        usageError("no port: give the Pod's port with -p");
        return parsed;
    }
    // Station is no mode of its own but a way to run the upload: the block sets options.station
    // and goes on to the checks of the firmware. When both forms are given, waiting for Enter
    // wins.
    if (station || stationEnter) {
        if (identify) {
            usageError("--station programs Pods: it does not go with --identify");
            return parsed;
        }
        options.station = stationEnter ? StationMode::Enter : StationMode::Probe;
    }
    // This has a list of its own because uploadOptions is true here in any case, a port having
    // been given. Options about the line itself, such as --direction, --echo and --log, are of use
    // to a query too and pass.
    if (identify) {
        if (options.highBoot || options.bootstrap || options.highBootFile || options.force ||
            options.expectSha256 || !files.empty()) {
            usageError("--identify writes nothing: it takes no firmware and no upload options");
            return parsed;
        }
        options.mode = Options::Mode::Identify;
        parsed.options = options;
        return parsed;
    }
    // The two sides differ exactly when one of the files was given without the other.
    if (options.highBootFile.has_value() != options.bootstrapFile.has_value()) {
        usageError("--highboot-file and --bootstrap-file go together");
        return parsed;
    }
    // The pair is enough to ask for the bootstrap path, without --bootstrap. This has to come
    // before the next two checks, which both read options.bootstrap.
    if (options.highBootFile)
        options.bootstrap = true;
    if (options.bootstrap && options.highBoot) {
        usageError("--highboot is for a single upload: the bootstrap path starts its HighBoot "
                   "file with /1800 anyway");
        return parsed;
    }
    // An INI file can come first only while the two bootstrap files are still to be named by one.
    // "--bootstrap my.ini fw.hex" may have 2 files; with --highboot-file and --bootstrap-file the
    // limit is 1, and the same two words are refused as too many.
    const std::size_t allowed = options.bootstrap && !options.highBootFile ? 2 : 1;
    if (files.empty() || files.size() > allowed) {
        std::string list;
        for (const std::string& file : files)
            list += (list.empty() ? "" : " ") + file;
        usageError(files.empty() ? "no firmware file" : "too many files: " + list);
        return parsed;
    }
    // files keeps the order of the command line, so the INI file is at the front and the firmware
    // at the back. With a single file both ends are the same word: it is the firmware, and
    // bootstrapIni stays unset.
    if (files.size() == 2)
        options.bootstrapIni = files.front();
    options.firmware = files.back();
    options.mode = Options::Mode::Upload;
    parsed.options = options;
    return parsed;
}

} // namespace vandrel::uploader
