// The main window's own behaviour as its session keeps it: the start state, the first
// activation, the details toggle, the guidance line and the status flash.

#include "CaseNames.h"
#include "PodSessionFixture.h"
#include "TestSupport.h"

namespace vandrel::test {
namespace {

using Window = PodSessionTest;

TEST_F(Window, StartsDisconnectedWithConnectAsTheNextAction)
{
    const PodSession& session = Open();
    EXPECT_EQ(session.PortStatusText(), "Not Connected");
    EXPECT_EQ(session.ConnectButtonText(), "Connect");
    EXPECT_EQ(session.GuidanceStep(), 0);
    EXPECT_EQ(session.GuidanceText(), "Next: Select the baud rate and COM number, then connect");
    EXPECT_EQ(session.PortText(), "5");
    EXPECT_EQ(session.BaudText(), "9600");
    EXPECT_EQ(session.NextAction(), PodControl::ConnectButton);
    EXPECT_EQ(session.FilePath(), "No File Selected");
    EXPECT_FALSE(session.Control(PodControl::DoProgramBtn).enabled);
    EXPECT_FALSE(session.Control(PodControl::StopProgramBtn).enabled);
    EXPECT_TRUE(session.Control(PodControl::FileButton).enabled);
    EXPECT_TRUE(session.Control(PodControl::ComGroup).visible);
    EXPECT_TRUE(session.Control(PodControl::TransmissionGroup).visible);
    EXPECT_FALSE(session.Control(PodControl::HighBootCheck).checked);
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).checked);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.Programming());
    EXPECT_FALSE(session.Flags().abortRequested);
    EXPECT_EQ(session.StatusColour(), std::nullopt);
    EXPECT_EQ(session.BootstrapStepText(), "");
    // The details are shown until the first activation collapses them.
    EXPECT_TRUE(session.DetailsShown());
    EXPECT_STREQ(session.DetailsButtonText(), "Hide Details <<");
    // Each pane starts with one blank row; the rest of the start state the view reads itself.
    EXPECT_EQ(view.sent, Lines{""});
    EXPECT_EQ(view.received, Lines{""});
    EXPECT_TRUE(view.changes.empty());
}

// The second activation comes with the details open again, so it would show if it collapsed them
// or moved the focus once more.
TEST_F(Window, OnlyTheFirstActivationCollapsesTheDetailsAndFocusesConnect)
{
    PodSession& session = Open();
    session.FirstActivation();
    EXPECT_TRUE(session.FirstActivationDone());
    EXPECT_FALSE(session.DetailsShown());
    EXPECT_STREQ(session.DetailsButtonText(), "Show Details >>");
    EXPECT_EQ(view.Count(PodAspect::Details), 1);
    EXPECT_EQ(view.focus, std::vector<PodControl>{PodControl::ConnectButton});

    session.BtnDetailsClick();
    session.FirstActivation();
    EXPECT_TRUE(session.DetailsShown());
    EXPECT_EQ(view.focus.size(), 1u);
}

TEST_F(Window, GuidanceShowsTheTextOfEachStep)
{
    // The index is the step. In steps 0 to 3, bit 0 means the baud rate is chosen and bit 1 the
    // COM number, so 1 asks only for the number and 2 only for the rate. In steps 4 to 7, bit 0
    // means the details are shown, so 4 and 6 offer to show them and 5 and 7 don't.
    const std::vector<std::string> texts = {
        "Next: Select the baud rate and COM number, then connect",
        "Next: Select the COM number, then connect",
        "Next: Select the baud rate, then connect",
        "Next: Connect",
        "Next: Select the .HEX file (Optionally, show details and transmit messages to confirm "
        "the connection)",
        "Next: Select the .HEX file (Optionally, transmit messages to confirm the connection)",
        "Next: Start programming! (Optionally, show details and transmit messages to confirm "
        "the connection)",
        "Next: Start programming! (Optionally, transmit messages to confirm the connection)",
        "Programming... (Optionally, press Abort Programming to abort)",
        "Programming aborted by user",
        "Programming failed",
        "Programming succeeded",
    };
    PodSession& session = Open();
    for (std::size_t step = 0; step < texts.size(); ++step) {
        session.SetGuidance(static_cast<std::uint8_t>(step));
        EXPECT_EQ(session.GuidanceStep(), step);
        EXPECT_EQ(session.GuidanceText(), texts[step]);
    }
    // One notice per call, the first included: setting step 0 on a session already at step 0 still
    // tells the view.
    EXPECT_EQ(view.Count(PodAspect::Guidance), static_cast<int>(texts.size()));
}

TEST_F(Window, GuidanceIgnoresStepsAboveEleven)
{
    PodSession& session = Open();
    session.SetGuidance(11);
    // Step 11 is the last valid one. The count is taken after it, so a rejected 12 or 255 must
    // leave both the step and the number of notices alone.
    const int told = view.Count(PodAspect::Guidance);
    session.SetGuidance(12);
    session.SetGuidance(255);
    EXPECT_EQ(session.GuidanceStep(), 11);
    EXPECT_EQ(session.GuidanceText(), "Programming succeeded");
    EXPECT_EQ(view.Count(PodAspect::Guidance), told);
}

// One starting step, with the step expected after the details are opened and then after they are
// closed again.
struct DetailsRow
{
    std::string name;
    int step;
    int afterShow;
    int afterHide;
};

class DetailsToggle : public PodSessionTest, public ::testing::WithParamInterface<DetailsRow>
{};

TEST_P(DetailsToggle, MovesOnlyTheDetailsBitOfStepsFourToSeven)
{
    const DetailsRow& row = GetParam();
    PodSession& session = Open();
    session.FirstActivation(); // the details are hidden now
    // The step is set directly while the details are hidden, so 5 and 7 start with a details bit
    // that disagrees with the window. Showing must set the bit, not flip it: 5 stays 5, then
    // hiding gives 4.
    session.SetGuidance(static_cast<std::uint8_t>(row.step));
    session.BtnDetailsClick();
    EXPECT_TRUE(session.DetailsShown());
    EXPECT_EQ(session.GuidanceStep(), row.afterShow);
    session.BtnDetailsClick();
    EXPECT_FALSE(session.DetailsShown());
    EXPECT_EQ(session.GuidanceStep(), row.afterHide);
}

std::vector<DetailsRow> detailsRows()
{
    std::vector<DetailsRow> rows;
    // Outside 4 to 7 bit 0 has another meaning or none. Flipping it would turn 2 into 3 and claim
    // a chosen baud rate, or 10 into 11 and turn a failure into a success.
    for (const int step : {0, 1, 2, 3, 8, 9, 10, 11})
        rows.push_back({"step " + std::to_string(step) + " stays", step, step, step});
    rows.push_back({"4 shows as 5", 4, 5, 4});
    rows.push_back({"5 stays shown", 5, 5, 4});
    rows.push_back({"6 shows as 7", 6, 7, 6});
    rows.push_back({"7 stays shown", 7, 7, 6});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Steps, DetailsToggle, ::testing::ValuesIn(detailsRows()), RowName());

TEST_F(Window, TypingPortAndBaudSetsTheirGuidanceBits)
{
    PodSession& session = Open();
    // The text is kept as typed even when it is no number, but the port bit stays clear.
    session.PortEditChange("x");
    EXPECT_EQ(session.GuidanceStep(), 0);
    EXPECT_EQ(session.PortText(), "x");
    // A number sets bit 1, so 0 becomes 2; the baud rate then adds bit 0 and makes it 3.
    session.PortEditChange("7");
    EXPECT_EQ(session.GuidanceStep(), 2);
    EXPECT_EQ(session.GuidanceText(), "Next: Select the baud rate, then connect");
    session.BaudComboChange("19200");
    EXPECT_EQ(session.GuidanceStep(), 3);
    EXPECT_EQ(session.BaudText(), "19200");
    EXPECT_EQ(view.Count(PodAspect::Baud), 1);

    // A text that is no number changes neither the rate nor the step.
    session.SetGuidance(1);
    session.BaudComboChange("96x");
    EXPECT_EQ(session.BaudText(), "19200");
    EXPECT_EQ(session.GuidanceStep(), 1);

    // From step 3 on, typing changes the rate but not the step.
    session.SetGuidance(4);
    session.BaudComboChange("1200");
    // At step 4 a stray port bit would give 6 and a stray baud bit 5, so a step still at 4 rules
    // out both.
    session.PortEditChange("8");
    EXPECT_EQ(session.GuidanceStep(), 4);
    EXPECT_EQ(session.BaudText(), "1200");
    EXPECT_EQ(session.PortText(), "8");
}

// A flash and `ticks` ticks of its fade, ticked by hand.
std::optional<Colour> flashAndTick(PodSession& session, Colour colour, int ticks)
{
    // Each call starts a fresh flash, so its result doesn't depend on how far an earlier fade had
    // got. With zero ticks it returns the pure flash colour.
    session.FlashStatus(colour);
    for (int i = 0; i < ticks; ++i)
        session.FadeTimeTimer();
    return session.StatusColour();
}

TEST_F(Window, AFlashFadesBackToTheButtonFace)
{
    // The three channels differ, so a blend that mixes them up shows in the expected values.
    services.buttonFace = Rgb(212, 208, 200);
    PodSession& session = Open();
    EXPECT_EQ(flashAndTick(session, kRed, 0), kRed);
    EXPECT_TRUE(session.FadeRunning());
    EXPECT_EQ(flashAndTick(session, kRed, 1), Rgb(255, 1, 1));
    // Each channel is (flash * counter + face * (255 - counter)) / 255, rounded to nearest. After
    // 127 ticks the counter is 128: red is (255 * 128 + 212 * 127) / 255 = 233.6, so 234, and
    // green is 208 * 127 / 255 = 103.6, so 104.
    EXPECT_EQ(flashAndTick(session, kRed, 255 - 128), Rgb(234, 104, 100));
    EXPECT_EQ(flashAndTick(session, kRed, 254), Rgb(212, 207, 199));
    EXPECT_EQ(flashAndTick(session, kLime, 1), Rgb(1, 255, 1));
    EXPECT_EQ(flashAndTick(session, kLime, 254), Rgb(211, 208, 199));
    // The last tick gives the system colour itself (not its value) and stops the timer.
    session.FadeTimeTimer();
    EXPECT_EQ(session.StatusColour(), std::nullopt);
    EXPECT_FALSE(session.FadeRunning());
    EXPECT_EQ(session.FadeCounter(), 0);
    // Further ticks change nothing.
    const int told = view.Count(PodAspect::StatusColour);
    session.FadeTimeTimer();
    EXPECT_EQ(view.Count(PodAspect::StatusColour), told);
    // A person must be able to see it: the fade lasts seconds, not a blink.
    EXPECT_GE(255 * PodSession::kFadeTickMs, 3000);
}

TEST_F(Window, TheBlendFollowsTheButtonFaceAtEveryTick)
{
    PodSession& session = Open();
    // Set after the session is open, so a face colour read once at opening would fail here.
    services.buttonFace = Rgb(0, 0, 0);
    session.FlashStatus(kRed);
    session.FadeTimeTimer();
    EXPECT_EQ(session.StatusColour(), Rgb(254, 0, 0));
    // The colour scheme changes in the middle of a fade.
    services.buttonFace = Rgb(255, 255, 255);
    session.FadeTimeTimer();
    // The counter is 253, so white weighs 2 of 255: red stays 255 and the others become 2. The
    // blend starts from the flash colour each time, not from the last blended one.
    EXPECT_EQ(session.StatusColour(), Rgb(255, 2, 2));
}

TEST_F(Window, ASecondFlashRestartsTheFade)
{
    PodSession& session = Open();
    // 100 ticks leave 155 to go. The second flash must need the full 255 again, not the remainder.
    flashAndTick(session, kRed, 100);
    session.FlashStatus(kLime);
    EXPECT_TRUE(session.FadeRunning());
    EXPECT_EQ(session.StatusColour(), kLime);
    int ticks = 0;
    // The limit of 1000 ends the loop with a failed count if the fade never finishes.
    while (session.StatusColour().has_value() && ticks < 1000) {
        session.FadeTimeTimer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 255);
}

TEST_F(Window, TheFadeRunsOnTheEventLoop)
{
    PodSession& session = Open();
    session.FlashStatus(kRed);
    // Nobody calls the timer by hand here; the loop has to fire it. A counter of 254 afterwards
    // means that a single tick was enough to change the colour.
    EXPECT_TRUE(RunUntil(services.Loop(), [&] { return session.StatusColour() != kRed; }));
    EXPECT_EQ(session.FadeCounter(), 254);
}

TEST_F(Window, TheBarsReachTheView)
{
    PodSession& session = Open();
    session.SetUploadBar(40);
    session.SetBurnBar(122);
    EXPECT_EQ(session.UploadBarPosition(), 40);
    EXPECT_EQ(session.BurnBarPosition(), 122);
    // Both bars report under the same aspect, so one change to each makes two.
    EXPECT_EQ(view.Count(PodAspect::Bars), 2);
}

// The engine sets the upload bar for every piece it sends; the view hears of new positions
// only, and of every one of them.
TEST_F(Window, TheViewHearsOfEachNewBarPosition)
{
    PodSession& session = Open();
    for (const int position : {0, 1, 1, 1, 2, 2, 100, 100})
        session.SetUploadBar(position);
    for (const int position : {0, 0, 5, 122, 122})
        session.SetBurnBar(position);
    EXPECT_EQ(view.Count(PodAspect::Bars), 5);
    EXPECT_EQ(session.UploadBarPosition(), 100);
    EXPECT_EQ(session.BurnBarPosition(), 122);
}

TEST_F(Window, AnIdleWindowMayCloseAtOnce)
{
    PodSession& session = Open();
    EXPECT_TRUE(session.RequestClose());
    EXPECT_FALSE(session.Flags().abortRequested);
    EXPECT_EQ(session.GuidanceText(), "Next: Select the baud rate and COM number, then connect");
    EXPECT_EQ(view.closes, 0);
}

} // namespace
} // namespace vandrel::test
