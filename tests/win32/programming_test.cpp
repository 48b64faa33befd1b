// Programming from the native window, end to end: the window's controls, the session, the
// serial line of Wine and the Pod simulator on a pseudo-terminal (with-podsim.sh).

#include "FakeServices.h"
#include "TempFolder.h"
#include "WindowTesting.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32Text.h"

#include <commctrl.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace vandrel::win32 {
namespace {

using test::Click;
using test::Pump;
using W = Win32MainWindow;

// Two 16-byte data records and the end record.
const std::string kFirmware = ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                              ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n"
                              ":00000001FF\r\n";

class ProgrammingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* port = std::getenv("VANDREL_WIN32_POD_PORT");
        if (port == nullptr)
            GTEST_SKIP() << "no Pod simulator (run through with-podsim.sh)";
        InitControls();
        window = std::make_unique<Win32MainWindow>();
        ::ShowWindow(window->Handle(), SW_SHOWNORMAL);
        ::SetForegroundWindow(window->Handle());
        Pump();
        test::SetText(window->Control(W::kPortEdit), Latin1ToWide(port));
    }

    HWND control(W::Id id) const { return window->Control(id); }
    std::wstring guidance() const
    {
        wchar_t buffer[512] = {};
        ::SendMessageW(control(W::kStatusBar), SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }

    vandrel::test::FakeServices services;
    vandrel::test::TempFolder folder;
    std::unique_ptr<Win32MainWindow> window;
};

TEST_F(ProgrammingTest, ProgramUploadsTheChosenFileAndReportsSuccess)
{
    Click(control(W::kConnectButton));
    ASSERT_TRUE(window->Session().Connected());
    // A file whose name holds upper-half characters.
    services.fileAnswers.push_back(folder.WriteFile("fw\xc3\xa9.hex", kFirmware));
    Click(control(W::kFileButton));
    EXPECT_EQ(
        WindowText(control(W::kPathPanel)).substr(WindowText(control(W::kPathPanel)).size() - 7),
        L"fw\u00e9.hex");

    // While the sequence runs, the window is in its programming state.
    bool programmingStateSeen = false;
    const std::unique_ptr<EventTimer> watch = Platform().Loop().CreateTimer([&] {
        if (window->Session().Programming())
            programmingStateSeen = !::IsWindowVisible(control(W::kComGroup)) &&
                                   ::IsWindowEnabled(control(W::kStopProgramBtn)) &&
                                   !::IsWindowEnabled(control(W::kDoProgramBtn));
    });
    watch->Start(5);
    // The whole sequence runs inside the click.
    Click(control(W::kDoProgramBtn));
    watch->Stop();

    EXPECT_TRUE(programmingStateSeen);
    EXPECT_TRUE(services.messages.empty()) << services.messages[0].text;
    EXPECT_EQ(guidance(), L"Programming succeeded");
    EXPECT_EQ(::SendMessageW(control(W::kUploadBar), PBM_GETPOS, 0, 0), 100);
    EXPECT_EQ(::SendMessageW(control(W::kBurnBar), PBM_GETPOS, 0, 0), 122);
    EXPECT_TRUE(::IsWindowVisible(control(W::kComGroup)));
    EXPECT_TRUE(::IsWindowEnabled(control(W::kDoProgramBtn)));
    EXPECT_FALSE(::IsWindowEnabled(control(W::kStopProgramBtn)));
}

} // namespace
} // namespace vandrel::win32
