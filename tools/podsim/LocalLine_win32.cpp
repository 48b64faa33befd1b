#include "LocalLine.h"

namespace podsim {

const char* const kProgramSummary =
    "Serves the Pod over TCP (--listen 127.0.0.1:0: on a port the system chooses) and prints the "
    "address to connect to as the first line, then answers until Ctrl+C. Windows has no "
    "pseudo-terminals: --device and playing the Pod without --listen are for Linux.";

std::unique_ptr<LocalLine> OpenLocalLine(const std::string& device, int, std::string& reason)
{
    reason = device.empty() ? "Windows has no pseudo-terminals: serve the Pod over TCP with "
                              "--listen 127.0.0.1:0 and connect to the address it prints"
                            : "--device is for POSIX serial devices: on Windows serve the Pod "
                              "over TCP with --listen";
    return nullptr;
}

} // namespace podsim
