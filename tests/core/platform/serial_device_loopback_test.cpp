// The serial device on a raw TCP port, against a peer the test holds itself on the loopback
// interface: the system's own sockets on both systems (Winsock and its socket event on Windows,
// where no serial port server runs under the tests).

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/SerialDevice.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace vandrel {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket socket)
{
    ::closesocket(socket);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket socket)
{
    ::close(socket);
}
#endif

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);

// Waits for the device's readiness handle as an event loop would, at most `ms`.
void waitForDevice(const SerialDevice& device, int ms)
{
#ifdef _WIN32
    const auto handle =
        reinterpret_cast<HANDLE>(device.ReadinessHandle());
    ::WaitForSingleObject(handle, static_cast<DWORD>(ms));
#else
    pollfd watched = {static_cast<int>(device.ReadinessHandle()), POLLIN, 0};
    ::poll(&watched, 1, ms);
#endif
}

// A listening socket on 127.0.0.1 and the one connection it accepts.
class Peer
{
public:
    Peer()
    {
#ifdef _WIN32
        WSADATA data{};
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ != kNoSocket &&
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Peer()
    {
        CloseConnection();
        if (listener_ != kNoSocket)
            closeSocket(listener_);
#ifdef _WIN32
        if (started_)
            ::WSACleanup();
#endif
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string Address() const
    {
        return "tcp://127.0.0.1:" + std::to_string(port_);
    }
    std::uint16_t Port() const
    {
        return port_;
    }

    // The device has connected by now: the connection waits in the backlog.
    bool Accept()
    {
        connection_ = ::accept(listener_, nullptr, nullptr);
        return connection_ != kNoSocket;
    }
    bool Send(const std::string& bytes)
    {
#ifdef MSG_NOSIGNAL
        // A device that has let go makes the send fail, rather than end this program.
        constexpr int kFlags = MSG_NOSIGNAL;
#else
        constexpr int kFlags = 0;
#endif
        return ::send(connection_, bytes.data(), static_cast<int>(bytes.size()), kFlags) ==
               static_cast<int>(bytes.size());
    }
    // Blocks until `count` bytes have come or the connection ends.
    std::string Receive(std::size_t count)
    {
        std::string bytes;
        char buffer[512];
        while (bytes.size() < count) {
            const auto got = ::recv(connection_, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    void CloseConnection()
    {
        if (connection_ != kNoSocket)
            closeSocket(connection_);
        connection_ = kNoSocket;
    }

private:
    bool started_ = false;
    Socket listener_ = kNoSocket;
    Socket connection_ = kNoSocket;
    std::uint16_t port_ = 0;
};

std::string collect(SerialDevice& device, std::size_t count)
{
    std::string bytes;
    const auto until = Clock::now() + kPatience;
    while (bytes.size() < count && Clock::now() < until && !device.HasFailed()) {
        waitForDevice(device, SerialDevice::kQuietMs);
        device.ServiceIo();
        while (std::optional<std::string> chunk = device.TakeCompletedChunk()) {
            EXPECT_LE(chunk->size(), static_cast<std::size_t>(SerialDevice::kMaxChunk));
            bytes += *chunk;
        }
    }
    return bytes;
}

TEST(SerialDeviceLoopback, RawBytesBothWaysThenThePeerHangsUp)
{
    Peer peer;
    ASSERT_NE(peer.Port(), 0);
    SerialDevice device;
    ASSERT_TRUE(device.Open(peer.Address())) << device.Error().Text();
    ASSERT_TRUE(peer.Accept());
    EXPECT_NE(device.ReadinessHandle(), -1);
    // A raw port has no frame to send: the peer sees only the line's bytes.
    device.ApplyFrame({9600, 7, SerialFrame::Parity::Even, 1});

    std::string every;
    for (int value = 0; value < 512; ++value)
        every.push_back(static_cast<char>(value & 0xFF));
    ASSERT_TRUE(peer.Send(every));
    EXPECT_EQ(collect(device, every.size()), every);

    EXPECT_EQ(device.WriteAndWait(every), every.size());
    EXPECT_EQ(device.QueuedBytes(), 0U);
    EXPECT_EQ(peer.Receive(every.size()), every);

    ASSERT_TRUE(peer.Send("last words"));
    peer.CloseConnection();
    // What came before the end is still handed out, then the device has failed.
    EXPECT_EQ(collect(device, 10), "last words");
    collect(device, 1);
    EXPECT_TRUE(device.HasFailed());
    EXPECT_EQ(device.ReadinessHandle(), -1);
    EXPECT_EQ(device.Error().Text(), "The server closed the connection (" + peer.Address() + ")");
}

TEST(SerialDeviceLoopback, NobodyListening)
{
    std::string address;
    {
        Peer closed;
        address = closed.Address();
    }
    SerialDevice device;
    EXPECT_FALSE(device.Open(address));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.ReadinessHandle(), -1);
    const std::string text = device.Error().Text();
    EXPECT_EQ(text.substr(text.size() - address.size() - 2), "(" + address + ")") << text;
}

TEST(SerialDeviceLoopback, TheReceiveLimitCountsFromTheLastWrite)
{
    constexpr std::size_t kLimit = 1024;
    Peer peer;
    ASSERT_NE(peer.Port(), 0);
    SerialDevice device;
    device.SetReceiveLimit(kLimit);
    ASSERT_TRUE(device.Open(peer.Address())) << device.Error().Text();
    ASSERT_TRUE(peer.Accept());

    // The whole allowance, twice, with a write in between: nothing is wrong yet.
    const std::string allowance(kLimit, 'a');
    ASSERT_TRUE(peer.Send(allowance));
    EXPECT_EQ(collect(device, kLimit), allowance);
    device.Write("x");
    EXPECT_EQ(peer.Receive(1), "x");
    ASSERT_TRUE(peer.Send(allowance));
    EXPECT_EQ(collect(device, kLimit), allowance);
    EXPECT_FALSE(device.HasFailed());

    // One byte more without a write: the device lets the port go as flooded.
    ASSERT_TRUE(peer.Send("b"));
    collect(device, 1);
    EXPECT_TRUE(device.HasFailed());
    EXPECT_EQ(device.ReadinessHandle(), -1);
    EXPECT_EQ(device.Error().cause, PortError::Cause::Flooded);
    EXPECT_EQ(device.Error().Text(),
              "Flooded: more than 1 KiB came in without a send in between (" + peer.Address() +
                  ")");
}

TEST(SerialDeviceLoopback, TelnetRequestsWhoseAnswersAreNeverReadFailTheOpen)
{
    // Without a receive limit (the windows' ports), the answers a Telnet server never reads are
    // what piles up: DO TERMINAL-TYPE and WILL ECHO, refused each time they come.
    Peer peer;
    ASSERT_NE(peer.Port(), 0);
    const std::string address = "rfc2217://127.0.0.1:" + std::to_string(peer.Port());
    std::thread server([&peer] {
        if (!peer.Accept())
            return;
        std::string requests;
        while (requests.size() < 4096)
            requests += "\xFF\xFD\x18\xFF\xFB\x01";
        // Until the device lets go of the connection.
        while (peer.Send(requests)) {
        }
    });
    SerialDevice device;
    // The flood comes while the device waits for the com-port option to be answered.
    EXPECT_FALSE(device.Open(address));
    EXPECT_EQ(device.Error().cause, PortError::Cause::Flooded);
    EXPECT_EQ(device.Error().Text(), "Flooded with Telnet requests: more than 64 KiB of answers "
                                     "wait for the server to read them (" +
                                         address + ")");
    // The server's sends fail once the device has closed its end.
    server.join();
}

} // namespace
} // namespace vandrel
