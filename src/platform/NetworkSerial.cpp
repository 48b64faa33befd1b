// The serial device's back end on a TCP connection to a serial port server. The bytes are
// chunked as a terminal's are (a chunk completes after 5 ms of quiet), Telnet's commands are
// taken out of them and put into what is sent, and ApplyFrame becomes com-port commands.

#include "platform/NetworkAddress.h"
#include "platform/NetworkSocket.h"
#include "platform/SerialBackend.h"
#include "platform/Telnet.h"
#include "platform/WaitStop.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>

namespace vandrel {

namespace {

// How long a connect may take, and how long the server has to answer the com-port offer
// before the frame is sent regardless.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kNegotiationTimeoutMs = 2000;
// Telnet commands of ours that the server has not taken yet. Negotiation and frame commands
// are a few dozen bytes; answers beyond this are owed to a server that asks without end and
// reads nothing, and would pile up for as long as it keeps on.
constexpr std::size_t kMostUnsentCommands = 64 * 1024;
// Rate commands whose answers are awaited: a server that answers none would otherwise make
// the list grow with every rate typed in the window.
constexpr std::size_t kMostAskedRates = 16;

class NetworkSerial final : public SerialBackend
{
public:
    using SerialBackend::SerialBackend;

    bool Open(const std::string& name, PortError& error) override;
    void Close() override;
    void Release() override;
    bool IsOpen() const override { return socket_.IsOpen(); }
    void ApplyFrame(const SerialFrame& frame) override;
    NativeHandle ReadinessHandle() const override { return socket_.ReadinessHandle(); }
    bool Wait(int ms) override { return socket_.Wait(true, ms); }
    void Service() override;
    void Send() override { writeSocket(); }
    std::optional<std::int32_t> ConfirmRate() override;
    std::string ServerRefusal() const override;

private:
    // What goes to the socket, in order: the line's bytes (escaped for Telnet) and Telnet
    // commands between them. A piece of the line's bytes counts its bytes as taken once all of
    // their coded form has been sent.
    struct Piece
    {
        std::string bytes;
        std::size_t sent = 0;
        bool lineBytes = false;
        // How far `bytes` has been counted as line bytes taken.
        std::size_t counted = 0;
    };

    void readSocket();
    void writeSocket();
    // Queues Telnet commands to go after everything written so far.
    void sendCommands(const std::string& commands);
    // Moves the queued bytes not yet coded for the connection into what it sends.
    void codeQueued();
    // As a device that vanished: what arrived before stays for the reader, what was still to
    // be sent is lost with the connection.
    void failWith(const std::string& reason)
    {
        fail({PortError::Cause::InputOutput, path(), reason});
    }

    NetworkSocket socket_;
    // Set for rfc2217://; a tcp:// port carries the bytes as they are.
    std::optional<TelnetCodec> telnet_;
    std::deque<Piece> outgoing_;
    // Of the queued bytes, how many (from the front) are already in `outgoing_`.
    std::size_t coded_ = 0;
    // The bytes of Telnet commands in `outgoing_` that have not been sent.
    std::size_t unsentCommands_ = 0;
    // The rates asked of the server that it has not answered yet, oldest first, and the rate it
    // said it set in answer to the last one asked, once it has.
    std::deque<std::int32_t> askedRates_;
    std::optional<std::int32_t> confirmedRate_;
    // The server let the offer of the com-port option go unanswered while the client waited.
    bool comPortUnanswered_ = false;
};

} // namespace

bool NetworkSerial::Open(const std::string& name, PortError& error)
{
    const std::optional<NetworkAddress> address = ParseNetworkAddress(name);
    if (!address) {
        error = {PortError::Cause::Missing, name,
                 HasKnownNetworkScheme(name)
                     ? "Not a network address: HOST:PORT, the port from 1 to 65535"
                     : "Not a network address this program knows: " +
                           std::string(kKnownNetworkSchemes)};
        return false;
    }
    std::string reason;
    if (!socket_.Connect(address->host, address->port, kConnectTimeoutMs, reason)) {
        error = {PortError::Cause::Other, name, reason};
        return false;
    }
    if (address->scheme != NetworkAddress::Scheme::Rfc2217)
        return true;

    telnet_.emplace();
    sendCommands(telnet_->Greeting());
    // The frame is set right after opening: give the server the moment it needs to take the
    // option up, so that the frame reaches it as a command it knows. What the line sends
    // meanwhile is kept with its arrival time.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    while (IsOpen() && telnet_->ComPortState() == TelnetCodec::ComPort::Offered) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !socket_.Wait(false, WaitSlice(left)))
            break;
        Service();
        if (IsOpen() && WaitStop::Requested()) {
            error = {PortError::Cause::Other, name, "Stopped while negotiating with the server"};
            return false;
        }
    }
    // The server hung up at once (it serves one client at a time, or its device failed): the
    // failure has said why.
    if (!IsOpen())
        return false;
    comPortUnanswered_ = telnet_->ComPortState() == TelnetCodec::ComPort::Offered;
    return true;
}

void NetworkSerial::Close()
{
    if (!IsOpen())
        return;
    // One last go at the queue, without waiting for a server that may not take it.
    writeSocket();
    Release();
}

void NetworkSerial::Release()
{
    socket_.Close();
    telnet_.reset();
    outgoing_.clear();
    coded_ = 0;
    unsentCommands_ = 0;
    askedRates_.clear();
    confirmedRate_.reset();
    comPortUnanswered_ = false;
}

void NetworkSerial::ApplyFrame(const SerialFrame& frame)
{
    if (!telnet_)
        return;
    const std::string commands = telnet_->FrameCommands(frame);
    if (!commands.empty() && frame.baudRate > 0) {
        askedRates_.push_back(frame.baudRate);
        if (askedRates_.size() > kMostAskedRates)
            askedRates_.pop_front();
        confirmedRate_.reset();
    }
    sendCommands(commands);
}

std::optional<std::int32_t> NetworkSerial::ConfirmRate()
{
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    while (IsOpen() && telnet_ && !askedRates_.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !socket_.Wait(false, static_cast<int>(left)))
            break;
        // What the line sends meanwhile is kept with its arrival time, as during the open.
        Service();
    }
    if (!IsOpen() || !askedRates_.empty())
        return std::nullopt;
    return confirmedRate_;
}

std::string NetworkSerial::ServerRefusal() const
{
    if (!telnet_)
        return {};
    const std::string server = " (" + path() + ")";
    const std::string consequence = ": the baud rate and frame are the server's own settings, "
                                    "not the ones this program asks for";
    if (telnet_->ComPortState() == TelnetCodec::ComPort::Refused)
        return "The server refused the com-port option of RFC 2217" + server + consequence;
    if (comPortUnanswered_ && telnet_->ComPortState() == TelnetCodec::ComPort::Offered)
        return "The server did not answer the offer of the com-port option of RFC 2217" + server +
               consequence;
    return {};
}

void NetworkSerial::sendCommands(const std::string& commands)
{
    if (commands.empty())
        return;
    // Bytes written before the commands go out before them.
    codeQueued();
    outgoing_.push_back({commands, 0, false, 0});
    unsentCommands_ += commands.size();
    writeSocket();
}

void NetworkSerial::codeQueued()
{
    const std::string_view bytes = queued().substr(coded_);
    if (bytes.empty())
        return;
    std::string coded = telnet_ ? TelnetCodec::Escape(bytes) : std::string(bytes);
    if (outgoing_.empty() || !outgoing_.back().lineBytes)
        outgoing_.push_back({{}, 0, true, 0});
    outgoing_.back().bytes += coded;
    coded_ += bytes.size();
}

void NetworkSerial::Service()
{
    if (!IsOpen())
        return;
    socket_.Acknowledge();
    readSocket();
    writeSocket();
}

void NetworkSerial::readSocket()
{
    char buffer[4096];
    for (std::size_t taken = 0; IsOpen() && taken < SerialDevice::kReadPass;
         taken += sizeof buffer) {
        std::size_t count = 0;
        std::string reason;
        const NetworkSocket::Result result = socket_.Receive(buffer, sizeof buffer, count, reason);
        if (result == NetworkSocket::Result::WouldBlock)
            break;
        if (result == NetworkSocket::Result::Closed) {
            failWith("The server closed the connection");
            break;
        }
        if (result == NetworkSocket::Result::Failed) {
            failWith(reason);
            break;
        }
        const std::string_view bytes(buffer, count);
        if (telnet_) {
            received(telnet_->Receive(bytes));
            while (const std::optional<std::uint32_t> rate = telnet_->TakeRateReply()) {
                // An answer to the oldest rate command still waiting for one.
                if (askedRates_.empty())
                    continue;
                askedRates_.pop_front();
                if (askedRates_.empty())
                    confirmedRate_ = static_cast<std::int32_t>(
                        std::min<std::uint32_t>(*rate, std::numeric_limits<std::int32_t>::max()));
            }
            if (std::string answers = telnet_->TakeAnswers(); !answers.empty()) {
                codeQueued();
                unsentCommands_ += answers.size();
                outgoing_.push_back({std::move(answers), 0, false, 0});
            }
            if (unsentCommands_ > kMostUnsentCommands) {
                failFlooded("Flooded with Telnet requests: more than " +
                            sizeText(kMostUnsentCommands) +
                            " of answers wait for the server to read them");
                break;
            }
        } else {
            received(bytes);
        }
        if (!countArrival(count))
            break;
    }
}

void NetworkSerial::writeSocket()
{
    if (!IsOpen())
        return;
    codeQueued();
    while (IsOpen() && !outgoing_.empty()) {
        Piece& piece = outgoing_.front();
        std::size_t count = 0;
        std::string reason;
        const NetworkSocket::Result result = socket_.Send(
            piece.bytes.data() + piece.sent, piece.bytes.size() - piece.sent, count, reason);
        if (result == NetworkSocket::Result::Failed) {
            failWith(reason);
            return;
        }
        piece.sent += count;
        if (piece.lineBytes) {
            // A doubled 255 counts once, and only when both of its bytes have gone.
            std::size_t bytesTaken = 0;
            while (piece.counted < piece.sent) {
                const std::size_t size =
                    telnet_ && static_cast<unsigned char>(piece.bytes[piece.counted]) ==
                                   TelnetCodec::kIac
                        ? 2
                        : 1;
                if (piece.counted + size > piece.sent)
                    break;
                piece.counted += size;
                ++bytesTaken;
            }
            coded_ -= bytesTaken;
            taken(bytesTaken);
        } else {
            unsentCommands_ -= count;
        }
        if (piece.sent < piece.bytes.size())
            return; // the system's buffer is full: the rest waits
        outgoing_.pop_front();
    }
}

std::unique_ptr<SerialBackend> MakeNetworkSerial(SerialDevice& device)
{
    return std::make_unique<NetworkSerial>(device);
}

} // namespace vandrel
