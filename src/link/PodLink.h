#pragma once

#include "link/PolledLink.h"

#include <cstddef>
#include <string>

namespace vandrel {

// The main window's link to the Pod. Writes never wait; everything received is delivered line
// by line, and while capture is set every received chunk is also appended to the text it
// points at (up to kCaptureLimit), as soon as it has been read, so the upload engine sees
// replies that do not end in a line break.
class PodLink : public PolledLink
{

public:
    PodLink();

    // The most the captured text is made to hold. While it holds that much, what arrives is
    // not captured: the upload engine reads a reply from its front and empties the text between
    // replies, and a Pod says no more than a few hundred bytes between two of its sends, so
    // only a device that floods the line comes near it (and fails the upload on what it said
    // first). Without it, a flood during an upload would take the machine's memory.
    static constexpr std::size_t kCaptureLimit = 64 * 1024;

    // Set by whoever wants the raw received text; that owner sets it back to nullptr before
    // the text ceases to exist.
    std::string* capture = nullptr;

    bool IsConnected() const { return connected(); }
    // While connected: starts writing the text unchanged and returns at once.
    void Send(const std::string& text);
    // Send of the text followed by CR.
    void SendLine(const std::string& text);

protected:
    void chunkCollected(const std::string& chunk) override;

private:
    static bool inDelivery_;
};

} // namespace vandrel
