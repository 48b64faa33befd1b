#pragma once

#include "platform/SystemServices.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vandrel::test {

// Platform services for tests, without Qt: message boxes and file dialogs are recorded and
// answered at once, the beep is counted, the button face is a fixed colour. Files and the
// event loop (the core's own) are real. The clock is real unless a test takes it over with
// SetManualClock, or moves it on with clockOffset.
//
// Constructing one installs it; destroying it restores what was installed before.
class FakeServices : public SystemServices
{
public:
    FakeServices();
    ~FakeServices() override;

    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    void ShowMessage(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
    void Beep() override { ++beeps; }
    Colour ButtonFaceColour() override { return buttonFace; }
    std::uint32_t TickCount() override;
    std::string LoadText(const std::string& path) override;

    void SetManualClock(std::uint32_t now)
    {
        manualClock = true;
        clock = now;
    }

    // Every box shown, in order.
    std::vector<MessageBoxRequest> messages;
    // Runs while a box is "open", before it is recorded as closed (for checks of what the
    // program did before the user's OK).
    std::function<void(const MessageBoxRequest&)> onMessage;

    // Answers for the file dialog, taken in order; an empty queue or nullopt means "cancelled".
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<OpenFileRequest> fileRequests;
    // The same for the save dialog.
    std::deque<std::optional<std::string>> saveAnswers;
    std::vector<SaveFileRequest> saveRequests;

    // Paths, as the program names them, whose reading fails although they exist.
    std::set<std::string> unreadable;

    int beeps = 0;
    Colour buttonFace = Rgb(212, 208, 200);
    bool manualClock = false;
    std::uint32_t clock = 0;
    // Added to the real clock: a test moves time on by raising it, for time limits too long
    // to wait out.
    std::uint32_t clockOffset = 0;

private:
    PlatformServices* previous_ = nullptr;
};

} // namespace vandrel::test
