// vandrel-upload against a Pod behind a serial port server: Debian's ser2net serves the Pod
// simulator's pseudo-terminal on a loopback port of this test's own, as Telnet with the com-port
// option (rfc2217://) or as raw TCP (tcp://). What reaches the Pod must be what a direct
// connection puts on its line, byte for byte.

#include "Flood.h"
#include "Loopback.h"
#include "TelnetFront.h"
#include "TestConfig.h"
#include "UploaderHarness.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vandrel;
using namespace vandrel::test;

Q_DECLARE_METATYPE(podsim::PodOptions)

namespace {

const QString kSer2net = QStringLiteral("/usr/sbin/ser2net");

// A loopback TCP port that nothing listens on right now.
std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A server on 127.0.0.1 that takes one client and lets go of it at once, before a byte: by
// closing, or by resetting the connection.
class HangUpServer
{
public:
    explicit HangUpServer(bool reset) : listener_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        port_ = podsim::ListenOnLoopback(listener_);
        if (port_ == 0)
            return;
        thread_ = std::thread([this, reset] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            if (reset) {
                const linger now = {1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            } else {
                // Closed with what the client sent unread, the connection would be reset:
                // the end of the stream goes first, and the rest is read until the client goes.
                ::shutdown(client, SHUT_WR);
                char buffer[256];
                while (::read(client, buffer, sizeof buffer) > 0) {
                }
            }
            ::close(client);
        });
    }
    ~HangUpServer()
    {
        // Ends an accept that no client came to.
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    HangUpServer(const HangUpServer&) = delete;
    HangUpServer& operator=(const HangUpServer&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// True while something listens on 127.0.0.1:`port` (the system's table of TCP sockets; a
// trial connection would open the server's device).
bool listening(std::uint16_t port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl, local address, remote address, state (0A is LISTEN)
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// ser2net in the foreground, serving one device on a loopback port, with a configuration file
// in a folder of its own. Stopped when it goes out of scope.
class Ser2net
{
public:
    enum class Protocol
    {
        Rfc2217,
        RawTcp,
    };

    Ser2net(const std::string& device, Protocol protocol) : protocol_(protocol)
    {
        port_ = freeLoopbackPort();
        const QString accepter = protocol == Protocol::Rfc2217
                                     ? QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1")
                                     : QStringLiteral("tcp,127.0.0.1,%1");
        // The raw server cannot be told a frame: its device starts at the link's connect frame.
        // The Telnet server's starts at another one, so that what the link sets shows.
        const QString frame =
            protocol == Protocol::Rfc2217 ? QStringLiteral("115200n81") : QStringLiteral("9600e71");
        const QString config = QStringLiteral("%YAML 1.1\n---\nconnection: &pod\n  accepter: %1\n"
                                              "  connector: serialdev,%2,%3,local\n"
                                              "  options:\n    kickolduser: true\n")
                                   .arg(accepter.arg(port_), QString::fromStdString(device), frame);
        const QString file = dir_.filePath(QStringLiteral("ser2net.yaml"));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(config.toUtf8());
        out.close();
        // -n: the foreground; -u: no UUCP lock files in the system's lock folder.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(kSer2net,
                       {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                        dir_.filePath(QStringLiteral("pid")), QStringLiteral("-c"), file});
    }
    ~Ser2net() { Stop(); }

    // Waits until it accepts connections.
    bool WaitUntilListening()
    {
        if (!process_.waitForStarted(kWaitMs))
            return false;
        return QTest::qWaitFor(
                   [this] { return listening(port_) || process_.state() == QProcess::NotRunning; },
                   kWaitMs) &&
               listening(port_);
    }

    // Ends the server at once, as a crash or a pulled network cable would.
    void Kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(kWaitMs))
            Kill();
    }

    QString Address() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(protocol_ == Protocol::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
            .arg(port_);
    }
    std::uint16_t Port() const { return port_; }
    QByteArray Output() { return process_.readAll(); }

private:
    Protocol protocol_;
    std::uint16_t port_ = 0;
    QTemporaryDir dir_;
    QProcess process_;
};

podsim::PodOptions perBytePod()
{
    podsim::PodOptions options = WholeLinePod();
    options.versionReply = "2F";
    return options;
}

} // namespace

class UploaderNetworkTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(kSer2net))
            QSKIP("ser2net is not installed (scripts/setup.sh installs it)");
    }
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void uploadsThroughTheServer_data();
    void uploadsThroughTheServer();
    void failures_data();
    void failures();
    void baudRateReachesTheDevice();
    void theServersAnswerToTheFrame_data();
    void theServersAnswerToTheFrame();
    void serverGoingAwayEndsTheUpload();
    void aServerThatHangsUpAtOnceFailsTheConnect_data();
    void aServerThatHangsUpAtOnceFailsTheConnect();
    void aFloodingServerEndsTheUpload_data();
    void aFloodingServerEndsTheUpload();
};

void UploaderNetworkTest::uploadsThroughTheServer_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<podsim::PodOptions>("pod");
    QTest::addColumn<bool>("throughDevicesIni");

    const auto rfc2217 = static_cast<int>(Ser2net::Protocol::Rfc2217);
    const auto raw = static_cast<int>(Ser2net::Protocol::RawTcp);
    QTest::newRow("rfc2217, whole lines") << rfc2217 << WholeLinePod() << false;
    QTest::newRow("rfc2217, per byte") << rfc2217 << perBytePod() << false;
    QTest::newRow("rfc2217 by COM number") << rfc2217 << WholeLinePod() << true;
    QTest::newRow("tcp, whole lines") << raw << WholeLinePod() << false;
    QTest::newRow("tcp, per byte") << raw << perBytePod() << false;
    QTest::newRow("tcp by COM number") << raw << perBytePod() << true;
}

void UploaderNetworkTest::uploadsThroughTheServer()
{
    QFETCH(int, protocol);
    QFETCH(podsim::PodOptions, pod);
    QFETCH(bool, throughDevicesIni);
    if (throughDevicesIni)
        SKIP_ON_WINDOWS("The Windows program takes COM numbers as the system's own");

    // A per-byte upload waits for an answer to every byte: a few records are enough there.
    const bool wholeLines = pod.versionReply == "30";
    const Lines image = Image(wholeLines ? 20 : 3);
    // The bytes a direct connection puts on the line, to compare with.
    std::string direct;
    {
        Pod reference(pod);
        config_->MapPort(7, reference.Path());
        Uploader uploader;
        uploader.Start({QStringLiteral("-p"), QStringLiteral("COM7"), qfile(image)});
        QVERIFY(uploader.Finish());
        QCOMPARE(uploader.ExitCode(), 0);
        direct = reference.sim->Received();
    }
    if (wholeLines)
        QCOMPARE(printable(direct), printable(WholeLineBytes(image, false)));

    Pod served(pod);
    Ser2net server(served.Path(), static_cast<Ser2net::Protocol>(protocol));
    QVERIFY(server.WaitUntilListening());
    QString port = server.Address();
    if (throughDevicesIni) {
        config_->MapPort(12, port.toStdString());
        port = QStringLiteral("COM12");
    }

    // The log's name takes the port's tag: the address without what a file name cannot hold.
    const std::string logs = config_->Folder("logs");
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), port, QStringLiteral("--json"), QStringLiteral("--log"),
                    ForProgram(logs + "/upload-{port}.log"), qfile(image)});
    QVERIFY(uploader.Finish());
    QVERIFY2(uploader.ExitCode() == 0, uploader.Err().constData());
    const QString tag = throughDevicesIni ? port
                                          : server.Address()
                                                .replace(QStringLiteral("://"), QStringLiteral("-"))
                                                .replace(QLatin1Char(':'), QLatin1Char('-'));
    QVERIFY2(
        QFile::exists(QString::fromStdString(logs) + QStringLiteral("/upload-%1.log").arg(tag)),
        qPrintable(QDir(QString::fromStdString(logs)).entryList(QDir::Files).join(u' ')));
    QCOMPARE(uploader.Err(), QByteArray());
    QTRY_COMPARE(printable(served.sim->Received()), printable(direct));
    QCOMPARE(served.sim->RecordsSeen(), static_cast<int>(image.size()) - 1);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(result.value(QStringLiteral("bytesSent")).toInteger(),
             static_cast<qint64>(direct.size()));
}

void UploaderNetworkTest::failures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<podsim::PodOptions>("pod");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    podsim::PodOptions reportsAnError = WholeLinePod();
    reportsAnError.failure = podsim::Failure::RecordError;
    reportsAnError.failAt = 2;
    podsim::PodOptions wrongChecksum = perBytePod();
    wrongChecksum.failure = podsim::Failure::WrongChecksum;

    // "@" is the server's address; "@closed" one that nothing listens on.
    QTest::newRow("3 the Pod reports an error")
        << QStringLiteral("@") << reportsAnError << 3 << "Error - Pod reported error 7F.";
    QTest::newRow("2 wrong final checksum, per byte")
        << QStringLiteral("@") << wrongChecksum << 2 << "Error - Pod returned bad checksum.";
    QTest::newRow("5 nobody listens")
        << QStringLiteral("@closed") << WholeLinePod() << 5 << "Failed to connect: %1 (%2)";
    QTest::newRow("64 no port number")
        << QStringLiteral("rfc2217://127.0.0.1") << WholeLinePod() << 64 << "HOST:PORT";
    QTest::newRow("64 port number out of range")
        << QStringLiteral("tcp://127.0.0.1:70000") << WholeLinePod() << 64 << "1 to 65535";
    QTest::newRow("64 no host") << QStringLiteral("tcp://:7005") << WholeLinePod() << 64
                                << "names no host";
    // A scheme this program does not know, or one misspelt, is no relative device path.
    const QString known = QStringLiteral(
        "does not begin with a scheme this program knows: rfc2217://HOST:PORT or tcp://HOST:PORT");
    for (const char* port :
         {"udp://127.0.0.1:7005", "telnet://127.0.0.1:7005", "rfc2217:/x", "tpc://127.0.0.1:7005"})
        QTest::newRow(qPrintable(QStringLiteral("64 unknown scheme %1").arg(port)))
            << QString::fromLatin1(port) << WholeLinePod() << 64 << known;
    // Shown as a picture, never sent to the terminal as it stands.
    QTest::newRow("64 control character in the host")
        << QStringLiteral("tcp://local\x1b[2Jhost:7005") << WholeLinePod() << 64
        << QStringLiteral("port \"tcp://local\u241b[2Jhost:7005\" holds a control character");
    QTest::newRow("64 line break in the host")
        << QStringLiteral("rfc2217://local\nhost:7005") << WholeLinePod() << 64
        << QStringLiteral("port \"rfc2217://local\u240ahost:7005\" holds a control character");
}

void UploaderNetworkTest::failures()
{
    QFETCH(QString, port);
    QFETCH(podsim::PodOptions, pod);
    QFETCH(int, status);
    QFETCH(QString, message);

    Pod served(pod);
    Ser2net server(served.Path(), Ser2net::Protocol::Rfc2217);
    QVERIFY(server.WaitUntilListening());
    if (port == QLatin1String("@")) {
        port = server.Address();
    } else if (port == QLatin1String("@closed")) {
        port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(freeLoopbackPort());
        // The system words it in its own way.
        message = message.arg(OnWindows() ? QString() : QStringLiteral("Connection refused"), port);
        if (OnWindows())
            message = QStringLiteral("Failed to connect: ");
    }

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), port, qfile(Image(4))});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), status);
    QVERIFY2(uploader.Err().contains(message.toUtf8()), uploader.Err().constData());
    QVERIFY2(!uploader.Err().contains('\x1b'), uploader.Err().constData());
}

void UploaderNetworkTest::baudRateReachesTheDevice()
{
    // The server opens its device at 115200 baud. The link connects at 9600 baud and switches
    // to the upload's rate before the records, which the server must have set on its device by
    // the time each record arrives. It is read then, while the client is there: the server
    // gives the device its own settings back once the client has gone. (A pseudo-terminal keeps
    // 8 data bits without parity whatever it is told: the rest of the frame cannot be read back
    // here.)
    Pod served;
    Ser2net server(served.Path(), Ser2net::Protocol::Rfc2217);
    QVERIFY(server.WaitUntilListening());
    QList<long> rateAtRecords;
    QObject::connect(served.sim.get(), &podsim::QtPodSimulator::recordReceived,
                     [&] { rateAtRecords << served.pty.SlaveBaud(); });

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), server.Address(), QStringLiteral("-b"),
                    QStringLiteral("57600"), qfile(kImage)});
    QVERIFY(uploader.Finish());
    QVERIFY2(uploader.ExitCode() == 0, uploader.Err().constData());
    QTRY_COMPARE(printable(served.sim->Received()), printable(WholeLineBytes(kImage, false)));
    QCOMPARE(rateAtRecords, (QList<long>{57600, 57600}));
}

void UploaderNetworkTest::theServersAnswerToTheFrame_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("uploaded");

    // "%1" is the server's address.
    QTest::newRow("refuses the com-port option: a warning, the upload goes on")
        << static_cast<int>(TelnetFront::Answer::Refuses) << 1
        << "The server refused the com-port option of RFC 2217 (%1): the baud rate and frame are "
           "the server's own settings, not the ones this program asks for"
        << true;
    QTest::newRow("sets 300 baud where 57600 was asked: no connection")
        << static_cast<int>(TelnetFront::Answer::Confirms300) << 5
        << "Failed to connect: The server set its port to 300 baud where 57600 baud was asked (%1)"
        << false;
    QTest::newRow("sets the rate asked for")
        << static_cast<int>(TelnetFront::Answer::ConfirmsAsked) << 0 << QString() << true;
}

void UploaderNetworkTest::theServersAnswerToTheFrame()
{
    QFETCH(int, answer);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, uploaded);

    Pod served;
    Ser2net device(served.Path(), Ser2net::Protocol::RawTcp);
    QVERIFY(device.WaitUntilListening());
    TelnetFront server(device.Port(), static_cast<TelnetFront::Answer>(answer));
    QVERIFY(server.Port() != 0);
    if (!message.isEmpty())
        message = message.arg(server.Address());

    const std::string logs = config_->Folder("logs");
    const std::string log = logs + "/upload.log";
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), server.Address(), QStringLiteral("-b"),
                    QStringLiteral("57600"), QStringLiteral("--json"), QStringLiteral("--log"),
                    ForProgram(log), qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), status);
    const QString error = QString::fromUtf8(uploader.Err());
    if (message.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.contains(message), qPrintable(error));

    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), status);
    if (status == 1) {
        QCOMPARE(result.value(QStringLiteral("serverWarning")).toString(), message);
    } else {
        QVERIFY(!result.contains(QStringLiteral("serverWarning")));
        if (status == 5)
            QCOMPARE(result.value(QStringLiteral("message")).toString(), message);
    }
    QFile file(QString::fromStdString(log));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(file.readAll());
    if (!message.isEmpty())
        QVERIFY2(logText.contains(message), qPrintable(logText));

    if (uploaded) {
        QTRY_COMPARE(printable(served.sim->Received()), printable(WholeLineBytes(kImage, false)));
    } else {
        QCOMPARE(served.sim->RecordsSeen(), 0);
        QCOMPARE(result.value(QStringLiteral("bytesSent")).toInteger(), 0);
    }
}

void UploaderNetworkTest::serverGoingAwayEndsTheUpload()
{
    Pod served;
    Ser2net server(served.Path(), Ser2net::Protocol::Rfc2217);
    QVERIFY(server.WaitUntilListening());
    const Lines image = Image(200);

    Uploader uploader;
    uploader.Start(
        {QStringLiteral("-p"), server.Address(), QStringLiteral("--json"), qfile(image)});
    QTRY_VERIFY_WITH_TIMEOUT(served.sim->RecordsSeen() >= 2, kWaitMs);
    server.Kill();
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 2);
    // Closed or reset, as the server's system had it: the address is named either way.
    const QString error = QString::fromUtf8(uploader.Err().trimmed());
    QVERIFY2(error.startsWith(QStringLiteral("Lost the connection: ")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("(%1)").arg(server.Address())), qPrintable(error));
    // In the server's or the system's words, not a device's "Input/output error".
    QVERIFY2(!error.contains(QStringLiteral("Input/output error")), qPrintable(error));
    if (!OnWindows())
        QVERIFY2(
            error.startsWith(QStringLiteral("Lost the connection: The server closed the "
                                            "connection")) ||
                error.startsWith(QStringLiteral("Lost the connection: Connection reset by peer")),
            qPrintable(error));
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 2);
    QVERIFY(result.value(QStringLiteral("message")).toString().contains(server.Address()));
    QVERIFY(
        !result.value(QStringLiteral("phases")).toObject().contains(QStringLiteral("checksum")));
}

void UploaderNetworkTest::aServerThatHangsUpAtOnceFailsTheConnect_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("reason");
    // Windows words a reset in its own way.
    const QString reset = OnWindows() ? QString() : QStringLiteral("Connection reset by peer");
    QTest::newRow("tcp, closed") << "tcp" << false << "The server closed the connection";
    QTest::newRow("tcp, reset") << "tcp" << true << reset;
    QTest::newRow("rfc2217, closed") << "rfc2217" << false << "The server closed the connection";
    QTest::newRow("rfc2217, reset") << "rfc2217" << true << reset;
}

// Before a byte of the conversation the Pod was never reached, whichever the scheme: a failed
// connect (5) that keeps the reason, not a lost connection (2) or "Input/output error".
void UploaderNetworkTest::aServerThatHangsUpAtOnceFailsTheConnect()
{
    QFETCH(QString, scheme);
    QFETCH(bool, reset);
    QFETCH(QString, reason);

    HangUpServer server(reset);
    QVERIFY(server.Port() != 0);
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.Port());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), address, QStringLiteral("--json"), qfile(Image(4))});
    QVERIFY(uploader.Finish());
    const QString error = QString::fromUtf8(uploader.Err().trimmed());
    QCOMPARE(uploader.ExitCode(), 5);
    QVERIFY2(error.startsWith(QStringLiteral("Failed to connect: ") + reason), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("(%1)").arg(address)), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("Input/output error")), qPrintable(error));
    QCOMPARE(JsonResult(uploader.Out()).value(QStringLiteral("status")).toInt(), 5);
}

void UploaderNetworkTest::aFloodingServerEndsTheUpload_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("bytesPerSecond");
    QTest::addColumn<QString>("message");

    // Lines that no Pod says, and Telnet requests that the client must refuse, each time: DO
    // TERMINAL-TYPE and WILL ECHO. The server reads none of the answers.
    const QByteArray lines("0123456789ABCDEF\r\n");
    const QByteArray requests("\xFF\xFD\x18\xFF\xFB\x01");
    const QString received = QStringLiteral("Flooded: more than 64 KiB came in without a send in "
                                            "between (%1)");
    // The refusals wait unsent as long as the requests come; one of the two bounds ends it.
    const QString asked = QStringLiteral("Flooded");
    QTest::newRow("tcp, lines as fast as they go") << "tcp" << lines << 0 << received;
    QTest::newRow("tcp, lines at 1 MB/s") << "tcp" << lines << 1000000 << received;
    // The server never answers the com-port offer: the flood comes while the client waits.
    QTest::newRow("rfc2217, lines") << "rfc2217" << lines << 0 << received;
    QTest::newRow("rfc2217, Telnet requests") << "rfc2217" << requests << 0 << asked;
    QTest::newRow("rfc2217, Telnet requests at 1 MB/s")
        << "rfc2217" << requests << 1000000 << asked;
}

void UploaderNetworkTest::aFloodingServerEndsTheUpload()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, pattern);
    QFETCH(int, bytesPerSecond);
    QFETCH(QString, message);

    // What the uploader's memory does meanwhile is measured by bench_uploader --flood; here,
    // that the flood ends the upload, as a program error that names it.
    podsim::FloodServer server(pattern.toStdString(), static_cast<std::size_t>(bytesPerSecond));
    QVERIFY(server.Port() != 0);
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.Port());
    message = message.arg(address);

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), address, QStringLiteral("--json"), qfile(Image(4))});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 2);
    const QString error = QString::fromUtf8(uploader.Err().trimmed());
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral("(%1)").arg(address)), qPrintable(error));
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 2);
    QCOMPARE(result.value(QStringLiteral("message")).toString(), error);
}

QTEST_GUILESS_MAIN(UploaderNetworkTest)
#include "tst_uploader_network.moc"
