// vandrel-podsim: plays the Pod on a pseudo-terminal (or on a serial device) until it is
// interrupted. The first line on standard output is the device to connect to.

#include "CommandLine.h"
#include "LocalLine.h"
#include "PodServer.h"
#include "PodSimulator.h"
#include "platform/PollEventLoop.h"
#include "platform/Signals.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// Messages go to standard error, so a caller that reads the device path from standard output never
// finds one mixed in.
void fail(const std::string& message)
{
    std::fprintf(stderr, "vandrel-podsim: %s\n", message.c_str());
}

// C-style escapes, so that a version reply with a line end can be given: "31\r\n".
std::optional<std::string> unescaped(const std::string& text)
{
    // Gives nullopt for a backslash at the end, an unknown escape letter, or \x without two hex
    // digits. An empty text is valid and gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps from the backslash to the letter after it, so the switch and the loop's own
        // increment both continue from that letter.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 'e':
            out += '\x1b';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // i stands on the x and both digits must follow. For \x0D the size is 4 and i is 1, so
            // i + 2 = 3 is still inside; for \x0 the size is 3 and the text is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const std::string digits = text.substr(i + 1, 2);
            // stoi alone is too lenient: it takes a sign or a leading blank, reads "5g" as 5, and
            // throws on "zz".
            if (!std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1])))
                return std::nullopt;
            out += char(std::stoi(digits, nullptr, 16));
            // Skips to the second digit; the loop's increment then moves past it.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::optional<int> number(std::string_view text, int lowest, int highest, int base = 10)
{
    // An optional sign and blanks around the digits, as the options have always taken them.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

void tell(const std::string& text)
{
    std::fprintf(stderr, "podsim: %s\n", text.c_str());
}

// --verbose: the Pod's milestones on standard error.
podsim::PodEvents milestones(const podsim::PodSimulator& pod)
{
    podsim::PodEvents events;
    events.programModeChanged = [](bool on) { tell(on ? "program mode" : "normal mode"); };
    events.versionQueried = [&pod] {
        tell("version query " + std::to_string(pod.VersionQueries()));
    };
    events.recordReceived = [](int record) { tell("record " + std::to_string(record)); };
    events.errorReportSent = [] { tell("error report sent"); };
    events.finalChecksumSent = [&pod] {
        char sum[8];
        std::snprintf(sum, sizeof sum, "%04X", unsigned(pod.DataSum()));
        tell(std::string("final checksum sent, data sum ") + sum);
    };
    events.startCommandReceived = [&pod] { tell("start command " + pod.StartCommand()); };
    events.burnFinished = [] { tell("burn finished"); };
    return events;
}

} // namespace

int main(int argc, char* argv[])
{
    vandrel::InstallEndRequestCapture(
        {vandrel::EndSignal::Interrupt, vandrel::EndSignal::Terminate});

    std::string description =
        std::string(podsim::kProgramSummary) +
        "\n\n"
        "Faults for --fail (N: the data byte or data record, counted from 1 in each upload, or "
        "the number of progress characters before the fault; 1 when left out):";
    for (const podsim::FailureInfo& info : podsim::Failures()) {
        std::string name(info.name);
        if (info.hasPosition)
            name += "[:N]";
        name.resize(std::max<std::size_t>(name.size(), 20), ' ');
        description += "\n  " + name + " " + std::string(info.help);
    }

    podsim::CommandLine parser({
        {'h', "help", "", "Displays help on commandline options."},
        {'v', "version", "", "Displays version information."},
        {0, "mode", "mode",
         "Transfer mode: per-byte or whole-line (default: the one the version reply selects)."},
        {0, "pod-version", "text",
         "Reply to \"V\" in program mode, sent raw; \\r \\n \\xHH allowed (default 2F)."},
        {0, "program-reply", "text",
         "Reply to \"PROGRAM=\", escapes as for --pod-version (default: none)."},
        {0, "program-mode", "", "Start in program mode."},
        {0, "stay-in-program-mode", "", "Stay in program mode after ESC and after a burn."},
        {0, "pod-version-once", "", "Answer only the first of several \"V\" in a row."},
        {0, "baud", "N",
         "Pace the output at this rate, 10 bits a character (default 0: unpaced; with --device "
         "also the device's speed)."},
        {0, "paced", "",
         "Take in received bytes no faster than --baud either, as a UART would; what is not "
         "taken yet stays in the pseudo-terminal."},
        {0, "burn-dots", "N", "Progress characters in a burn (20)."},
        {0, "burn-interval", "ms", "Milliseconds between progress characters (4)."},
        {0, "split-echo", "", "Send each address echo in two writes, the LF a millisecond later."},
        {0, "bus-echo", "",
         "Hear the line as an RS-485 adapter whose receiver stays on: every byte received goes "
         "back to the host, at the line's pace, before the Pod's answer."},
        {0, "error-code", "HH", "Code of the Pod's error reports, two hex digits (7F)."},
        {0, "fail", "NAME[:N]", "Inject a fault (see the list above)."},
        {0, "device", "path", "Play the Pod on this serial device instead of a pseudo-terminal."},
        {0, "listen", "HOST:PORT",
         "Serve the Pod over TCP instead, one client at a time (port 0: the system chooses); "
         "the first line is then the address to connect to: tcp://HOST:PORT."},
        {0, "verbose", "", "Tell the milestones on standard error."},
    });

    if (!parser.Parse(argc, argv)) {
        fail(parser.ErrorText() + " (see --help)");
        return 2;
    }
    if (parser.IsSet("help")) {
        std::fputs(parser.Help(argc > 0 ? argv[0] : "vandrel-podsim", description).c_str(), stdout);
        return 0;
    }
    if (parser.IsSet("version")) {
        std::printf("vandrel-podsim %s\n", VANDREL_VERSION);
        return 0;
    }
    if (!parser.Arguments().empty()) {
        fail("unexpected argument: " + parser.Arguments().front());
        return 2;
    }

    podsim::PodOptions options;
    options.startInProgramMode = parser.IsSet("program-mode");
    options.stayInProgramMode = parser.IsSet("stay-in-program-mode");
    options.answerVersionOnce = parser.IsSet("pod-version-once");
    options.splitEcho = parser.IsSet("split-echo");
    options.busEcho = parser.IsSet("bus-echo");
    struct TextOption
    {
        const char* name;
        std::string& target;
    };
    const TextOption textOptions[] = {
        {"pod-version", options.versionReply},
        {"program-reply", options.programModeReply},
    };
    for (const TextOption& entry : textOptions) {
        if (!parser.IsSet(entry.name))
            continue;
        const auto text = unescaped(parser.Value(entry.name));
        if (!text) {
            fail(std::string("bad escape in --") + entry.name);
            return 2;
        }
        entry.target = *text;
    }
    if (parser.IsSet("mode")) {
        const std::string mode = parser.Value("mode");
        if (mode == "per-byte") {
            options.mode = podsim::TransferMode::PerByte;
        } else if (mode == "whole-line") {
            options.mode = podsim::TransferMode::WholeLine;
        } else {
            fail("--mode must be per-byte or whole-line");
            return 2;
        }
    }
    struct IntegerOption
    {
        const char* name;
        int& target;
        int lowest;
        int highest;
        const char* what;
    };
    int errorCode = options.errorCode;
    const IntegerOption integerOptions[] = {
        {"baud", options.baud, 0, 10'000'000, "--baud takes a rate of 0 or more"},
        {"burn-dots", options.burnDots, 0, 100'000, "--burn-dots takes a count of 0 or more"},
        {"burn-interval", options.burnIntervalMs, 0, 600'000,
         "--burn-interval takes milliseconds, 0 or more"},
    };
    for (const IntegerOption& entry : integerOptions) {
        if (!parser.IsSet(entry.name))
            continue;
        const auto value = number(parser.Value(entry.name), entry.lowest, entry.highest);
        if (!value) {
            fail(entry.what);
            return 2;
        }
        entry.target = *value;
    }
    if (parser.IsSet("error-code")) {
        const std::string text = parser.Value("error-code");
        const auto value = text.size() == 2 ? number(text, 0, 255, 16) : std::nullopt;
        if (!value) {
            fail("--error-code takes two hex digits");
            return 2;
        }
        errorCode = *value;
    }
    options.errorCode = std::uint8_t(errorCode);
    options.pacedInput = parser.IsSet("paced");
    if (options.pacedInput && options.baud == 0) {
        fail("--paced needs a --baud rate");
        return 2;
    }
    if (parser.IsSet("fail") && !podsim::ParseFailure(parser.Value("fail"), options)) {
        fail("unknown fault or bad position in --fail (see --help)");
        return 2;
    }

    if (parser.IsSet("listen") && parser.IsSet("device")) {
        fail("--listen and --device cannot be used together");
        return 2;
    }
    const bool verbose = parser.IsSet("verbose");
    vandrel::PollEventLoop loop;
    int status = 0;
    const auto stopWatch = vandrel::WatchEndRequests(loop, [&loop](int) { loop.Quit(); });

    if (parser.IsSet("listen")) {
        // A client that leaves while the Pod writes must not end the program.
        vandrel::IgnoreBrokenPipes();
        podsim::PodServer server(loop, options);
        std::string reason;
        if (!server.Listen(parser.Value("listen"), reason)) {
            fail(reason);
            return 1;
        }
        server.eventsFor = [verbose](podsim::PodSimulator& pod) {
            return verbose ? milestones(pod) : podsim::PodEvents{};
        };
        if (verbose) {
            server.clientChanged = [](bool connected) {
                tell(connected ? "client connected" : "client gone");
            };
        }
        std::printf("%s\n", server.Url().c_str());
        std::fflush(stdout);
        loop.Run();
        return 0;
    }

    std::string reason;
    const std::unique_ptr<podsim::LocalLine> line = podsim::OpenLocalLine(
        parser.Value("device"), options.baud > 0 ? options.baud : 9600, reason);
    if (!line) {
        fail(reason);
        return 1;
    }
    const std::string& path = line->Path();
    podsim::PodSimulator pod(loop, line->Handle(), options);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    podsim::PodEvents events = verbose ? milestones(pod) : podsim::PodEvents{};
    events.hungUp = [&] {
        fail(path + " has hung up");
        status = 1;
        loop.Quit();
    };
    pod.SetEvents(std::move(events));

    loop.Run();
    return status;
}
