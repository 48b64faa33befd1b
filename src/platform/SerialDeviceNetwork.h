#pragma once

// The serial device's second back end, for a port reached over the network. Private to the
// serial device's own files.

#include "platform/NetworkAddress.h"
#include "platform/NetworkSocket.h"
#include "platform/SerialDevice.h"
#include "platform/Telnet.h"

#include <deque>
#include <optional>
#include <string>

namespace vandrel {

struct SerialDevice::Network
{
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

    NetworkAddress address;
    NetworkSocket socket;
    // Set for rfc2217://; a tcp:// port carries the bytes as they are.
    std::optional<TelnetCodec> telnet;
    std::deque<Piece> outgoing;
    // Of the queued bytes, how many (from the front) are already in `outgoing`.
    std::size_t coded = 0;
    // The bytes of Telnet commands in `outgoing` that have not been sent.
    std::size_t unsentCommands = 0;
    // The rates asked of the server that it has not answered yet, oldest first, and the rate it
    // said it set in answer to the last one asked, once it has.
    std::deque<std::int32_t> askedRates;
    std::optional<std::int32_t> confirmedRate;
    // The server let the offer of the com-port option go unanswered while the client waited.
    bool comPortUnanswered = false;
};

} // namespace vandrel
