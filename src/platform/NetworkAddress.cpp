#include "platform/NetworkAddress.h"

#include "common/ByteText.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vandrel {

namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kTcp = "tcp://";

// Folds the case of text alone, so prefix must be given in lower case.
bool startsWithFolded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 127 can have;
        // hence the cast.
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

bool fail(std::string* error, std::string_view name, std::string_view why)
{
    if (error != nullptr)
        *error = "port \"" + PrintableText(name) + "\" " + std::string(why);
    return false;
}

// "word:/": a scheme as URLs spell one, a letter and then letters, digits, "+", "-" or ".".
bool hasSomeScheme(std::string_view name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= name.size() ||
        name[colon + 1] != '/')
        return false;
#ifdef _WIN32
    if (colon == 1)
        return false; // a drive
#endif
    if (!std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (const char c : name.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 32 || c == 127;
}

} // namespace

std::string NetworkAddress::Text() const
{
    // A colon in the host means IPv6: "::1" with port 7005 prints as "[::1]:7005", which parses
    // back to the same host and port.
    const bool bracketed = host.find(':') != std::string::npos;
    return std::string(scheme == Scheme::Rfc2217 ? kRfc2217 : kTcp) + (bracketed ? "[" : "") +
           host + (bracketed ? "]" : "") + ":" + std::to_string(port);
}

bool HasNetworkScheme(std::string_view name)
{
    return HasKnownNetworkScheme(name) || hasSomeScheme(name);
}

bool HasKnownNetworkScheme(std::string_view name)
{
    return startsWithFolded(name, kRfc2217) || startsWithFolded(name, kTcp);
}

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view name, std::string* error)
{
    NetworkAddress address;
    std::string_view rest = name;
    if (startsWithFolded(name, kRfc2217)) {
        address.scheme = NetworkAddress::Scheme::Rfc2217;
        rest.remove_prefix(kRfc2217.size());
    } else if (startsWithFolded(name, kTcp)) {
        address.scheme = NetworkAddress::Scheme::Tcp;
        rest.remove_prefix(kTcp.size());
    } else {
        fail(error, name,
             "does not begin with a scheme this program knows: " +
                 std::string(kKnownNetworkSchemes));
        return std::nullopt;
    }
    // Whatever the host turns out to be, a control character in it is no part of a name,
    // and echoed as it stands it could rewrite what a terminal or a log shows.
    if (std::any_of(name.begin(), name.end(), isControl)) {
        fail(error, name, "holds a control character");
        return std::nullopt;
    }
    // A trailing "/" is what a URL often ends with; anything more is no part of a port's name.
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);

    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            fail(error, name, "needs HOST:PORT after the scheme, an IPv6 address in brackets");
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos || rest.find(':') != colon) {
            fail(error, name, "needs HOST:PORT after the scheme, an IPv6 address in brackets");
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of("/ \t@") != std::string_view::npos) {
        fail(error, name, "names no host");
        return std::nullopt;
    }
    unsigned number = 0;
    const auto [stop, failure] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || failure != std::errc() || stop != port.data() + port.size() ||
        number == 0 || number > 65535) {
        fail(error, name, "needs a TCP port number from 1 to 65535 after the host");
        return std::nullopt;
    }
    address.host = std::string(host);
    address.port = static_cast<std::uint16_t>(number);
    return address;
}

} // namespace vandrel
