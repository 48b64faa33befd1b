#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

// A serial port of this computer as the system describes it. The USB fields are empty for a
// port that is not on USB.
struct SerialPortInfo
{
    // Where it is opened, e.g. "/dev/ttyUSB0".
    std::string device;
    // The product name, e.g. "FT232R USB UART".
    std::string description;
    std::string manufacturer;
    std::string serialNumber;
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    // The stable names that lead to it, e.g. "/dev/serial/by-id/usb-FTDI_..._A10K5B3J-if00-port0",
    // sorted.
    std::vector<std::string> byIdLinks;
};

// The serial ports there are, sorted by device: real ports only (not the virtual terminals
// nor pseudo-terminals), and of the legacy UARTs that the system reserves names for only those
// whose driver found one. `sysRoot` and `devRoot` are where the system's device trees are
// mounted; a test passes a tree of its own. (Systems without such trees ignore them.)
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot = "/sys",
                                            const std::string& devRoot = "/dev");

} // namespace vandrel
