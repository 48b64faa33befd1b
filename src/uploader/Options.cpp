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
    "5 could not connect; 6 file problem; 64 usage; 130 a second Ctrl+C; 143 terminated "
    "(SIGTERM). With several ports, the highest of them.\n"
    "\n"
    "Ctrl+C stops the upload before its next record (ESC, \"Programming aborted.\"); a second "
    "Ctrl+C sends ESC and ends at once.";

void usageError(const QString& text)
{
    std::fprintf(stderr, "vandrel-upload: %s\nTry 'vandrel-upload --help' for more.\n",
                 qPrintable(text));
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
        QStringLiteral("Write the conversation to FILE as it goes: one line per row, with the "
                       "milliseconds since connect, TX or RX, and the text. With several ports, "
                       "one file each: {port} in FILE is replaced by the port, otherwise the "
                       "port goes before the extension."),
        QStringLiteral("FILE"));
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
    QCommandLineOption worker(QStringLiteral("worker"), QString(), QStringLiteral("JOB"));
    worker.setFlags(QCommandLineOption::HiddenFromHelp);

    parser.addOptions({port, baud, highBoot, bootstrap, highBootFile, bootstrapFile, log, quiet,
                       json, listPorts, check, worker});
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
        std::fputs(qPrintable(parser.helpText()), stdout);
        parsed.exitStatus = ExitStatus::Success;
        return parsed;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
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
        bool ok = false;
        options.baud = parser.value(baud).toInt(&ok);
        if (!ok || options.baud <= 0 || options.baud > kHighestBaud) {
            usageError(QStringLiteral("baud rate \"%1\" is not a whole number from 1 to %2")
                           .arg(parser.value(baud))
                           .arg(kHighestBaud));
            return parsed;
        }
    }
    const QStringList positional = parser.positionalArguments();

    if (parser.isSet(worker)) {
        options.mode = Options::Mode::Worker;
        options.workerJob = parser.value(worker);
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
