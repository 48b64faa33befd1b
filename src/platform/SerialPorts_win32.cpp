// The ports Windows has: the serial ports that drivers register under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, described by what the device manager knows of them. The
// description is an extra: a port the device manager does not know (Wine knows none) is listed
// all the same.

#include "platform/SerialPorts.h"
#include "platform/WideText_win32.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <tuple>
#include <vector>
#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <setupapi.h>

namespace vandrel {

namespace {

// The device interface that serial port drivers register (GUID_DEVINTERFACE_COMPORT), and the
// device manager's class "Ports (COM & LPT)" (GUID_DEVCLASS_PORTS), where drivers that do not
// register the interface still appear. Spelt out here: the SDK's names need initguid.h.
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// How far up the device tree the USB device of a port may be: an FTDI port is the child of its
// USB device, a port of a composite device the grandchild.
constexpr int kUsbAncestors = 3;

class RegistryKey
{
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey()
    {
        if (key_ != nullptr && key_ != INVALID_HANDLE_VALUE)
            ::RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY Get() const { return key_; }
    bool IsValid() const { return key_ != nullptr && key_ != INVALID_HANDLE_VALUE; }

private:
    HKEY key_;
};

class DeviceInfoSet
{
public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            ::SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

    HDEVINFO Get() const { return set_; }
    bool IsValid() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

// A registry string as the program's text. REG_SZ data need not end in a NUL; a REG_MULTI_SZ
// gives its strings one by one.
std::vector<std::string> registryStrings(const std::vector<BYTE>& data, DWORD type)
{
    std::vector<std::string> strings;
    if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)
        return strings;
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(text.size() * 2),
              reinterpret_cast<BYTE*>(text.data()));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos)
            end = text.size();
        if (end > start)
            strings.push_back(Narrowed(std::wstring_view(text).substr(start, end - start)));
        if (type != REG_MULTI_SZ)
            break;
        start = end + 1;
    }
    return strings;
}

std::string registryString(HKEY key, const wchar_t* name)
{
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    std::vector<BYTE> data(size);
    if (::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    const std::vector<std::string> strings = registryStrings(data, type);
    return strings.empty() ? std::string() : strings.front();
}

// The port names that the serial drivers have registered: the value data are "COM1", "COM5", ...
std::vector<std::string> registeredPorts()
{
    std::vector<std::string> ports;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &opened) != ERROR_SUCCESS)
        return ports;
    const RegistryKey key(opened);
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return ports;
    std::wstring name(longestName + 1, L'\0');
    std::vector<BYTE> data(longestData);
    for (DWORD index = 0;; ++index) {
        auto nameSize = static_cast<DWORD>(name.size());
        auto dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key.Get(), index, name.data(), &nameSize, nullptr,
                                               &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            continue; // a value that changed size since the key was measured
        const std::vector<std::string> strings =
            registryStrings(std::vector<BYTE>(data.begin(), data.begin() + dataSize), type);
        if (!strings.empty() && !strings.front().empty())
            ports.push_back(strings.front());
    }
    return ports;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The four hexadecimal digits after `key` ("VID_", "PID_") in a hardware or instance id.
std::optional<std::uint16_t> idAfter(const std::string& id, const std::string& key)
{
    const std::string text = upper(id);
    const std::size_t at = text.find(key);
    if (at == std::string::npos || at + key.size() + 4 > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    return static_cast<std::uint16_t>(value);
}

// The serial number in a USB device's instance id, "USB\VID_0403&PID_6001\A10K5B3J". A device
// without one gets an id that Windows makes up, with "&" in it, and that id changes with the
// USB socket: it is no serial number.
std::string usbSerialNumber(const std::string& instanceId)
{
    if (upper(instanceId).rfind("USB\\", 0) != 0)
        return {};
    const std::size_t last = instanceId.find_last_of('\\');
    const std::string serial = instanceId.substr(last + 1);
    if (last < 4 || serial.empty() || serial.find('&') != std::string::npos)
        return {};
    return serial;
}

std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> data(size);
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, data.data(), size,
                                             &size))
        return {};
    const std::vector<std::string> strings = registryStrings(data, type);
    std::string joined;
    // A list of hardware ids is searched as one text.
    for (const std::string& string : strings)
        joined += (joined.empty() ? "" : " ") + string;
    return joined;
}

std::string instanceId(DEVINST node)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return Narrowed(id);
}

// What the device manager knows of the port that `device` is, keyed by its port name.
void describe(HDEVINFO set, SP_DEVINFO_DATA& device, std::map<std::string, SerialPortInfo>& known)
{
    const RegistryKey key(
        ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (!key.IsValid())
        return;
    const std::string portName = registryString(key.Get(), L"PortName");
    if (portName.empty() || known.count(upper(portName)) != 0)
        return;
    SerialPortInfo& port = known[upper(portName)];
    port.description = deviceProperty(set, device, SPDRP_DEVICEDESC);
    port.manufacturer = deviceProperty(set, device, SPDRP_MFG);
    const std::string hardwareIds = deviceProperty(set, device, SPDRP_HARDWAREID);
    port.vendorId = idAfter(hardwareIds, "VID_");
    port.productId = idAfter(hardwareIds, "PID_");

    // The serial number belongs to the USB device, which is the port itself or one of its
    // ancestors (the bus driver of an FTDI chip, the composite device of a CDC port).
    DEVINST node = device.DevInst;
    for (int level = 0; level <= kUsbAncestors; ++level) {
        const std::string id = instanceId(node);
        if (!port.vendorId) {
            port.vendorId = idAfter(id, "VID_");
            port.productId = idAfter(id, "PID_");
        }
        port.serialNumber = usbSerialNumber(id);
        DEVINST parent = 0;
        if (!port.serialNumber.empty() || ::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            break;
        node = parent;
    }
}

std::map<std::string, SerialPortInfo> deviceManagerPorts()
{
    std::map<std::string, SerialPortInfo> known;
    const std::pair<const GUID*, DWORD> sources[] = {
        {&kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
        {&kPortsClass, DIGCF_PRESENT},
    };
    for (const auto& [guid, flags] : sources) {
        const DeviceInfoSet set(::SetupDiGetClassDevsW(guid, nullptr, nullptr, flags));
        if (!set.IsValid())
            continue;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.Get(), index, &device); ++index)
            describe(set.Get(), device, known);
    }
    return known;
}

// COM2 before COM10: the name without its number, then the number.
bool portOrder(const SerialPortInfo& a, const SerialPortInfo& b)
{
    const auto split = [](const std::string& name) {
        std::size_t digits = name.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
            --digits;
        const std::string number = name.substr(digits);
        // Leading zeros aside, a longer number is a larger one.
        const std::size_t significant = std::min(number.find_first_not_of('0'), number.size());
        return std::make_tuple(upper(name.substr(0, digits)), number.size() - significant,
                               number.substr(significant), name);
    };
    return split(a.device) < split(b.device);
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string&, const std::string&)
{
    const std::map<std::string, SerialPortInfo> known = deviceManagerPorts();
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : registeredPorts()) {
        const auto it = known.find(upper(name));
        SerialPortInfo& port =
            ports.emplace_back(it != known.end() ? it->second : SerialPortInfo{});
        port.device = name;
    }
    std::sort(ports.begin(), ports.end(), portOrder);
    // Two drivers may register the same name; it is one port.
    ports.erase(std::unique(ports.begin(), ports.end(),
                            [](const SerialPortInfo& a, const SerialPortInfo& b) {
                                return upper(a.device) == upper(b.device);
                            }),
                ports.end());
    return ports;
}

} // namespace vandrel
