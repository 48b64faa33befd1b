#include "platform/SerialPorts.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vandrel {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute without its line end; empty when there is none.
std::string attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::optional<std::uint16_t> hexAttribute(const fs::path& file)
{
    const std::string text = attribute(file);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Serial core reports the kind of UART behind each of its ports, 0 when it found none: the
// 8250 driver reserves its ttyS names whether or not the computer has the UARTs, and only
// those it found are ports. Terminals that are not serial core ports say nothing, and are.
bool uartPresent(const fs::path& tty)
{
    std::error_code error;
    if (!fs::exists(tty / "type", error))
        return true;
    const std::string text = attribute(tty / "type");
    int type = 0;
    const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), type);
    return parsed == std::errc() && type != 0;
}

// Fills in what the USB device that the port belongs to says about itself, if it is on USB:
// the nearest ancestor of the port's device that has USB ids.
void describeUsb(const fs::path& device, const fs::path& devices, SerialPortInfo& port)
{
    std::error_code error;
    fs::path dir = fs::canonical(device, error);
    while (!error) {
        const auto [inside, rest] =
            std::mismatch(devices.begin(), devices.end(), dir.begin(), dir.end());
        if (devices.empty() || inside != devices.end() || rest == dir.end())
            return; // left the device tree
        if (fs::exists(dir / "idVendor", error)) {
            port.vendorId = hexAttribute(dir / "idVendor");
            port.productId = hexAttribute(dir / "idProduct");
            port.description = attribute(dir / "product");
            port.manufacturer = attribute(dir / "manufacturer");
            port.serialNumber = attribute(dir / "serial");
            return;
        }
        dir = dir.parent_path();
    }
}

// Every link in the by-id folder with the device it leads to.
std::vector<std::pair<std::string, fs::path>> byIdLinks(const fs::path& folder)
{
    std::vector<std::pair<std::string, fs::path>> links;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code resolved;
        const fs::path target = fs::canonical(it->path(), resolved);
        if (!resolved)
            links.emplace_back(it->path().string(), target);
    }
    return links;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot, const std::string& devRoot)
{
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    const fs::path devices = fs::weakly_canonical(fs::path(sysRoot) / "devices", error);
    const auto links = byIdLinks(fs::path(devRoot) / "serial" / "by-id");

    for (fs::directory_iterator it(fs::path(sysRoot) / "class" / "tty", error), end;
         !error && it != end; it.increment(error)) {
        const fs::path tty = it->path();
        std::error_code missing;
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!fs::exists(tty / "device", missing) || !uartPresent(tty))
            continue;
        SerialPortInfo& port = ports.emplace_back();
        port.device = (fs::path(devRoot) / tty.filename()).string();
        describeUsb(tty / "device", devices, port);

        std::error_code unresolved;
        const fs::path target = fs::weakly_canonical(port.device, unresolved);
        for (const auto& [link, leadsTo] : links) {
            if (!unresolved && leadsTo == target)
                port.byIdLinks.push_back(link);
        }
        std::sort(port.byIdLinks.begin(), port.byIdLinks.end());
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
    return ports;
}

} // namespace vandrel
