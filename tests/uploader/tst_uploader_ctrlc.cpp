// Ctrl+C in every phase of an upload, from the connect to the burn: the wait under way ends at
// once with "aborted" (status 4), not when it runs out, and the Pod hears ESC once it may be
// listening. Network ports are served by listeners of this test's own on loopback.

#include "TestConfig.h"
#include "UploaderHarness.h"

#include <QFile>
#include <QJsonObject>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;

namespace {

// A TCP listener on a loopback port of its own. It accepts one client when asked to, and
// collects what that client sends; or, with `fill`, it never accepts and its queue is filled
// by a client of its own, so that the next connect is left unanswered.
class Listener
{
public:
    explicit Listener(bool fill)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::listen(fd_, 0) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (fill) {
            // A backlog of 0 holds one connection that nobody accepts; the system drops the
            // connect requests that come after it, and their clients keep waiting.
            filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                port_ = 0;
        }
    }
    ~Listener()
    {
        for (const int fd : {client_, filler_, fd_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return port_; }

    // True once a client has been accepted; what it has sent so far is in Received().
    bool Accepted()
    {
        if (client_ < 0)
            client_ = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return client_ >= 0;
    }
    const std::string& Received()
    {
        char buffer[4096];
        ssize_t got = 0;
        while (client_ >= 0 && (got = ::read(client_, buffer, sizeof buffer)) > 0)
            received_.append(buffer, static_cast<std::size_t>(got));
        return received_;
    }

    // True while a connect to this listener waits for its answer (the system's table of TCP
    // sockets; state 02 is SYN-SENT).
    bool ConnectWaiting() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray remote = QByteArray("0100007F:") +
                                  QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // sl, local address, remote address, state
            if (fields.size() > 3 && fields[2] == remote && fields[3] == "02")
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    int filler_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
};

int escapes(const std::string& bytes)
{
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\x1b'));
}

// The bytes waiting in the pipe of process `pid`'s standard input.
int waitingInput(pid_t pid)
{
    const int fd =
        ::open(QStringLiteral("/proc/%1/fd/0").arg(pid).toLocal8Bit().constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    int count = -1;
    if (::ioctl(fd, FIONREAD, &count) != 0)
        count = -1;
    ::close(fd);
    return count;
}

} // namespace

class UploaderCtrlCTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void ctrlCEndsEveryPhase_data();
    void ctrlCEndsEveryPhase();
    void secondCtrlC_data();
    void secondCtrlC();
};

void UploaderCtrlCTest::ctrlCEndsEveryPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("failure");

    const auto none = static_cast<int>(podsim::Failure::None);
    // On the network: each wait is reached against a server that holds the upload there.
    QTest::newRow("connect, never answered") << QStringLiteral("connect") << none;
    QTest::newRow("RFC 2217 negotiation, never answered") << QStringLiteral("negotiation") << none;
    QTest::newRow("wake-up, tcp:// server that never answers") << QStringLiteral("tcp") << none;
    // On a serial line, against a Pod that stops answering in the phase.
    QTest::newRow("wake-up") << QStringLiteral("wake-up")
                             << static_cast<int>(podsim::Failure::NoPrompt);
    QTest::newRow("version") << QStringLiteral("version")
                             << static_cast<int>(podsim::Failure::NoVersion);
    QTest::newRow("checksum") << QStringLiteral("checksum")
                              << static_cast<int>(podsim::Failure::NoChecksum);
    QTest::newRow("start") << QStringLiteral("start") << static_cast<int>(podsim::Failure::NoBurn);
    QTest::newRow("burn") << QStringLiteral("burn") << static_cast<int>(podsim::Failure::BurnStall);
}

void UploaderCtrlCTest::ctrlCEndsEveryPhase()
{
    QFETCH(QString, phase);
    QFETCH(int, failure);

    const bool network = phase == QLatin1String("connect") ||
                         phase == QLatin1String("negotiation") || phase == QLatin1String("tcp");
    Listener listener(phase == QLatin1String("connect"));
    QVERIFY(listener.Port() != 0);
    podsim::PodOptions options = WholeLinePod();
    options.failure = static_cast<podsim::Failure>(failure);
    options.failAt = 3;
    Pod pod(options);
    config_->MapPort(7, pod.Path());
    const QString port =
        !network ? QStringLiteral("7")
                 : QStringLiteral("%1://127.0.0.1:%2")
                       .arg(phase == QLatin1String("negotiation") ? QStringLiteral("rfc2217")
                                                                  : QStringLiteral("tcp"))
                       .arg(listener.Port());

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), port, QStringLiteral("--json"), qfile(Image(3))}, true);
    // Ctrl+C once the upload waits in the phase.
    if (phase == QLatin1String("connect")) {
        QTRY_VERIFY_WITH_TIMEOUT(listener.ConnectWaiting(), kWaitMs);
    } else if (network) {
        // The Telnet greeting, or the wake-up's first "|".
        QTRY_VERIFY_WITH_TIMEOUT(listener.Accepted() && !listener.Received().empty(), kWaitMs);
    } else if (phase == QLatin1String("wake-up")) {
        QTRY_VERIFY_WITH_TIMEOUT(!pod.sim->Received().empty(), kWaitMs);
    } else if (phase == QLatin1String("version")) {
        QTRY_VERIFY_WITH_TIMEOUT(pod.sim->Received().find('V') != std::string::npos, kWaitMs);
    } else if (phase == QLatin1String("checksum")) {
        QTRY_VERIFY_WITH_TIMEOUT(pod.sim->EndRecordSeen(), kWaitMs);
    } else if (phase == QLatin1String("start")) {
        QTRY_VERIFY_WITH_TIMEOUT(pod.sim->StartCommand() == "/0000", kWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(pod.sim->Sent().find("PROGRAMMING") != std::string::npos, kWaitMs);
    }
    QVERIFY(uploader.Signal(SIGINT, true));
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 4);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 4);
    QCOMPARE(result.value(QStringLiteral("message")).toString(),
             QStringLiteral("Programming aborted."));
    if (phase == QLatin1String("connect") || phase == QLatin1String("negotiation")) {
        // Nobody could be listening yet: nothing of the upload went out.
        QVERIFY(!listener.Accepted() || escapes(listener.Received()) == 0);
        QCOMPARE(listener.Received().find('|'), std::string::npos);
        return;
    }
    // Where the wait was, the abort's ESC and the report's, and nothing after them.
    const auto tail = [&] {
        const std::string& received = network ? listener.Received() : pod.sim->Received();
        return printable(
            received.substr(received.size() - std::min<std::size_t>(received.size(), 2)));
    };
    QTRY_COMPARE(tail(), printable("\x1b\x1b"));
}

void UploaderCtrlCTest::secondCtrlC_data()
{
    QTest::addColumn<bool>("workerResumes");

    // Both presses reach the worker: it sends ESC and ends at once, and says so.
    QTest::newRow("the worker stops at once") << true;
    // The worker is stuck and never hears them: it is killed after its grace, and the report
    // says why.
    QTest::newRow("a stuck worker is killed") << false;
}

void UploaderCtrlCTest::secondCtrlC()
{
    QFETCH(bool, workerResumes);

    SKIP_ON_WINDOWS("A worker is held here with SIGSTOP, which Windows does not have");
    podsim::PodOptions options = WholeLinePod();
    options.failure = podsim::Failure::NoChecksum;
    Pod pod(options);
    config_->MapPort(7, pod.Path());

    Uploader uploader;
    uploader.Start(
        {QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"), qfile(Image(2))},
        true);
    QTRY_VERIFY_WITH_TIMEOUT(pod.sim->EndRecordSeen(), kWaitMs);
    const QList<pid_t> workers = uploader.Workers();
    QCOMPARE(workers.size(), 1);
    // Held, so that the first press cannot end the upload before the second comes.
    QCOMPARE(::kill(workers.front(), SIGSTOP), 0);
    QVERIFY(uploader.Signal(SIGINT, true));
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Err().contains("Ctrl+C"), kWaitMs);
    QVERIFY(uploader.Signal(SIGINT, true));
    if (workerResumes) {
        // Both commands wait for it: "abort" and "interrupt".
        QTRY_COMPARE_WITH_TIMEOUT(waitingInput(workers.front()), 16, kWaitMs);
        QCOMPARE(::kill(workers.front(), SIGCONT), 0);
    }
    QVERIFY(uploader.Finish());

    QCOMPARE(uploader.ExitCode(), 130);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("status")).toInt(), 130);
    const QString message = result.value(QStringLiteral("message")).toString();
    if (workerResumes) {
        QCOMPARE(message, QStringLiteral("Interrupted: ESC sent to the Pod."));
        QTRY_COMPARE(pod.Escapes(), 1);
    } else {
        QCOMPARE(message, QStringLiteral("The upload process for COM7 was stopped by a second "
                                         "Ctrl+C: it had not ended 2 s after it."));
        QVERIFY2(!uploader.Err().contains("signal 9"), uploader.Err().constData());
    }
}

QTEST_MAIN(UploaderCtrlCTest)
#include "tst_uploader_ctrlc.moc"
