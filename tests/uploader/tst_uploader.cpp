// vandrel-upload driven as a process, the way a production line runs it: against Pod simulators
// on pseudo-terminals, each in this test's event loop so that every byte it received can be
// compared. The port map is the test's own (TestConfig).

#include "TestConfig.h"
#include "UploaderHarness.h"
#include "common/ByteText.h"
#include "platform/DeviceMap.h"
#include "platform/SerialDevice.h"
#include "upload/HexImage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;

Q_DECLARE_METATYPE(podsim::PodOptions)

namespace {

// The rows a terminal shows after `bytes`, for the sequences a program that redraws lines in
// place writes: CR, LF, backspace, cursor up, erase in line and erase below. Any other sequence
// is kept as text (<ESC>[...), where a comparison shows it.
QStringList ScreenRows(const QByteArray& bytes)
{
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size())
                rows.emplace_back();
        } else if (c == '\b') {
            column -= column > 0 ? 1 : 0;
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            qsizetype end = i + 2;
            while (end < bytes.size() &&
                   (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
                ++end;
            if (end == bytes.size())
                break;
            const QByteArray number = bytes.mid(i + 2, end - i - 2);
            const char final = bytes[end];
            std::string& line = rows[row];
            if (final == 'A') {
                row -= std::min<std::size_t>(row, number.isEmpty() ? 1 : number.toUInt());
            } else if (final == 'K' && number == "2") {
                line.clear();
            } else if (final == 'K' && number.isEmpty()) {
                line.resize(std::min(line.size(), column));
            } else if (final == 'J' && number.isEmpty()) {
                line.resize(std::min(line.size(), column));
                rows.resize(row + 1);
            } else {
                const std::string sequence = "<ESC>" + bytes.mid(i + 1, end - i).toStdString();
                line.insert(std::min(line.size(), column), sequence);
                column += sequence.size();
            }
            i = end;
        } else {
            std::string& line = rows[row];
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    QStringList shown;
    for (const std::string& line : rows)
        shown << QString::fromStdString(line);
    while (!shown.isEmpty() && shown.back().isEmpty())
        shown.removeLast();
    return shown;
}

// The program under test in a terminal emulator, tmux, with a server of the run's own: the
// Windows program draws on a console (Wine's, shown on the terminal that Wine starts in)
// through the console's own functions, so only a real terminal shows what its user sees.
class TerminalRun
{
public:
    ~TerminalRun() { tmux({QStringLiteral("kill-server")}); }

    bool Start(const QStringList& command, int columns, int rows)
    {
        // Once the program has ended, its status is kept and the end announced; the pane stays
        // (its shell waits) until the screen has been read.
        const QString script =
            QStringLiteral("trap : INT; \"$@\"; echo $? > '%1'; tmux -S '%2' wait-for -S ended; "
                           "tmux -S '%2' wait-for released")
                .arg(statusFile(), socket());
        return tmux(QStringList{QStringLiteral("new-session"), QStringLiteral("-d"),
                                QStringLiteral("-x"), QString::number(columns),
                                QStringLiteral("-y"), QString::number(rows), QStringLiteral("sh"),
                                QStringLiteral("-c"), script, QStringLiteral("sh")} +
                    command)
            .has_value();
    }

    bool Type(const QString& key) { return tmux({QStringLiteral("send-keys"), key}).has_value(); }

    // Waits for the program's end; its exit status, or -1.
    int Finish()
    {
        if (!tmux({QStringLiteral("wait-for"), QStringLiteral("ended")}))
            return -1;
        QFile status(statusFile());
        return status.open(QIODevice::ReadOnly) ? status.readAll().trimmed().toInt() : -1;
    }

    // The rows the terminal shows, without the blank ones at the bottom.
    QStringList Screen()
    {
        QStringList rows =
            QString::fromUtf8(
                tmux({QStringLiteral("capture-pane"), QStringLiteral("-p")}).value_or(QByteArray()))
                .split(QLatin1Char('\n'));
        for (QString& row : rows) {
            while (row.endsWith(QLatin1Char(' ')))
                row.chop(1);
        }
        while (!rows.isEmpty() && rows.back().isEmpty())
            rows.removeLast();
        return rows;
    }

private:
    QString socket() const { return dir_.filePath(QStringLiteral("tmux")); }
    QString statusFile() const { return dir_.filePath(QStringLiteral("status")); }

    std::optional<QByteArray> tmux(const QStringList& arguments) const
    {
        QProcess process;
        process.start(QStringLiteral("tmux"),
                      QStringList{QStringLiteral("-S"), socket()} + arguments);
        if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    QTemporaryDir dir_;
};

// Lines of a file, as a test row holds them.
QStringList qlines(const Lines& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

} // namespace

class UploaderTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void uploadsTheFileOverThePort_data();
    void uploadsTheFileOverThePort();
    void exitStatus_data();
    void exitStatus();
    void jsonResult_data();
    void jsonResult();
    void threePodsOneFailing();
    void ctrlC_data();
    void ctrlC();
    void onATerminalMessagesStandApartFromTheProgress_data();
    void onATerminalMessagesStandApartFromTheProgress();
    void signalBeforeTheWorkerHasStarted_data();
    void signalBeforeTheWorkerHasStarted();
    void ctrlCBetweenBootstrapSteps();
    void lostDeviceEndsTheUploadAtOnce();
    void garbledReportBeforeAnUnreadableRecord();
    void closedOutputLeavesTheUploadsGoing();
    void logHoldsEveryByteInWireOrder_data();
    void logHoldsEveryByteInWireOrder();
    void bootstrapPath_data();
    void bootstrapPath();
    void bootstrapStopsAtAWarning_data();
    void bootstrapStopsAtAWarning();
    void check_data();
    void check();
    void convertsWhatToolchainsWrite_data();
    void convertsWhatToolchainsWrite();
    void byteOrderMarkIsNoPartOfTheFirstLine_data();
    void byteOrderMarkIsNoPartOfTheFirstLine();
    void theWorkerGetsTheFileAsWrittenAndNoMore();
    void convertRefusesWhatItCannotMakeRight_data();
    void convertRefusesWhatItCannotMakeRight();
    void convertOutputIsWholeOrAsItWas_data();
    void convertOutputIsWholeOrAsItWas();
    void listPortsShowsAMappedPseudoTerminal();
    void listPortsOnlyByTheKeysAConnectReads();
    void version();
};

void UploaderTest::uploadsTheFileOverThePort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("highBoot");

    // "@" stands for the device path, "@link" for a symbolic link to it (as /dev/serial/by-id
    // has them).
    QTest::newRow("COM number") << QStringLiteral("7") << false;
    QTest::newRow("COMn, HighBoot") << QStringLiteral("COM7") << true;
    QTest::newRow("device path") << QStringLiteral("@") << false;
    QTest::newRow("link to the device") << QStringLiteral("@link") << false;
    // "by-id/..." is taken from the working folder, not from /dev.
    QTest::newRow("relative link") << QStringLiteral("@relative") << false;
}

void UploaderTest::uploadsTheFileOverThePort()
{
    QFETCH(QString, port);
    QFETCH(bool, highBoot);

    if (port.startsWith(QLatin1Char('@')))
        SKIP_ON_WINDOWS("A Windows port is a COM number: there are no device paths or links");
    Pod pod;
    config_->MapPort(7, pod.Path());
    if (port == QLatin1String("@")) {
        port = QString::fromStdString(pod.Path());
    } else if (port == QLatin1String("@link")) {
        const std::string link = config_->Folder("by-id") + "/usb-Pod-if00-port0";
        QVERIFY(::symlink(pod.Path().c_str(), link.c_str()) == 0);
        port = QString::fromStdString(link);
    }
    Uploader uploader;
    if (port == QLatin1String("@relative")) {
        const std::string folder = config_->Folder("bench");
        QVERIFY(QDir().mkpath(QString::fromStdString(folder + "/by-id")));
        QVERIFY(::symlink(pod.Path().c_str(), (folder + "/by-id/pod").c_str()) == 0);
        uploader.SetWorkingFolder(QString::fromStdString(folder));
        port = QStringLiteral("by-id/pod");
    }

    QStringList arguments{QStringLiteral("-p"), port, qfile(kImage)};
    if (highBoot)
        arguments << QStringLiteral("--highboot");
    uploader.Start(arguments);
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 0);
    QCOMPARE(uploader.Err(), QByteArray());
    const std::string expected = WholeLineBytes(kImage, highBoot);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(expected));
    QCOMPARE(pod.sim->StartCommand(), std::string(highBoot ? "/1800" : "/0000"));
    const QString label = port.contains(QLatin1Char('/')) ? port : QStringLiteral("COM7");
    const QStringList row = SummaryRows(uploader.Out()).value(label);
    QCOMPARE(row.value(2), QStringLiteral("0"));
    QCOMPARE(row.value(3), QStringLiteral("ok"));

    // Not a terminal: a plain line at each phase and at each tenth of the bars that is
    // reached (the file's two records take the upload bar past 40 and 80 %, the end record
    // counts twice; the burn's "DONE" fills its bar), then the result, then the table.
    QStringList progress;
    for (const QByteArray& line : uploader.Out().split('\n')) {
        if (line.startsWith("PORT"))
            break;
        const QString text = QString::fromUtf8(line);
        QVERIFY2(text.startsWith(label + QStringLiteral(": ")), qPrintable(text));
        progress << text.mid(label.size() + 2);
    }
    QCOMPARE(progress.size(), 12);
    QVERIFY2(progress.front().startsWith(QStringLiteral("connected")), qPrintable(progress[0]));
    QVERIFY2(progress.back().startsWith(QStringLiteral("success (status 0) after ")),
             qPrintable(progress.back()));
    QCOMPARE(progress.mid(1, 10),
             (QStringList{QStringLiteral("wake-up"), QStringLiteral("version"),
                          QStringLiteral("records"), QStringLiteral("upload 40 %"),
                          QStringLiteral("upload 80 %"), QStringLiteral("checksum"),
                          QStringLiteral("upload 100 %"), QStringLiteral("start"),
                          QStringLiteral("burn"), QStringLiteral("burn 100 %")}));
}

void UploaderTest::exitStatus_data()
{
    QTest::addColumn<podsim::PodOptions>("pod");
    QTest::addColumn<QString>("fileKind");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // The table's RESULT: what happened, in words (none for a usage error, which has no table).
    QTest::addColumn<QString>("result");

    const podsim::PodOptions good = WholeLinePod();
    const QStringList none;
    auto failing = [](podsim::Failure failure, int at = 1) {
        podsim::PodOptions options = WholeLinePod();
        options.failure = failure;
        options.failAt = at;
        return options;
    };
    podsim::PodOptions garbled = good;
    garbled.versionReply = "Z9";

    QTest::newRow("0 success") << good << "good" << none << 0 << ""
                               << "ok";
    QTest::newRow("1 lines after the end record")
        << good << "extra" << none << 1 << "contains commands after final command."
        << "extra commands";
    QTest::newRow("2 wrong final checksum") << failing(podsim::Failure::WrongChecksum) << "good"
                                            << none << 2 << "Error - Pod returned bad checksum."
                                            << "checksum error";
    QTest::newRow("2 a version reply that is not hexadecimal")
        << garbled << "good" << none << 2 << "'$Z9' is not a valid integer value."
        << "unreadable reply";
    QTest::newRow("3 the Pod reports an error")
        << failing(podsim::Failure::RecordError, 2) << "good" << none << 3
        << "Error - Pod reported error 7F."
        << "Pod error 7F";
    QTest::newRow("5 the device is missing")
        << good << "good" << QStringList{QStringLiteral("-p"), QStringLiteral("9")} << 5
        << "Failed to connect: No such file or directory (/dev/no-such-pod)"
        << "no connection";
    QTest::newRow("5 the device is held") << good << "good" << QStringList{QStringLiteral("@held")}
                                          << 5 << "Failed to connect: Device or resource busy"
                                          << "no connection";
    QTest::newRow("6 no commands") << good << "none" << none << 6 << "contains no commands."
                                   << "no commands";
    QTest::newRow("6 bad final line")
        << good << "lower-case end" << none << 6 << "has a bad final line."
        << "bad final line";
    QTest::newRow("6 no end record") << good << "no end" << none << 6 << "has no end record"
                                     << "file problem";
    QTest::newRow("6 a record that is not hexadecimal")
        << good << "not hex" << none << 6 << "'$Z0' is not a valid integer value."
        << "file problem";
    QTest::newRow("6 missing file") << good << "missing" << none << 6 << "Cannot open file"
                                    << "file problem";
    QTest::newRow("64 no port") << good << "good" << QStringList{QStringLiteral("@no-port")} << 64
                                << "no port"
                                << "";
    QTest::newRow("64 baud rate") << good << "good"
                                  << QStringList{QStringLiteral("-b"), QStringLiteral("fast")} << 64
                                  << "baud rate"
                                  << "";
    QTest::newRow("64 a USB identity without its product id")
        << good << "good" << QStringList{QStringLiteral("-p"), QStringLiteral("usb:0403")} << 64
        << "vandrel-upload: port \"usb:0403\" is not a USB identity (usb:VID:PID or "
           "usb:VID:PID:SERIAL, VID and PID in four hexadecimal digits)\n"
        << "";
    QTest::newRow("64 the same device twice")
        << good << "good" << QStringList{QStringLiteral("-p"), QStringLiteral("@")} << 64
        << "are the same device"
        << "";
}

void UploaderTest::exitStatus()
{
    QFETCH(podsim::PodOptions, pod);
    QFETCH(QString, fileKind);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, result);

    if (arguments.value(0) == QLatin1String("@held"))
        SKIP_ON_WINDOWS("Wine does not enforce the exclusive opening of a COM port");
    // The system words a missing device in its own way.
    if (OnWindows() && message.startsWith(QLatin1String("Failed to connect: ")))
        message = QStringLiteral("Failed to connect: ");
    Pod line(pod);
    config_->MapPort(7, line.Path());
    config_->MapPort(9, "/dev/no-such-pod");

    const std::map<QString, Lines> files = {
        {QStringLiteral("good"), kImage},
        {QStringLiteral("extra"), {kImage[0], kEnd, kImage[1]}},
        {QStringLiteral("none"), {"no records here", ""}},
        {QStringLiteral("lower-case end"), {kImage[0], ":00000001ff"}},
        {QStringLiteral("no end"), {kImage[0], kImage[1]}},
        // The type is read before the line goes out: the upload stops there.
        {QStringLiteral("not hex"), {kImage[0], ":040104Z0EF015A00", kEnd}},
    };
    const QString firmware = files.count(fileKind) != 0
                                 ? qfile(files.at(fileKind))
                                 : ForProgram(config_->Folder("x") + "/missing.hex");

    std::unique_ptr<SerialDevice> holder;
    QStringList command{QStringLiteral("-p"), QStringLiteral("7")};
    if (arguments.value(0) == QLatin1String("@held")) {
        holder = std::make_unique<SerialDevice>();
        QVERIFY(holder->Open(line.Path()));
        arguments.clear();
    } else if (arguments.value(0) == QLatin1String("@no-port")) {
        command.clear();
        arguments.clear();
    } else if (arguments.value(0) == QLatin1String("-p")) {
        command.clear();
        if (arguments.value(1) == QLatin1String("@"))
            command << QStringLiteral("-p") << QStringLiteral("7") << QStringLiteral("-p")
                    << (OnWindows() ? QStringLiteral("COM7") : QString::fromStdString(line.Path()));
        else
            command << arguments;
        arguments.clear();
    }
    // The engine's own verdicts on a bad file, as the window gives them: the check that the
    // upload runs first would stop these before anything is sent (see check()).
    if (fileKind != QLatin1String("good") && fileKind != QLatin1String("missing") &&
        !command.isEmpty())
        command << QStringLiteral("--force");
    Uploader uploader;
    uploader.Start(command + arguments + QStringList{firmware});
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), status);
    if (!message.isEmpty())
        QVERIFY2(uploader.Err().contains(message.toUtf8()), uploader.Err().constData());
    if (status == 0)
        QVERIFY(uploader.Err().isEmpty());
    const QMap<QString, QStringList> rows = SummaryRows(uploader.Out());
    QCOMPARE(rows.isEmpty(), result.isEmpty());
    if (!rows.isEmpty())
        QCOMPARE(rows.first().value(3), result);
}

void UploaderTest::jsonResult_data()
{
    QTest::addColumn<bool>("podFails");

    QTest::newRow("success") << false;
    QTest::newRow("Pod error") << true;
}

void UploaderTest::jsonResult()
{
    QFETCH(bool, podFails);

    podsim::PodOptions options = WholeLinePod();
    if (podFails) {
        options.failure = podsim::Failure::LineEndError;
        options.failAt = 2;
    }
    Pod pod(options);
    config_->MapPort(7, pod.Path());
    const Lines image = Image(3);
    const QString firmware = qfile(image);

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"), firmware});
    QVERIFY(uploader.Finish());

    const QList<QByteArray> lines = uploader.Out().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(lines.front(), &error);
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    const QJsonObject result = document.object();

    QCOMPARE(result.value(QStringLiteral("port")).toString(), QStringLiteral("COM7"));
    QCOMPARE(result.value(QStringLiteral("device")).toString(), DeviceOf(7, pod.Path()));
    QCOMPARE(result.value(QStringLiteral("baud")).toInt(), 9600);
    // The last bytes may still be on their way to the simulator.
    QTRY_COMPARE(static_cast<qint64>(pod.sim->Received().size()),
                 result.value(QStringLiteral("bytesSent")).toInteger());
    // What the program summed: after a good upload, what the Pod summed of what it received.
    // After the refusal, the records the Pod took up to it. Its report follows record 2's line
    // end; where it reaches the program only after that record's silence window (a poll tick
    // later, as it may under Wine), the program has sent record 3's line, which the Pod sums as
    // it arrives, but the program counts a record only once its own window has passed quietly.
    std::uint16_t expectedSum = pod.sim->DataSum();
    if (podFails) {
        // Image's data bytes count up from 0: records 1 and 2 hold 0 to 31.
        expectedSum = 0;
        for (int byte = 0; byte < 32; ++byte)
            expectedSum = static_cast<std::uint16_t>(expectedSum + byte);
    }
    QCOMPARE(result.value(QStringLiteral("dataSum")).toString(),
             QString::fromStdString(HexDigits(expectedSum, 4)));

    const QJsonObject phases = result.value(QStringLiteral("phases")).toObject();
    const QStringList reached =
        podFails ? QStringList{QStringLiteral("connect"), QStringLiteral("wake-up"),
                               QStringLiteral("version"), QStringLiteral("records")}
                 : QStringList{QStringLiteral("connect"),  QStringLiteral("wake-up"),
                               QStringLiteral("version"),  QStringLiteral("records"),
                               QStringLiteral("checksum"), QStringLiteral("start"),
                               QStringLiteral("burn")};
    QStringList keys = phases.keys();
    keys.sort();
    QStringList expectedKeys = reached;
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);
    for (const QString& phase : reached)
        QVERIFY(phases.value(phase).toInteger(-1) >= 0);

    const QJsonArray uploads = result.value(QStringLiteral("uploads")).toArray();
    QCOMPARE(uploads.size(), 1);
    const QJsonObject upload = uploads.first().toObject();
    QCOMPARE(upload.value(QStringLiteral("file")).toString(), firmware);
    QCOMPARE(upload.value(QStringLiteral("mode")).toString(), QStringLiteral("whole-line"));
    QCOMPARE(upload.value(QStringLiteral("podVersion")).toString(), QStringLiteral("30"));

    if (podFails) {
        QCOMPARE(uploader.ExitCode(), 3);
        QCOMPARE(result.value(QStringLiteral("status")).toInt(), 3);
        QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("pod-error"));
        QCOMPARE(result.value(QStringLiteral("kind")).toInt(), 2);
        QCOMPARE(result.value(QStringLiteral("code")).toInt(), 0x7F);
        QCOMPARE(result.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Error - Pod reported error 7F."));
        // The message, then one line of what to try.
        const QList<QByteArray> err = uploader.Err().trimmed().split('\n');
        QCOMPARE(err.size(), 2);
        QCOMPARE(err[0], QByteArray("Error - Pod reported error 7F."));
        QVERIFY2(err[1].startsWith("hint: The Pod refused a record"), err[1].constData());
        QVERIFY(result.value(QStringLiteral("hint"))
                    .toString()
                    .startsWith(QStringLiteral("The Pod refused a record")));
    } else {
        QCOMPARE(uploader.ExitCode(), 0);
        QCOMPARE(result.value(QStringLiteral("status")).toInt(), 0);
        QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
        QCOMPARE(result.value(QStringLiteral("kind")).toInt(-1), 0);
        QCOMPARE(result.value(QStringLiteral("code")).toInt(-1), 0);
        QCOMPARE(result.value(QStringLiteral("message")).toString(), QString());
        QTRY_COMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(image, false)));
    }
}

void UploaderTest::threePodsOneFailing()
{
    podsim::PodOptions failing = WholeLinePod();
    failing.failure = podsim::Failure::RecordError;
    failing.failAt = 2;
    Pod first;
    Pod second(failing);
    Pod third;
    config_->MapPort(7, first.Path());
    config_->MapPort(8, second.Path());
    config_->MapPort(9, third.Path());
    const Lines image = Image(4);

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-p"),
                    QStringLiteral("8"), QStringLiteral("-p"), QStringLiteral("9"), qfile(image)});
    QVERIFY(uploader.Finish());

    // The worst of the three: the Pod's error.
    QCOMPARE(uploader.ExitCode(), 3);
    const QMap<QString, QStringList> rows = SummaryRows(uploader.Out());
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.value(QStringLiteral("COM7")).value(1), DeviceOf(7, first.Path()));
    QCOMPARE(rows.value(QStringLiteral("COM7")).value(2), QStringLiteral("0"));
    QCOMPARE(rows.value(QStringLiteral("COM8")).value(2), QStringLiteral("3"));
    QCOMPARE(rows.value(QStringLiteral("COM8")).value(3), QStringLiteral("Pod error 7F"));
    QCOMPARE(rows.value(QStringLiteral("COM9")).value(2), QStringLiteral("0"));
    QVERIFY2(uploader.Err().contains("COM8: Error - Pod reported error 7F."),
             uploader.Err().constData());
    QVERIFY(!uploader.Err().contains("COM7"));
    QVERIFY(!uploader.Err().contains("COM9"));

    // The others went all the way, as if alone.
    const std::string expected = WholeLineBytes(image, false);
    QTRY_COMPARE(printable(first.sim->Received()), printable(expected));
    QTRY_COMPARE(printable(third.sim->Received()), printable(expected));
    QVERIFY(!second.sim->EndRecordSeen());
}

void UploaderTest::ctrlC_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QByteArray>("phase");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Once during the records: the upload stops before the next one.
    QTest::newRow("once: aborted before the next record")
        << SIGINT << 1 << QByteArray("records") << 4 << "Programming aborted.";
    // Once after the last record, while the Pod keeps the upload waiting for its checksum: no
    // record is due, and the wait ends at once (tst_uploader_ctrlc has every phase, and the
    // second press).
    QTest::newRow("once: the checksum's wait ends at once")
        << SIGINT << 1 << QByteArray("checksum") << 4 << "Programming aborted.";
    // SIGTERM, to the program alone as a service manager sends it: as the second Ctrl+C, but
    // the port's result says 143 as well.
    QTest::newRow("SIGTERM: ESC and out at once")
        << SIGTERM << 1 << QByteArray("checksum") << 143 << "Interrupted: ESC sent to the Pod.";
    // The terminal hangs up: the whole group gets SIGHUP. As SIGTERM, with the hang-up's status.
    QTest::newRow("SIGHUP: ESC and out at once")
        << SIGHUP << 1 << QByteArray("checksum") << 129 << "Interrupted: ESC sent to the Pod.";
}

void UploaderTest::ctrlC()
{
    QFETCH(int, signalNumber);
    QFETCH(int, presses);
    QFETCH(QByteArray, phase);
    QFETCH(int, status);
    QFETCH(QString, message);

    if (signalNumber != SIGINT)
        SKIP_ON_WINDOWS("A Windows program gets Ctrl+C, but no SIGTERM or SIGHUP");
    podsim::PodOptions options = WholeLinePod();
    if (phase == "checksum")
        options.failure = podsim::Failure::NoChecksum;
    Pod pod(options);
    config_->MapPort(7, pod.Path());
    // Long enough (each record takes over 40 ms) to be in the middle of it.
    const int records = phase == "records" ? 200 : 2;
    const Lines image = Image(records);

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(image)}, true);
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Out().contains("COM7: " + phase + "\n"), kWaitMs);
    if (phase == "records")
        QTRY_VERIFY(pod.sim->RecordsSeen() >= 2);
    // Ctrl+C to the whole group, as a terminal sends it: the program and its worker both get
    // it. The next press only once the program has seen this one (two signals in a row can
    // merge).
    for (int i = 0; i < presses; ++i) {
        QVERIFY(uploader.Signal(signalNumber, signalNumber != SIGTERM));
        if (i + 1 < presses)
            QTRY_VERIFY_WITH_TIMEOUT(uploader.Err().contains("Ctrl+C"), kWaitMs);
    }
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), status);
    QVERIFY2(uploader.Err().contains(message.toUtf8()), uploader.Err().constData());
    const QStringList row = SummaryRows(uploader.Out()).value(QStringLiteral("COM7"));
    QCOMPARE(row.value(2), QString::number(status));
    QTRY_VERIFY(pod.Escapes() >= 1);
    const std::string& received = pod.sim->Received();
    if (phase == "records") {
        QVERIFY(!pod.sim->EndRecordSeen());
        QVERIFY(pod.sim->RecordsSeen() < records);
        // Between two records: ESC where the next one was due, and the report's ESC (which
        // may still be on its way).
        QTRY_COMPARE(printable(received.substr(received.find('\x1b') - 1)),
                     printable("\r\x1b\x1b"));
        QCOMPARE(row.value(3), QStringLiteral("aborted"));
    } else {
        // While the upload still waited for the checksum: right after the end record, one ESC
        // to stop at once, or the abort's and the report's.
        const std::string whole = WholeLineBytes(image, false);
        QTRY_COMPARE(printable(received),
                     printable(whole.substr(0, whole.find(kEnd) + kEnd.size()) +
                               (status == 4 ? "\x1b\x1b" : "\x1b")));
        QVERIFY(pod.sim->StartCommand().empty());
    }
}

void UploaderTest::onATerminalMessagesStandApartFromTheProgress_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("ctrlC");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("result");

    // Ctrl+C typed on the terminal: the terminal echoes "^C" where the cursor rests, below the
    // progress line, before the program writes its notice.
    QTest::newRow("Ctrl+C during the records")
        << QStringLiteral("7") << true
        << QStringLiteral("vandrel-upload: Ctrl+C: stopping before the next record. Press Ctrl+C "
                          "again to stop at once.")
        << QStringLiteral("aborted");
    QTest::newRow("a port that cannot be opened")
        << QStringLiteral("9") << false
        << QStringLiteral("Failed to connect: No such file or directory (/dev/no-such-pod)")
        << QStringLiteral("no connection");
}

void UploaderTest::onATerminalMessagesStandApartFromTheProgress()
{
    QFETCH(QString, port);
    QFETCH(bool, ctrlC);
    QFETCH(QString, message);
    QFETCH(QString, result);

    Pod pod;
    config_->MapPort(7, pod.Path());
    config_->MapPort(9, "/dev/no-such-pod");
    const QStringList arguments{QStringLiteral("-p"), port, qfile(Image(200))};
    QStringList rows;
    if (OnWindows()) {
        TerminalRun run;
        QVERIFY(run.Start(QStringList{qEnvironmentVariable("VANDREL_WINE"),
                                      qEnvironmentVariable("VANDREL_UPLOADER_WINDOWS")} +
                              arguments,
                          120, 30));
        if (ctrlC) {
            QTRY_VERIFY_WITH_TIMEOUT(run.Screen().join(QLatin1Char('\n')).contains("records"),
                                     kWaitMs);
            QTRY_VERIFY(pod.sim->RecordsSeen() >= 2);
            QVERIFY(run.Type(QStringLiteral("C-c")));
        }
        QVERIFY(run.Finish() >= 0);
        rows = run.Screen();
        // The system words a missing device in its own way.
        if (message.startsWith(QLatin1String("Failed to connect: ")) &&
            rows.value(0).startsWith(QLatin1String("Failed to connect: ")))
            message = rows.value(0);
    } else {
        // The program's terminal, its standard output and error as in a shell: a session of its
        // own with this pseudo-terminal as its controlling terminal, so that a typed Ctrl+C is
        // the terminal's own SIGINT to it and its worker, echoed as the terminal echoes it.
        podsim::Pty terminal;
        QVERIFY(terminal.IsOpen());
        termios settings = terminal.SlaveSettings();
        settings.c_iflag |= ICRNL;
        settings.c_oflag |= OPOST | ONLCR;
        settings.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | IEXTEN;
        settings.c_cc[VINTR] = 3;
        const winsize size{30, 120, 0, 0};
        const std::string slave = terminal.SlavePath();
        Uploader uploader;
        uploader.Start(arguments, false, [&] {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            ::ioctl(fd, TIOCSCTTY, 0);
            ::tcsetattr(fd, TCSANOW, &settings);
            ::ioctl(fd, TIOCSWINSZ, &size);
            for (const int stream : {0, 1, 2})
                ::dup2(fd, stream);
        });
        QByteArray shown;
        const auto read = [&] {
            return shown += QByteArray::fromStdString(terminal.ReadAvailable());
        };
        if (ctrlC) {
            QTRY_VERIFY_WITH_TIMEOUT(read().contains("records"), kWaitMs);
            QTRY_VERIFY(pod.sim->RecordsSeen() >= 2);
            terminal.Write("\x03");
        }
        QVERIFY(uploader.Finish());
        read();
        rows = ScreenRows(shown);
    }

    // The messages, then the progress line with the outcome, then the table: nothing of a
    // progress line above or within a message, and no sequence shown as text.
    const QString label = QStringLiteral("COM") + port;
    qsizetype table = 0;
    while (table < rows.size() && !rows[table].startsWith(QStringLiteral("PORT ")))
        ++table;
    QVERIFY2(table >= 2, qPrintable(rows.join(QLatin1Char('\n'))));
    QCOMPARE(rows.front(), message);
    QVERIFY2(rows[table - 1].startsWith(label + QLatin1Char(' ')) &&
                 rows[table - 1].contains(QStringLiteral("  ") + result + QStringLiteral(" ")),
             qPrintable(rows[table - 1]));
    for (qsizetype i = 0; i < table - 1; ++i) {
        QVERIFY2(!rows[i].contains(QStringLiteral("burn ")) &&
                     !rows[i].contains(QStringLiteral("^C")),
                 qPrintable(rows.join(QLatin1Char('\n'))));
    }
    const QRegularExpression sequence(QStringLiteral("\x1b|<ESC>|\\[\\d*[AJK]"));
    for (const QString& row : rows)
        QVERIFY2(!row.contains(sequence), qPrintable(rows.join(QLatin1Char('\n'))));
    QCOMPARE(SummaryRows(rows.join(QLatin1Char('\n')).toUtf8()).value(label).value(3), result);
}

void UploaderTest::signalBeforeTheWorkerHasStarted_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("Ctrl+C") << SIGINT << 4 << "Programming aborted.";
    QTest::newRow("SIGTERM") << SIGTERM << 143 << "Interrupted: ESC sent to the Pod.";
    QTest::newRow("SIGHUP") << SIGHUP << 129 << "Interrupted: ESC sent to the Pod.";
}

void UploaderTest::signalBeforeTheWorkerHasStarted()
{
    QFETCH(int, signalNumber);
    QFETCH(int, status);
    QFETCH(QString, message);

    SKIP_ON_WINDOWS("Signals held back across the start of a program are POSIX's");
    Pod pod;
    config_->MapPort(7, pod.Path());

    // The program starts with the signal held back, as a parent may hand it on, and the signal
    // is already waiting: it arrives the moment the program watches for it, before the program
    // has even heard that its worker has started.
    Uploader uploader;
    {
        const StopSignalsBlocked blocked;
        uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"),
                        qfile(Image(20))});
        QVERIFY(uploader.Signal(signalNumber, false));
    }
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), status);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(result.value(QStringLiteral("message")).toString(), message);
    QTRY_VERIFY(pod.Escapes() >= 1);
    QVERIFY(!pod.sim->EndRecordSeen());
    // What the result says went out is what reached the Pod, the ESC that stopped it included.
    QTRY_COMPARE(static_cast<qint64>(pod.sim->Received().size()),
                 result.value(QStringLiteral("bytesSent")).toInteger());
}

void UploaderTest::ctrlCBetweenBootstrapSteps()
{
    // The HighBoot file's burn stops short of "DONE" until this test ends it, so that Ctrl+C
    // comes after that upload's last record and before the next upload.
    podsim::PodOptions options = WholeLinePod();
    options.failure = podsim::Failure::BurnStall;
    options.failAt = 2;
    Pod pod(options);
    config_->MapPort(7, pod.Path());
    const Lines high = {Record(0x1800, {0x01}), kEnd};
    const Lines boot = {Record(0x0000, {0x02, 0x03}), kEnd};
    const std::string log = config_->Folder("logs") + "/upload.log";

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"),
                    QStringLiteral("--log"), ForProgram(log), QStringLiteral("--highboot-file"),
                    qfile(high), QStringLiteral("--bootstrap-file"), qfile(boot), qfile(kImage)},
                   true);
    QTRY_VERIFY_WITH_TIMEOUT(pod.sim->StartCommand() == "/1800", kWaitMs);
    QVERIFY(uploader.Signal(SIGINT, true));
    // Only once the worker has taken the request does the burn end.
    QTRY_VERIFY_WITH_TIMEOUT(FileText(log).contains(QStringLiteral("# asked to stop")), kWaitMs);
    pod.pty.Write("DONE\r\n");
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 4);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 4);
    // The engine's own abort, as if the next upload had been stopped before its first record.
    QCOMPARE(result.value(QStringLiteral("kind")).toInt(-1), 1);
    QCOMPARE(result.value(QStringLiteral("code")).toInt(-1), 10);
    QCOMPARE(result.value(QStringLiteral("message")).toString(),
             QStringLiteral("Programming aborted."));
    QCOMPARE(result.value(QStringLiteral("uploads")).toArray().size(), 1);
    // The HighBoot file went out whole; then the abort's ESC and the report's, as the engine
    // sends them, and nothing of the bootstrap file.
    const std::string expected = WholeLineBytes(high, true) + "\x1b\x1b";
    QTRY_COMPARE(printable(pod.sim->Received()), printable(expected));
    QCOMPARE(result.value(QStringLiteral("bytesSent")).toInteger(),
             static_cast<qint64>(expected.size()));
}

void UploaderTest::lostDeviceEndsTheUploadAtOnce()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    const std::string device = pod.Path();
    const Lines image = Image(200);
    const std::string whole = WholeLineBytes(image, false);
    // Only this test may hold the Pod's side of the line (the program would inherit it), or
    // closing it would not hang the line up.
    QVERIFY(::fcntl(pod.pty.MasterFd(), F_SETFD, FD_CLOEXEC) == 0);

    Uploader uploader;
    uploader.Start(
        {QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"), qfile(image)});
    QTRY_VERIFY_WITH_TIMEOUT(pod.sim->RecordsSeen() >= 2, kWaitMs);
    // The cable is pulled: the device goes away under the upload.
    const auto received = static_cast<qint64>(pod.sim->Received().size());
    pod.sim.reset();
    pod.pty.Close();
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 2);
    // The system's words for it are its own.
    const QString message =
        OnWindows()
            ? QStringLiteral("Lost the connection: ")
            : QStringLiteral("Lost the connection: Input/output error (%1)").arg(device.c_str());
    QVERIFY2(QString::fromUtf8(uploader.Err().trimmed()).startsWith(message),
             uploader.Err().constData());
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 2);
    QVERIFY(result.value(QStringLiteral("message")).toString().startsWith(message));
    // It ended there: no wait for a checksum that cannot come, and only what went out while
    // the device was there counts as sent.
    QVERIFY(
        !result.value(QStringLiteral("phases")).toObject().contains(QStringLiteral("checksum")));
    const qint64 sent = result.value(QStringLiteral("bytesSent")).toInteger();
    QVERIFY2(sent >= received && sent < static_cast<qint64>(whole.size() / 2),
             qPrintable(QString::number(sent)));
}

void UploaderTest::garbledReportBeforeAnUnreadableRecord()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    // The last record's type cannot be read, but the upload never gets that far: at the second
    // record the Pod says something that is no error report one can read.
    Lines image = Image(40);
    image[39].replace(7, 2, "Z0");
    QObject::connect(pod.sim.get(), &podsim::QtPodSimulator::recordReceived, [&pod](int record) {
        if (record == 2)
            pod.pty.Write("?");
    });

    // --force: the check that runs first would stop the file at its unreadable record.
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"),
                    QStringLiteral("--force"), qfile(image)});
    QVERIFY(uploader.Finish());

    // The reply's fault, not the file's.
    QCOMPARE(uploader.ExitCode(), 2);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("message")).toString(),
             QStringLiteral("'$' is not a valid integer value."));
    QVERIFY(pod.sim->RecordsSeen() < 39);
}

void UploaderTest::closedOutputLeavesTheUploadsGoing()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    const Lines image = Image(3);

    // Standard output is a pipe whose reader has gone, as after `| head -1` has read its line:
    // every write to it fails.
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    ::close(ends[0]);
    const int writeEnd = ends[1];
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(image)}, false,
                   [writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    ::close(writeEnd);
    QVERIFY2(uploader.Finish(), "the program was killed");

    QCOMPARE(uploader.ExitCode(), 0);
    QCOMPARE(uploader.Err(), QByteArray());
    QTRY_COMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(image, false)));
}

// The bytes of a log's rows in one direction ("TX" or "RX"), in the file's order.
static std::string LoggedBytes(const QString& log, const char* direction)
{
    const QRegularExpression row(QStringLiteral("^ *\\d+ %1 (.*)$").arg(QLatin1String(direction)));
    std::string bytes;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch match = row.match(line); match.hasMatch())
            bytes += Unpictured(match.captured(1));
    }
    return bytes;
}

void UploaderTest::logHoldsEveryByteInWireOrder_data()
{
    QTest::addColumn<QString>("ending");
    // A success: the Pod's last line end too. A burn that stalls: "PROGRAMMING" and the dots,
    // which no line end follows, reach the file while the Pod is silent, and stay there when
    // the command is stopped; also when they all come in one piece, so that no later byte
    // wakes the program to write them (it must not wait for the burn's limit to do so). A
    // flood: every byte value, over and over, far more than a read.
    QTest::newRow("success") << QStringLiteral("success");
    QTest::newRow("burn stall") << QStringLiteral("stall");
    QTest::newRow("burn stall, dots in one piece") << QStringLiteral("stall at once");
    QTest::newRow("flood") << QStringLiteral("flood");
}

void UploaderTest::logHoldsEveryByteInWireOrder()
{
    QFETCH(QString, ending);
    podsim::PodOptions options = WholeLinePod();
    if (ending == QLatin1String("stall at once")) {
        options.burnIntervalMs = 0;
        ending = QStringLiteral("stall");
    }
    if (ending == QLatin1String("stall")) {
        options.failure = podsim::Failure::BurnStall;
        options.failAt = 5;
    } else if (ending == QLatin1String("flood")) {
        options.failure = podsim::Failure::BurnGarbage;
        options.failAt = 3;
        std::string garbage;
        for (int round = 0; round < 64; ++round) {
            for (int byte = 0; byte < 256; ++byte)
                garbage += static_cast<char>(byte);
        }
        options.burnGarbage = garbage;
    }
    Pod pod(options);
    config_->MapPort(7, pod.Path());
    const Lines image = Image(5);
    const std::string log = config_->Folder("logs") + "/upload.log";

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--log"),
                    ForProgram(log), qfile(image)},
                   true);
    // Written as it goes: what has been sent is in the file before the upload is over.
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Out().contains("COM7: records\n"), kWaitMs);
    QTRY_VERIFY(FileText(log).contains(QStringLiteral(" TX V")));
    if (ending == QLatin1String("stall")) {
        // The Pod has stopped after five dots and says nothing more: they are in the file
        // although no line end came, and the upload still waits. (A pause in the line may
        // split them over rows of their own.)
        QTRY_VERIFY2_WITH_TIMEOUT(LoggedBytes(FileText(log), "RX").ends_with("PROGRAMMING....."),
                                  qPrintable(FileText(log)), kWaitMs);
        // Ctrl+C: the burn's wait ends at once, with ESC.
        QVERIFY(uploader.Signal(SIGINT, true));
    }
    QVERIFY(uploader.Finish());
    // What the program said goes with a status that is not the one expected.
    const int expected = ending == QLatin1String("success") ? 0
                         : ending == QLatin1String("stall") ? 4
                                                            : 2;
    QVERIFY2(
        uploader.ExitCode() == expected,
        qPrintable(QStringLiteral("status %1: %2%3")
                       .arg(uploader.ExitCode())
                       .arg(QString::fromUtf8(uploader.Out()), QString::fromUtf8(uploader.Err()))));

    const QRegularExpression row(QStringLiteral("^ *(\\d+) (TX|RX) (.*)$"));
    qint64 lastTime = 0;
    std::string sent;
    std::string received;
    int notes = 0;
    QStringList directions;
    for (const QString& line : FileText(log).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            ++notes;
            continue;
        }
        const QRegularExpressionMatch match = row.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const qint64 time = match.captured(1).toLongLong();
        QVERIFY2(time >= lastTime, qPrintable(line));
        lastTime = time;
        const std::string bytes = Unpictured(match.captured(3));
        directions << match.captured(2) + QLatin1Char(' ') + QString::fromLatin1(bytes.c_str());
        (match.captured(2) == QLatin1String("TX") ? sent : received) += bytes;
    }
    QVERIFY(notes >= 2);
    // Every byte that went out and every byte that came back, exactly once and in order.
    QTRY_COMPARE(printable(sent), printable(pod.sim->Received()));
    QCOMPARE(printable(received), printable(pod.sim->Sent()));
    // In the order of the wire: the prompt came back before the version was asked for, and the
    // version before the first record went out.
    QCOMPARE(directions.mid(0, 4), (QStringList{QStringLiteral("TX |"), QStringLiteral("RX >\r\n"),
                                                QStringLiteral("TX V"), QStringLiteral("RX 30")}));
    QVERIFY2(directions.value(4).startsWith(QStringLiteral("TX :")),
             qPrintable(directions.value(4)));
}

void UploaderTest::bootstrapPath_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("P:\\Bootstrap.ini") << "default";
    QTest::newRow("configuration given") << "ini";
    QTest::newRow("files given") << "files";
}

void UploaderTest::bootstrapPath()
{
    QFETCH(QString, how);

    Pod pod;
    config_->MapPort(7, pod.Path());
    const std::string drive = config_->Folder("p");
    config_->MapDrive('P', drive);
    const Lines high = {Record(0x1800, {0x01}), kEnd};
    const Lines boot = {Record(0x0000, {0x02, 0x03}), kEnd};
    config_->WriteFile("p/high.hex", fileText(high));
    config_->WriteFile("p/boot.hex", fileText(boot));
    const std::string ini = config_->WriteFile(
        "p/Bootstrap.ini",
        "[Bootstrapping]\r\nHighBootPath=P:\\high.hex\r\nBootstrapPath=P:\\boot.hex\r\n");

    QStringList arguments{QStringLiteral("-p"), QStringLiteral("7")};
    if (how == QLatin1String("default"))
        arguments << QStringLiteral("--bootstrap");
    else if (how == QLatin1String("ini"))
        arguments << QStringLiteral("--bootstrap") << ForProgram(ini);
    else
        arguments << QStringLiteral("--highboot-file") << QStringLiteral("P:\\high.hex")
                  << QStringLiteral("--bootstrap-file") << ForProgram(drive + "/boot.hex");
    Uploader uploader;
    uploader.Start(arguments + QStringList{qfile(kImage)});
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 0);
    // The HighBoot file started at 1800, then the bootstrap and the firmware at 0000, in turn.
    const std::string expected =
        WholeLineBytes(high, true) + WholeLineBytes(boot, false) + WholeLineBytes(kImage, false);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(expected));
}

void UploaderTest::bootstrapStopsAtAWarning_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("status");

    // The file of this step has a line after its end record.
    QTest::newRow("HighBoot file") << 1 << 6;
    QTest::newRow("bootstrap file") << 2 << 6;
    // The firmware itself: burned, with the warning.
    QTest::newRow("firmware") << 3 << 1;
}

void UploaderTest::bootstrapStopsAtAWarning()
{
    QFETCH(int, step);
    QFETCH(int, status);

    Pod pod;
    config_->MapPort(7, pod.Path());
    std::vector<Lines> files = {
        {Record(0x1800, {0x01}), kEnd}, {Record(0x0000, {0x02, 0x03}), kEnd}, kImage};
    files[static_cast<std::size_t>(step - 1)].push_back(Record(0x0200, {0x09}));

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--highboot-file"),
                    qfile(files[0]), QStringLiteral("--bootstrap-file"), qfile(files[1]),
                    qfile(files[2])});
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), status);
    QCOMPARE(SummaryRows(uploader.Out()).value(QStringLiteral("COM7")).value(3),
             step < 3 ? QStringLiteral("stopped: extra commands")
                      : QStringLiteral("extra commands"));
    QVERIFY2(uploader.Err().contains("contains commands after final command."),
             uploader.Err().constData());
    QCOMPARE(uploader.Err().contains("The sequence stopped at step " + QByteArray::number(step) +
                                     " of 3, before the firmware was uploaded."),
             step < 3);
    // The sequence ends with the step that warned, after the report's ESC.
    std::string expected;
    for (int i = 0; i < step; ++i)
        expected += WholeLineBytes(files[static_cast<std::size_t>(i)], i == 0);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(expected + "\x1b"));
}

void UploaderTest::check_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finding");
    // Whether --force uploads the file all the same: a file that no reading makes right
    // is refused by the upload itself.
    QTest::addColumn<bool>("forcible");

    const std::string a = Record(0x0100, {0x12, 0x34});
    const std::string b = Record(0x0200, {0x56});
    std::string badChecksum = a;
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';

    QTest::newRow("accepted") << qlines({a, "", b, kEnd, ""}) << 0
                              << "data sum    (" +
                                     QString::fromStdString(HexDigits(0x12 + 0x34 + 0x56, 4))
                              << true;
    QTest::newRow("address ranges") << qlines({a, Record(0x0102, {1, 2}), b, kEnd}) << 0
                                    << "addresses   0100-0103, 0200-0200" << true;
    // Lines the upload skips are notes: the upload succeeds all the same.
    QTest::newRow("missing colon")
        << qlines({a, b.substr(1), kEnd}) << 0 << ":2: note: no ':' at the start" << true;
    // A record after blanks was meant to be sent or left out: no one can tell, so it is refused
    // by the check and by the upload, --force or not.
    QTest::newRow("blank before the colon")
        << qlines({a, " " + b, kEnd}) << 6 << ":2: error: a record that does not begin the line"
        << false;
    QTest::newRow("tab before the colon")
        << qlines({"\t" + a, kEnd}) << 6 << ":1: error: a record that does not begin the line"
        << false;
    QTest::newRow("every record indented")
        << qlines({"  " + a, "  " + kEnd}) << 6
        << ":1: error: a record that does not begin the line" << false;
    QTest::newRow("comment and blank lines") << qlines({"; made by hand", a, "", kEnd}) << 0
                                             << ":3: note: blank: the upload skips" << true;
    QTest::newRow("bad hex digit")
        << qlines({":0201000012G4B7", kEnd}) << 6
        << ":1: error: character 12 ('G') is not a hexadecimal digit" << true;
    QTest::newRow("byte count does not match the line")
        << qlines({":0301000012348A", kEnd}) << 6
        << ":1: error: byte count 03 (3 bytes) makes a record of 17 characters, the line has 15"
        << true;
    QTest::newRow("wrong record checksum")
        << qlines({badChecksum, kEnd}) << 6
        << QStringLiteral(":1: error: record checksum %1 is wrong: it should be %2")
               .arg(QString::fromStdString(badChecksum.substr(badChecksum.size() - 2)),
                    QString::fromStdString(a.substr(a.size() - 2)))
        << true;
    QTest::newRow("extended linear address record")
        << qlines({":020000040800F2", a, kEnd}) << 6
        << ":1: error: record type 04 (extended linear address) is not accepted: the upload ends "
           "here with error 4"
        << true;
    QTest::newRow("end record in lower case")
        << qlines({a, ":00000001ff"}) << 6 << ":2: error: the end record must read exactly" << true;
    QTest::newRow("no end record") << qlines({a, b}) << 6 << ": error: no end record" << true;
    QTest::newRow("lines after the end record")
        << qlines({a, kEnd, b}) << 1
        << ":3: warning: line after the end record: the Pod burns the image, but the upload "
           "ends with warning 1"
        << true;
    // Both records go out and both count in the sum, as the Pod sums them: a note.
    QTest::newRow("overlapping addresses")
        << qlines({Record(0x0100, std::vector<std::uint8_t>(16, 0)), b,
                   Record(0x0108, std::vector<std::uint8_t>(16, 0)), kEnd})
        << 0 << ":3: note: addresses 0108-0117 overlap those of line 1 (0100-010F)" << true;
    QTest::newRow("overlap across the top of the address space")
        << qlines({Record(0xFFF8, std::vector<std::uint8_t>(16, 0)), Record(0x0004, {1}), kEnd})
        << 0 << ":2: note: addresses 0004-0004 overlap those of line 1 (0000-0007)" << true;
    QTest::newRow("no records") << qlines({"hello", ""}) << 6 << ": error: no line begins with ':'"
                                << true;
    // A NUL ends the text the upload reads: named where it is, not only by what it cuts off.
    const auto withNul = [](std::string line, std::size_t at) {
        line.insert(at, 1, '\0');
        return line;
    };
    QTest::newRow("NUL inside a record")
        << qlines({a, withNul(b, 5), kEnd}) << 6
        << ":2: error: a NUL byte at character 6 ends the text: the upload reads nothing" << true;
    QTest::newRow("NUL on a line of its own")
        << qlines({a, std::string(1, '\0'), b, kEnd}) << 6
        << ":2: error: a NUL byte at character 1 ends the text" << true;
    // Padding after the end record cuts off nothing the upload would send.
    QTest::newRow("NULs after the end record")
        << qlines({a, kEnd, std::string(4, '\0')}) << 0
        << ":3: note: a NUL byte at character 1: the upload reads nothing from there on" << true;
    QTest::newRow("a toolchain's address records")
        << qlines({":020000040000FA", a, ":0400000500000000F7", kEnd}) << 6
        << "note: vandrel-upload --convert" << true;
}

void UploaderTest::check()
{
    QFETCH(QStringList, lines);
    QFETCH(int, status);
    QFETCH(QString, finding);
    QFETCH(bool, forcible);

    Lines file;
    for (const QString& line : lines)
        file.push_back(line.toStdString());
    // One file for all three runs, so their findings name the same path.
    const QString path = qfile(file);
    Uploader uploader;
    uploader.Start({QStringLiteral("--check"), path});
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), status);
    QVERIFY2(uploader.Out().contains(finding.toUtf8()), uploader.Out().constData());
    QCOMPARE(uploader.Out().contains(": OK: a Pod that answers as it should"), status == 0);
    if (status != 6)
        return;
    // The upload runs the same check first and sends nothing; --force sends all the same.
    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader refused;
    refused.Start({QStringLiteral("-p"), QStringLiteral("7"), path});
    QVERIFY(refused.Finish());
    QCOMPARE(refused.ExitCode(), 6);
    // The same errors as --check found.
    for (const QByteArray& line : uploader.Out().split('\n')) {
        if (line.contains(": error: "))
            QVERIFY2(refused.Err().contains(line), refused.Err().constData());
    }
    QVERIFY2(refused.Err().contains("nothing was sent"), refused.Err().constData());
    // --force is offered only where it would upload the file.
    QCOMPARE(refused.Err().contains("--force uploads it all the same"), forcible);
    QCOMPARE(printable(pod.sim->Received()), QString());
    Uploader forced;
    forced.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--force"), path});
    QVERIFY(forced.Finish());
    if (forcible) {
        QTRY_VERIFY(!pod.sim->Received().empty());
        return;
    }
    QCOMPARE(forced.ExitCode(), 6);
    QVERIFY2(forced.Err().contains(" holds a record that does not begin the line"),
             forced.Err().constData());
    QCOMPARE(printable(pod.sim->Received()), QString());
}

void UploaderTest::convertsWhatToolchainsWrite_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("objcopy (binutils)") << QStringLiteral("objcopy");
    QTest::newRow("srec_cat (srecord)") << QStringLiteral("srec_cat");
}

void UploaderTest::convertsWhatToolchainsWrite()
{
    QFETCH(QString, tool);
    // Firmware as a toolchain leaves it: a binary image made into Intel HEX by the tool itself,
    // with the records around the data that such tools write.
    std::string image;
    std::uint16_t sum = 0;
    for (int i = 0; i < 600; ++i) {
        const auto byte = static_cast<std::uint8_t>(i * 7 + 3);
        image += static_cast<char>(byte);
        sum = static_cast<std::uint16_t>(sum + byte);
    }
    const std::string binary = config_->WriteFile("tool/firmware.bin", image);
    const std::string made = config_->Folder("tool") + "/made.hex";
    QProcess process;
    if (tool == QLatin1String("objcopy"))
        process.start(tool, {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"),
                             QStringLiteral("ihex"), QString::fromStdString(binary),
                             QString::fromStdString(made)});
    else
        process.start(tool, {QString::fromStdString(binary), QStringLiteral("-binary"),
                             QStringLiteral("-o"), QString::fromStdString(made),
                             QStringLiteral("-intel")});
    QVERIFY2(process.waitForFinished(kWaitMs), qPrintable(tool + QStringLiteral(" did not run")));
    QCOMPARE(process.exitCode(), 0);

    // As made, the Pod would refuse it, and --check says what helps.
    Uploader check;
    check.Start({QStringLiteral("--check"), ForProgram(made)});
    QVERIFY(check.Finish());
    if (check.ExitCode() == 6) {
        QVERIFY2(check.Out().contains("note: vandrel-upload --convert"), check.Out().constData());
    } else {
        QCOMPARE(check.ExitCode(), 0);
    }

    const std::string converted = config_->Folder("tool") + "/converted.hex";
    Uploader convert;
    convert.Start({QStringLiteral("--convert"), ForProgram(made), ForProgram(converted)});
    QVERIFY(convert.Finish());
    QCOMPARE(convert.ExitCode(), 0);
    // Data records copied as they were, the end record as the Pod wants it, nothing else.
    const QStringList lines = FileText(converted).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.last(), QString::fromStdString(kEnd));
    for (const QString& line : lines.mid(0, lines.size() - 1)) {
        QVERIFY2(line.mid(7, 2) == QLatin1String("00"), qPrintable(line));
        QVERIFY2(FileText(made).contains(line), qPrintable(line));
    }

    // And a Pod takes it: every byte, the data sum it reports the one of the image.
    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader upload;
    upload.Start({QStringLiteral("-p"), QStringLiteral("7"), ForProgram(converted)});
    QVERIFY(upload.Finish());
    QCOMPARE(upload.ExitCode(), 0);
    QCOMPARE(pod.sim->DataSum(), sum);
}

void UploaderTest::byteOrderMarkIsNoPartOfTheFirstLine_data()
{
    QTest::addColumn<QString>("versionReply");
    QTest::newRow("whole lines") << QStringLiteral("30");
    QTest::newRow("per byte") << QStringLiteral("2F");
}

// What many Windows editors write at the top of a file: the first record is still the first
// record, and the Pod gets every byte it would get from the file without the mark.
void UploaderTest::byteOrderMarkIsNoPartOfTheFirstLine()
{
    QFETCH(QString, versionReply);
    podsim::PodOptions options = WholeLinePod();
    options.versionReply = versionReply.toStdString();

    std::string plain;
    {
        Pod reference(options);
        config_->MapPort(7, reference.Path());
        Uploader uploader;
        uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(kImage)});
        QVERIFY(uploader.Finish());
        QCOMPARE(uploader.ExitCode(), 0);
        plain = reference.sim->Received();
    }
    if (versionReply == QLatin1String("30"))
        QCOMPARE(printable(plain), printable(WholeLineBytes(kImage, false)));

    Lines marked = kImage;
    marked.front() = std::string(kByteOrderMark) + marked.front();
    const QString path = qfile(marked);
    Uploader check;
    check.Start({QStringLiteral("--check"), path});
    QVERIFY(check.Finish());
    QCOMPARE(check.ExitCode(), 0);
    QVERIFY2(check.Out().contains(": 2 data records, 7 data bytes; end record at line 3"),
             check.Out().constData());

    Pod pod(options);
    config_->MapPort(7, pod.Path());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), path});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(plain));
}

// The file goes to the port's process after the job, as bytes: however large, whatever its
// lines say (a comment that reads like one of the commands that follow the file, bytes that are
// not ASCII), the Pod gets the records and the worker still obeys what comes after.
void UploaderTest::theWorkerGetsTheFileAsWrittenAndNoMore()
{
    Lines lines{"abort", "terminate", "caf\xE9 \xFF\x01", kImage[0]};
    // Far more than a pipe holds, so that both sides meet partial reads and writes.
    lines.insert(lines.end(), 300000, std::string());
    lines.insert(lines.end(), kImage.begin() + 1, kImage.end());
    lines.push_back("interrupt");

    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(lines)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(kImage, false)));
}

void UploaderTest::convertRefusesWhatItCannotMakeRight_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");
    // In the output of the command.
    QTest::addColumn<QString>("message");
    // What the output file holds after a success.
    QTest::addColumn<QStringList>("written");

    const std::string boot = Record(0x0000, {0x01, 0x02, 0x03, 0x04});
    const std::string app = Record(0x0100, {0x12, 0x34});
    std::string badChecksum = app;
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    const std::string base0 = ":020000040000FA";

    // `cat boot.hex app.hex`: two images one after the other, each with its address record.
    QTest::newRow("two images joined")
        << qlines({base0, boot, kEnd, base0, app, kEnd}) << 0
        << "2 images joined into one, with one end record (their end records were at lines 3, 6"
        << qlines({boot, app, kEnd});
    QTest::newRow("two images that share addresses")
        << qlines({boot, kEnd, Record(0x0002, {0xFF}), kEnd}) << 6
        << ":3: cannot convert: data after an end record, at addresses 0002-0002 that line 1 of "
           "an image before it fills too"
        << QStringList();
    QTest::newRow("data after the last end record")
        << qlines({boot, kEnd, app}) << 6
        << ":3: cannot convert: data after the last end record, with no end record of its own"
        << QStringList();
    QTest::newRow("an end record that carries data")
        << qlines({boot, ":0100000101FD", app, kEnd}) << 6
        << ":2: cannot convert: an end record that carries data" << QStringList();
    QTest::newRow("wrong record checksum")
        << qlines({boot, badChecksum, kEnd}) << 6 << ":2: error: record checksum" << QStringList();
    QTest::newRow("byte count that does not match the line")
        << qlines({":0301000012348A", kEnd}) << 6 << ":1: error: byte count 03 (3 bytes)"
        << QStringList();
    QTest::newRow("a field that is not hexadecimal")
        << qlines({":0201000012G4B7", kEnd}) << 6
        << ":1: error: character 12 ('G') is not a hexadecimal digit" << QStringList();
    QTest::newRow("an address record that is not well formed")
        << qlines({":020000040800F3", boot, kEnd}) << 6 << ":1: error: record checksum"
        << QStringList();
    QTest::newRow("indented record")
        << qlines({boot, "  " + app, kEnd}) << 6
        << ":2: error: a record that does not begin the line" << QStringList();
    QTest::newRow("byte-order mark")
        << qlines({std::string(kByteOrderMark) + base0, boot, kEnd}) << 0
        << "2 records written, 1 left out" << qlines({boot, kEnd});
}

void UploaderTest::convertRefusesWhatItCannotMakeRight()
{
    QFETCH(QStringList, lines);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QStringList, written);

    Lines file;
    for (const QString& line : lines)
        file.push_back(line.toStdString());
    const std::string output = config_->Folder("out") + "/firmware.hex";
    Uploader convert;
    convert.Start({QStringLiteral("--convert"), qfile(file), ForProgram(output)});
    QVERIFY(convert.Finish());
    QCOMPARE(convert.ExitCode(), status);
    const QByteArray said = convert.Out() + convert.Err();
    QVERIFY2(said.contains(message.toUtf8()), said.constData());
    if (status != 0) {
        QVERIFY(!QFile::exists(QString::fromStdString(output)));
        return;
    }
    QCOMPARE(FileText(output).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), written);
}

void UploaderTest::convertOutputIsWholeOrAsItWas_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("message");

    // "@in" is the input itself, "@new" a file that does not exist yet.
    QTest::newRow("onto itself") << QStringLiteral("@in") << false << QString();
    QTest::newRow("onto itself, disk full")
        << QStringLiteral("@in") << true << QStringLiteral("File too large");
    QTest::newRow("a new file, disk full")
        << QStringLiteral("@new") << true << QStringLiteral("File too large");
    QTest::newRow("a folder") << QStringLiteral("@folder") << false
                              << QStringLiteral("It is not a regular file");
    QTest::newRow("a device") << QStringLiteral("/dev/null") << false
                              << QStringLiteral("It is not a regular file");
    // Opening it would wait for a reader for good.
    QTest::newRow("a FIFO") << QStringLiteral("@fifo") << false
                            << QStringLiteral("It is not a regular file");
}

void UploaderTest::convertOutputIsWholeOrAsItWas()
{
    QFETCH(QString, output);
    QFETCH(bool, fullDisk);
    QFETCH(QString, message);
    SKIP_ON_WINDOWS("File size limits, FIFOs and devices are the Linux program's");

    // Big enough that a full disk stops the write half-way.
    Lines lines{":020000040000FA"};
    const Lines image = Image(400);
    lines.insert(lines.end(), image.begin(), image.end());
    const std::string in = config_->WriteFile("conv/in.hex", fileText(lines));
    const std::string original = fileText(lines);
    std::string out = output.toStdString();
    if (output == QLatin1String("@in"))
        out = in;
    else if (output == QLatin1String("@new"))
        out = config_->Folder("conv") + "/new.hex";
    else if (output == QLatin1String("@folder"))
        out = config_->Folder("conv/folder");
    else if (output == QLatin1String("@fifo")) {
        out = config_->Folder("conv") + "/fifo";
        QVERIFY(::mkfifo(out.c_str(), 0600) == 0);
    }

    Uploader convert;
    // A disk that fills after 4 KiB: the write fails as it would there, with no signal.
    convert.Start(
        {QStringLiteral("--convert"), QString::fromStdString(in), QString::fromStdString(out)},
        false, [fullDisk] {
            if (!fullDisk)
                return;
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    QVERIFY(convert.Finish());
    if (message.isEmpty()) {
        QCOMPARE(convert.ExitCode(), 0);
        QCOMPARE(FileText(out).toStdString(), fileText(image));
    } else {
        QCOMPARE(convert.ExitCode(), 6);
        QVERIFY2(convert.Err().contains(message.toUtf8()), convert.Err().constData());
        if (output == QLatin1String("@new"))
            QVERIFY(!QFile::exists(QString::fromStdString(out)));
    }
    // The input as it was (unless it was the output and the conversion succeeded), and nothing
    // else left in its folder.
    if (out != in || !message.isEmpty())
        QCOMPARE(FileText(in).toStdString(), original);
    QStringList expected{QStringLiteral("in.hex")};
    if (output == QLatin1String("@folder"))
        expected << QStringLiteral("folder");
    if (output == QLatin1String("@fifo"))
        expected << QStringLiteral("fifo");
    expected.sort();
    QCOMPARE(QDir(QString::fromStdString(config_->Folder("conv")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name),
             expected);
}

void UploaderTest::listPortsShowsAMappedPseudoTerminal()
{
    SKIP_ON_WINDOWS("devices.ini is the Linux map: Windows lists the COM ports it has");
    podsim::Pty pty;
    QVERIFY(pty.IsOpen());
    config_->MapPort(7, pty.SlavePath());
    config_->MapPort(12, "/dev/no-such-pod");

    Uploader text;
    text.Start({QStringLiteral("--list-ports")});
    QVERIFY(text.Finish());
    QCOMPARE(text.ExitCode(), 0);
    const QByteArray out = text.Out();
    QVERIFY2(out.contains(QByteArray::fromStdString(pty.SlavePath()) + "  COM7\n"),
             out.constData());
    QVERIFY2(out.contains("/dev/no-such-pod  COM12  (missing)\n"), out.constData());

    Uploader json;
    json.Start({QStringLiteral("--list-ports"), QStringLiteral("--json")});
    QVERIFY(json.Finish());
    for (const QByteArray& line : json.Out().trimmed().split('\n'))
        QVERIFY(QJsonDocument::fromJson(line).object().contains(QStringLiteral("device")));
    const QJsonObject port = ListedPort(json.Out(), pty.SlavePath());
    QVERIFY(!port.isEmpty());
    QCOMPARE(port.value(QStringLiteral("comNumbers")).toArray(), QJsonArray{7});
    QVERIFY(port.value(QStringLiteral("present")).toBool());
}

void UploaderTest::listPortsOnlyByTheKeysAConnectReads()
{
    SKIP_ON_WINDOWS("devices.ini is the Linux map: Windows lists the COM ports it has");
    podsim::Pty pty;
    QVERIFY(pty.IsOpen());
    // COM7 leads to the device; "05" and "+6" read as numbers but are not how a connect looks
    // a number up, so COM5 and COM6 lead elsewhere.
    const std::string device = pty.SlavePath();
    config_->MapPort(7, device);
    QFile map(QString::fromStdString(DeviceMap::ConfigFilePath()));
    QVERIFY(map.open(QIODevice::Append));
    map.write(QByteArray::fromStdString("05=" + device + "\n+6=" + device + "\n"));
    map.close();

    Uploader uploader;
    uploader.Start({QStringLiteral("--list-ports"), QStringLiteral("--json")});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    const QJsonObject port = ListedPort(uploader.Out(), device);
    QVERIFY(!port.isEmpty());
    QCOMPARE(port.value(QStringLiteral("comNumbers")).toArray(), QJsonArray{7});
}

void UploaderTest::version()
{
    Uploader uploader;
    uploader.Start({QStringLiteral("--version")});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    QCOMPARE(uploader.Out(), QByteArray("vandrel-upload " VANDREL_VERSION "\n"));
}

QTEST_GUILESS_MAIN(UploaderTest)
#include "tst_uploader.moc"
