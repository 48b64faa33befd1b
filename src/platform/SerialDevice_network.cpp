// The serial device on a TCP connection. The bytes are chunked as a terminal's are (a chunk
// completes after 5 ms of quiet), Telnet's commands are taken out of them and put into what is
// sent, and ApplyFrame becomes com-port commands to the server.

#include "platform/SerialDeviceNetwork.h"
#include "platform/WaitStop.h"

#include <algorithm>
#include <cstdint>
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

} // namespace

bool SerialDevice::openNetwork(const std::string& name)
{
    const std::optional<NetworkAddress> address = ParseNetworkAddress(name);
    if (!address) {
        error_ = {PortError::Cause::Missing, name,
                  HasKnownNetworkScheme(name)
                      ? "Not a network address: HOST:PORT, the port from 1 to 65535"
                      : "Not a network address this program knows: " +
                            std::string(kKnownNetworkSchemes)};
        return false;
    }
    auto network = std::make_unique<Network>();
    network->address = *address;
    std::string reason;
    if (!network->socket.Connect(address->host, address->port, kConnectTimeoutMs, reason)) {
        error_ = {PortError::Cause::Other, name, reason};
        return false;
    }
    network_ = std::move(network);
    lastArrival_ = Clock::now();
    if (address->scheme != NetworkAddress::Scheme::Rfc2217)
        return true;

    network_->telnet.emplace();
    sendCommands(network_->telnet->Greeting());
    // The frame is set right after opening: give the server the moment it needs to take the
    // option up, so that the frame reaches it as a command it knows. What the line sends
    // meanwhile is kept with its arrival time.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    while (network_ && network_->telnet->ComPortState() == TelnetCodec::ComPort::Offered) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !network_->socket.Wait(false, WaitSlice(left)))
            break;
        serviceNetwork();
        if (network_ && WaitStop::Requested()) {
            network_.reset();
            error_ = {PortError::Cause::Other, name, "Stopped while negotiating with the server"};
            return false;
        }
    }
    if (network_)
        network_->comPortUnanswered =
            network_->telnet->ComPortState() == TelnetCodec::ComPort::Offered;
    if (!network_) {
        // The server hung up at once (it serves one client at a time, or its device failed).
        failed_ = false;
        received_.clear();
        receivedFrom_ = 0;
        return false;
    }
    return true;
}

void SerialDevice::closeNetwork()
{
    if (!network_)
        return;
    // One last go at the queue, without waiting for a server that may not take it.
    writeNetwork();
    network_.reset();
}

void SerialDevice::applyNetworkFrame()
{
    if (!network_ || !network_->telnet)
        return;
    const std::string commands = network_->telnet->FrameCommands(frame_);
    if (!commands.empty() && frame_.baudRate > 0) {
        std::deque<std::int32_t>& asked = network_->askedRates;
        asked.push_back(frame_.baudRate);
        if (asked.size() > kMostAskedRates)
            asked.pop_front();
        network_->confirmedRate.reset();
    }
    sendCommands(commands);
}

std::optional<std::int32_t> SerialDevice::ConfirmRate()
{
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    while (network_ && network_->telnet && !network_->askedRates.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !network_->socket.Wait(false, WaitSlice(left)))
            break;
        // What the line sends meanwhile is kept with its arrival time, as during the open.
        serviceNetwork();
        // A window's connect waits here on a thread of its own, which the user may stop.
        if (WaitStop::Requested())
            break;
    }
    if (!network_ || !network_->askedRates.empty())
        return std::nullopt;
    return network_->confirmedRate;
}

std::string SerialDevice::ServerRefusal() const
{
    if (!network_ || !network_->telnet)
        return {};
    const std::string server = " (" + path_ + ")";
    const std::string consequence = ": the baud rate and frame are the server's own settings, "
                                    "not the ones this program asks for";
    if (network_->telnet->ComPortState() == TelnetCodec::ComPort::Refused)
        return "The server refused the com-port option of RFC 2217" + server + consequence;
    if (network_->comPortUnanswered &&
        network_->telnet->ComPortState() == TelnetCodec::ComPort::Offered)
        return "The server did not answer the offer of the com-port option of RFC 2217" + server +
               consequence;
    return {};
}

void SerialDevice::sendCommands(const std::string& commands)
{
    if (commands.empty())
        return;
    // Bytes written before the commands go out before them.
    codeQueued();
    network_->outgoing.push_back({commands, 0, false, 0});
    network_->unsentCommands += commands.size();
    writeNetwork();
}

void SerialDevice::codeQueued()
{
    Network& network = *network_;
    const std::size_t uncoded = QueuedBytes() - network.coded;
    if (uncoded == 0)
        return;
    const std::string_view bytes(queued_.data() + queuedFrom_ + network.coded, uncoded);
    std::string coded = network.telnet ? TelnetCodec::Escape(bytes) : std::string(bytes);
    if (network.outgoing.empty() || !network.outgoing.back().lineBytes)
        network.outgoing.push_back({{}, 0, true, 0});
    network.outgoing.back().bytes += coded;
    network.coded += uncoded;
}

void SerialDevice::serviceNetwork()
{
    if (!network_)
        return;
    network_->socket.Acknowledge();
    readNetwork();
    writeNetwork();
}

void SerialDevice::readNetwork()
{
    char buffer[4096];
    bool arrived = false;
    for (std::size_t taken = 0; network_ && taken < kReadPass; taken += sizeof buffer) {
        std::size_t count = 0;
        std::string reason;
        const NetworkSocket::Result result =
            network_->socket.Receive(buffer, sizeof buffer, count, reason);
        if (result == NetworkSocket::Result::WouldBlock)
            break;
        if (result == NetworkSocket::Result::Closed) {
            failNetwork("The server closed the connection");
            break;
        }
        if (result == NetworkSocket::Result::Failed) {
            failNetwork(reason);
            break;
        }
        const std::string_view bytes(buffer, count);
        if (network_->telnet) {
            const std::string line = network_->telnet->Receive(bytes);
            received_ += line;
            bytesRead_ += line.size();
            arrived = arrived || !line.empty();
            while (const std::optional<std::uint32_t> rate = network_->telnet->TakeRateReply()) {
                // An answer to the oldest rate command still waiting for one.
                if (network_->askedRates.empty())
                    continue;
                network_->askedRates.pop_front();
                if (network_->askedRates.empty())
                    network_->confirmedRate = static_cast<std::int32_t>(
                        std::min<std::uint32_t>(*rate, std::numeric_limits<std::int32_t>::max()));
            }
            if (std::string answers = network_->telnet->TakeAnswers(); !answers.empty()) {
                codeQueued();
                network_->unsentCommands += answers.size();
                network_->outgoing.push_back({std::move(answers), 0, false, 0});
            }
            if (network_->unsentCommands > kMostUnsentCommands) {
                failFlooded("Flooded with Telnet requests: more than " +
                            sizeText(kMostUnsentCommands) +
                            " of answers wait for the server to read them");
                break;
            }
        } else {
            received_.append(bytes);
            bytesRead_ += bytes.size();
            arrived = true;
        }
        if (!countArrival(count))
            break;
    }
    if (arrived)
        lastArrival_ = Clock::now();
}

void SerialDevice::writeNetwork()
{
    if (!network_)
        return;
    codeQueued();
    while (network_ && !network_->outgoing.empty()) {
        Network::Piece& piece = network_->outgoing.front();
        std::size_t count = 0;
        std::string reason;
        const NetworkSocket::Result result = network_->socket.Send(
            piece.bytes.data() + piece.sent, piece.bytes.size() - piece.sent, count, reason);
        if (result == NetworkSocket::Result::Failed) {
            failNetwork(reason);
            return;
        }
        piece.sent += count;
        if (piece.lineBytes) {
            // A doubled 255 counts once, and only when both of its bytes have gone.
            std::size_t taken = 0;
            while (piece.counted < piece.sent) {
                const std::size_t size =
                    network_->telnet && static_cast<unsigned char>(piece.bytes[piece.counted]) ==
                                            TelnetCodec::kIac
                        ? 2
                        : 1;
                if (piece.counted + size > piece.sent)
                    break;
                piece.counted += size;
                ++taken;
            }
            network_->coded -= taken;
            queuedBytesLeft(taken);
        } else {
            network_->unsentCommands -= count;
        }
        if (piece.sent < piece.bytes.size())
            return; // the system's buffer is full: the rest waits
        network_->outgoing.pop_front();
    }
}

bool SerialDevice::drainNetwork()
{
    const Clock::time_point deadline = drainDeadline();
    while (network_ && WantsWritable()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Arrivals are read meanwhile too, so that they keep the time they came at.
        if (!network_->socket.Wait(true, static_cast<int>(std::min<long long>(left, 1000))))
            break;
        serviceNetwork();
    }
    return !failed_ && !WantsWritable();
}

void SerialDevice::failNetwork(const std::string& reason)
{
    // As a device that vanished: what arrived before stays for the reader, what was still to
    // be sent is lost with the connection.
    failed_ = true;
    error_ = {PortError::Cause::InputOutput, path_, reason};
    network_.reset();
    queued_.clear();
    queuedFrom_ = 0;
}

} // namespace vandrel
