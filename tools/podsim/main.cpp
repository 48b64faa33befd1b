// vandrel-podsim: plays the Pod on a pseudo-terminal (or on a serial device) until it is
// interrupted. The first line on standard output is the device to connect to.

#include "PodSimulator.h"
#include "Pty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing to do about a full pipe: one byte in it is enough to wake the loop.
    if (::write(signalPipe[1], &byte, 1) < 0) {
    }
}

// SIGINT and SIGTERM end the event loop through a pipe, so the exit runs on the loop's thread
// with every destructor.
bool catchStopSignals()
{
    if (::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "vandrel-podsim: %s\n", message.c_str());
}

// C-style escapes, so that a version reply with a line end can be given: "31\r\n".
std::optional<std::string> unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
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
            if (i + 2 >= text.size())
                return std::nullopt;
            const std::string digits = text.substr(i + 1, 2);
            if (!std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1])))
                return std::nullopt;
            out += char(std::stoi(digits, nullptr, 16));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::optional<int> number(const QString& text, int lowest, int highest, int base = 10)
{
    bool ok = false;
    const int value = text.toInt(&ok, base);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// A real serial device speaks the Pod's frame: 7 data bits, even parity, one stop bit, raw.
int openDevice(const std::string& path, int baud)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        settings.c_cflag &= ~tcflag_t(CSIZE | CSTOPB);
        settings.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    // Any rate, not only those with a B constant: the device must run at the rate the
    // output is paced at.
    podsim::SetSpeed(fd, baud);
    return fd;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vandrel-podsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANDREL_VERSION));

    QString description = QStringLiteral(
        "Plays the Pod on a new pseudo-terminal and prints its device path as the first line, "
        "then answers until SIGINT or SIGTERM.\n\n"
        "Faults for --fail (N: the data byte or data record, counted from 1 in each upload, or "
        "the number of progress characters before the fault; 1 when left out):");
    for (const podsim::FailureInfo& info : podsim::Failures()) {
        QString name = QString::fromLatin1(info.name.data(), qsizetype(info.name.size()));
        if (info.hasPosition)
            name += QStringLiteral("[:N]");
        description += QStringLiteral("\n  %1 %2")
                           .arg(name, -20)
                           .arg(QString::fromLatin1(info.help.data(), qsizetype(info.help.size())));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    // Our own -h/--help: Qt's adds --help-all, which offers Qt's options to a program that has
    // no window.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    parser.addOption(helpOption);
    parser.addVersionOption();
    const QCommandLineOption modeOption(
        QStringLiteral("mode"),
        QStringLiteral("Transfer mode: per-byte or whole-line (default: the one the version "
                       "reply selects)."),
        QStringLiteral("mode"));
    const QCommandLineOption versionOption(
        QStringLiteral("pod-version"),
        QStringLiteral("Reply to \"V\" in program mode, sent raw; \\r \\n \\xHH allowed "
                       "(default 2F)."),
        QStringLiteral("text"));
    const QCommandLineOption programReplyOption(
        QStringLiteral("program-reply"),
        QStringLiteral("Reply to \"PROGRAM=\", escapes as for --pod-version (default: none)."),
        QStringLiteral("text"));
    const QCommandLineOption programModeOption(QStringLiteral("program-mode"),
                                               QStringLiteral("Start in program mode."));
    const QCommandLineOption stayOption(
        QStringLiteral("stay-in-program-mode"),
        QStringLiteral("Stay in program mode after ESC and after a burn."));
    const QCommandLineOption versionOnceOption(
        QStringLiteral("pod-version-once"),
        QStringLiteral("Answer only the first of several \"V\" in a row."));
    const QCommandLineOption baudOption(
        QStringLiteral("baud"),
        QStringLiteral("Pace the output at this rate, 10 bits a character (default 0: unpaced; "
                       "with --device also the device's speed)."),
        QStringLiteral("N"));
    const QCommandLineOption pacedOption(
        QStringLiteral("paced"),
        QStringLiteral("Take in received bytes no faster than --baud either, as a UART would; "
                       "what is not taken yet stays in the pseudo-terminal."));
    const QCommandLineOption dotsOption(QStringLiteral("burn-dots"),
                                        QStringLiteral("Progress characters in a burn (20)."),
                                        QStringLiteral("N"));
    const QCommandLineOption intervalOption(
        QStringLiteral("burn-interval"),
        QStringLiteral("Milliseconds between progress characters (4)."), QStringLiteral("ms"));
    const QCommandLineOption splitOption(
        QStringLiteral("split-echo"),
        QStringLiteral("Send each address echo in two writes, the LF a millisecond later."));
    const QCommandLineOption errorCodeOption(
        QStringLiteral("error-code"),
        QStringLiteral("Code of the Pod's error reports, two hex digits (7F)."),
        QStringLiteral("HH"));
    const QCommandLineOption failOption(QStringLiteral("fail"),
                                        QStringLiteral("Inject a fault (see the list above)."),
                                        QStringLiteral("NAME[:N]"));
    const QCommandLineOption deviceOption(
        QStringLiteral("device"),
        QStringLiteral("Play the Pod on this serial device instead of a pseudo-terminal."),
        QStringLiteral("path"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Tell the milestones on standard error."));
    parser.addOptions({modeOption, versionOption, programReplyOption, programModeOption, stayOption,
                       versionOnceOption, baudOption, pacedOption, dotsOption, intervalOption,
                       splitOption, errorCodeOption, failOption, deviceOption, verboseOption});

    if (!parser.parse(QCoreApplication::arguments())) {
        fail(parser.errorText().toStdString() + " (see --help)");
        return 2;
    }
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        fail("unexpected argument: " + parser.positionalArguments().front().toStdString());
        return 2;
    }

    podsim::PodOptions options;
    options.startInProgramMode = parser.isSet(programModeOption);
    options.stayInProgramMode = parser.isSet(stayOption);
    options.answerVersionOnce = parser.isSet(versionOnceOption);
    options.splitEcho = parser.isSet(splitOption);
    if (parser.isSet(versionOption)) {
        const auto text = unescaped(parser.value(versionOption).toStdString());
        if (!text) {
            fail("bad escape in --pod-version");
            return 2;
        }
        options.versionReply = *text;
    }
    if (parser.isSet(programReplyOption)) {
        const auto text = unescaped(parser.value(programReplyOption).toStdString());
        if (!text) {
            fail("bad escape in --program-reply");
            return 2;
        }
        options.programModeReply = *text;
    }
    if (parser.isSet(modeOption)) {
        const QString mode = parser.value(modeOption);
        if (mode == QStringLiteral("per-byte")) {
            options.mode = podsim::TransferMode::PerByte;
        } else if (mode == QStringLiteral("whole-line")) {
            options.mode = podsim::TransferMode::WholeLine;
        } else {
            fail("--mode must be per-byte or whole-line");
            return 2;
        }
    }
    struct IntegerOption
    {
        const QCommandLineOption& option;
        int& target;
        int lowest;
        int highest;
        const char* what;
    };
    int errorCode = options.errorCode;
    const IntegerOption integerOptions[] = {
        {baudOption, options.baud, 0, 10'000'000, "--baud takes a rate of 0 or more"},
        {dotsOption, options.burnDots, 0, 100'000, "--burn-dots takes a count of 0 or more"},
        {intervalOption, options.burnIntervalMs, 0, 600'000,
         "--burn-interval takes milliseconds, 0 or more"},
    };
    for (const IntegerOption& entry : integerOptions) {
        if (!parser.isSet(entry.option))
            continue;
        const auto value = number(parser.value(entry.option), entry.lowest, entry.highest);
        if (!value) {
            fail(entry.what);
            return 2;
        }
        entry.target = *value;
    }
    if (parser.isSet(errorCodeOption)) {
        const QString text = parser.value(errorCodeOption);
        const auto value = text.size() == 2 ? number(text, 0, 255, 16) : std::nullopt;
        if (!value) {
            fail("--error-code takes two hex digits");
            return 2;
        }
        errorCode = *value;
    }
    options.errorCode = std::uint8_t(errorCode);
    options.pacedInput = parser.isSet(pacedOption);
    if (options.pacedInput && options.baud == 0) {
        fail("--paced needs a --baud rate");
        return 2;
    }
    if (parser.isSet(failOption) &&
        !podsim::ParseFailure(parser.value(failOption).toStdString(), options)) {
        fail("unknown fault or bad position in --fail (see --help)");
        return 2;
    }

    if (!catchStopSignals()) {
        fail(std::string("cannot catch signals: ") + std::strerror(errno));
        return 1;
    }

    std::optional<podsim::Pty> pty;
    int fd = -1;
    std::string path;
    if (parser.isSet(deviceOption)) {
        path = parser.value(deviceOption).toStdString();
        fd = openDevice(path, options.baud > 0 ? options.baud : 9600);
        if (fd < 0) {
            fail("cannot open " + path + ": " + std::strerror(errno));
            return 1;
        }
    } else {
        pty.emplace();
        if (!pty->IsOpen()) {
            fail("cannot open a pseudo-terminal: " + pty->ErrorText());
            return 1;
        }
        fd = pty->MasterFd();
        path = pty->SlavePath();
    }

    podsim::PodSimulator pod(fd, options);
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::exit(0); });
    QObject::connect(&pod, &podsim::PodSimulator::hungUp, &app, [&path] {
        fail(path + " has hung up");
        QCoreApplication::exit(1);
    });

    if (parser.isSet(verboseOption)) {
        auto tell = [](const std::string& text) {
            std::fprintf(stderr, "podsim: %s\n", text.c_str());
        };
        QObject::connect(&pod, &podsim::PodSimulator::programModeChanged, &app,
                         [tell](bool on) { tell(on ? "program mode" : "normal mode"); });
        QObject::connect(&pod, &podsim::PodSimulator::versionQueried, &app, [tell, &pod] {
            tell("version query " + std::to_string(pod.VersionQueries()));
        });
        QObject::connect(&pod, &podsim::PodSimulator::recordReceived, &app,
                         [tell](int record) { tell("record " + std::to_string(record)); });
        QObject::connect(&pod, &podsim::PodSimulator::errorReportSent, &app,
                         [tell] { tell("error report sent"); });
        QObject::connect(&pod, &podsim::PodSimulator::finalChecksumSent, &app, [tell, &pod] {
            char sum[8];
            std::snprintf(sum, sizeof sum, "%04X", unsigned(pod.DataSum()));
            tell(std::string("final checksum sent, data sum ") + sum);
        });
        QObject::connect(&pod, &podsim::PodSimulator::startCommandReceived, &app,
                         [tell, &pod] { tell("start command " + pod.StartCommand()); });
        QObject::connect(&pod, &podsim::PodSimulator::burnFinished, &app,
                         [tell] { tell("burn finished"); });
    }

    return app.exec();
}
