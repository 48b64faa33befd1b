#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vandrel {

// Opening a serial port through Qt rewrites all of the device's settings with Qt's own
// defaults: flow control off, parity checking reset, and so on. The link chooses only the
// frame (speed, data bits, parity, stop bits) and needs the line read raw; everything else
// belongs to whoever set the device up (an RS-485 adapter may rely on its flow control or its
// start and stop characters). This remembers the device's settings from before the open and
// puts back every one of them that the link does not choose.
//
// On systems without termios it remembers nothing and puts nothing back.
class PortSettingsKeeper
{
public:
    PortSettingsKeeper();
    ~PortSettingsKeeper();

    PortSettingsKeeper(const PortSettingsKeeper&) = delete;
    PortSettingsKeeper& operator=(const PortSettingsKeeper&) = delete;

    // Reads the settings of the device at `path`, which must not be open yet, and holds the
    // device open until Release(): letting go of it before the port itself is open would be its
    // last close, which drops the handshake lines of a device set to hang up on close. Forgets
    // what it knew when the device cannot be read.
    void Take(const std::string& path);
    // Stops holding the device; what was read stays remembered.
    void Release();
    // Gives the open port `handle` back every remembered setting except the frame, keeping it
    // raw: no line editing, no echo, no translation of CR or LF in either direction.
    void Restore(std::intptr_t handle) const;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
    int hold_ = -1;
};

} // namespace vandrel
