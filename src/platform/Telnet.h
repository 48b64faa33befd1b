#pragma once

#include "platform/SerialDevice.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The client's side of a Telnet connection to a serial port server that offers the com-port
// option (option 44): the bytes of the line with the server's commands taken out, the answers
// the option negotiation calls for, and the commands that set the server's frame.
//
// Only what a serial line needs is agreed to: binary transmission both ways (so that CR and
// bytes above 127 pass as they are), suppressed go-ahead, and the com-port option on the
// client's side. Everything else the server offers or asks for is declined once. Of the
// server's replies to frame commands only the baud rate's is kept: a server may set another
// rate than the one asked for, and the line would then carry nothing the Pod understands.
class TelnetCodec
{
public:
    static constexpr unsigned char kIac = 255;
    static constexpr unsigned char kDont = 254;
    static constexpr unsigned char kDo = 253;
    static constexpr unsigned char kWont = 252;
    static constexpr unsigned char kWill = 251;
    static constexpr unsigned char kSb = 250;
    static constexpr unsigned char kSe = 240;

    static constexpr unsigned char kBinary = 0;
    static constexpr unsigned char kSuppressGoAhead = 3;
    static constexpr unsigned char kComPort = 44;

    // The com-port option's commands from the client (the server answers each plus 100).
    static constexpr unsigned char kSetBaudRate = 1;
    static constexpr unsigned char kSetDataSize = 2;
    static constexpr unsigned char kSetParity = 3;
    static constexpr unsigned char kSetStopSize = 4;
    static constexpr unsigned char kServerOffset = 100;

    // Where the com-port option stands: offered by the client and not answered yet, agreed,
    // or refused by the server.
    enum class ComPort
    {
        Offered,
        Agreed,
        Refused,
    };

    // What the client says as soon as it is connected: the options it would like.
    std::string Greeting();

    // Takes bytes as they came from the server, in pieces of any size (a command may be split
    // between two), and returns the line's bytes among them. Answers to the server's
    // negotiation collect for TakeAnswers.
    std::string Receive(std::string_view bytes);
    // The answers owed to the server since the last call, to be sent before anything else.
    std::string TakeAnswers();

    ComPort ComPortState() const;
    // The rates the server has said it set, in answer to the rate commands, oldest first; each
    // is handed out once.
    std::optional<std::uint32_t> TakeRateReply();

    // The line's bytes as they go to the server: a 255 byte is doubled.
    static std::string Escape(std::string_view bytes);
    // The commands that give the server's serial port `frame`: rate, data size, parity and
    // stop size, in this order. Empty when the server has refused the option.
    std::string FrameCommands(const SerialFrame& frame) const;

private:
    // One side of one option, after the "Q method" of keeping negotiation from looping: an
    // option is asked for once, and a request that changes nothing is not answered.
    enum class Side : std::uint8_t
    {
        No,
        Asked,
        Yes,
    };
    enum class State : std::uint8_t
    {
        Data,
        Command,    // after IAC
        Option,     // after IAC and WILL, WONT, DO or DONT
        Sub,        // inside IAC SB ... IAC SE
        SubCommand, // after IAC inside a subnegotiation
    };

    static constexpr std::size_t kMostRateReplies = 16;

    void negotiate(unsigned char verb, unsigned char option);
    void keepSub(unsigned char byte);
    void subnegotiationEnded();
    void answer(unsigned char verb, unsigned char option);
    static bool weDo(unsigned char option);
    static bool theyMay(unsigned char option);

    std::array<Side, 256> ours_{};   // options the client performs (WILL/WONT from it)
    std::array<Side, 256> theirs_{}; // options the server performs (DO/DONT from the client)
    State state_ = State::Data;
    unsigned char verb_ = 0;
    std::string answers_;
    // The subnegotiation being read (its first bytes: the option, the command and a rate).
    std::string sub_;
    std::deque<std::uint32_t> rateReplies_;
};

} // namespace vandrel
