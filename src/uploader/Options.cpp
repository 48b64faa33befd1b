#include "uploader/Options.h"

#include "uploader/ExitStatus.h"
#include "uploader/WorkerProtocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace vandrel::uploader {

namespace {

constexpr int kHighestBaud = 4'000'000;

const char* const kDescription =
    "Uploads Intel HEX firmware into one or more Pods over their serial lines, with the same "
    "conversation as the Vandrel window.\n"
    "\n"
    "PORT is a COM number (5 or COM5, through devices.ini as in the window), a device path "
    "or a /dev/serial/by-id/... path. Give -p several times to program several Pods at once: "
    "each port gets a process of its own, and a summary follows.\n"
    "\n"
    "Exit status: 0 success; 1 warning (burned, but the file has lines after the end record); "
    "2 error found by the program; 3 error reported by the Pod; 4 aborted (Ctrl+C); "
    "5 could not connect; 6 file problem; 64 usage; 129 hung up (SIGHUP); 130 a second Ctrl+C; "
    "143 terminated (SIGTERM). With several ports, the highest of them. A log that cannot be "
    "written is reported on standard error and makes the status at least 1; the upload goes "
    "on.\n"
    "\n"
    "FIRMWARE must be a regular file of at most 16 MiB.\n"
    "\n"
    "Ctrl+C stops the upload before its next record (ESC, \"Programming aborted.\"); a second "
    "Ctrl+C sends ESC and ends at once.";

void usageError(const QString& text)
{
    std::fprintf(stderr, "vandrel-upload: %s\nTry 'vandrel-upload --help' for more.\n",
                 TextBytes(text).c_str());
}

// A whole number from `lowest` to `highest`, or nothing.
std::optional<int> wholeNumber(const QString& text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

ParsedOptions ParseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("The Pod's port; repeat for several Pods."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption baud({QStringLiteral("b"), QStringLiteral("baud")},
                                  QStringLiteral("Baud rate (default 9600)."),
                                  QStringLiteral("BAUD"));
    const QCommandLineOption highBoot(
        QStringLiteral("highboot"),
        QStringLiteral("HighBoot firmware: start it with /1800 instead of /0000."));
    const QCommandLineOption bootstrap(
        QStringLiteral("bootstrap"),
        QStringLiteral("Program a bootstrap first: the HighBoot file, the bootstrap file, then "
                       "FIRMWARE, the first two as named by Bootstrap.ini: INI if given before "
                       "FIRMWARE, otherwise P:\\Bootstrap.ini through the drive map."));
    const QCommandLineOption highBootFile(
        QStringLiteral("highboot-file"),
        QStringLiteral("The bootstrap path's HighBoot file, instead of Bootstrap.ini's."),
        QStringLiteral("FILE"));
    const QCommandLineOption bootstrapFile(
        QStringLiteral("bootstrap-file"),
        QStringLiteral("The bootstrap path's bootstrap file, instead of Bootstrap.ini's."),
        QStringLiteral("FILE"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write every byte on the line to FILE as it goes, in the order of the "
                       "wire: one row per line of text, with the milliseconds since connect, TX "
                       "or RX, and the text. With several ports, one file each: {port} in FILE "
                       "is replaced by the port, otherwise the port goes before the extension. "
                       "A missing folder is created."),
        QStringLiteral("FILE"));
    const QCommandLineOption jobs(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Program at most N ports at once (default 32); the others wait their "
                       "turn."),
        QStringLiteral("N"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No progress: print only the result."));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("Print the result as JSON, one object per port and line (with "
                       "--list-ports: one object per serial port)."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial ports and the COM numbers devices.ini gives them."));
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Check FIRMWARE without opening a port: the problems of each line, the "
                       "data sum, the address ranges and the upload time at the baud rate."));
    QCommandLineOption worker(QStringLiteral("worker"));
    worker.setFlags(QCommandLineOption::HiddenFromHelp);

    parser.addOptions({port, baud, highBoot, bootstrap, highBootFile, bootstrapFile, log, jobs,
                       quiet, json, listPorts, check, worker});
    parser.addPositionalArgument(QStringLiteral("FIRMWARE"),
                                 QStringLiteral("The Intel HEX file to upload."),
                                 QStringLiteral("[INI] FIRMWARE.hex"));

    ParsedOptions parsed;
    parsed.exitStatus = ExitStatus::Usage;
    if (!parser.parse(arguments)) {
        usageError(parser.errorText());
        return parsed;
    }
    if (parser.isSet(help)) {
        std::fputs(TextBytes(parser.helpText()).c_str(), stdout);
        parsed.exitStatus = ExitStatus::Success;
        return parsed;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", TextBytes(QCoreApplication::applicationName()).c_str(),
                    TextBytes(QCoreApplication::applicationVersion()).c_str());
        parsed.exitStatus = ExitStatus::Success;
        return parsed;
    }

    Options options;
    options.ports = parser.values(port);
    options.highBoot = parser.isSet(highBoot);
    options.bootstrap = parser.isSet(bootstrap);
    options.quiet = parser.isSet(quiet);
    options.json = parser.isSet(json);
    if (parser.isSet(log))
        options.logFile = TextBytes(parser.value(log));
    if (parser.isSet(highBootFile))
        options.highBootFile = TextBytes(parser.value(highBootFile));
    if (parser.isSet(bootstrapFile))
        options.bootstrapFile = TextBytes(parser.value(bootstrapFile));
    if (parser.isSet(baud)) {
        const std::optional<int> rate = wholeNumber(parser.value(baud), 1, kHighestBaud);
        if (!rate) {
            usageError(QStringLiteral("baud rate \"%1\" is not a whole number from 1 to %2")
                           .arg(parser.value(baud))
                           .arg(kHighestBaud));
            return parsed;
        }
        options.baud = *rate;
    }
    if (parser.isSet(jobs)) {
        constexpr int kMostJobs = 1024;
        const std::optional<int> count = wholeNumber(parser.value(jobs), 1, kMostJobs);
        if (!count) {
            usageError(QStringLiteral("-j \"%1\" is not a whole number from 1 to %2")
                           .arg(parser.value(jobs))
                           .arg(kMostJobs));
            return parsed;
        }
        options.jobs = *count;
    }
    const QStringList positional = parser.positionalArguments();

    if (parser.isSet(worker)) {
        options.mode = Options::Mode::Worker;
        parsed.options = options;
        return parsed;
    }

    const bool uploadOptions = !options.ports.isEmpty() || options.highBoot || options.bootstrap ||
                               options.highBootFile || options.bootstrapFile || options.logFile;
    if (parser.isSet(listPorts)) {
        if (parser.isSet(check) || uploadOptions || !positional.isEmpty()) {
            usageError(QStringLiteral("--list-ports takes no other options than --json"));
            return parsed;
        }
        options.mode = Options::Mode::ListPorts;
        parsed.options = options;
        return parsed;
    }
    if (parser.isSet(check)) {
        if (uploadOptions || options.json) {
            usageError(QStringLiteral("--check opens no port: it takes only -b and the file"));
            return parsed;
        }
        if (positional.size() != 1) {
            usageError(QStringLiteral("--check takes one firmware file"));
            return parsed;
        }
        options.mode = Options::Mode::Check;
        options.firmware = TextBytes(positional.front());
        parsed.options = options;
        return parsed;
    }

    if (options.ports.isEmpty()) {
        usageError(QStringLiteral("no port: give the Pod's port with -p"));
        return parsed;
    }
    if (options.highBootFile.has_value() != options.bootstrapFile.has_value()) {
        usageError(QStringLiteral("--highboot-file and --bootstrap-file go together"));
        return parsed;
    }
    if (options.highBootFile)
        options.bootstrap = true;
    if (options.bootstrap && options.highBoot) {
        usageError(QStringLiteral("--highboot is for a single upload: the bootstrap path starts "
                                  "its HighBoot file with /1800 anyway"));
        return parsed;
    }
    const qsizetype allowed = options.bootstrap && !options.highBootFile ? 2 : 1;
    if (positional.isEmpty() || positional.size() > allowed) {
        usageError(
            positional.isEmpty()
                ? QStringLiteral("no firmware file")
                : QStringLiteral("too many files: %1").arg(positional.join(QLatin1Char(' '))));
        return parsed;
    }
    if (positional.size() == 2)
        options.bootstrapIni = TextBytes(positional.front());
    options.firmware = TextBytes(positional.back());
    options.mode = Options::Mode::Upload;
    parsed.options = options;
    return parsed;
}

} // namespace vandrel::uploader
