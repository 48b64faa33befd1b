#pragma once

#include "platform/DeviceMap.h"

#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// A port as the user names it: a COM number (through devices.ini, as the window connects), or
// a device path, /dev/serial/by-id/... links included.
struct PortTarget
{
    // The highest COM number the link takes.
    static constexpr unsigned kHighestComNumber = DeviceMap::kHighestComNumber;

    // Set for "5" or "COM5"; the path is then empty.
    std::optional<unsigned> comNumber;
    std::string path;

    // "COM5", or the path as given.
    std::string Label() const;
    // The device it leads to now; nothing for a COM number that names no device (COM0).
    std::optional<std::string> Device() const;
    // The device with every symbolic link resolved, for telling whether two names are the
    // same port; the device itself when it does not exist.
    std::optional<std::string> CanonicalDevice() const;

    // A file-name-safe tag for the port: "COM5", or the path without "/dev/" and with "-" for
    // "/" ("pts-3", "serial-by-id-usb-FTDI_...").
    std::string FileTag() const;
};

// Nothing when the text is neither a COM number (1 to 255, "COM" in any case before it
// allowed, 0 names no device and fails to connect like in the window) nor a path (it holds a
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
