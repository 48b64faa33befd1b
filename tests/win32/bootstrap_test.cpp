// The bootstrap path from the native window, end to end: HighBoot, bootstrap and firmware files
// chosen through the window's buttons, the option ticked, and PROGRAM running the three uploads
// over Wine's serial line against the Pod simulator on a pseudo-terminal (with-podsim.sh).

#include "PodWindowTest.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vandrel::win32 {
namespace {

using test::Checked;
using test::Click;
using test::Pump;
using W = Win32MainWindow;
using Texts = std::vector<std::wstring>;

// What the window showed at the moment each text was put into the step label: the label's
// new text, and the guidance and both bars as they stood then (the previous step's outcome).
struct StepShown
{
    std::wstring step;
    std::wstring guidance;
    LRESULT upload = 0;
    LRESULT burn = 0;
};

// Watches a label for every text it is given. A timer would miss a step that starts and ends
// between two of its ticks; the label's own messages miss none. The subclass goes with it.
class LabelWatch
{
public:
    LabelWatch(HWND label, HWND statusBar, HWND uploadBar, HWND burnBar)
        : label_(label), statusBar_(statusBar), uploadBar_(uploadBar), burnBar_(burnBar)
    {
        ::SetWindowSubclass(label_, &LabelWatch::proc, kSubclassId,
                            reinterpret_cast<DWORD_PTR>(this));
    }
    ~LabelWatch() { ::RemoveWindowSubclass(label_, &LabelWatch::proc, kSubclassId); }
    LabelWatch(const LabelWatch&) = delete;
    LabelWatch& operator=(const LabelWatch&) = delete;

    std::vector<StepShown> shown;

private:
    static constexpr UINT_PTR kSubclassId = 1;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR data)
    {
        if (message == WM_SETTEXT)
            reinterpret_cast<LabelWatch*>(data)->record(reinterpret_cast<const wchar_t*>(lParam));
        return ::DefSubclassProc(window, message, wParam, lParam);
    }

    void record(const wchar_t* text)
    {
        wchar_t guidance[512] = {};
        ::SendMessageW(statusBar_, SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(guidance));
        shown.push_back({text != nullptr ? text : L"", guidance,
                         ::SendMessageW(uploadBar_, PBM_GETPOS, 0, 0),
                         ::SendMessageW(burnBar_, PBM_GETPOS, 0, 0)});
    }

    HWND label_;
    HWND statusBar_;
    HWND uploadBar_;
    HWND burnBar_;
};

using BootstrapTest = test::PodWindowTest;

TEST_F(BootstrapTest, ProgramRunsHighBootBootstrapAndFirmwareInTurn)
{
    Click(control(W::kConnectButton));
    ASSERT_TRUE(window->Session().Connected());
    choose(W::kFileButton, "firmware.hex");
    // The option is offered only once both of its files are there.
    choose(W::kButton1, "boot.hex");
    EXPECT_FALSE(::IsWindowEnabled(control(W::kBootstrapCheck)));
    choose(W::kButton2, "high.hex");
    ASSERT_TRUE(::IsWindowEnabled(control(W::kBootstrapCheck)));
    EXPECT_EQ(WindowText(control(W::kBootstrapPathLabel))
                  .substr(WindowText(control(W::kBootstrapPathLabel)).size() - 8),
              L"boot.hex");
    EXPECT_EQ(WindowText(control(W::kHighBootPathLabel))
                  .substr(WindowText(control(W::kHighBootPathLabel)).size() - 8),
              L"high.hex");
    Click(control(W::kBootstrapCheck));
    ASSERT_TRUE(Checked(control(W::kBootstrapCheck)));
    // The HighBoot box is greyed on this path: the first step is the HighBoot upload anyway.
    EXPECT_FALSE(::IsWindowEnabled(control(W::kHighBootCheck)));
    ASSERT_TRUE(services.messages.empty()) << services.messages[0].text;

    LabelWatch watch(control(W::kBootstrapStepLabel), control(W::kStatusBar),
                     control(W::kUploadBar), control(W::kBurnBar));
    // The whole sequence runs inside the click.
    Click(control(W::kDoProgramBtn));

    Texts steps;
    for (const StepShown& shown : watch.shown)
        steps.push_back(shown.step);
    // The label is cleared when the path ends.
    ASSERT_EQ(steps, (Texts{L"Step 1/3", L"Step 2/3", L"Step 3/3", L""}));
    EXPECT_EQ(watch.shown[0].guidance,
              L"Programming... (Optionally, press Abort Programming to abort)");
    // Each later step begins after the one before has uploaded everything and burnt it.
    for (std::size_t i = 1; i < watch.shown.size(); ++i) {
        SCOPED_TRACE(watch.shown[i].step);
        EXPECT_EQ(watch.shown[i].guidance, L"Programming succeeded");
        EXPECT_EQ(watch.shown[i].upload, 100);
        EXPECT_EQ(watch.shown[i].burn, 122);
    }
    EXPECT_TRUE(services.messages.empty()) << services.messages[0].text;
    EXPECT_EQ(guidance(), L"Programming succeeded");
    EXPECT_EQ(WindowText(control(W::kBootstrapStepLabel)), L"");
    // Back in the idle state, the option still ticked for the next PROGRAM.
    EXPECT_TRUE(::IsWindowVisible(control(W::kComGroup)));
    EXPECT_TRUE(::IsWindowEnabled(control(W::kDoProgramBtn)));
    EXPECT_FALSE(::IsWindowEnabled(control(W::kStopProgramBtn)));
    EXPECT_TRUE(Checked(control(W::kBootstrapCheck)));
}

} // namespace
} // namespace vandrel::win32
