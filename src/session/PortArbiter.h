#pragma once

#include <vector>

namespace vandrel {

// Something that may hold a serial port: a window's session.
class PortHolder
{
public:
    virtual bool HoldsPort() const = 0;
    // Closes the port as the user's Disconnect would.
    virtual void ReleasePort() = 0;

protected:
    ~PortHolder() = default;
};

// The one-port rule: only one window holds a serial port at a time. Before a session opens its
// own port it makes way here, and whichever other session holds one lets it go, as a click on
// that window's Disconnect would. The port numbers are not compared: the terminal and the main
// window may not both be connected, whatever their ports.
class PortArbiter
{
public:
    void Join(PortHolder& holder);
    void Leave(PortHolder& holder);
    // Every other holder that holds a port releases it.
    void MakeWayFor(const PortHolder& holder);

private:
    std::vector<PortHolder*> holders_;
};

} // namespace vandrel
