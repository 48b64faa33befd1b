// Serial ports over the network: how their addresses are read, and the Telnet coding that
// carries a serial line with the com-port option.

#include "platform/NetworkAddress.h"
#include "platform/NetworkLookup.h"
#include "platform/NetworkSocket.h"
#include "platform/Telnet.h"
#include "platform/WaitStop.h"

#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vandrel {
namespace {

// Builds a byte string from ints, so that values above 127 can stand in a braced list without a
// narrowing error. Zero bytes are kept, as std::string carries its own length.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (const int value : values)
        text.push_back(static_cast<char>(value));
    return text;
}

// Telnet's command bytes. IAC starts each command, so a 255 that belongs to the data is sent
// twice. They are ints to fit the lists that bytes() takes.
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, COMPORT = 44;

TEST(NetworkAddress, ReadsWhatAPortNameGives)
{
    struct Case
    {
        std::string name;
        std::optional<NetworkAddress> address;
    };
    using Scheme = NetworkAddress::Scheme;
    // The port must be 1 to 65535 in plain digits, so 65535 is read while 0, 65536, +5 and 70x are
    // not. An IPv6 host needs brackets to show where it ends and the port begins; they are not
    // kept in the host. One closing slash is allowed, a path is not.
    const Case cases[] = {
        {"rfc2217://127.0.0.1:7005", NetworkAddress{Scheme::Rfc2217, "127.0.0.1", 7005}},
        {"tcp://pod-bench.local:2001", NetworkAddress{Scheme::Tcp, "pod-bench.local", 2001}},
        {"RFC2217://host:1", NetworkAddress{Scheme::Rfc2217, "host", 1}},
        {"tcp://[::1]:65535", NetworkAddress{Scheme::Tcp, "::1", 65535}},
        {"tcp://host:7005/", NetworkAddress{Scheme::Tcp, "host", 7005}},
        {"rfc2217://127.0.0.1", std::nullopt},
        {"rfc2217://127.0.0.1:", std::nullopt},
        {"rfc2217://:7005", std::nullopt},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:+5", std::nullopt},
        {"tcp://host:70x", std::nullopt},
        {"tcp://::1:7005", std::nullopt},
        {"tcp://[::1]7005", std::nullopt},
        {"tcp://user@host:7005", std::nullopt},
        {"tcp://host:7005/path", std::nullopt},
        {"telnet://host:23", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(ParseNetworkAddress(c.name, &error), c.address);
        // An error text must be given exactly when no address is; the string is new for each case,
        // so nothing is left over from the one before.
        EXPECT_EQ(error.empty(), c.address.has_value()) << error;
    }
    // A scheme alone decides that a name is meant as an address, right or wrong.
    EXPECT_TRUE(HasNetworkScheme("tcp://host:0"));
    // The scheme is matched without regard to case and needs nothing after it, but it must stand
    // at the start of the name.
    EXPECT_TRUE(HasNetworkScheme("Rfc2217://"));
    EXPECT_FALSE(HasNetworkScheme("/dev/tcp://x"));
    EXPECT_FALSE(HasNetworkScheme("COM5"));
}

// Text writes the scheme in lower case, leaves the host's case alone, drops the closing slash and
// puts the brackets back around an IPv6 host.
TEST(NetworkAddress, TextIsTheAddressInOneSpelling)
{
    EXPECT_EQ(ParseNetworkAddress("RFC2217://Host:7005/")->Text(), "rfc2217://Host:7005");
    EXPECT_EQ(ParseNetworkAddress("tcp://[fe80::1]:80")->Text(), "tcp://[fe80::1]:80");
}

TEST(Telnet, GreetingOffersTheComPortAndAsksForABinaryLine)
{
    TelnetCodec telnet;
    // Five requests of three bytes each, the com-port offer first. The state stays Offered until
    // the server answers that offer.
    EXPECT_EQ(telnet.Greeting(), bytes({IAC, WILL, COMPORT, IAC, WILL, BINARY, IAC, WILL, SGA, IAC,
                                        DO, BINARY, IAC, DO, SGA}));
    EXPECT_EQ(telnet.ComPortState(), TelnetCodec::ComPort::Offered);
}

// What a server sends, whole and split at every point: the same line bytes and the same
// answers must come out.
TEST(Telnet, TakesCommandsOutOfTheLineWhereverTheyAreSplit)
{
    // Data and commands are interleaved on purpose: a subnegotiation sits between CR and LF, and
    // the last byte, 254, has DONT's value but is data, as no IAC precedes it. The bytes 0, 0, 37,
    // 128 are a rate of 37 * 256 + 128 = 9600.
    const std::string stream = "A" + bytes({IAC, IAC}) + "B" + bytes({IAC, DO, COMPORT}) + "\r" +
                               bytes({IAC, SB, COMPORT, 101, 0, 0, 37, 128, IAC, SE}) + "\n" +
                               // a value of 255 inside a subnegotiation, doubled
                               bytes({IAC, SB, COMPORT, 101, 0, 0, IAC, IAC, IAC, SE}) +
                               bytes({IAC, WILL, ECHO, IAC, 241 /* NOP */}) + "C" +
                               bytes({IAC, DO, TTYPE, 0, 255 - 1});
    const std::string line = "A" + bytes({255}) + "B\r\nC" + bytes({0, 254});
    // DO COMPORT gets no answer because Greeting already offered that option. ECHO and TTYPE were
    // never asked for, so each is turned down.
    const std::string answers = bytes({IAC, DONT, ECHO, IAC, WONT, TTYPE});

    // Both ends are included, so one of the two calls also gets an empty piece.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        TelnetCodec telnet;
        telnet.Greeting();
        std::string received = telnet.Receive(std::string_view(stream).substr(0, split));
        received += telnet.Receive(std::string_view(stream).substr(split));
        EXPECT_EQ(received, line);
        EXPECT_EQ(telnet.TakeAnswers(), answers);
        // Taking the answers empties them; otherwise a caller would send them twice.
        EXPECT_EQ(telnet.TakeAnswers(), "");
        EXPECT_EQ(telnet.ComPortState(), TelnetCodec::ComPort::Agreed);
    }
    // One split leaves a command cut at one place only. Here each byte is a call of its own, so
    // the codec must carry its state across several calls, as in IAC, SB, COMPORT and the value
    // after them.
    TelnetCodec bytewise;
    bytewise.Greeting();
    std::string received;
    for (const char c : stream)
        received += bytewise.Receive(std::string_view(&c, 1));
    EXPECT_EQ(received, line);
}

// Answering a mere confirmation could make both sides confirm each other without end, so an answer
// is due only when a state changes or an unwanted option is refused.
TEST(Telnet, NegotiationAnswersOnlyWhatChangesSomething)
{
    struct Case
    {
        const char* what;
        std::string fromServer;
        std::string answers;
    };
    // Each case starts after Greeting, so DO BINARY accepts our own offer and is met with silence.
    // In the withdrawal case WILL agrees, the first WONT turns the option off and is answered with
    // DONT, and the second changes nothing.
    const Case cases[] = {
        {"our requests granted", bytes({IAC, DO, COMPORT, IAC, WILL, BINARY, IAC, DO, BINARY}), ""},
        {"a request repeated once granted", bytes({IAC, DO, SGA, IAC, DO, SGA, IAC, WILL, SGA}),
         ""},
        {"the server asks for binary of its own", bytes({IAC, DO, BINARY, IAC, DO, BINARY}), ""},
        {"options a line does not need", bytes({IAC, WILL, ECHO, IAC, DO, TTYPE}),
         bytes({IAC, DONT, ECHO, IAC, WONT, TTYPE})},
        {"a refusal of what we asked", bytes({IAC, DONT, BINARY, IAC, WONT, SGA}), ""},
        {"an option withdrawn after it was agreed",
         bytes({IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WONT, BINARY}),
         bytes({IAC, DONT, BINARY})},
        {"an option dropped that was never on", bytes({IAC, WONT, ECHO, IAC, DONT, TTYPE}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetCodec telnet;
        telnet.Greeting();
        // Negotiation must leave no bytes in the line's data.
        EXPECT_EQ(telnet.Receive(c.fromServer), "");
        EXPECT_EQ(telnet.TakeAnswers(), c.answers);
    }
}

TEST(Telnet, EscapeDoublesTheCommandByteOnly)
{
    std::string every;
    for (int value = 0; value < 256; ++value)
        every.push_back(static_cast<char>(value));
    // 255 is the last of the 256 values, so doubling it is the same as appending one more.
    EXPECT_EQ(TelnetCodec::Escape(every), every + bytes({255}));
    EXPECT_EQ(TelnetCodec::Escape(bytes({255, 255})), bytes({255, 255, 255, 255}));
    // What the server would make of it again.
    TelnetCodec telnet;
    EXPECT_EQ(telnet.Receive(TelnetCodec::Escape(every)), every);
}

TEST(Telnet, FrameBecomesComPortCommands)
{
    // Wraps a value as one com-port subnegotiation. The value goes in as given, so a 255 inside it
    // must be written twice by the caller: rate 0x1FFFF is the bytes 0, 1, 255, 255 and takes six
    // bytes here.
    const auto sub = [](int command, std::initializer_list<int> value) {
        std::string text = bytes({IAC, SB, COMPORT, command});
        text += bytes(value);
        return text + bytes({IAC, SE});
    };
    TelnetCodec telnet;
    telnet.Greeting();
    // The link's connect frame: 9600 baud, 7 data bits, even parity, one stop bit.
    EXPECT_EQ(telnet.FrameCommands({9600, 7, SerialFrame::Parity::Even, 1}),
              sub(1, {0, 0, 0x25, 0x80}) + sub(2, {7}) + sub(3, {3}) + sub(4, {1}));
    // A rate with a 255 byte in it has that byte doubled; no parity is 1, two stop bits 2.
    EXPECT_EQ(telnet.FrameCommands({0x1FFFF, 8, SerialFrame::Parity::None, 2}),
              sub(1, {0, 1, IAC, IAC, IAC, IAC}) + sub(2, {8}) + sub(3, {1}) + sub(4, {2}));

    // Agreed or still unanswered, the commands go; refused, they are not sent at all.
    telnet.Receive(bytes({IAC, DO, COMPORT}));
    EXPECT_FALSE(telnet.FrameCommands({9600, 7, SerialFrame::Parity::Even, 1}).empty());
    // This withdraws an option already agreed, so it is answered with WONT, unlike the refusal of
    // a mere offer in the table above.
    telnet.Receive(bytes({IAC, DONT, COMPORT}));
    EXPECT_EQ(telnet.TakeAnswers(), bytes({IAC, WONT, COMPORT}));
    EXPECT_EQ(telnet.ComPortState(), TelnetCodec::ComPort::Refused);
    EXPECT_EQ(telnet.FrameCommands({9600, 7, SerialFrame::Parity::Even, 1}), "");
}

TEST(Telnet, KeepsTheRatesTheServerSaysItSet)
{
    TelnetCodec codec;
    codec.Greeting();
    // 300 baud in two pieces, a reply to the data size (not a rate), then 57600 with an
    // escaped 255 in the middle of the line around it.
    const std::string rate300 = bytes({IAC, SB, COMPORT, 101, 0, 0, 1, 44, IAC, SE});
    EXPECT_EQ(codec.Receive(rate300.substr(0, 5)), "");
    EXPECT_EQ(codec.Receive(rate300.substr(5) + "ab"), "ab");
    EXPECT_EQ(codec.Receive(bytes({IAC, SB, COMPORT, 102, 8, IAC, SE})), "");
    EXPECT_EQ(codec.Receive(bytes({'c', IAC, IAC, IAC, SB, COMPORT, 101, 0, 0, 0xE1, 0, IAC, SE})),
              bytes({'c', IAC}));
    EXPECT_EQ(codec.TakeRateReply(), std::optional<std::uint32_t>(300));
    EXPECT_EQ(codec.TakeRateReply(), std::optional<std::uint32_t>(57600));
    EXPECT_EQ(codec.TakeRateReply(), std::nullopt);
}

// A name server that never answers while it lives; at its end it answers late, with a real
// answer that nobody is there to take, and waits until the lookup left behind has ended.
class SilentNameServer
{
public:
    SilentNameServer()
    {
        SetAddressLookup([gate = gate_](const std::string&, const std::string& service,
                                        const addrinfo& hints, addrinfo** found) {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&gate] { return gate->open; });
            const int status = ::getaddrinfo("127.0.0.1", service.c_str(), &hints, found);
            gate->returned = true;
            gate->changed.notify_all();
            return status;
        });
    }
    ~SilentNameServer()
    {
        {
            std::unique_lock lock(gate_->mutex);
            gate_->open = true;
            gate_->changed.notify_all();
            gate_->changed.wait(lock, [this] { return gate_->returned; });
        }
        SetAddressLookup({});
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

private:
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool returned = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The connect gives up when its time is up, whatever the lookup does, and the lookup left
// behind ends later on its own, freeing what it found.
TEST(NetworkSocket, ALookupThatNeverEndsEndsTheConnectInTime)
{
    const SilentNameServer silent;
    NetworkSocket socket;
    std::string reason;
    EXPECT_FALSE(socket.Connect("pods.invalid", 7005, 300, reason));
    EXPECT_EQ(reason, "Looking up the name took longer than 300 ms");
    EXPECT_FALSE(socket.IsOpen());
}

// A request to stop (the uploader's Ctrl+C) ends the wait for the lookup too, long before the
// connect's own limit: without it this test would wait the whole minute and fail on the reason.
TEST(NetworkSocket, ALookupThatNeverEndsGivesUpWhenAskedToStop)
{
    const SilentNameServer silent;
    const WaitStop stop([] { return true; });
    NetworkSocket socket;
    std::string reason;
    EXPECT_FALSE(socket.Connect("pods.invalid", 7005, 60000, reason));
    EXPECT_NE(reason, "Looking up the name took longer than 60 s");
    EXPECT_FALSE(socket.IsOpen());
}

} // namespace
} // namespace vandrel
