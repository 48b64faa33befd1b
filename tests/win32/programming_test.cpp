// Programming from the native window, end to end: the window's controls, the session, the
// serial line of Wine and the Pod simulator on a pseudo-terminal (with-podsim.sh).

#include "PodWindowTest.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <memory>

namespace vandrel::win32 {
namespace {

using test::Click;
using test::kFirmware;
using test::Pump;
using W = Win32MainWindow;

using ProgrammingTest = test::PodWindowTest;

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
