// vandrel-upload where the network does not answer: a name server that never replies, and a
// name whose four addresses all drop what is sent to them. The program runs in a network and
// mount namespace of its own (root or an unprivileged user namespace is needed), where
// /etc/resolv.conf names a loopback name server that reads nothing and /etc/hosts gives a name
// four addresses routed into nowhere. Its connect must end within its 5 s, lookup included.

#include "UploaderHarness.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;

namespace {

// The four addresses' network: routed out through the loopback device, where nothing takes a
// packet for it (the namespace forwards nothing), so that a connect there is never answered.
constexpr std::uint32_t kNowhere = 0x0A630000; // 10.99.0.0/24
constexpr const char* kFourAddressName = "four-pods.example";
constexpr const char* kUnansweredName = "pods.example";

// What the program's process does before it begins; each step says on standard error why it
// failed, and the process then ends with kUnavailable.
class PrivateNetwork
{
public:
    static constexpr int kUnavailable = 97;

    PrivateNetwork()
    {
        const QString folder = folder_.path();
        resolvConf_ = (folder + QStringLiteral("/resolv.conf")).toStdString();
        hosts_ = (folder + QStringLiteral("/hosts")).toStdString();
        nsswitch_ = (folder + QStringLiteral("/nsswitch.conf")).toStdString();
        write(resolvConf_, "nameserver 127.0.0.1\n");
        std::string hosts = "127.0.0.1 localhost\n";
        for (int host = 1; host <= 4; ++host)
            hosts += "10.99.0." + std::to_string(host) + " " + kFourAddressName + "\n";
        write(hosts_, hosts);
        write(nsswitch_, "hosts: files dns\n");
        struct stat status = {};
        withNsswitch_ = ::stat("/etc/nsswitch.conf", &status) == 0;
    }

    // In the child, between fork and exec: system calls only.
    void Enter() const
    {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            fail("unshare of the network and mount namespaces");
        // Nothing mounted here may reach the system's own mount namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("making the mounts private");
        bind(resolvConf_, "/etc/resolv.conf");
        bind(hosts_, "/etc/hosts");
        if (withNsswitch_)
            bind(nsswitch_, "/etc/nsswitch.conf");

        const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq device = {};
        std::memcpy(device.ifr_name, "lo", 3);
        if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &device) != 0)
            fail("reading the loopback device's flags");
        device.ifr_flags = static_cast<short>(device.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(control, SIOCSIFFLAGS, &device) != 0)
            fail("bringing the loopback device up");
        rtentry route = {};
        auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        destination->sin_family = AF_INET;
        destination->sin_addr.s_addr = htonl(kNowhere);
        auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xFFFFFF00);
        route.rt_flags = RTF_UP;
        char loopback[] = "lo";
        route.rt_dev = loopback;
        if (::ioctl(control, SIOCADDRT, &route) != 0)
            fail("routing 10.99.0.0/24 into the loopback device");
        ::close(control);

        // The name server: it is there (a question is no error) and never answers. The program
        // inherits it and holds it for as long as it runs.
        const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(53);
        if (server < 0 ||
            ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            fail("binding the silent name server to 127.0.0.1:53");
    }

    // Empty when a process can enter the private network here; otherwise why not.
    QString Unavailable() const
    {
        QProcess probe;
        probe.setChildProcessModifier([this] { Enter(); });
        probe.start(QStringLiteral("/bin/true"), {});
        if (!probe.waitForFinished(10000))
            return QStringLiteral("the probe did not end");
        if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return {};
        return QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
    }

private:
    static void write(const std::string& path, const std::string& text)
    {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size()))
            qFatal("Cannot write %s", path.c_str());
    }
    static void bind(const std::string& from, const char* to)
    {
        if (::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0)
            fail("bind-mounting the test's own file on a file of /etc");
    }
    [[noreturn]] static void fail(const char* step)
    {
        const char* reason = std::strerror(errno);
        char text[256] = {};
        const auto append = [&text](const char* part) {
            const std::size_t used = std::strlen(text);
            std::strncat(text, part, sizeof text - used - 1);
        };
        append(step);
        append(": ");
        append(reason);
        append("\n");
        [[maybe_unused]] const ssize_t written = ::write(2, text, std::strlen(text));
        ::_exit(kUnavailable);
    }

    QTemporaryDir folder_;
    std::string resolvConf_;
    std::string hosts_;
    std::string nsswitch_;
    bool withNsswitch_ = false;
};

} // namespace

class UploaderLookupTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SKIP_ON_WINDOWS("A network namespace of the program's own does not reach the Windows "
                        "program: under Wine its sockets are made by the wineserver, which the "
                        "stage's tests share, outside any namespace of theirs");
        network_ = std::make_unique<PrivateNetwork>();
        if (const QString why = network_->Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No private network namespace here: ") + why));
    }
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void theConnectEndsWithinItsLimit_data();
    void theConnectEndsWithinItsLimit();

private:
    std::unique_ptr<PrivateNetwork> network_;
};

void UploaderLookupTest::theConnectEndsWithinItsLimit_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    // Without a bound of its own the lookup would wait for the resolver's 5 s twice.
    QTest::newRow("a name server that never answers")
        << QStringLiteral("tcp://%1:7005").arg(QLatin1String(kUnansweredName))
        << QStringLiteral("Failed to connect: Looking up the name took longer than 5 s (%1)");
    // Each of the four addresses would take the connect's 5 s.
    QTest::newRow("four addresses that never answer")
        << QStringLiteral("rfc2217://%1:7005").arg(QLatin1String(kFourAddressName))
        << QStringLiteral("Failed to connect: Connection timed out (%1)");
}

void UploaderLookupTest::theConnectEndsWithinItsLimit()
{
    QFETCH(QString, port);
    QFETCH(QString, message);

    Uploader uploader;
    QElapsedTimer clock;
    clock.start();
    uploader.Start({QStringLiteral("-p"), port, qfile(kImage)}, false,
                   [this] { network_->Enter(); });
    QVERIFY(uploader.Finish());
    const qint64 took = clock.elapsed();
    QVERIFY2(uploader.ExitCode() != PrivateNetwork::kUnavailable, uploader.Err().constData());
    QCOMPARE(uploader.ExitCode(), 5);
    QVERIFY2(uploader.Err().contains(message.arg(port).toUtf8()), uploader.Err().constData());
    // The limit is the program's promise; it waited for it rather than failing at once.
    QVERIFY2(took < 5000 + 1500, qPrintable(QString::number(took)));
    QVERIFY2(took >= 4000, qPrintable(QString::number(took)));
}

QTEST_GUILESS_MAIN(UploaderLookupTest)
#include "tst_uploader_lookup.moc"
