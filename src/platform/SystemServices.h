#pragma once

#include "platform/PlatformServices.h"
#include "platform/PollEventLoop.h"

namespace vandrel {

// The services that need no window: the clock, files and the core's own event loop are real;
// message boxes are written to standard error and dialogs answer "cancelled". Command-line tools
// and benchmarks run on these; the desktop program installs its widget services on top of them.
class SystemServices : public PlatformServices
{
public:
    SystemServices();

    void ShowMessage(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
    void Beep() override;
    Colour ButtonFaceColour() override;
    std::uint32_t TickCount() override;
    bool FileExists(const std::string& path) override;
    std::string LoadText(const std::string& path) override;
    EventLoop& Loop() override { return loop_; }

private:
    std::int64_t start_ = MonotonicMs();
    PollEventLoop loop_;
};

} // namespace vandrel
