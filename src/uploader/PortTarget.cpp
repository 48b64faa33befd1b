#include "uploader/PortTarget.h"

#include "common/ByteText.h"
#include "platform/DeviceMap.h"
#include "platform/NetworkAddress.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace vandrel::uploader {

namespace {

std::string lowerHex4(std::uint16_t value)
{
    std::string digits = HexDigits(value, 4);
    for (char& c : digits)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
}

std::optional<std::uint16_t> hex4(std::string_view text)
{
    std::uint16_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The length test refuses "403", which would parse, and the test of the stop position refuses
    // "04g1". A "0x" prefix fails as well, since parsing stops at the x.
    if (text.size() != 4 || error != std::errc() || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The caller has checked the four-character prefix, which is cut unread. For "usb:0403:6001:A1"
// the vendor ends at colon 4, then "6001:A1" gives next = 4, and the serial number is all that
// follows, further colons included.
std::optional<UsbIdentity> parseUsb(std::string_view text)
{
    // usb:VID:PID[:SERIAL]
    text.remove_prefix(4);
    UsbIdentity usb;
    const std::size_t colon = text.find(':');
    const std::optional<std::uint16_t> vendor = hex4(text.substr(0, colon));
    if (!vendor || colon == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(colon + 1);
    const std::size_t next = text.find(':');
    const std::optional<std::uint16_t> product = hex4(text.substr(0, next));
    if (!product)
        return std::nullopt;
    usb.vendorId = *vendor;
    usb.productId = *product;
    if (next != std::string_view::npos) {
        if (next + 1 == text.size())
            return std::nullopt;
        usb.serialNumber = std::string(text.substr(next + 1));
    }
    return usb;
}

} // namespace

std::string UsbIdentity::Text() const
{
    return "usb:" + lowerHex4(vendorId) + ":" + lowerHex4(productId) +
           (serialNumber ? ":" + *serialNumber : "");
}

bool UsbIdentity::Matches(const SerialPortInfo& port) const
{
    // An id the port does not report is an empty optional, which equals no number, so that port
    // cannot match. Serial numbers compare exactly, case included.
    return port.vendorId == vendorId && port.productId == productId &&
           (!serialNumber || port.serialNumber == *serialNumber);
}

std::vector<SerialPortInfo> PortsOf(const UsbIdentity& usb,
                                    const std::vector<SerialPortInfo>& ports)
{
    std::vector<SerialPortInfo> matching;
    for (const SerialPortInfo& port : ports) {
        if (usb.Matches(port))
            matching.push_back(port);
    }
    return matching;
}

std::string PortTarget::Label() const
{
    if (comNumber)
        return "COM" + std::to_string(*comNumber);
    if (usb)
        return usb->Text();
    return path;
}

std::optional<std::string> PortTarget::Device() const
{
    if (comNumber)
        return DeviceMap::DeviceForPort(*comNumber);
    if (usb) {
        const std::vector<SerialPortInfo> matching = PortsOf(*usb, ListSerialPorts());
        if (matching.empty())
            return std::nullopt;
        // When several adapters match, the first in list order is taken, so an identity without a
        // serial number does not say which of them is used.
        return matching.front().device;
    }
    return path;
}

std::optional<std::string> PortTarget::CanonicalDevice() const
{
    const std::optional<std::string> device = Device();
    if (!device)
        return std::nullopt;
    // A server's address is compared in one spelling: the scheme's case does not matter.
    if (HasNetworkScheme(*device)) {
        const std::optional<NetworkAddress> address = ParseNetworkAddress(*device);
        return address ? address->Text() : *device;
    }
    return CanonicalPath(*device);
}

std::string PortTarget::FileTag() const
{
    if (comNumber)
        return Label();
    if (usb) {
        std::string tag = usb->Text();
        for (char& c : tag) {
            if (c == ':' || c == '/' || c == ' ')
                c = '-';
        }
        return tag;
    }
    if (const std::optional<NetworkAddress> address = ParseNetworkAddress(path)) {
        // "rfc2217-127.0.0.1-7005": no ":" or "/", which Windows file names cannot have.
        std::string tag = address->Text();
        // This must come before the loop: once the colon is replaced, find would return npos and
        // replace would throw.
        tag.replace(tag.find("://"), 3, "-");
        for (char& c : tag) {
            if (c == ':' || c == '[' || c == ']')
                c = '-';
        }
        return tag;
    }
    std::string tag = path;
    // "/dev/pts/3" becomes "pts/3" and then "pts-3"; "/tmp/tty" loses only its leading slash and
    // becomes "tmp-tty". A path of slashes alone ends up empty, hence the fallback "port".
    if (tag.rfind("/dev/", 0) == 0)
        tag.erase(0, 5);
    while (!tag.empty() && tag.front() == '/')
        tag.erase(0, 1);
    for (char& c : tag) {
        if (c == '/' || c == ' ')
            c = '-';
    }
    return tag.empty() ? "port" : tag;
}

std::optional<PortTarget> ParsePortTarget(const std::string& text, std::string* error)
{
    PortTarget port;
    if (text.size() > 4 && (text.compare(0, 4, "usb:") == 0 || text.compare(0, 4, "USB:") == 0)) {
        port.usb = parseUsb(text);
        if (!port.usb) {
            *error = "port \"" + PrintableText(text) +
                     "\" is not a USB identity (usb:VID:PID or usb:VID:PID:SERIAL, VID and PID "
                     "in four hexadecimal digits)";
            return std::nullopt;
        }
        return port;
    }
    if (HasNetworkScheme(text)) {
        if (!ParseNetworkAddress(text, error))
            return std::nullopt;
        port.path = text;
        return port;
    }
    if (text.find('/') != std::string::npos) {
        port.path = text;
        return port;
    }
    std::string_view digits = text;
    const auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    if (digits.size() >= 3 && upper(digits[0]) == 'C' && upper(digits[1]) == 'O' &&
        upper(digits[2]) == 'M')
        digits.remove_prefix(3);
    unsigned number = 0;
    const auto [stop, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || failure != std::errc() || stop != digits.data() + digits.size()) {
        *error = "port \"" + PrintableText(text) + "\" is neither a COM number nor a device path";
        return std::nullopt;
    }
    if (number > PortTarget::kHighestComNumber) {
        *error = "COM number " + std::to_string(number) + " is above " +
                 std::to_string(PortTarget::kHighestComNumber);
        return std::nullopt;
    }
    port.comNumber = number;
    return port;
}

std::optional<std::pair<std::string, std::string>> SameDevice(const std::vector<PortTarget>& ports)
{
    std::vector<std::pair<std::string, std::string>> seen; // canonical device, label
    for (const PortTarget& port : ports) {
        const std::optional<std::string> device = port.CanonicalDevice();
        // A port that leads to no device now has nothing to compare, so it is passed over and not
        // reported.
        if (!device)
            continue;
        for (const auto& [otherDevice, otherLabel] : seen) {
            if (otherDevice == *device)
                return std::make_pair(otherLabel, port.Label());
        }
        seen.emplace_back(*device, port.Label());
    }
    return std::nullopt;
}

// On Windows a file named CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, whatever its
// extension, is that device: a log named "COM5.log" would write into the serial port itself.
// Such a name made from a port gets "_" after its stem ("COM5_.log"); elsewhere it is a name
// like any other.
namespace {

std::string outsideDeviceNames(std::string file)
{
#ifdef _WIN32
    const std::size_t slash = file.find_last_of("/\\:");
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t stemEnd = std::min(file.find('.', nameStart), file.size());
    std::string stem = file.substr(nameStart, stemEnd - nameStart);
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool numbered = stem.size() == 4 &&
                          (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                          stem[3] <= '9';
    if (numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        file.insert(stemEnd, "_");
#endif
    return file;
}

} // namespace

std::string LogFileFor(const std::string& pattern, const PortTarget& port, bool severalPorts)
{
    static constexpr std::string_view kPlaceholder = "{port}";
    std::string file = pattern;
    bool replaced = false;
    for (std::size_t at = file.find(kPlaceholder); at != std::string::npos;
         at = file.find(kPlaceholder, at)) {
        file.replace(at, kPlaceholder.size(), port.FileTag());
        at += port.FileTag().size();
        replaced = true;
    }
    if (replaced)
        return outsideDeviceNames(file);
    if (!severalPorts)
        return file;

    // The extension is what follows the last "." of the file name, unless the name begins
    // with it (".log" alone is a name).
    const std::size_t slash = file.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = file.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::size_t insertAt = hasExtension ? dot : file.size();
    file.insert(insertAt, "-" + port.FileTag());
    return outsideDeviceNames(file);
}

} // namespace vandrel::uploader
