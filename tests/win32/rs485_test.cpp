// PROGRAM from the native window through an RS-485 adapter that hears itself: the simulator
// sends every byte it receives back before it answers (with-podsim.sh ... --bus-echo), and the
// port's echo setting comes from devices.ini's section for its COM number, as a user sets it.

#include "PodWindowTest.h"
#include "ScopedVariable.h"

#include <gtest/gtest.h>
#include <string>

namespace vandrel::win32 {
namespace {

using test::Click;
using W = Win32MainWindow;

// The window with %APPDATA%\vandrel\devices.ini of the test's own, holding `echo` for the
// simulator's port.
class Rs485WindowTest : public test::PodWindowTest
{
protected:
    void programWithEcho(const std::string& echo)
    {
        const std::string port = test::PodPort() != nullptr ? test::PodPort() : "";
        config_.WriteFile("vandrel/devices.ini", "[COM" + port + "]\r\necho=" + echo + "\r\n");
        Click(control(W::kConnectButton));
        ASSERT_TRUE(window->Session().Connected());
        choose(W::kFileButton, "fw.hex");
        // Returns when the upload is over.
        Click(control(W::kDoProgramBtn));
    }

    vandrel::test::TempFolder config_;
    vandrel::test::ScopedVariable appData_{"APPDATA", config_.Path()};
};

TEST_F(Rs485WindowTest, WithTheEchoSuppressedTheUploadSucceedsAndTheEchoIsNotShown)
{
    programWithEcho("suppress");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(window->Session().Link().ActiveLineSettings().echo, EchoMode::Suppress);
    EXPECT_TRUE(services.messages.empty()) << services.messages[0].text;
    // The Pod's final checksum matched the data it took: every record arrived as sent.
    EXPECT_EQ(guidance(), L"Programming succeeded");
    EXPECT_EQ(::SendMessageW(control(W::kUploadBar), PBM_GETPOS, 0, 0), 100);
    // What the window shows as received is the Pod's alone: none of the records came back.
    const std::wstring received = WindowText(control(W::kReceivedMemo));
    EXPECT_EQ(received.find(L':'), std::wstring::npos) << received;
}

TEST_F(Rs485WindowTest, WithoutSuppressionTheEchoSpoilsTheUploadAsItAlwaysHas)
{
    programWithEcho("off");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(window->Session().Link().ActiveLineSettings().echo, EchoMode::Off);
    EXPECT_NE(guidance(), L"Programming succeeded");
}

} // namespace
} // namespace vandrel::win32
