#include "uploader/PortList.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/DeviceMap.h"
#include "platform/Paths.h"
#include "platform/SerialPorts.h"
#include "uploader/ExitStatus.h"
#include "uploader/WorkerProtocol.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

namespace {

struct ListedPort
{
    SerialPortInfo info;
    // COM numbers, with a note when the number is the default one (no entry in devices.ini).
    std::vector<std::pair<unsigned, bool>> comNumbers;
    bool present = true;
    bool fromMap = false;
    // The device with its symbolic links resolved, to match the names that lead to it.
    std::string canonical;
};

// The COM number a device has without an entry: /dev/ttyS(n-1) is COMn.
std::optional<unsigned> defaultComNumber(const std::string& device)
{
    // The rest of the name must be one to three digits, which also keeps std::stoul from throwing.
    // "/dev/ttyS4" gives 4 + 1 = COM5; "/dev/ttyUSB0" lacks the prefix and gives nothing.
    static constexpr std::string_view kPrefix = "/dev/ttyS";
    if (device.rfind(kPrefix, 0) != 0 || device.size() == kPrefix.size() ||
        device.find_first_not_of("0123456789", kPrefix.size()) != std::string::npos ||
        device.size() > kPrefix.size() + 3)
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(device.substr(kPrefix.size()))) + 1;
}

std::vector<ListedPort> collectPorts()
{
    std::vector<ListedPort> ports;
    for (SerialPortInfo& info : ListSerialPorts()) {
        ListedPort& port = ports.emplace_back();
        // Resolved before the move below, which may leave info.device empty.
        port.canonical = CanonicalPath(info.device);
        port.info = std::move(info);
    }

    const std::map<unsigned, std::string> mapped = DeviceMap::MappedPorts();
    for (const auto& [number, device] : mapped) {
        const std::string target = CanonicalPath(device);
        // The search also covers entries added earlier in this loop, so two COM numbers mapped to
        // one unlisted device share a single entry.
        const auto listed = std::find_if(
            ports.begin(), ports.end(), [&](const ListedPort& p) { return p.canonical == target; });
        ListedPort* port = listed != ports.end() ? &*listed : nullptr;
        if (port == nullptr) {
            // Growing the vector can move its elements, so this pointer holds only until the next
            // insertion; it is set afresh for each mapping.
            port = &ports.emplace_back();
            port->info.device = device;
            port->fromMap = true;
            port->present = PathExists(device);
            port->canonical = target;
        }
        port->comNumbers.emplace_back(number, false);
    }

    for (ListedPort& port : ports) {
        // The default counts only while devices.ini gives that number to no device. With COM5
        // mapped elsewhere, /dev/ttyS4 gets no default; with COM5 mapped to /dev/ttyS4 itself, the
        // loop above has added it, and this test keeps it from appearing twice.
        if (const std::optional<unsigned> number = defaultComNumber(port.info.device);
            number && mapped.count(*number) == 0) {
            port.comNumbers.emplace_back(*number, true);
        }
        std::sort(port.comNumbers.begin(), port.comNumbers.end());
    }
    std::sort(ports.begin(), ports.end(), [](const ListedPort& a, const ListedPort& b) {
        return a.info.device < b.info.device;
    });
    return ports;
}

std::string hex4(std::uint16_t value)
{
    // Lower case, as USB ids are usually written.
    std::string digits = HexDigits(value, 4);
    std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) {
        return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return digits;
}

// The COM numbers whose line settings apply to the port: those that lead to it, and on Windows
// the number of its own name ("COM5").
std::vector<unsigned> settingNumbers(const ListedPort& port)
{
    std::vector<unsigned> numbers;
    for (const auto& [number, byDefault] : port.comNumbers)
        numbers.push_back(number);
    const std::string& name = port.info.device;
    if (name.size() > 3 && name.size() <= 6 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
        const auto own = static_cast<unsigned>(std::stoul(name.substr(3)));
        if (std::find(numbers.begin(), numbers.end(), own) == numbers.end())
            numbers.push_back(own);
    }
    return numbers;
}

// The line settings devices.ini gives COM port `number`, as --list-ports shows them: empty for
// the defaults, the reason the port is not connected for a setting that cannot be used.
std::string lineText(const DeviceMap::MapFile& map, unsigned number)
{
    if (const auto error = map.lineErrors.find(number); error != map.lineErrors.end())
        return "not connected: " + error->second;
    const auto line = map.lines.find(number);
    return line == map.lines.end() ? std::string() : LineSettingsText(line->second);
}

void printText(const std::vector<ListedPort>& ports, const DeviceMap::MapFile& map)
{
    if (ports.empty())
        std::printf("No serial ports found, and devices.ini maps none.\n");
    for (const ListedPort& port : ports) {
        std::string names;
        for (const auto& [number, byDefault] : port.comNumbers)
            names += (names.empty() ? "" : ", ") + std::string("COM") + std::to_string(number) +
                     (byDefault ? " (default)" : "");
        // Every text as a terminal may safely show it: a USB device chooses its own strings,
        // and devices.ini its paths, escape sequences included.
        std::printf("%s%s%s%s\n", PrintableText(port.info.device).c_str(),
                    names.empty() ? "" : "  ", names.c_str(), port.present ? "" : "  (missing)");
        const auto field = [](const char* name, const std::string& value) {
            if (!value.empty())
                std::printf("    %-14s %s\n", name, PrintableText(value).c_str());
        };
        field("description", port.fromMap && port.present && port.info.description.empty()
                                 ? "mapped in devices.ini"
                                 : port.info.description);
        field("manufacturer", port.info.manufacturer);
        field("serial number", port.info.serialNumber);
        if (port.info.vendorId || port.info.productId)
            field("USB id", (port.info.vendorId ? hex4(*port.info.vendorId) : "????") + ":" +
                                (port.info.productId ? hex4(*port.info.productId) : "????"));
        for (const std::string& link : port.info.byIdLinks)
            field("by-id", link);
        for (const unsigned number : settingNumbers(port)) {
            if (const std::string line = lineText(map, number); !line.empty())
                field(("COM" + std::to_string(number) + " line").c_str(), line);
        }
    }
}

void printJson(const std::vector<ListedPort>& ports, const DeviceMap::MapFile& map)
{
    for (const ListedPort& port : ports) {
        Json numbers = Json::array();
        for (const auto& [number, byDefault] : port.comNumbers)
            numbers.push_back(number);
        const auto optionalHex = [](const std::optional<std::uint16_t>& id) {
            return id ? Json(hex4(*id)) : Json();
        };
        // Every COM number's settings by its number: direction and echo, or the error that
        // keeps the port from being connected.
        Json lines = Json::object();
        for (const unsigned number : settingNumbers(port)) {
            const std::string key = std::to_string(number);
            if (const auto error = map.lineErrors.find(number); error != map.lineErrors.end()) {
                lines[key] = {{"error", JsonText(error->second)}};
                continue;
            }
            const auto found = map.lines.find(number);
            const LineSettings line = found == map.lines.end() ? LineSettings{} : found->second;
            lines[key] = {{"direction", DirectionText(line.direction)},
                          {"echo", EchoText(line.echo)}};
        }
        Json links = Json::array();
        for (const std::string& link : port.info.byIdLinks)
            links.push_back(JsonText(link));
        const Json object = {
            {"device", JsonText(port.info.device)},
            {"present", port.present},
            {"comNumbers", numbers},
            {"description", JsonText(port.info.description)},
            {"manufacturer", JsonText(port.info.manufacturer)},
            {"serialNumber", JsonText(port.info.serialNumber)},
            {"vendorId", optionalHex(port.info.vendorId)},
            {"productId", optionalHex(port.info.productId)},
            {"byId", links},
            {"mappedOnly", port.fromMap},
            {"lineSettings", lines},
        };
        std::printf("%s\n", ForDisplay(object).dump().c_str());
    }
}

} // namespace

bool CheckDeviceMap(std::string& error)
{
    try {
        for (const std::string& warning : DeviceMap::ReadMapFile().warnings)
            std::fprintf(stderr, "vandrel-upload: warning: %s\n", PrintableText(warning).c_str());
        return true;
    } catch (const FileError& failure) {
        error = failure.Message();
        return false;
    }
}

int RunListPorts(bool json)
{
    if (std::string error; !CheckDeviceMap(error)) {
        std::fprintf(stderr, "vandrel-upload: %s\n", PrintableText(error).c_str());
        return ExitStatus::FileProblem;
    }
    const std::vector<ListedPort> ports = collectPorts();
    DeviceMap::MapFile map;
    try {
        map = DeviceMap::ReadMapFile();
    } catch (const FileError&) {
        // Read a moment ago; a file that became unreadable since only leaves out the settings.
    }
    if (json)
        printJson(ports, map);
    else
        printText(ports, map);
    return ExitStatus::Success;
}

} // namespace vandrel::uploader
