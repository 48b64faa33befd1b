#pragma once

namespace vandrel {

// A window that holds a serial port. Only one window holds a port at a time: before opening
// its own, each window asks the other whether it is connected and, if so, performs a click on
// that window's Connect/Disconnect button, whose current handler then disconnects it.
class PortOwner
{
public:
    virtual bool IsPortHeld() const = 0;
    virtual void ClickConnectButton() = 0;

protected:
    ~PortOwner() = default;
};

} // namespace vandrel
