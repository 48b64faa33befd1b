#include "platform/Telnet.h"

namespace vandrel {

namespace {

void put(std::string& into, unsigned char byte)
{
    into.push_back(static_cast<char>(byte));
}

// A value inside a subnegotiation: a 255 byte there is doubled like one on the line.
void putValue(std::string& into, unsigned char byte)
{
    put(into, byte);
    if (byte == TelnetCodec::kIac)
        put(into, byte);
}

// Only the value goes through putValue: the framing bytes must stay single to be recognised as
// commands.
void subnegotiation(std::string& into, unsigned char command, std::string_view value)
{
    put(into, TelnetCodec::kIac);
    put(into, TelnetCodec::kSb);
    put(into, TelnetCodec::kComPort);
    put(into, command);
    for (const char byte : value)
        putValue(into, static_cast<unsigned char>(byte));
    put(into, TelnetCodec::kIac);
    put(into, TelnetCodec::kSe);
}

} // namespace

bool TelnetCodec::weDo(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// The com-port option is missing here on purpose of direction: the client performs it, so a
// server's WILL 44 is answered with DONT 44.
bool TelnetCodec::theyMay(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead;
}

std::string TelnetCodec::Greeting()
{
    std::string greeting;
    for (const unsigned char option : {kComPort, kBinary, kSuppressGoAhead}) {
        // Asked, not Yes: until the server replies the option is only offered, and negotiate uses
        // the difference to stay silent when the DO arrives.
        ours_[option] = Side::Asked;
        put(greeting, kIac);
        put(greeting, kWill);
        put(greeting, option);
    }
    for (const unsigned char option : {kBinary, kSuppressGoAhead}) {
        theirs_[option] = Side::Asked;
        put(greeting, kIac);
        put(greeting, kDo);
        put(greeting, option);
    }
    return greeting;
}

std::string TelnetCodec::Receive(std::string_view bytes)
{
    std::string data;
    data.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (state_) {
        case State::Data:
            if (byte == kIac)
                state_ = State::Command;
            else
                data.push_back(c);
            break;
        case State::Command:
            if (byte == kIac) {
                data.push_back(c);
                state_ = State::Data;
            } else if (byte >= kWill) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == kSb) {
                sub_.clear();
                state_ = State::Sub;
            } else {
                // A command of its own (NOP, go-ahead, data mark...): nothing for a serial line.
                state_ = State::Data;
            }
            break;
        case State::Option:
            negotiate(verb_, byte);
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == kIac)
                state_ = State::SubCommand;
            else
                keepSub(byte);
            break;
        case State::SubCommand:
            // IAC SE ends it; a doubled IAC is a value byte, and anything else is taken as the
            // end too, so that a server that forgets the SE cannot swallow the line.
            if (byte == kIac) {
                keepSub(byte);
                state_ = State::Sub;
            } else {
                subnegotiationEnded();
                state_ = State::Data;
            }
            break;
        }
    }
    return data;
}

void TelnetCodec::keepSub(unsigned char byte)
{
    // Only a rate reply's six bytes are of use; the rest of a long one is not kept.
    if (sub_.size() < 6)
        put(sub_, byte);
}

void TelnetCodec::subnegotiationEnded()
{
    // The other replies and notifications (line and modem state) are not needed.
    if (sub_.size() < 6 || static_cast<unsigned char>(sub_[0]) != kComPort ||
        static_cast<unsigned char>(sub_[1]) != kServerOffset + kSetBaudRate)
        return;
    std::uint32_t rate = 0;
    for (std::size_t i = 2; i < 6; ++i)
        rate = rate << 8 | static_cast<unsigned char>(sub_[i]);
    rateReplies_.push_back(rate);
    // A server that sends replies nobody asked for must not pile them up.
    if (rateReplies_.size() > kMostRateReplies)
        rateReplies_.pop_front();
}

std::optional<std::uint32_t> TelnetCodec::TakeRateReply()
{
    if (rateReplies_.empty())
        return std::nullopt;
    const std::uint32_t rate = rateReplies_.front();
    rateReplies_.pop_front();
    return rate;
}

void TelnetCodec::negotiate(unsigned char verb, unsigned char option)
{
    const bool aboutUs = verb == kDo || verb == kDont;
    const bool enable = verb == kDo || verb == kWill;
    // DO and DONT speak of the client's side, WILL and WONT of the server's. After Greeting, DO 44
    // finds Asked in ours_ and turns it to Yes silently; an unasked DO 1 gets WONT 1 and the entry
    // stays No.
    Side& side = aboutUs ? ours_[option] : theirs_[option];
    const bool acceptable = aboutUs ? weDo(option) : theyMay(option);
    const unsigned char yes = aboutUs ? kWill : kDo;
    const unsigned char no = aboutUs ? kWont : kDont;

    if (enable) {
        if (side == Side::Yes)
            return;
        if (!acceptable) {
            answer(no, option);
            return;
        }
        // Our own request answered needs no reply; the other side's request does.
        if (side == Side::No)
            answer(yes, option);
        side = Side::Yes;
    } else {
        // Only an option that was on needs its end confirmed; a refusal of something merely asked
        // for just clears the entry.
        if (side == Side::Yes)
            answer(no, option);
        side = Side::No;
    }
}

void TelnetCodec::answer(unsigned char verb, unsigned char option)
{
    put(answers_, kIac);
    put(answers_, verb);
    put(answers_, option);
}

std::string TelnetCodec::TakeAnswers()
{
    std::string taken;
    // The swap empties the queue, so no answer is handed out twice.
    taken.swap(answers_);
    return taken;
}

TelnetCodec::ComPort TelnetCodec::ComPortState() const
{
    switch (ours_[kComPort]) {
    case Side::Yes:
        return ComPort::Agreed;
    case Side::Asked:
        return ComPort::Offered;
    case Side::No:
        // Also the state before Greeting, and after a DONT that withdraws an earlier agreement.
        break;
    }
    return ComPort::Refused;
}

std::string TelnetCodec::Escape(std::string_view bytes)
{
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char c : bytes) {
        escaped.push_back(c);
        if (static_cast<unsigned char>(c) == kIac)
            escaped.push_back(c);
    }
    return escaped;
}

std::string TelnetCodec::FrameCommands(const SerialFrame& frame) const
{
    // An offer still unanswered passes, so commands can be built before the server has agreed.
    if (ComPortState() == ComPort::Refused)
        return {};
    std::string commands;
    // Without a positive rate only the rate command is left out; the other three still follow.
    if (frame.baudRate > 0) {
        const auto rate = static_cast<std::uint32_t>(frame.baudRate);
        // Most significant byte first: 9600 is 0x2580 and gives 0, 0, 37, 128.
        const std::string value{static_cast<char>(rate >> 24), static_cast<char>(rate >> 16),
                                static_cast<char>(rate >> 8), static_cast<char>(rate)};
        subnegotiation(commands, kSetBaudRate, value);
    }
    // Sizes outside 5 to 8 become 8: 9 is sent as 8, while 7 stays 7.
    const int dataBits = frame.dataBits < 5 || frame.dataBits > 8 ? 8 : frame.dataBits;
    subnegotiation(commands, kSetDataSize, std::string(1, static_cast<char>(dataBits)));
    // 1 is no parity, 3 even.
    const char parity = frame.parity == SerialFrame::Parity::Even ? 3 : 1;
    subnegotiation(commands, kSetParity, std::string(1, parity));
    // 1 is one stop bit, 2 two.
    subnegotiation(commands, kSetStopSize,
                   std::string(1, static_cast<char>(frame.stopBits == 2 ? 2 : 1)));
    return commands;
}

} // namespace vandrel
