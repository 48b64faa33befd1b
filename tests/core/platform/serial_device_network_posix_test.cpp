// The serial device on a port served over the network: Debian's ser2net serves a
// pseudo-terminal of the test's own on a loopback port, as Telnet with the com-port option or as
// raw TCP. Every byte value must cross both ways unchanged, and the device must keep the
// chunking the links rely on.

#include "platform/SerialDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);
const char* const kSer2net = "/usr/sbin/ser2net";

std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True while something listens on 127.0.0.1:`port`, from the system's table of TCP sockets:
// a trial connection would make the server open its device.
bool listening(std::uint16_t port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A")
            return true;
    }
    return false;
}

// A pseudo-terminal whose slave ser2net serves; the test plays the device on the master.
class ServedPty
{
public:
    ServedPty()
    {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
            slavePath_ = name;
        if (master_ >= 0)
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        if (slave_ >= 0)
            ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~ServedPty()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    ServedPty(const ServedPty&) = delete;
    ServedPty& operator=(const ServedPty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }
    speed_t SlaveSpeed() const
    {
        termios settings = {};
        ::tcgetattr(slave_, &settings);
        return ::cfgetospeed(&settings);
    }

    // Reads from the master until `count` bytes have come or patience runs out.
    std::string Read(std::size_t count) const
    {
        std::string bytes;
        const auto until = Clock::now() + kPatience;
        while (bytes.size() < count && Clock::now() < until) {
            pollfd watched = {master_, POLLIN, 0};
            if (::poll(&watched, 1, 1000) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0)
                bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

class Ser2net
{
public:
    Ser2net(const std::string& device, bool rfc2217) : port_(freeLoopbackPort())
    {
        char folder[] = "/tmp/vandrel-ser2net-XXXXXX";
        if (::mkdtemp(folder) != nullptr)
            folder_ = folder;
        config_ = folder_ + "/ser2net.yaml";
        std::ofstream(config_) << "%YAML 1.1\n---\nconnection: &line\n  accepter: "
                               << (rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1,"
                               << port_ << "\n  connector: serialdev," << device
                               << ",115200n81,local\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(kSer2net, kSer2net, "-n", "-u", "-P", (folder_ + "/pid").c_str(), "-c",
                    config_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Ser2net()
    {
        Stop();
        std::remove(config_.c_str());
        std::remove((folder_ + "/pid").c_str());
        ::rmdir(folder_.c_str());
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Waits until it accepts connections (false when it ended instead).
    bool Listening()
    {
        const auto until = Clock::now() + kPatience;
        while (Clock::now() < until) {
            if (listening(port_))
                return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            // Nothing to wait on: the server says nothing when it is ready.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::uint16_t Port() const { return port_; }

private:
    std::uint16_t port_;
    std::string folder_;
    std::string config_;
    pid_t pid_ = -1;
};

// Collects chunks from the device as a link does, watching its readiness handle, until
// `count` bytes have come or patience runs out. Every chunk must be within the limit.
std::string collect(SerialDevice& device, std::size_t count)
{
    std::string bytes;
    const auto until = Clock::now() + kPatience;
    while (bytes.size() < count && Clock::now() < until && !device.HasFailed()) {
        pollfd watched = {static_cast<int>(device.ReadinessHandle()), POLLIN, 0};
        ::poll(&watched, 1, SerialDevice::kQuietMs);
        device.ServiceIo();
        while (std::optional<std::string> chunk = device.TakeCompletedChunk()) {
            EXPECT_LE(chunk->size(), static_cast<std::size_t>(SerialDevice::kMaxChunk));
            bytes += *chunk;
        }
    }
    return bytes;
}

std::string everyByte()
{
    std::string bytes;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

class SerialDeviceOverNetwork : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (::access(kSer2net, X_OK) != 0)
            GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh installs it)";
        ASSERT_FALSE(pty_.SlavePath().empty());
        server_ = std::make_unique<Ser2net>(pty_.SlavePath(), GetParam());
        ASSERT_TRUE(server_->Listening());
        address_ = std::string(GetParam() ? "rfc2217" : "tcp") +
                   "://127.0.0.1:" + std::to_string(server_->Port());
    }

    ServedPty pty_;
    std::unique_ptr<Ser2net> server_;
    std::string address_;
};

TEST_P(SerialDeviceOverNetwork, EveryByteValueCrossesBothWays)
{
    SerialDevice device;
    ASSERT_TRUE(device.Open(address_)) << device.Error().Text();
    EXPECT_EQ(device.Path(), address_);
    device.ApplyFrame({57600, 8, SerialFrame::Parity::None, 1});

    const std::string bytes = everyByte();
    // Out in two writes, which must arrive in order, then counted as taken once sent.
    device.Write(std::string_view(bytes).substr(0, 300));
    device.Write(std::string_view(bytes).substr(300));
    EXPECT_TRUE(device.Drain());
    EXPECT_EQ(device.BytesWritten(), bytes.size());
    EXPECT_EQ(pty_.Read(bytes.size()), bytes);

    ASSERT_EQ(::write(pty_.Master(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(collect(device, bytes.size()), bytes);

    // Telnet carries the frame to the server's device; raw TCP leaves it as the server has it.
    EXPECT_EQ(pty_.SlaveSpeed(), GetParam() ? B57600 : B115200);
    EXPECT_FALSE(device.HasFailed());
}

TEST_P(SerialDeviceOverNetwork, ServerGoingAwayFailsTheDeviceNamingTheAddress)
{
    SerialDevice device;
    ASSERT_TRUE(device.Open(address_)) << device.Error().Text();
    device.Write("PING");
    EXPECT_EQ(pty_.Read(4), "PING");
    ASSERT_EQ(::write(pty_.Master(), "LAST", 4), 4);
    EXPECT_EQ(collect(device, 4), "LAST");

    server_->Stop();
    collect(device, 1);
    EXPECT_TRUE(device.HasFailed());
    EXPECT_TRUE(device.IsOpen());
    EXPECT_EQ(device.ReadinessHandle(), -1);
    EXPECT_EQ(device.Error().cause, PortError::Cause::InputOutput);
    const std::string text = device.Error().Text();
    EXPECT_NE(text.find("(" + address_ + ")"), std::string::npos) << text;
    device.Write("more");
    EXPECT_EQ(device.QueuedBytes(), 0U);
    device.Close();
    EXPECT_FALSE(device.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Ser2net, SerialDeviceOverNetwork, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Rfc2217" : "RawTcp";
                         });

TEST(SerialDeviceNetworkErrors, NameTheAddress)
{
    struct Case
    {
        std::string address;
        std::string text;
    };
    const std::string closed = "rfc2217://127.0.0.1:" + std::to_string(freeLoopbackPort());
    const Case cases[] = {
        {closed, "Connection refused (" + closed + ")"},
        {"tcp://127.0.0.1:0", "Not a network address: HOST:PORT, the port from 1 to 65535 "
                              "(tcp://127.0.0.1:0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        SerialDevice device;
        EXPECT_FALSE(device.Open(c.address));
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(device.Error().Text(), c.text);
    }
}

} // namespace
} // namespace vandrel
