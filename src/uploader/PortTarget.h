#pragma once

#include "platform/DeviceMap.h"
#include "platform/SerialPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// A USB serial adapter by what it says of itself: vendor and product id, and its serial number
// when several of one kind are plugged in.
struct UsbIdentity
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::string> serialNumber;

    // "usb:0403:6001" or "usb:0403:6001:A10K5B3J".
    std::string Text() const;
    bool Matches(const SerialPortInfo& port) const;

    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// A port as the user names it: a COM number (through devices.ini, as the window connects), a
// device path (/dev/serial/by-id/... links included; a relative one from the working folder),
// a USB adapter by its identity ("usb:VID:PID[:SERIAL]"), or a serial port server's address
// ("rfc2217://HOST:PORT", "tcp://HOST:PORT"), kept as the path.
struct PortTarget
{
    // The highest COM number the link takes.
    static constexpr unsigned kHighestComNumber = DeviceMap::kHighestComNumber;

    // Set for "5" or "COM5"; the path is then empty.
    std::optional<unsigned> comNumber;
    // Set for "usb:..."; the path is then empty.
    std::optional<UsbIdentity> usb;
    std::string path;

    // "COM5", "usb:0403:6001", or the path as given.
    std::string Label() const;
    // The device it leads to now; nothing for a COM number that names no device (COM0), or a
    // USB identity that no connected adapter has.
    std::optional<std::string> Device() const;
    // The device with every symbolic link resolved, for telling whether two names are the
    // same port; the device itself when it does not exist.
    std::optional<std::string> CanonicalDevice() const;

    // A file-name-safe tag for the port: "COM5", or the path without "/dev/" and with "-" for
    // "/" ("pts-3", "serial-by-id-usb-FTDI_...").
    std::string FileTag() const;

    friend bool operator==(const PortTarget&, const PortTarget&) = default;
};

// The ports of this computer that a USB identity matches.
std::vector<SerialPortInfo> PortsOf(const UsbIdentity& usb,
                                    const std::vector<SerialPortInfo>& ports);

// Nothing when the text is neither a COM number (1 to 255, "COM" in any case before it
// allowed, 0 names no device and fails to connect like in the window), nor a USB identity
// ("usb:" and four hex digits, ":" and four more, and optionally ":" and the serial number),
// nor a well-formed server address (rfc2217:// or tcp://, HOST:PORT), nor a path (it holds a
// "/"); `error` then says why.
std::optional<PortTarget> ParsePortTarget(const std::string& text, std::string* error);

// The names of two of these ports that lead to the same device, if any do: a port is opened
// exclusively, so the second upload could only fail.
std::optional<std::pair<std::string, std::string>> SameDevice(const std::vector<PortTarget>& ports);

// The log file of one port: `pattern` with "{port}" replaced by the port's tag; without
// "{port}", with several ports the tag goes before the extension ("upload.log" becomes
// "upload-COM5.log"), and a single port's log is the pattern itself.
std::string LogFileFor(const std::string& pattern, const PortTarget& port, bool severalPorts);

} // namespace vandrel::uploader
