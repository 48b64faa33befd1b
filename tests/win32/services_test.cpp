// The system's own boxes and dialogs, opened for real and answered by the test: the event loop
// must keep running behind them.

#include "TempFolder.h"
#include "platform/WideText_win32.h"
#include "win32/Win32Controls.h"
#include "win32/Win32Services.h"

#include <commdlg.h>
#include <dlgs.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vandrel::win32 {
namespace {

class Win32ServicesTest : public ::testing::Test
{
protected:
    void SetUp() override { previous_ = InstallPlatform(&services); }
    void TearDown() override { InstallPlatform(previous_); }

    // Runs `answer` once the box or dialog titled `title` is open, from a timer of the
    // platform's loop, which has to keep running while the box waits. Counts the ticks.
    void answerWhenOpen(const std::wstring& title, std::function<void(HWND)> answer)
    {
        timer = services.Loop().CreateTimer([this, title, answer = std::move(answer)] {
            ++ticks;
            const HWND box = ::FindWindowW(L"#32770", title.c_str());
            if (box != nullptr && !answered) {
                answered = true;
                answer(box);
            }
        });
        timer->Start(10);
    }

    Win32Services services;
    std::unique_ptr<EventTimer> timer;
    int ticks = 0;
    bool answered = false;

private:
    PlatformServices* previous_ = nullptr;
};

TEST_F(Win32ServicesTest, MessageBoxWaitsForTheUserWhileTheLoopRuns)
{
    answerWhenOpen(L"Vandrel box \u00e9", [](HWND box) {
        // The text as shown, an ESC made visible.
        wchar_t text[256] = {};
        ::GetDlgItemTextW(box, 0xFFFF, text, 256);
        EXPECT_STREQ(text, L"Line \u241b done");
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    services.ShowMessage({"Line \x1b done", "Vandrel box \xc3\xa9", MessageIcon::Warning});
    EXPECT_TRUE(answered);
    EXPECT_GE(ticks, 1);
    EXPECT_FALSE(ModalPump::Open());
}

TEST_F(Win32ServicesTest, FileDialogReturnsTheChosenPathOrNothing)
{
    // Cancelled.
    answerWhenOpen(L"Pick one",
                   [](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_EQ(services.OpenFile({"Pick one", "Hex (*.HEX)|*.hex|All (*.*)|*.*", "", ""}),
              std::nullopt);
    EXPECT_TRUE(answered);

    // A file whose name has upper-half characters, typed into the name box and taken.
    vandrel::test::TempFolder folder;
    const std::string name = "fw\xc3\xa9\xc3\xbf.hex";
    const std::string path = folder.WriteFile(name, ":00000001FF\n");
    answered = false;
    answerWhenOpen(L"Pick another", [&](HWND dialog) {
        ::SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13,
                       reinterpret_cast<LPARAM>(Widened(path).c_str()));
        ::SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1,
                       reinterpret_cast<LPARAM>(Widened(path).c_str()));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    const std::optional<std::string> chosen =
        services.OpenFile({"Pick another", "Hex (*.HEX)|*.hex|All (*.*)|*.*", "", ""});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->substr(chosen->size() - name.size()), name);
}

TEST_F(Win32ServicesTest, ButtonFaceIsTheSystems)
{
    EXPECT_EQ(services.ButtonFaceColour(), static_cast<Colour>(::GetSysColor(COLOR_BTNFACE)));
}

} // namespace
} // namespace vandrel::win32
