#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

// Where COM port numbers and drive letters lead on this system.
//
// On Windows they are real: COM5 is the system's COM5, P: its drive P. Only a serial port
// server is mapped there, in the same file (%APPDATA%\vandrel\devices.ini), as a COM number
// has no other way to reach one.
//
// On Linux the map file `vandrel/devices.ini` in the user's configuration folder
// ($XDG_CONFIG_HOME, by default ~/.config) says where they lead:
//
//   [ports]
//   5=/dev/ttyUSB0
//   [drives]
//   P=/srv/firmware
//
// A port without an entry is /dev/ttyS(n-1); port 0 names no device. On either system an entry
// may name a serial port server instead of a device (5=rfc2217://192.168.1.20:7005 or
// 5=tcp://host:7005, see NetworkAddress.h). A drive without an
// entry does not exist. The file is read where it is used, so a map written while the program
// runs counts from the next connect.
namespace DeviceMap {

// The highest COM number a port can have (a link's Connect takes a byte).
inline constexpr unsigned kHighestComNumber = 255;

// The map file's path (it need not exist).
std::string ConfigFilePath();

// The device of COM port `port`, or nothing when the number names no device. These and the
// functions below read the map file, and throw as ReadMapFile does.
std::optional<std::string> DeviceForPort(unsigned port);
// The device of COM port `port` (1 and up) when the map file has no entry for it: /dev/ttyS(n-1)
// on Linux, the system's own "COMn" on Windows.
std::string UnmappedDevice(unsigned port);

// The [ports] entries that a connect would use, by COM number: only keys that are a number's
// plain decimal form ("5", not "05" or "+5") up to kHighestComNumber, with non-empty values.
// On Windows only the entries that name a serial port server.
std::map<unsigned, std::string> MappedPorts();

// The map file as the program reads it. A file that does not exist maps nothing; one that exists
// but cannot be read (the user may not read it, a folder, a FIFO, a device, over
// kLongestTextFile) throws FileError with its path and reason, since a COM number must not then
// quietly lead to /dev/ttyS(n-1), which may be another, real port.
struct MapFile
{
    // Every [ports] entry by the rules of MappedPorts, whatever it names.
    std::map<unsigned, std::string> ports;
    // [drives] folders by upper-case letter.
    std::map<char, std::string> drives;
    // One line for each line of the file that is not used, with the file, the line and why:
    // "/home/u/.config/vandrel/devices.ini, line 3: "COM5=/dev/ttyUSB0" is ignored: a port's key
    // is its number alone (5=)".
    std::vector<std::string> warnings;
};
MapFile ReadMapFile();

// Every [ports] entry of the map file by the rules of MappedPorts, whatever it names.
std::map<unsigned, std::string> MapFilePorts();

// A path as the file system sees it: "P:\fw\boot.hex" becomes the [drives] folder of P
// followed by "/fw/boot.hex"; a path without a drive letter is used as it is. Nothing when the
// path names a drive that has no entry.
std::optional<std::string> TranslatePath(const std::string& path);

// Where COM port `port` leads and why, for a failed connect: "COM7 is /dev/ttyUSB3, from
// devices.ini" or "COM7 is /dev/ttyS6 (devices.ini has no entry for 7)". On Windows, where a
// COM number is the system's own, only for a port the file maps to a server; empty otherwise.
std::string DescribePort(unsigned port);

// Everything up to and including the last "\", "/" or ":"; empty when there is none.
std::string FolderPart(const std::string& path);

} // namespace DeviceMap

} // namespace vandrel
