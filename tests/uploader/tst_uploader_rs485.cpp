// vandrel-upload on RS-485 lines: an adapter that hears itself (the simulator's bus echo: every
// byte sent comes back before the Pod's answer), and direction settings on a port that cannot
// honour them.

#include "TestConfig.h"
#include "UploaderHarness.h"
#include "platform/SerialDevice.h"

#include <QtTest>
#include <pwd.h>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;

namespace {

// Builds on WholeLinePod() and changes only the version reply and the echo. The reply decides how
// the program uploads: "30" leads to whole lines, "2F" to byte by byte.
podsim::PodOptions EchoingPod(const char* versionReply)
{
    podsim::PodOptions options = WholeLinePod();
    options.versionReply = versionReply;
    options.busEcho = true;
    return options;
}

// The bytes of a log's rows of the kinds that `kinds` matches ("TX", "RX|EC"), joined.
std::string LogRows(const QString& log, const QString& kind)
{
    std::string bytes;
    // The kind goes into the pattern as it stands, so alternatives must come as a non-capturing
    // group such as "(?:RX|EC)". Bare, they would split the whole pattern in two; in a capturing
    // group they would push the row's text out of capture 1. With "TX", the row "  12 TX /00"
    // yields "/00".
    const QRegularExpression row(QStringLiteral("^ *\\d+ %1 (.*)$").arg(kind));
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        // Lines of another kind or shape are skipped, so a whole verbose output can be passed in.
        // A log without rows of the kind yields an empty string, which the tests take as "no echo
        // was told apart".
        if (const QRegularExpressionMatch match = row.match(line); match.hasMatch())
            bytes += Unpictured(match.captured(1));
    }
    return bytes;
}

} // namespace

// Lets PodOptions travel through the data tables below. The macro has to stand at global scope,
// and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(podsim::PodOptions)

class Rs485UploaderTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every row of a data table too, so no row sees the port map or the logs of the
    // one before it.
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup()
    {
        // The file in the Wine profile lies outside the test's own configuration. Left there, its
        // [COM7] section would apply to the next test that opens COM7.
        if (!windowsMapFile_.empty())
            QFile::remove(QString::fromStdString(windowsMapFile_));
        windowsMapFile_.clear();
        config_.reset();
    }

    void anAdapterThatHearsItself_data();
    void anAdapterThatHearsItself();
    void identifyShowsTheEchoOnStandardError();
    void devicesIniGivesAComNumberItsSettings();
    void directionThePortCannotDoStartsNoUpload_data();
    void directionThePortCannotDoStartsNoUpload();
    void badSettingsAreUsageErrors_data();
    void badSettingsAreUsageErrors();
    void listPortsShowsTheSettings();

private:
    // devices.ini with COM7 leading to `device` and `sections` after it, where the program under
    // test reads it: on Linux the test's configuration, under Wine the user profile of the
    // prefix (which the Windows stage's tests share one at a time), where [ports] holds only
    // servers and COM7 is the prefix's link that config_ made; a comment keeps the lines where
    // they are on Linux.
    void writeMap(const std::string& device, const std::string& sections)
    {
        if (!OnWindows()) {
            config_->WriteFile("config/vandrel/devices.ini",
                               "[ports]\n7=" + device + "\n" + sections);
            return;
        }
        // Wine names the profile after the Unix user.
        const passwd* user = ::getpwuid(::getuid());
        // A failed check in this helper returns from the helper alone: the test is recorded as
        // failed, but its caller runs on.
        QVERIFY(user != nullptr);
        const QString folder =
            qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/users/") +
            QString::fromLocal8Bit(user->pw_name) + QStringLiteral("/AppData/Roaming/vandrel");
        QVERIFY(QDir().mkpath(folder));
        // Set before the file is opened, so that cleanup() removes it even when a check below
        // fails.
        windowsMapFile_ = (folder + QStringLiteral("/devices.ini")).toStdString();
        QFile file(QString::fromStdString(windowsMapFile_));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The comment line stands where Linux has "7=...". The data is flushed when `file` is
        // destroyed at the end of this function, before the caller starts the program.
        file.write(QByteArray::fromStdString("[ports]\n; COM7 is the system's\n" + sections));
    }

    // Empty unless writeMap() wrote to the Wine profile; cleanup() removes the file it names.
    std::string windowsMapFile_;
};

void Rs485UploaderTest::anAdapterThatHearsItself_data()
{
    // Both ways of uploading, each with and without --echo suppress. "As today" means that the
    // option is not given at all.
    QTest::addColumn<podsim::PodOptions>("pod");
    QTest::addColumn<bool>("suppress");
    QTest::newRow("whole line, as today") << EchoingPod("30") << false;
    QTest::newRow("whole line, suppressed") << EchoingPod("30") << true;
    QTest::newRow("per byte, as today") << EchoingPod("2F") << false;
    QTest::newRow("per byte, suppressed") << EchoingPod("2F") << true;
}

void Rs485UploaderTest::anAdapterThatHearsItself()
{
    QFETCH(podsim::PodOptions, pod);
    QFETCH(bool, suppress);
    // The Pod has to live until the last check: its path is what COM7 leads to, and its simulator
    // keeps the record of what went over the line.
    Pod bus(pod);
    config_->MapPort(7, bus.Path());
    const std::string log = config_->Folder("logs") + "/upload.log";
    QStringList arguments{QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--log"),
                          ForProgram(log), qfile(kImage)};
    if (suppress)
        arguments << QStringLiteral("--echo") << QStringLiteral("suppress");
    Uploader uploader;
    uploader.Start(arguments);
    QVERIFY(uploader.Finish());
    const QString text = FileText(log);

    if (!suppress) {
        // The Pod's replies arrive behind our own bytes: nothing looks right.
        QCOMPARE_NE(uploader.ExitCode(), 0);
        // A complete upload of kImage shows the Pod two records and then a start command, so at
        // least one of the two must be lacking.
        QCOMPARE(bus.sim->RecordsSeen() < 2 || bus.sim->StartCommand().empty(), true);
        // Without the option the program must not label anything as echo, even though the line is
        // full of it.
        QVERIFY2(LogRows(text, QStringLiteral("EC")).empty(), qPrintable(text));
        return;
    }
    QCOMPARE(uploader.ExitCode(), 0);
    QCOMPARE(uploader.Err(), QByteArray());
    QCOMPARE(bus.sim->StartCommand(), std::string("/0000"));
    // WholeLineBytes() gives the expected bytes for whole lines only. The per-byte rows rely on
    // the data sum and on the comparisons with the log.
    if (pod.versionReply == "30")
        QCOMPARE(printable(bus.sim->Received()), printable(WholeLineBytes(kImage, false)));
    // The image's data bytes add up to 0x308. The sum is compared at 16 bits; cut to one byte it
    // would be 0x08.
    QCOMPARE(bus.sim->DataSum(), std::uint16_t{0x12 + 0x34 + 0xAB + 0xCD + 0xEF + 0x01 + 0x5A});
    // The log tells the echo apart: its EC rows are what came back of what was sent, every
    // byte of it, and with the RX rows in their order they are what the line carried back.
    QCOMPARE(printable(LogRows(text, QStringLiteral("TX"))), printable(bus.sim->Received()));
    QCOMPARE(printable(LogRows(text, QStringLiteral("EC"))), printable(bus.sim->Received()));
    // One pattern for both kinds keeps the rows in the order of the log. Joining two separate
    // calls would put all replies before all echoes and could not match the line.
    QCOMPARE(printable(LogRows(text, QStringLiteral("(?:RX|EC)"))), printable(bus.sim->Sent()));
}

// The way to look at an adapter without writing to the Pod: --identify -v shows the echo in
// rows of its own once it is taken off, and behind the TX row in the RX rows while it is not.
void Rs485UploaderTest::identifyShowsTheEchoOnStandardError()
{
    Pod bus(EchoingPod("30"));
    config_->MapPort(7, bus.Path());
    // Both runs use the same Pod, the one that fails first: the second also shows that a failed
    // --identify leaves the Pod able to answer.
    for (const bool suppress : {false, true}) {
        QStringList arguments{QStringLiteral("-p"), QStringLiteral("7"),
                              QStringLiteral("--identify"), QStringLiteral("-v")};
        if (suppress)
            arguments << QStringLiteral("--echo") << QStringLiteral("suppress");
        Uploader uploader;
        uploader.Start(arguments);
        QVERIFY(uploader.Finish());
        const QString err = QString::fromUtf8(uploader.Err());
        const std::string echoed = LogRows(err, QStringLiteral("EC"));
        if (!suppress) {
            QCOMPARE_NE(uploader.ExitCode(), 0);
            QVERIFY2(echoed.empty(), qPrintable(err));
            // rfind from position 0 can match only at the very start, so this is a prefix test:
            // the first byte received must be "|", come back ahead of any reply.
            QVERIFY2(LogRows(err, QStringLiteral("RX")).rfind("|", 0) == 0, qPrintable(err));
            continue;
        }
        QCOMPARE(uploader.ExitCode(), 0);
        // Every byte sent came back up to the version query; the last ESC's echo may still be
        // on its way when the program lets go of the port.
        const std::string sent = LogRows(err, QStringLiteral("TX"));
        // Guards the prefix test below, which an empty echo would pass.
        QVERIFY2(echoed.find('V') != std::string::npos, qPrintable(err));
        // The echo may be shorter than what was sent but must not differ from it: after "V" and a
        // final ESC, an echo that ends at "V" is accepted.
        QVERIFY2(sent.rfind(echoed, 0) == 0, qPrintable(err));
    }
}

void Rs485UploaderTest::devicesIniGivesAComNumberItsSettings()
{
    Pod bus(EchoingPod("30"));
    config_->MapPort(7, bus.Path());
    // Both calls matter: under Wine, COM7 is the link that MapPort() made, and on Linux this file
    // carries the "7=" line itself.
    writeMap(bus.Path(), "[COM7]\necho=suppress\n");
    Uploader first;
    // No --echo here: on a bus that echoes, exit code 0 can only come from the setting in the
    // file.
    first.Start({QStringLiteral("-p"), QStringLiteral("7"), qfile(kImage)});
    QVERIFY(first.Finish());
    QCOMPARE(first.ExitCode(), 0);
    QCOMPARE(bus.sim->StartCommand(), std::string("/0000"));

    // The option replaces the file's setting.
    bus.sim->ClearLog();
    Uploader second;
    second.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--echo"),
                  QStringLiteral("off"), qfile(kImage)});
    QVERIFY(second.Finish());
    // The failure is the proof: had the file's "suppress" still applied, this run would have ended
    // with 0 like the first.
    QCOMPARE_NE(second.ExitCode(), 0);
}

void Rs485UploaderTest::directionThePortCannotDoStartsNoUpload_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("reason");
    // The Pod sits on a pseudo-terminal, which refuses the TIOCSRS485 request. Under Wine the
    // request does not exist, so another reason is expected.
    const QString kernel = OnWindows() ? QStringLiteral("the kernel's RS-485 mode is Linux's")
                                       : QStringLiteral("the port has no RS-485 mode of the "
                                                        "kernel (TIOCSRS485: Inappropriate "
                                                        "ioctl for device), as a "
                                                        "pseudo-terminal");
    QTest::newRow("kernel") << QStringList{QStringLiteral("--direction"),
                                           QStringLiteral("kernel:after=1")}
                            << QString() << kernel;
    QTest::newRow("kernel from devices.ini")
        << QStringList() << QStringLiteral("[COM7]\ndirection=kernel\n") << kernel;
    QTest::newRow("bad devices.ini value")
        << QStringList() << QStringLiteral("[COM7]\necho=suppress\ndirection=rts:late\n")
        << QStringLiteral("line 5: \"direction=rts:late\": \"late\" in \"rts:late\" is "
                          "none of invert, before=MS, after=MS");
    if (!OnWindows()) {
        QTest::newRow("rts") << QStringList{QStringLiteral("--direction"), QStringLiteral("rts")}
                             << QString() << QStringLiteral("the device has no RTS line to switch");
        QTest::newRow("dtr inverted")
            << QStringList{QStringLiteral("--direction"), QStringLiteral("dtr:invert")} << QString()
            << QStringLiteral("the device has no DTR line to switch");
    }
}

void Rs485UploaderTest::directionThePortCannotDoStartsNoUpload()
{
    QFETCH(QStringList, options);
    QFETCH(QString, ini);
    QFETCH(QString, reason);
    Pod pod;
    config_->MapPort(7, pod.Path());
    // Rows without a section test the command line alone, with the mapping from MapPort().
    if (!ini.isEmpty())
        writeMap(pod.Path(), ini.toStdString());
    Uploader uploader;
    uploader.Start(QStringList{QStringLiteral("-p"), QStringLiteral("7")} + options +
                   QStringList{qfile(kImage)});
    QVERIFY(uploader.Finish());
    // A bad value in devices.ini also ends with 5, as a port that cannot be opened. The same kind
    // of mistake in an option is a usage error, 64.
    QCOMPARE(uploader.ExitCode(), 5);
    const QString out = QString::fromUtf8(uploader.Out() + uploader.Err());
    QVERIFY2(out.contains(reason), qPrintable(out));
    // The port is named.
    const QString device =
        ini.contains(QStringLiteral("late")) ? QStringLiteral("COM7") : DeviceOf(7, pod.Path());
    QVERIFY2(out.contains(QStringLiteral("(") + device + QStringLiteral(")")), qPrintable(out));
    // Not one byte may reach the Pod: the refusal has to come before the conversation starts.
    QCOMPARE(printable(pod.sim->Received()), QString());
}

void Rs485UploaderTest::badSettingsAreUsageErrors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown line")
        << QStringList{QStringLiteral("--direction"), QStringLiteral("cts")}
        << QStringLiteral("vandrel-upload: --direction: \"cts\" is no direction control: none, "
                          "rts, dtr or kernel, then :invert, :before=MS, :after=MS\n");
    // 5000 lies beyond the upper limit of 1000 ms that the message states.
    QTest::newRow("delay too long")
        << QStringList{QStringLiteral("--direction"), QStringLiteral("rts:before=5000")}
        << QStringLiteral("vandrel-upload: --direction: \"before=5000\" is not a delay: "
                          "before=MS with MS a whole number from 0 to 1000\n");
    QTest::newRow("echo")
        << QStringList{QStringLiteral("--echo"), QStringLiteral("on")}
        << QStringLiteral("vandrel-upload: --echo: \"on\" is no echo setting: off or suppress\n");
    QTest::newRow("with --check")
        << QStringList{QStringLiteral("--check"), QStringLiteral("--echo"),
                       QStringLiteral("suppress")}
        << QStringLiteral("vandrel-upload: --check opens no port: it takes only -b and the file\n");
}

void Rs485UploaderTest::badSettingsAreUsageErrors()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    Uploader uploader;
    // --check accepts no port, so -p is left out there and --echo stays the only option to object
    // to. Elsewhere nothing maps COM7 and no Pod runs: the error must come from the arguments
    // alone.
    const QStringList port = options.contains(QStringLiteral("--check"))
                                 ? QStringList()
                                 : QStringList{QStringLiteral("-p"), QStringLiteral("7")};
    uploader.Start(port + options + QStringList{qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 64);
    // The text must open standard error, so no other message may come before it.
    QVERIFY2(QString::fromUtf8(uploader.Err()).startsWith(error), uploader.Err().constData());
}

void Rs485UploaderTest::listPortsShowsTheSettings()
{
    SKIP_ON_WINDOWS("devices.ini of the Windows program is in the prefix's APPDATA");
    Pod pod;
    Pod other;
    config_->WriteFile("config/vandrel/devices.ini",
                       "[ports]\n7=" + pod.Path() + "\n8=" + other.Path() +
                           "\n[COM7]\ndirection=rts:invert:after=2\necho=suppress\n"
                           "[COM8]\necho=sometimes\n");
    Uploader text;
    text.Start({QStringLiteral("--list-ports")});
    QVERIFY(text.Finish());
    // A bad section for one port does not fail the listing; the error is shown at that port.
    QCOMPARE(text.ExitCode(), 0);
    const QString out = QString::fromUtf8(text.Out());
    QVERIFY2(out.contains(QStringLiteral("    COM7 line      direction rts:invert:after=2, echo "
                                         "suppress\n")),
             qPrintable(out));
    // COM8's Pod is there, yet the port counts as not connected because its settings cannot be
    // read. COM7 beside it keeps its own.
    QVERIFY2(out.contains(QStringLiteral("    COM8 line      not connected: ")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("line 8: \"echo=sometimes\": \"sometimes\" is no echo "
                                         "setting: off or suppress")),
             qPrintable(out));

    Uploader json;
    json.Start({QStringLiteral("--list-ports"), QStringLiteral("--json")});
    QVERIFY(json.Finish());
    const QJsonObject listed = ListedPort(json.Out(), pod.Path());
    // The settings are keyed by the bare number, "7", not "COM7". A missing key gives an empty
    // object rather than a crash, so the comparisons below report it.
    const QJsonObject line = listed.value(QStringLiteral("lineSettings"))
                                 .toObject()
                                 .value(QStringLiteral("7"))
                                 .toObject();
    QCOMPARE(line.value(QStringLiteral("direction")).toString(),
             QStringLiteral("rts:invert:after=2"));
    QCOMPARE(line.value(QStringLiteral("echo")).toString(), QStringLiteral("suppress"));
}

// Supplies main() with a core application, so no display is needed. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(Rs485UploaderTest)
#include "tst_uploader_rs485.moc"
