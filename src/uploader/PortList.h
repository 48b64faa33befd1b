#pragma once

#include <string>

namespace vandrel::uploader {

// Reads devices.ini as a COM number's connect will, before anything is opened: its warnings
// (lines it does not use) to standard error. False, with the message in `error`, when the file
// exists but cannot be read.
bool CheckDeviceMap(std::string& error);

// --list-ports: the serial ports of this machine with what identifies them (description,
// manufacturer, serial number, USB vendor and product ids, /dev/serial/by-id links) and the COM
// numbers that devices.ini gives them. Devices that devices.ini maps but the system does not
// list as serial ports (a pseudo-terminal, say) are listed too, and mapped devices that are
// not there are listed as missing. Returns the exit status.
int RunListPorts(bool json);

} // namespace vandrel::uploader
