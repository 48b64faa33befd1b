// vandrel-upload under the conditions a production line meets: logs that cannot be written, a
// line slower than the program, signals at awkward moments, a worker that is killed, files that
// never end or whose names are not UTF-8, and more ports than it should start at once. Each case
// drives the real program as a process against Pod simulators on pseudo-terminals.

#include "Flood.h"
#include "TestConfig.h"
#include "UploaderHarness.h"
#include "platform/DeviceMap.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;

namespace {

// A data record whose line is far longer than its byte count says: the program sends it whole,
// and it is longer than any device buffer.
std::string LongLine(std::size_t digits)
{
    return ":FF000000" + std::string(digits, '0');
}

} // namespace

class HostileUploaderTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void aLogThatCannotBeWrittenIsToldAndTheUploadGoesOn_data();
    void aLogThatCannotBeWrittenIsToldAndTheUploadGoesOn();
    void aLineSlowerThanTheProgramLosesNothing();
    void aPodThatFloodsTheLineEndsTheUpload();
    void aKilledWorkerIsReportedWithWhatItDid();
    void aKilledRunLeavesThePortFree();
    void firmwareMustBeARegularFileOfSensibleSize_data();
    void firmwareMustBeARegularFileOfSensibleSize();
    void fileNamesAreBytes();
    void aFieldThatIsNotHexadecimalNamesItsLine();
    void atMostJobsPortsAtOnce();
    void aMapThatCannotBeReadOpensNothing_data();
    void aMapThatCannotBeReadOpensNothing();
    void mapLinesThatAreNotUsedAreNamed_data();
    void mapLinesThatAreNotUsedAreNamed();
    void portNamesReachTheTerminalAsText();
};

void HostileUploaderTest::aLogThatCannotBeWrittenIsToldAndTheUploadGoesOn_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("problem");

    // "@" stands for the test's own folder.
    QTest::newRow("a full disk") << QStringLiteral("/dev/full") << 1
                                 << QStringLiteral(
                                        "Cannot write log \"/dev/full\": No space left on device");
    QTest::newRow("a folder that is a file")
        << QStringLiteral("@/plain/upload.log") << 1
        << QStringLiteral("Cannot create the folder of log \"@/plain/upload.log\"");
    QTest::newRow("a missing folder is made")
        << QStringLiteral("@/new/folders/upload.log") << 0 << QString();
}

void HostileUploaderTest::aLogThatCannotBeWrittenIsToldAndTheUploadGoesOn()
{
    QFETCH(QString, log);
    QFETCH(int, status);
    QFETCH(QString, problem);
    if (log.startsWith(QLatin1String("/dev/")))
        SKIP_ON_WINDOWS("Windows has no device that is always full");
    // "@" is the test's folder, and the rest of the path is in the program's own way of writing.
    const QString folder = ForProgram(config_->Folder("logs"));
    if (OnWindows()) {
        log.replace(QLatin1Char('/'), QLatin1Char('\\'));
        problem.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    log.replace(QStringLiteral("@"), folder);
    problem.replace(QStringLiteral("@"), folder);
    config_->WriteFile("logs/plain", "a file, not a folder");

    Pod pod;
    config_->MapPort(7, pod.Path());
    const Lines image = Image(3);
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"),
                    QStringLiteral("--log"), log, qfile(image)});
    QVERIFY(uploader.Finish());

    // The Pod got its firmware all the same.
    QTRY_COMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(image, false)));
    QCOMPARE(uploader.ExitCode(), status);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), status);
    if (problem.isEmpty()) {
        QCOMPARE(uploader.Err(), QByteArray());
        QVERIFY(FileText(config_->Folder("logs") + "/new/folders/upload.log")
                    .contains(QStringLiteral("DONE\u240D\u240A")));
        return;
    }
    QVERIFY2(uploader.Err().contains(problem.toUtf8()), uploader.Err().constData());
    QVERIFY2(result.value(QStringLiteral("logError")).toString().startsWith(problem),
             qPrintable(result.value(QStringLiteral("logError")).toString()));
    QCOMPARE(result.value(QStringLiteral("kind")).toInt(-1), 0);
    QCOMPARE(result.value(QStringLiteral("code")).toInt(-1), 0);
}

void HostileUploaderTest::aLineSlowerThanTheProgramLosesNothing()
{
    // The device takes some kilobytes at a time; the rest of a long line waits in the program
    // and goes out, in order, as the Pod reads. (The Pod reads the 255 data bytes its count
    // says and takes the rest of the line for its tail.)
    // Under Wine, on a loaded machine, the serial layer fails the program's pending read with a
    // device error while a pseudo-terminal's other side is slow to read, and keeps failing it:
    // that is the emulation's, not the program's, so the case runs on Linux only.
    SKIP_ON_WINDOWS("Wine's serial layer fails reads on a slow pseudo-terminal under load");
    Pod pod;
    config_->MapPort(7, pod.Path());
    const Lines image = {LongLine(256 * 1024), kEnd};

    // --force: the check that runs first would refuse a line longer than its count says. The
    // program sends no record before the one before can have left the line, and at 9600 baud
    // this one would take nine minutes; at 4000000 it takes about a second.
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-b"),
                    QStringLiteral("4000000"), QStringLiteral("--json"), QStringLiteral("--force"),
                    qfile(image)});
    QVERIFY(uploader.Finish());

    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("message")).toString(), QString());
    QCOMPARE(uploader.ExitCode(), 0);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(image, false)));
    // What the result counts is what the device took, and all of it reached the Pod.
    QTRY_COMPARE(static_cast<qint64>(pod.sim->Received().size()),
                 result.value(QStringLiteral("bytesSent")).toInteger());
}

void HostileUploaderTest::aPodThatFloodsTheLineEndsTheUpload()
{
    // The Pod stops after five progress dots, and then the line brings dots without end: a burn
    // that is never over, which the upload would follow for as long as they come. No Pod says
    // that much unasked: the upload ends as a program error that names the flood. (What the
    // memory does meanwhile is measured by bench_uploader --flood.)
    podsim::PodOptions options = WholeLinePod();
    options.failure = podsim::Failure::BurnStall;
    options.failAt = 5;
    Pod pod(options);
    config_->MapPort(7, pod.Path());

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(Image(3))});
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Out().contains("COM7: burn\n"), kWaitMs);
    const podsim::Flood flood(pod.pty.MasterFd(), ".");
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 2);
    const QString error = QString::fromUtf8(uploader.Err()).section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(error,
             QStringLiteral("Flooded: more than 64 KiB came in without a send in between (%1)")
                 .arg(DeviceOf(7, pod.Path())));
    QVERIFY(SummaryRows(uploader.Out())
                .value(QStringLiteral("COM7"))
                .contains(QStringLiteral("flooded")));
}

void HostileUploaderTest::aKilledWorkerIsReportedWithWhatItDid()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader uploader;
    uploader.Start(
        {QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"), qfile(Image(200))});
    QTRY_VERIFY_WITH_TIMEOUT(pod.sim->RecordsSeen() >= 5, kWaitMs);
    const QList<pid_t> workers = uploader.Workers();
    QCOMPARE(workers.size(), 1);
    QCOMPARE(::kill(workers.front(), SIGKILL), 0);
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 2);
    const QJsonObject result = JsonResult(uploader.Out());
    // Windows has no signals: there the process just ended before it reported.
    if (!OnWindows()) {
        QCOMPARE(result.value(QStringLiteral("signal")).toInt(), SIGKILL);
        QVERIFY2(result.value(QStringLiteral("message"))
                     .toString()
                     .contains(QStringLiteral("was killed by signal 9")),
                 uploader.Out().constData());
    }
    QVERIFY2(result.value(QStringLiteral("message"))
                 .toString()
                 .startsWith(QStringLiteral("The upload process for COM7 ")),
             uploader.Out().constData());
    // What it had told before it died: records had gone out, and time had passed.
    const qint64 bytesSent = result.value(QStringLiteral("bytesSent")).toInteger();
    QVERIFY2(bytesSent > static_cast<qint64>(Image(1).front().size()),
             qPrintable(QString::number(bytesSent)));
    QVERIFY(bytesSent <= static_cast<qint64>(pod.sim->Received().size()));
    QVERIFY(result.value(QStringLiteral("elapsedMs")).toInteger() > 0);
}

void HostileUploaderTest::aKilledRunLeavesThePortFree()
{
    // Killed outright in the middle of the records: nothing is left behind that would keep
    // the next run from the port (no lock file, no process holding it).
    Pod pod;
    config_->MapPort(7, pod.Path());
    {
        Uploader killed;
        killed.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(Image(200))}, true);
        QTRY_VERIFY_WITH_TIMEOUT(pod.sim->RecordsSeen() >= 3, kWaitMs);
        QVERIFY(killed.Signal(SIGKILL, true));
        QVERIFY(!killed.Finish());
        // Under Wine the worker is no member of the program's process group: it sees its
        // parent go, stops before its next record and ends by itself.
        QTRY_VERIFY_WITH_TIMEOUT(killed.Workers().isEmpty(), kWaitMs);
    }
    // The Pod was left in the middle of a record; what a technician would do: ESC.
    {
        const int device = ::open(pod.Path().c_str(), O_WRONLY | O_NOCTTY);
        QVERIFY(device >= 0);
        QCOMPARE(::write(device, "\x1b", 1), ssize_t(1));
        ::close(device);
        QTRY_VERIFY(pod.sim->Received().back() == '\x1b');
    }
    pod.sim->ClearLog();

    const Lines image = Image(2);
    Uploader again;
    again.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(image)});
    QVERIFY(again.Finish());
    QCOMPARE(again.ExitCode(), 0);
    // The whole conversation went through (an ESC of the killed run may come before it).
    const std::string whole = WholeLineBytes(image, false);
    QTRY_VERIFY2(pod.sim->Received().size() >= whole.size() &&
                     pod.sim->Received().substr(pod.sim->Received().size() - whole.size()) == whole,
                 qPrintable(printable(pod.sim->Received())));
}

void HostileUploaderTest::firmwareMustBeARegularFileOfSensibleSize_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("reason");

    const QString notRegular = QStringLiteral("It is not a regular file");
    const QString tooLong = QStringLiteral("It is longer than 16 MiB");
    // "@fifo": a FIFO that nobody writes; "@long": a file of 17 MiB.
    for (const bool check : {false, true}) {
        const char* how = check ? "--check" : "upload";
        QTest::addRow("%s /dev/zero", how) << QStringLiteral("/dev/zero") << check << notRegular;
        QTest::addRow("%s /dev/urandom", how)
            << QStringLiteral("/dev/urandom") << check << notRegular;
        QTest::addRow("%s a FIFO", how) << QStringLiteral("@fifo") << check << notRegular;
        QTest::addRow("%s 17 MiB", how) << QStringLiteral("@long") << check << tooLong;
    }
}

void HostileUploaderTest::firmwareMustBeARegularFileOfSensibleSize()
{
    QFETCH(QString, firmware);
    QFETCH(bool, check);
    QFETCH(QString, reason);

    // Windows has a device that never ends as well: NUL.
    if (firmware == QLatin1String("/dev/zero") && OnWindows())
        firmware = QStringLiteral("NUL");
    if (firmware == QLatin1String("/dev/urandom") || firmware == QLatin1String("@fifo"))
        SKIP_ON_WINDOWS("Windows has no such device, nor FIFOs in its file system");
    if (firmware == QLatin1String("@fifo")) {
        firmware = QString::fromStdString(config_->Folder("files") + "/firmware.hex");
        QVERIFY(::mkfifo(firmware.toLocal8Bit().constData(), 0600) == 0);
    } else if (firmware == QLatin1String("@long")) {
        const std::string path = config_->WriteFile("files/long.hex", "");
        QVERIFY(::truncate(path.c_str(), 17 * 1024 * 1024) == 0);
        firmware = ForProgram(path);
    }
    Pod pod;
    config_->MapPort(7, pod.Path());

    Uploader uploader;
    uploader.Start(check ? QStringList{QStringLiteral("--check"), firmware}
                         : QStringList{QStringLiteral("-p"), QStringLiteral("7"), firmware});
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 6);
    QVERIFY2(uploader.Err().contains(reason.toUtf8()), uploader.Err().constData());
    QVERIFY2(uploader.Err().contains(firmware.toUtf8()), uploader.Err().constData());
    // No port was opened for a file that could not be read.
    QCOMPARE(printable(pod.sim->Received()), QString());
}

void HostileUploaderTest::fileNamesAreBytes()
{
    SKIP_ON_WINDOWS("Windows names files in UTF-16: a name cannot hold bytes that are not text");
    // Names as an older system or a Windows share may have written them: not UTF-8.
    Pod pod;
    config_->MapPort(7, pod.Path());
    const Lines image = Image(2);
    const std::string firmware = file(image, "\xff\xfe-latin\xe9.hex");
    const std::string log = config_->Folder("logs") + "/\xe9t\xe9.log";

    // The arguments go through a script written byte for byte: the system passes them on as
    // they are, where Qt would encode a string.
    const std::string script =
        config_->WriteFile("run.sh", "exec '" + std::string(UPLOADER_PROGRAM) +
                                         "' -p 7 --json --log '" + log + "' '" + firmware + "'\n");
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QString::fromStdString(script)});
    // The Pod answers from this test's event loop: wait in it.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    QTRY_COMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(image, false)));
    QCOMPARE(::access(log.c_str(), F_OK), 0);
    // JSON is UTF-8: the bytes that are not show as U+FFFD.
    const QJsonObject result = JsonResult(out);
    const QString shown = result.value(QStringLiteral("uploads"))
                              .toArray()
                              .first()
                              .toObject()
                              .value(QStringLiteral("file"))
                              .toString();
    QVERIFY2(shown.endsWith(QStringLiteral("/\uFFFD\uFFFD-latin\uFFFD.hex")), qPrintable(shown));
}

void HostileUploaderTest::aFieldThatIsNotHexadecimalNamesItsLine()
{
    // Byte by byte: the program reads each data byte before it sends it, so the field fails
    // on this side and not in the Pod.
    podsim::PodOptions perByte = WholeLinePod();
    perByte.versionReply = "20";
    Pod pod(perByte);
    config_->MapPort(7, pod.Path());
    std::string bad = Record(0x0010, {1, 2, 3, 4});
    bad.replace(11, 2, "Z0");
    const std::string firmware =
        config_->WriteFile("bad.hex", "; made by hand\r\n" + Record(0, {9, 9}) + "\r\n" + bad +
                                          "\r\n" + kEnd + "\r\n");

    Uploader uploader;
    // --force: the engine's own finding, as the window meets it; the check that runs first
    // names the line as well (see tst_uploader's check()).
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--force"),
                    ForProgram(firmware)});
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 6);
    QVERIFY2(uploader.Err().contains(ForProgram(firmware).toUtf8() +
                                     ", line 3: '$Z0' is not a valid integer value."),
             uploader.Err().constData());
}

void HostileUploaderTest::atMostJobsPortsAtOnce()
{
    constexpr int kPorts = 5;
    std::vector<std::unique_ptr<Pod>> pods;
    QStringList arguments{QStringLiteral("-j"), QStringLiteral("2"), QStringLiteral("-q")};
    // When each Pod heard its first byte and finished its burn, on one clock.
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qint64, qint64>> busy(kPorts, {-1, -1});
    for (int i = 0; i < kPorts; ++i) {
        pods.push_back(std::make_unique<Pod>());
        config_->MapPort(static_cast<unsigned>(10 + i), pods.back()->Path());
        arguments << QStringLiteral("-p") << QString::number(10 + i);
        QObject::connect(pods.back()->sim.get(), &podsim::QtPodSimulator::bytesReceived,
                         [&busy, &clock, i] {
                             if (busy[i].first < 0)
                                 busy[i].first = clock.elapsed();
                         });
        QObject::connect(pods.back()->sim.get(), &podsim::QtPodSimulator::burnFinished,
                         [&busy, &clock, i] { busy[i].second = clock.elapsed(); });
    }
    arguments << qfile(Image(3));

    Uploader uploader;
    uploader.Start(arguments);
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 0);
    QCOMPARE(SummaryRows(uploader.Out()).size(), kPorts);
    // Never more than two Pods between their first byte and their end at the same moment.
    for (int i = 0; i < kPorts; ++i) {
        QVERIFY(busy[i].first >= 0 && busy[i].second >= busy[i].first);
        int alongside = 0;
        for (int j = 0; j < kPorts; ++j) {
            if (j != i && busy[j].first < busy[i].first && busy[j].second > busy[i].first)
                ++alongside;
        }
        QVERIFY2(
            alongside <= 1,
            qPrintable(QStringLiteral("port %1 began beside %2 others").arg(i).arg(alongside)));
    }
}

void HostileUploaderTest::aMapThatCannotBeReadOpensNothing_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("reason");
    for (const char* mode : {"upload", "--list-ports"}) {
        QTest::addRow("%s: a folder", mode)
            << QStringLiteral("folder") << "It is not a regular file";
        QTest::addRow("%s: a FIFO", mode) << QStringLiteral("fifo") << "It is not a regular file";
        QTest::addRow("%s: /dev/zero", mode)
            << QStringLiteral("zero") << "It is not a regular file";
        QTest::addRow("%s: 17 MiB", mode) << QStringLiteral("long") << "It is longer than 16 MiB";
        QTest::addRow("%s: no permission", mode)
            << QStringLiteral("unreadable") << "Permission denied";
    }
}

void HostileUploaderTest::aMapThatCannotBeReadOpensNothing()
{
    QFETCH(QString, map);
    QFETCH(QString, reason);
    SKIP_ON_WINDOWS("the Windows uploader is tested with the Linux map file's links");
    if (map == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file whatever its permissions say");
    // COM7 leads to the Pod in the file; without the file it would be /dev/ttyS6, which may be
    // a real port: nothing must be opened at all.
    Pod pod;
    config_->MapPort(7, pod.Path());
    const std::string path = DeviceMap::ConfigFilePath();
    if (map != QLatin1String("unreadable") && map != QLatin1String("long"))
        QVERIFY(::unlink(path.c_str()) == 0);
    if (map == QLatin1String("folder"))
        QVERIFY(::mkdir(path.c_str(), 0700) == 0);
    else if (map == QLatin1String("fifo"))
        QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
    else if (map == QLatin1String("zero"))
        QVERIFY(::symlink("/dev/zero", path.c_str()) == 0);
    else if (map == QLatin1String("long"))
        QVERIFY(::truncate(path.c_str(), 17 * 1024 * 1024) == 0);
    else
        QVERIFY(::chmod(path.c_str(), 0) == 0);

    const bool list = QString::fromLatin1(QTest::currentDataTag()).startsWith("--list-ports");
    Uploader uploader;
    uploader.Start(list ? QStringList{QStringLiteral("--list-ports")}
                        : QStringList{QStringLiteral("-p"), QStringLiteral("7"), qfile(Image(2))});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 6);
    QVERIFY2(uploader.Err().contains(QByteArray::fromStdString(path)), uploader.Err().constData());
    QVERIFY2(uploader.Err().contains(reason.toUtf8()), uploader.Err().constData());
    QCOMPARE(printable(pod.sim->Received()), QString());
}

void HostileUploaderTest::mapLinesThatAreNotUsedAreNamed_data()
{
    // "@" stands for the Pod's device. `warning` is what stands after the file's name, empty
    // when the line is understood; `used` tells whether COM7 then leads to the Pod.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("used");
    const auto row = [](const char* name, const char* text, const char* warning, bool used) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(warning) << used;
    };
    row("a byte-order mark is an encoding mark", "\xEF\xBB\xBF[ports]\n7=@\n", "", true);
    row("[Ports] is [ports]", "[Ports]\n7=@\n", "", true);
    row("[PORTS] is [ports]", "[PORTS]\n7=@\n", "", true);
    row("a comment after the device", "[ports]\n7=@ ; the Pod\n", "", true);
    row("COM7=", "[ports]\nCOM7=@\n",
        ", line 2: \"COM7=@\" is ignored: a port's key is its number alone (7=)", false);
    row("an empty device", "[ports]\n7=\n", ", line 2: \"7=\" is ignored: it names no device",
        false);
    row("a hexadecimal key", "[ports]\n0x07=@\n",
        ", line 2: \"0x07=@\" is ignored: a port's key is a COM number in decimal", false);
    row("leading zeros", "[ports]\n07=@\n",
        ", line 2: \"07=@\" is ignored: a port's key is written without leading zeros", false);
    row("a number past any int", "[ports]\n2147483648=@\n",
        ", line 2: \"2147483648=@\" is ignored: COM numbers go up to 255", false);
    row("a pair before any section", "7=@\n[ports]\n",
        ", line 1: \"7=@\" is ignored: an entry is key=value, within [ports] or [drives]", false);
    row("a line that is no pair", "[ports]\n7 @\n",
        ", line 2: \"7 @\" is ignored: an entry is key=value", false);
    row("a section of no use", "[port]\n7=@\n",
        ", line 1: \"[port]\" is ignored: the sections are [ports], [drives] and a port's "
        "settings, such as [COM5]",
        false);
    row("a drive that is no letter", "[drives]\nPP=/srv\n[ports]\n7=@\n",
        ", line 2: \"PP=/srv\" is ignored: a drive's key is one letter", true);
}

void HostileUploaderTest::mapLinesThatAreNotUsedAreNamed()
{
    QFETCH(QString, text);
    QFETCH(QString, warning);
    QFETCH(bool, used);
    SKIP_ON_WINDOWS("devices.ini is the Linux map: Windows lists the COM ports it has");
    podsim::Pty pty;
    QVERIFY(pty.IsOpen());
    const std::string path = DeviceMap::ConfigFilePath();
    config_->MapPort(1, "/dev/null"); // makes the folder; replaced below
    QFile map(QString::fromStdString(path));
    QVERIFY(map.open(QIODevice::WriteOnly | QIODevice::Truncate));
    map.write(text.toUtf8().replace('@', QByteArray::fromStdString(pty.SlavePath())));
    map.close();

    Uploader uploader;
    uploader.Start({QStringLiteral("--list-ports"), QStringLiteral("--json")});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    const QByteArray named =
        QByteArray::fromStdString(path) +
        warning.toUtf8().replace('@', QByteArray::fromStdString(pty.SlavePath()));
    if (warning.isEmpty())
        QCOMPARE(uploader.Err(), QByteArray());
    else
        QVERIFY2(uploader.Err().startsWith("vandrel-upload: warning: " + named),
                 uploader.Err().constData());
    const QJsonObject port = ListedPort(uploader.Out(), pty.SlavePath());
    QCOMPARE(!port.isEmpty() && port.value(QStringLiteral("comNumbers")).toArray() == QJsonArray{7},
             used);
}

void HostileUploaderTest::portNamesReachTheTerminalAsText()
{
    SKIP_ON_WINDOWS("devices.ini is the Linux map: Windows lists the COM ports it has");
    // A name that would set the terminal's title, ring its bell and colour what follows: ESC,
    // BEL and the C1 control CSI (U+009B), as a USB device or a map file may hold them.
    const std::string hostile = "/tmp/pod\x1b]0;owned\x07\xc2\x9b"
                                "31m";
    config_->MapPort(7, hostile);

    Uploader text;
    text.Start({QStringLiteral("--list-ports")});
    QVERIFY(text.Finish());
    QCOMPARE(text.ExitCode(), 0);
    QVERIFY2(text.Out().contains("/tmp/pod\u241b]0;owned\u2407\\u009B31m  COM7  (missing)\n"),
             text.Out().constData());
    for (const char control : {'\x1b', '\x07'})
        QVERIFY(!text.Out().contains(control));
    QVERIFY(!text.Out().contains("\xc2\x9b"));

    // JSON keeps the name exact, its control characters escaped as JSON has them.
    Uploader json;
    json.Start({QStringLiteral("--list-ports"), QStringLiteral("--json")});
    QVERIFY(json.Finish());
    QVERIFY2(json.Out().contains("\"/tmp/pod\\u001b]0;owned\\u0007"), json.Out().constData());
    QVERIFY(!ListedPort(json.Out(), hostile).isEmpty());
}

QTEST_MAIN(HostileUploaderTest)
#include "tst_uploader_hostile.moc"
