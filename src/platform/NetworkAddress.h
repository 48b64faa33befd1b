#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// A serial port reached over the network, named where a device path would be:
//   rfc2217://HOST:PORT  Telnet with the com-port option: the frame the link applies reaches
//                        the server's serial port.
//   tcp://HOST:PORT      the bytes alone: the server's port keeps its own settings.
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]").
struct NetworkAddress
{
    enum class Scheme
    {
        Rfc2217,
        Tcp,
    };

    Scheme scheme = Scheme::Tcp;
    std::string host;
    std::uint16_t port = 0;

    // The address as the user wrote it, in the form the messages name it.
    std::string Text() const;
    friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

// The schemes this program knows, as messages list them.
inline constexpr std::string_view kKnownNetworkSchemes = "rfc2217://HOST:PORT or tcp://HOST:PORT";

// True when `name` begins with one of the two schemes (in any case), or with what reads as
// another scheme: a word, ":" and "/" ("udp://", "telnet://", "rfc2217:/x"). It then means a
// network port, well formed or not, and never a device path, so that a misspelt scheme fails
// with the schemes this program knows instead of as a missing relative file. On Windows a
// drive ("C:/...") is a path.
bool HasNetworkScheme(std::string_view name);
// True when `name` begins with rfc2217:// or tcp:// (in any case).
bool HasKnownNetworkScheme(std::string_view name);

// The address `name` gives; nothing when it has no network scheme or is not well formed, and
// `error` (when given) then says why.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view name,
                                                  std::string* error = nullptr);

} // namespace vandrel
