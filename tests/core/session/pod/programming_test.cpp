// The file choice and the programming sequence: the single path and the bootstrap path over a
// scripted Pod, Abort Programming, a close asked for while programming, and what the window
// shows meanwhile.

#include "CaseNames.h"
#include "PodSessionFixture.h"
#include "common/Errors.h"
#include "platform/DeviceMap.h"

#include <filesystem>
#include <map>

namespace vandrel::test {
namespace {

using namespace std::string_literals;

using FileChoice = PodSessionTest;
using Programming = PodSessionTest;

// After any programming the window is idle again, ready to program the same file once more.
void expectIdle(const PodSession& session, const RecordingView& view)
{
    // Used after successes, failures and errors alike, since all of them must lead back to the
    // same controls.
    EXPECT_FALSE(session.Programming());
    EXPECT_TRUE(session.Control(PodControl::ComGroup).visible);
    EXPECT_TRUE(session.Control(PodControl::TransmissionGroup).visible);
    EXPECT_TRUE(session.Control(PodControl::DoProgramBtn).enabled);
    EXPECT_TRUE(session.Control(PodControl::FileButton).enabled);
    EXPECT_FALSE(session.Control(PodControl::StopProgramBtn).enabled);
    // The HighBoot choice holds for one programming only, so a second PROGRAM does not repeat it
    // unasked.
    EXPECT_FALSE(session.Control(PodControl::HighBootCheck).checked);
    EXPECT_EQ(session.BootstrapStepText(), "");
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(view.focus.empty());
    EXPECT_EQ(view.focus.back(), PodControl::DoProgramBtn);
}

// The programming state, as it must hold while an upload runs.
bool inProgrammingState(const PodSession& session)
{
    // Has to be asked from inside a callback during the upload, because DoProgramBtnClick returns
    // only after the sequence has ended and the window is idle again. Abort is the one button of
    // the three that can be used meanwhile.
    return session.Programming() && !session.Control(PodControl::ComGroup).visible &&
           !session.Control(PodControl::TransmissionGroup).visible &&
           session.Control(PodControl::StopProgramBtn).enabled &&
           !session.Control(PodControl::FileButton).enabled &&
           !session.Control(PodControl::DoProgramBtn).enabled && session.GuidanceStep() == 8;
}

// With no answer queued the dialog counts as cancelled. The file, the next action, the guidance
// and the focus must all stay as they were.
TEST_F(FileChoice, ACancelledChoiceChangesNothing)
{
    PodSession& session = Open();
    // A step that a choice would change, so that an unchanged 4 proves something: when
    // disconnected, a real choice would bring it down to 3.
    session.SetGuidance(4);
    session.FileButtonClick();

    ASSERT_EQ(services.fileRequests.size(), 1u);
    const OpenFileRequest& request = services.fileRequests[0];
    EXPECT_EQ(request.title, "Vandrel: Select a HEX file to load");
    EXPECT_EQ(request.filter,
              "Intel Hex Firmware Files (*.HEX)|*.hex|ORVANE Firmware Files (*.ORV)|*.orv|"
              "Quenmark Firmware Files (*.QNM)|*.qnm|All Files (*.*)|*.*");
    // Before the first choice the panel's caption stands in the dialog's file name box.
    EXPECT_EQ(request.fileName, "No File Selected");
    EXPECT_EQ(request.initialFolder, "");
    EXPECT_EQ(session.FilePath(), "No File Selected");
    EXPECT_FALSE(session.Control(PodControl::DoProgramBtn).enabled);
    EXPECT_EQ(session.NextAction(), PodControl::ConnectButton);
    EXPECT_EQ(session.GuidanceStep(), 4);
    EXPECT_TRUE(view.focus.empty());
}

// The first request comes from ChooseFirmware and the second from the click, which is cancelled.
// Only the second has a path to start from.
TEST_F(FileChoice, TheSecondChoiceOpensInTheFirstFilesFolder)
{
    PodSession& session = Open();
    const std::string file = ChooseFirmware();
    session.FileButtonClick();
    ASSERT_EQ(services.fileRequests.size(), 2u);
    EXPECT_EQ(services.fileRequests[1].fileName, file);
    EXPECT_EQ(services.fileRequests[1].initialFolder, DeviceMap::FolderPart(file));
    // Without this, two empty folders would also pass as equal.
    EXPECT_FALSE(services.fileRequests[1].initialFolder.empty());
}

// A choice moves the next action, the bold caption and the focus to Program even while
// disconnected. Only the guidance takes the connection into account.
TEST_F(FileChoice, AChosenFileMakesProgramTheNextAction)
{
    PodSession& session = Open();
    // Line() puts the scripted line in place; the session then sees a port that is not connected.
    Line().connected = false;
    session.PortEditChange("5"); // step 2
    const std::string file = ChooseFirmware();

    EXPECT_EQ(session.FilePath(), file);
    EXPECT_TRUE(session.Control(PodControl::DoProgramBtn).enabled);
    EXPECT_EQ(session.NextAction(), PodControl::DoProgramBtn);
    EXPECT_TRUE(session.Bold(PodControl::DoProgramBtn));
    EXPECT_FALSE(session.Bold(PodControl::FileButton));
    EXPECT_FALSE(session.Bold(PodControl::ConnectButton));
    EXPECT_EQ(view.focus, std::vector<PodControl>{PodControl::DoProgramBtn});
    // Disconnected at step 2: the step stays.
    EXPECT_EQ(session.GuidanceStep(), 2);
}

// One situation before a file is chosen, and the guidance step expected after it.
struct ChoiceRow
{
    std::string name;
    bool connected;
    bool details;
    int stepBefore;
    int stepAfter;
};

class GuidanceAfterAChoice : public PodSessionTest, public ::testing::WithParamInterface<ChoiceRow>
{};

// The step is set by hand to stepBefore, so the rows can start from steps that would take many
// clicks to reach.
TEST_P(GuidanceAfterAChoice, FollowsTheConnectionAndTheDetails)
{
    const ChoiceRow& row = GetParam();
    PodSession& session = Open();
    session.FirstActivation();
    // The first activation has hidden the details, so this click shows them again.
    if (row.details)
        session.BtnDetailsClick();
    // Set before the choice, as the new step is worked out while the file is being chosen.
    Line().connected = row.connected;
    session.SetGuidance(static_cast<std::uint8_t>(row.stepBefore));
    ChooseFirmware();
    EXPECT_EQ(session.GuidanceStep(), row.stepAfter);
}

// When connected, the step before does not matter: it becomes 6 with the details hidden and 7 with
// them shown. When disconnected, the step is held to 3 at most: 5 drops to 3, while 3 and 1 stay.
INSTANTIATE_TEST_SUITE_P(
    Rows, GuidanceAfterAChoice,
    ::testing::Values(ChoiceRow{"connected, details hidden", true, false, 4, 6},
                      ChoiceRow{"connected, details shown", true, true, 5, 7},
                      ChoiceRow{"connected, file chosen before", true, false, 6, 6},
                      ChoiceRow{"disconnected above step 3", false, false, 5, 3},
                      ChoiceRow{"disconnected at step 3", false, false, 3, 3},
                      ChoiceRow{"disconnected at step 1", false, true, 1, 1}),
    RowName());

// A file is chosen, so only the missing connection stands in the way. The session answers with a
// beep and goes no further: no message, no change in the view and no byte sent.
TEST_F(Programming, WhileDisconnectedProgramOnlyBeeps)
{
    PodSession& session = Open();
    ChooseFirmware();
    Line().connected = false;
    const std::uint8_t step = session.GuidanceStep();
    // The file choice has told the view about its own changes, and those must not count against
    // the click.
    view.changes.clear();
    session.DoProgramBtnClick();

    EXPECT_EQ(services.beeps, 1);
    EXPECT_TRUE(services.messages.empty());
    EXPECT_TRUE(view.changes.empty());
    EXPECT_FALSE(session.Programming());
    EXPECT_TRUE(session.Control(PodControl::DoProgramBtn).enabled);
    EXPECT_FALSE(session.Control(PodControl::StopProgramBtn).enabled);
    EXPECT_EQ(session.GuidanceStep(), step);
    EXPECT_TRUE(line->link.sent.empty());
}

// The line is connected here and the file is missing. Program is disabled then, so the click is
// ignored without even the beep of the disconnected case.
TEST_F(Programming, NoFileNoProgram)
{
    PodSession& session = Open();
    Line();
    session.DoProgramBtnClick();
    EXPECT_EQ(services.beeps, 0);
    EXPECT_TRUE(line->link.sent.empty());
    EXPECT_FALSE(session.Control(PodControl::DoProgramBtn).enabled);
}

// The tick in the HighBoot box decides where the firmware is started: /1800 with it and /0000
// without. Both are shown by programming twice.
TEST_F(Programming, TheSinglePathWithHighBootStartsAt1800AndClearsTheBox)
{
    PodSession& session = Open();
    ChooseFirmware();
    session.HighBootCheckClick(true);
    bool programmingStateSeen = false;
    // Called with each text the session sends. "V" is sent during every upload, which makes it a
    // handy moment to look at the window from inside the sequence.
    Line().onText = [&](const std::string& text) {
        if (text == "V")
            programmingStateSeen = inProgrammingState(session);
    };
    session.DoProgramBtnClick();

    EXPECT_TRUE(programmingStateSeen);
    EXPECT_EQ(line->Starts(), Lines{"/1800"});
    EXPECT_TRUE(services.messages.empty());
    EXPECT_EQ(session.GuidanceText(), "Programming succeeded");
    EXPECT_EQ(session.UploadBarPosition(), 100);
    EXPECT_EQ(session.BurnBarPosition(), 122);
    EXPECT_EQ(session.StatusColour(), kLime);
    expectIdle(session, view);

    // The box was cleared: the next PROGRAM starts the firmware at /0000.
    line->NewPod();
    session.DoProgramBtnClick();
    EXPECT_EQ(line->Starts(), (Lines{"/1800", "/0000"}));
    expectIdle(session, view);
}

// With the bootstrap option in force, one click on Program runs three uploads in a row, each with
// a Pod of its own, and the window stays in one programming state throughout.
TEST_F(Programming, TheBootstrapPathRunsThreeUploads)
{
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    // Not looked at on this path (the box is greyed; its tick stays the user's).
    session.HighBootCheckClick(true);
    EXPECT_FALSE(session.Control(PodControl::HighBootCheck).enabled);

    Lines steps;
    Lines guidance;
    // One "V" goes out for each upload, so each step leaves exactly one entry in both lists.
    Line().onText = [&](const std::string& text) {
        if (text == "V") {
            steps.push_back(session.BootstrapStepText());
            guidance.push_back(session.GuidanceText());
        }
    };
    // The first Pod is there already; steps 2 and 3 each find a new one.
    NewPodForEachLaterStep();
    session.DoProgramBtnClick();

    EXPECT_EQ(steps, (Lines{"Step 1/3", "Step 2/3", "Step 3/3"}));
    // From the end of the first upload to the end, the guidance says it succeeded.
    EXPECT_EQ(guidance, (Lines{"Programming... (Optionally, press Abort Programming to abort)",
                               "Programming succeeded", "Programming succeeded"}));
    // The first upload is started at /1800 and the two after it at /0000. The HighBoot box has no
    // part in this.
    EXPECT_EQ(line->Starts(), (Lines{"/1800", "/0000", "/0000"}));
    EXPECT_TRUE(services.messages.empty());
    EXPECT_EQ(session.GuidanceText(), "Programming succeeded");
    expectIdle(session, view);
    // Nobody asked for the window to close, so the end of the path must not close it.
    EXPECT_EQ(view.closes, 0);
}

// The files are not loaded together at the start. A path changed while step 1 runs therefore still
// takes effect in step 2, and the number of data records shows which file each step sent.
TEST_F(Programming, EachBootstrapStepReadsItsFileWhenItBegins)
{
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    // A file of one data record, where the others have two.
    const std::string other = folder.WriteFile("other.hex", kFirmware[0] + "\r\n" + kFirmware[2]);
    // Data records counted by upload, with the number of the Pod as the key.
    std::map<int, int> records;
    Line().onText = [&](const std::string& text) {
        // A record is a text that begins with a colon and holds more than that colon. The end
        // record is left out, so only records with data are counted.
        if (text.size() > 1 && text[0] == ':' && text != kFirmware[2])
            ++records[line->pods];
        // During step 1 the user picks another bootstrap file: step 2 uploads it.
        if (text == "V" && line->pods == 1) {
            // Queued just before the click that takes it, as in the tests above. Choosing
            // bootstrap files stays possible while programming runs.
            services.fileAnswers.push_back(other);
            session.Button1Click();
            // Select File is disabled while programming: it does not open.
            services.fileAnswers.push_back(other);
            // An answer is waiting, so if this click did open the dialog, FilePath would become
            // `other` and one more request would be counted.
            session.FileButtonClick();
        }
    };
    NewPodForEachLaterStep();
    session.DoProgramBtnClick();

    // Steps 1 and 3 send the usual two data records; step 2 sends the single one of the newly
    // chosen file.
    EXPECT_EQ(records, (std::map<int, int>{{1, 2}, {2, 1}, {3, 2}}));
    EXPECT_EQ(session.BootstrapPath(), other);
    EXPECT_NE(session.FilePath(), other);
    // One for the firmware, two for the bootstrap files and one from the click during step 1. A
    // fifth would mean that Select File had opened.
    EXPECT_EQ(services.fileRequests.size(), 4u);
    EXPECT_TRUE(services.messages.empty());
}

// Later steps build on the earlier ones, so a failed upload ends the path: one step, one message,
// and an idle window.
TEST_F(Programming, AFailureInStepOneStopsThePath)
{
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    Lines steps;
    // This applies to Pods made from now on. Line() has already made one, hence the NewPod that
    // follows.
    Line().configure = [](ScriptedPod& pod, int) { pod.finalReply = "(0000\r\n"; };
    line->NewPod();
    line->onText = [&](const std::string& text) {
        if (text == "V")
            steps.push_back(session.BootstrapStepText());
    };
    session.DoProgramBtnClick();

    // A single entry means that step 2 never began.
    EXPECT_EQ(steps, Lines{"Step 1/3"});
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].caption, "Checksum Error");
    EXPECT_EQ(session.GuidanceText(), "Programming failed");
    EXPECT_EQ(session.StatusColour(), kRed);
    expectIdle(session, view);
}

// The order in which the window changes is checked and not just the end state, since the user
// reads the guidance and the colour while the message box is still open.
TEST_F(Programming, TheReportTellsTheUserInItsOwnOrder)
{
    PodSession& session = Open();
    ChooseFirmware();
    Line().configure = [](ScriptedPod& pod, int) { pod.finalReply = "(0000\r\n"; };
    line->NewPod();
    std::vector<PodAspect> beforeTheBox;
    std::size_t sentBeforeTheBox = 0;
    // Runs while the box is open. What has been told and sent by then is copied, so it can be set
    // against what comes afterwards.
    services.onMessage = [&](const MessageBoxRequest&) {
        beforeTheBox = view.changes;
        sentBeforeTheBox = line->link.sent.size();
        EXPECT_EQ(session.GuidanceText(), "Programming failed");
        EXPECT_EQ(session.StatusColour(), kRed);
    };
    view.changes.clear();
    session.DoProgramBtnClick();

    // A failure: the guidance says so, then the status bar flashes red, then the box.
    std::vector<PodAspect> told;
    // Only the guidance and the status colour are compared. Other aspects may come between them
    // without breaking the test.
    for (const PodAspect aspect : beforeTheBox) {
        if (aspect == PodAspect::Guidance || aspect == PodAspect::StatusColour)
            told.push_back(aspect);
    }
    // The first Guidance is the start of programming and the second is the failure; the colour
    // follows them.
    EXPECT_EQ(told, (std::vector<PodAspect>{PodAspect::Guidance, PodAspect::Guidance,
                                            PodAspect::StatusColour}));
    // The Pod hears ESC once the box is closed.
    ASSERT_GT(line->link.sent.size(), sentBeforeTheBox);
    EXPECT_EQ(line->link.sent.back().text, "\x1b");

    // A success: the green flash first, then the guidance.
    line->configure = nullptr;
    line->NewPod();
    view.changes.clear();
    session.DoProgramBtnClick();
    told.clear();
    for (const PodAspect aspect : view.changes) {
        if (aspect == PodAspect::Guidance || aspect == PodAspect::StatusColour)
            told.push_back(aspect);
    }
    // The first Guidance is again the start. After it the order is the reverse of a failure: the
    // colour, then the text.
    EXPECT_EQ(told, (std::vector<PodAspect>{PodAspect::Guidance, PodAspect::StatusColour,
                                            PodAspect::Guidance}));
    EXPECT_EQ(session.StatusColour(), kLime);
    // Still the one box of the failed run; a success shows none.
    EXPECT_EQ(services.messages.size(), 1u);
}

TEST_F(Programming, AbortDuringStepTwoEndsThePath)
{
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    NewPodForEachLaterStep();
    Line().onText = [&](const std::string& text) {
        if (line->pods == 2 && text.size() > 1 && text[0] == ':' && !session.Flags().abortRequested)
            session.StopProgramBtnClick();
    };
    session.DoProgramBtnClick();

    EXPECT_EQ(line->pods, 2);
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].text, "Programming aborted.");
    EXPECT_EQ(services.messages[0].caption, "Abort");
    EXPECT_EQ(services.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(session.GuidanceText(), "Programming failed");
    expectIdle(session, view);
}

TEST_F(Programming, AbortAfterTheLastRecordLetsThePathGoOn)
{
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    NewPodForEachLaterStep();
    // Pressed while step 1 burns: that upload has sent its last record and does not see it;
    // the next one clears it at its start.
    Line().onText = [&](const std::string& text) {
        if (line->pods == 1 && (text == "/1800" || text == "/0000"))
            session.StopProgramBtnClick();
    };
    session.DoProgramBtnClick();

    EXPECT_EQ(line->pods, 3);
    EXPECT_TRUE(services.messages.empty());
    EXPECT_FALSE(session.Flags().abortRequested);
    EXPECT_EQ(session.GuidanceText(), "Programming succeeded");
}

// The tick alone does not select the bootstrap path; the option must be available too. Otherwise
// Program runs the single path, where the HighBoot box counts again.
TEST_F(Programming, ACheckedButUnavailableBootstrapRunsTheSinglePath)
{
    PodSession& session = Open();
    const std::string firmware = ChooseFirmware();
    ChooseBootstrap();
    // The HighBoot file goes, and a new choice of the bootstrap file finds it missing.
    std::filesystem::remove(FileSystemPath(folder.Path() + "/high.hex"));
    // The same bootstrap file is chosen once more, only to make the session look at both files
    // again.
    services.fileAnswers.push_back(folder.Path() + "/boot.hex");
    session.Button1Click();
    ASSERT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    EXPECT_TRUE(session.Control(PodControl::BootstrapCheck).checked);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
    session.HighBootCheckClick(true);

    Line();
    session.DoProgramBtnClick();

    EXPECT_EQ(line->pods, 1);
    // One upload, started at /1800 because of the tick in the HighBoot box. The bootstrap path
    // would have given three starts.
    EXPECT_EQ(line->Starts(), Lines{"/1800"});
    EXPECT_EQ(session.BootstrapStepText(), "");
    EXPECT_EQ(session.GuidanceText(), "Programming succeeded");
}

// The session still believes the option available, as nothing has looked at the files since. The
// missing file shows only when the first upload reads it, and that error leaves the sequence as an
// exception.
TEST_F(Programming, AnErrorPassedOnLeavesTheProgrammingState)
{
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    // The HighBoot file disappears after it was found.
    std::filesystem::remove(FileSystemPath(folder.Path() + "/high.hex"));
    Line();

    // The error passes through the click to the caller. The controls must be restored on the way
    // out all the same, or the window would stay locked with only Abort enabled.
    EXPECT_THROW(session.DoProgramBtnClick(), FileError);

    EXPECT_TRUE(services.messages.empty());
    // No upload reported, so the guidance still reads "Programming...".
    EXPECT_EQ(session.GuidanceStep(), 8);
    // The file is read before anything goes out, so the Pod never learned of the attempt.
    EXPECT_TRUE(line->link.sent.empty());
    expectIdle(session, view);
}

// A moment at which the user closes the window, and how the sequence ends because of it.
struct CloseRow
{
    std::string name;
    // Counted from 1, in step with the number of the scripted Pod.
    int closeInUpload;
    // While the Pod burns rather than while records go out.
    bool duringBurn;
    // The texts of all message boxes expected, in order; an empty list means that none is shown.
    Lines boxes;
    std::string guidance;
};

class ClosingWhileProgramming : public PodSessionTest,
                                public ::testing::WithParamInterface<CloseRow>
{};

// A close during programming is put off, not refused for good. The upload under way comes to its
// end or to its next record, no new one begins, and then the session itself closes the window.
TEST_P(ClosingWhileProgramming, StartsNoFurtherUploadAndClosesAtTheEnd)
{
    const CloseRow& row = GetParam();
    PodSession& session = Open();
    ChooseFirmware();
    ChooseBootstrap();
    NewPodForEachLaterStep();
    // Holds nothing until the close has been asked for, and so also serves as the mark that it is
    // asked only once.
    std::optional<bool> mayClose;
    std::string guidanceAfterClose;
    Line().onText = [&](const std::string& text) {
        // The start address marks the burn, and a record with content marks the sending.
        const bool moment = row.duringBurn ? (text == "/1800" || text == "/0000")
                                           : (text.size() > 1 && text[0] == ':');
        if (line->pods != row.closeInUpload || !moment || mayClose)
            return;
        mayClose = session.RequestClose();
        // Read at once, because the result of the upload replaces this text later.
        guidanceAfterClose = session.GuidanceText();
    };
    std::string finalGuidance;
    // When there is a box, the guidance is taken as the user sees it beside that box.
    services.onMessage = [&](const MessageBoxRequest&) { finalGuidance = session.GuidanceText(); };
    bool closedWhileProgramming = false;
    // Notes whether programming was still on when the window was told to close. It must not be, or
    // the close would be put off once more.
    view.onClose = [&] { closedWhileProgramming = session.Programming(); };
    session.DoProgramBtnClick();
    // No box was shown, so the guidance is read after the sequence has ended.
    if (finalGuidance.empty())
        finalGuidance = session.GuidanceText();

    // Guards the access below, and proves that the chosen moment did occur.
    ASSERT_TRUE(mayClose.has_value());
    EXPECT_FALSE(*mayClose);
    EXPECT_EQ(guidanceAfterClose, "Closing... The window will close when the Pod has finished");
    // The Pod in use is still the one that was there when the close was asked for, so no further
    // upload was begun.
    EXPECT_EQ(line->pods, row.closeInUpload);
    Lines boxes;
    for (const MessageBoxRequest& box : services.messages)
        boxes.push_back(box.text);
    EXPECT_EQ(boxes, row.boxes);
    EXPECT_EQ(finalGuidance, row.guidance);
    // The window closes once, when the sequence has ended, and may close then.
    EXPECT_EQ(view.closes, 1);
    EXPECT_FALSE(closedWhileProgramming);
    // The same request that was put off during the upload is granted now that nothing runs.
    EXPECT_TRUE(session.RequestClose());
}

// The two rows differ in what the upload can still do. During the burn the close comes too late to
// stop it, so step 1 ends well and without a box, but steps 2 and 3 are dropped. During the
// records the close works like an abort, with the same message and a failed result.
INSTANTIATE_TEST_SUITE_P(
    Moments, ClosingWhileProgramming,
    ::testing::Values(
        // The burn is under way: the Pod finishes it, and the upload ends as a success.
        CloseRow{"step 1, burning", 1, true, {}, "Programming succeeded"},
        // Records are still going out: the upload stops at the next one.
        CloseRow{"step 2, records", 2, false, {"Programming aborted."}, "Programming failed"}),
    RowName());

} // namespace
} // namespace vandrel::test
