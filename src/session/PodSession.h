#pragma once

#include "common/Colour.h"
#include "link/PodLink.h"
#include "platform/EventLoop.h"
#include "session/BackgroundConnect.h"
#include "session/Guidance.h"
#include "session/OutcomeReport.h"
#include "session/PortArbiter.h"
#include "upload/BootstrapIni.h"
#include "upload/Transcript.h"
#include "upload/UploadInterfaces.h"
#include "upload/UploadReport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vandrel {

// The main window's controls whose state changes while the program runs, named as the window
// names them. Their other properties (captions that never change, positions) are the view's.
enum class PodControl : std::uint8_t
{
    ComGroup,
    TransmissionGroup,
    ConnectButton,
    FileButton,
    DoProgramBtn,
    StopProgramBtn,
    HighBootCheck,
    BootstrapCheck,
    SendEdit,
};
inline constexpr std::size_t kPodControls = static_cast<std::size_t>(PodControl::SendEdit) + 1;

struct ControlState
{
    bool enabled = true;
    bool visible = true;
    // Check boxes only.
    bool checked = false;

    friend bool operator==(const ControlState&, const ControlState&) = default;
};

// What a view shows, in groups that change together. After Changed(aspect) the view reads the
// session's getters named here and shows what they say.
enum class PodAspect : std::uint8_t
{
    Connection,    // PortStatusText (status panel 0), ConnectButtonText
    Baud,          // BaudText (BaudStatic)
    Guidance,      // GuidanceText (status panel 1)
    StatusColour,  // StatusColour (the status bar's background)
    Controls,      // Control(...) for every control, and Bold(...) for the three buttons
    Files,         // FilePath (PathPanel), BootstrapPath, HighBootPath, BootstrapVersion
    BootstrapStep, // BootstrapStepText
    SendText,      // SendText (SendEdit)
    Bars,          // UploadBarPosition, BurnBarPosition
    Details,       // DetailsShown, DetailsButtonText
};
inline constexpr std::array<PodAspect, 10> kPodAspects = {
    PodAspect::Connection, PodAspect::Baud,   PodAspect::Guidance,      PodAspect::StatusColour,
    PodAspect::Controls,   PodAspect::Files,  PodAspect::BootstrapStep, PodAspect::SendText,
    PodAspect::Bars,       PodAspect::Details};

// The main window as the session sees it: whatever toolkit draws it. Every call comes on the
// thread of the event loop, possibly from inside an upload's wait.
class PodSessionView : public TranscriptSink
{
public:
    virtual void Changed(PodAspect aspect) = 0;
    // The keyboard focus goes to `control`.
    virtual void FocusTo(PodControl control) = 0;
    // A close that was put off while programming may happen now: the view closes the window
    // once the event it is handling has ended (the call comes from inside the PROGRAM click).
    virtual void CloseWindow() = 0;
};

// Where the session's uploads go. Left alone, an upload goes over the session's PodLink, on the
// platform's clock, and its waits pump the platform's event loop. A test puts a line and a clock
// of its own in their place, and says whether that line counts as connected for PROGRAM and for
// the file choice's guidance.
struct UploadRoute
{
    UploadLink* link = nullptr;
    UploadClock* clock = nullptr;
    IdleCallback idle;
    std::function<bool()> connected;
};

// Where the session finds what it reads at start-up.
struct PodSessionSetup
{
    // The bootstrap configuration, read once by the constructor.
    std::string bootstrapIniPath = kBootstrapIniPath;
};

// What the main window does, without widgets: the connection to the Pod and its baud rate, the
// conversation by hand and its transcript, the firmware and bootstrap choices, the programming
// sequence, the guidance line and the status flash. A view (Qt's MainWindow, a Win32 window)
// creates its controls, hands the user's actions to the handlers below and shows what the
// getters say whenever it is told that an aspect has changed.
//
// The handlers are named after the control and event that the window binds them to. The text of
// an edit box reaches the session as the user changes it (PortEditChange, SendEditChange, ...);
// the session changes the texts of SendEdit and of the labels itself and says so.
//
// The session keeps whether the details (the Sent and Received panes) are shown: the upload and
// the guidance depend on it, and BtnDetailsClick turns it over. The view lays the window out to
// match whenever Details changes; the geometry (collapsed height, size limits) is the view's.
//
// Everything runs on the one thread of the platform's event loop. PROGRAM runs the whole
// sequence inside its handler; the uploads' waits pump the loop, so every other handler may run
// in the middle of it.
class PodSession : public PortHolder, public UploadView, public OutcomeDisplay
{
public:
    // Quietly: the view hears nothing of the start state but the panes' first rows, and shows
    // every aspect (kPodAspects) once the session exists.
    explicit PodSession(PodSessionView& view, PodSessionSetup setup = {});
    ~PodSession() override;

    PodSession(const PodSession&) = delete;
    PodSession& operator=(const PodSession&) = delete;

    // The one-port rule: connecting here first makes the other holders let go of their ports,
    // and they may ask this session to let go of its own. Not owned; it outlives the session.
    void SetPortArbiter(PortArbiter& arbiter);

    // --- The window's own events ------------------------------------------------------------
    // The first activation collapses the details and gives Connect the focus; the view sets
    // its size limits just before it. Later activations change nothing.
    bool FirstActivationDone() const { return firstActivationDone_; }
    void FirstActivation();
    // Turns the details over, and with them the guidance steps that mention them.
    void BtnDetailsClick();
    // The user asks to close the window. True: it may close now. While programming it may not:
    // the upload stops at its next record, no further upload starts, and CloseWindow comes once
    // the sequence has ended.
    bool RequestClose();
    // For a program that must end now, without waiting for the user: an upload under way hears
    // ESC (the Pod leaves program mode as after Abort Programming), and the port is released.
    void StopForExit();

    // --- Connection and baud rate -----------------------------------------------------------
    // Connect while disconnected, Disconnect while connected: the one button's current handler.
    void ConnectButtonClick();
    void PortEditChange(const std::string& text);
    void BaudComboChange(const std::string& text);

    // --- The conversation by hand -----------------------------------------------------------
    void SendEditChange(const std::string& text);
    void SendButtonClick();
    // Enter (CR) sends the box's text with CR and empties the box; the key is then used up
    // (set to 0). Any other key is left to the box.
    void SendEditKeyPress(char& key);
    void GreetButtonClick();
    void FirmButtonClick();
    // Sends the text and CR; sends the text alone. Both log the send in the transcript.
    void SendCommandLine(const std::string& text);
    void SendRawText(const std::string& text);
    // The link's lines, each without its CR.
    void LineReceived(const std::string& line);
    // Offers the save dialog and writes the transcript where the user says.
    void SaveTranscript();

    // --- Programming ------------------------------------------------------------------------
    void FileButtonClick();
    // The programming sequence; an error that an upload passes on goes on to the caller once
    // the window has left the programming state.
    void DoProgramBtnClick();
    void StopProgramBtnClick();
    void HighBootCheckClick(bool checked);

    // --- Bootstrap configuration ------------------------------------------------------------
    void BootstrapCheckClick(bool checked);
    // Select Bootstrap, Select HighBoot.
    void Button1Click();
    void Button2Click();
    void BootstrapVerEditChange(const std::string& text);

    // --- Guidance line and status flash -----------------------------------------------------
    // Steps above 11 are ignored.
    void SetGuidance(std::uint8_t step);
    void SetGuidance(Guidance step) override;
    // Colours the status bar; it fades back to the button face over 255 ticks.
    void FlashStatus(Colour colour) override;
    // One tick of the fade; the fade's timer calls it every kFadeTickMs.
    void FadeTimeTimer();

    // --- Uploads ----------------------------------------------------------------------------
    // One upload of the file, reported as the window reports it; 1 for success, else 0.
    int UploadHexFile(const std::string& fileName, bool highBoot);
    void SetUploadRoute(UploadRoute route) { route_ = std::move(route); }

    // UploadView
    bool DetailsShown() const override { return detailsShown_; }
    void SetUploadBar(int position) override;
    void SetBurnBar(int position) override;
    void ReportOutcome(const UploadOutcome& outcome, const std::string& fileName) override;

    // PortHolder: the window's Connected (or connecting), and a click on its Connect/Disconnect
    // button.
    bool HoldsPort() const override { return connected_ || connecting_.Pending(); }
    void ReleasePort() override { ConnectButtonClick(); }

    // --- What the view shows ----------------------------------------------------------------
    const std::string& PortStatusText() const { return portStatus_; }
    const std::string& ConnectButtonText() const { return connectCaption_; }
    const std::string& PortText() const { return portText_; }
    const std::string& BaudText() const { return baudText_; }
    std::uint8_t GuidanceStep() const { return guidanceStep_; }
    const std::string& GuidanceText() const { return guidanceText_; }
    // The flash's colour, or nothing while the status bar shows the system's button face as
    // such (following the colour scheme).
    std::optional<Colour> StatusColour() const { return statusColour_; }
    const ControlState& Control(PodControl control) const { return controls_[index(control)]; }
    // The bold button marks the next action: ConnectButton, FileButton or DoProgramBtn.
    PodControl NextAction() const { return nextAction_; }
    bool Bold(PodControl control) const { return control == nextAction_; }
    const std::string& FilePath() const { return filePath_; }
    const std::string& BootstrapPath() const { return bootstrapPath_; }
    const std::string& HighBootPath() const { return highBootPath_; }
    const std::string& BootstrapVersion() const { return bootstrapVersion_; }
    const std::string& BootstrapStepText() const { return bootstrapStep_; }
    const std::string& SendText() const { return sendText_; }
    int UploadBarPosition() const { return uploadBar_; }
    int BurnBarPosition() const { return burnBar_; }
    const char* DetailsButtonText() const;

    // --- State behind it --------------------------------------------------------------------
    bool Connected() const { return connected_; }
    bool ConnectBusy() const { return connectBusy_; }
    // A connect to a port over the network is under way: the device is opened on a thread of
    // its own while the window goes on; the Connect button (captioned kCancelCaption meanwhile)
    // or closing the window stops it.
    bool Connecting() const { return connecting_.Pending(); }
    bool Programming() const { return programming_; }
    std::uint8_t FadeCounter() const { return fadeCounter_; }
    bool FadeRunning() const { return fadeTimer_->IsActive(); }
    PodLink& Link() { return *link_; }
    const PodLink& Link() const { return *link_; }
    Transcript& Conversation() { return conversation_; }
    const Transcript& Conversation() const { return conversation_; }
    SessionFlags& Flags() { return flags_; }
    const SessionFlags& Flags() const { return flags_; }

    static constexpr const char* kNoFileSelected = "No File Selected";
    static constexpr const char* kFileDialogTitle = "Vandrel: Select a HEX file to load";
    static constexpr const char* kFileDialogFilter =
        "Intel Hex Firmware Files (*.HEX)|*.hex|ORVANE Firmware Files (*.ORV)|*.orv|"
        "Quenmark Firmware Files (*.QNM)|*.qnm|All Files (*.*)|*.*";
    // The Connect button's caption while a connect is under way.
    static constexpr const char* kCancelCaption = "Cancel";
    // Shown from a close asked for during programming until the window closes.
    static constexpr const char* kClosingText =
        "Closing... The window will close when the Pod has finished";
    // A flash fades in 255 steps. At 16 ms a step it stays visible for about four seconds, long
    // enough for someone glancing at the window to see how the upload ended.
    static constexpr int kFadeTickMs = 16;

private:
    static constexpr std::size_t index(PodControl control)
    {
        return static_cast<std::size_t>(control);
    }
    ControlState& control(PodControl which) { return controls_[index(which)]; }
    void notify(PodAspect aspect);
    void setNextAction(PodControl control);

    void connect();
    // Stops a connect under way and waits for its thread, which gives up within a wait slice.
    void cancelConnect();
    // The status panel and the button as while disconnected.
    void showNotConnected();
    // What the connect does once the device is open (or has failed to open).
    void finishConnect(bool opened);
    void disconnect();
    bool lineConnected() const;
    Guidance withDetails(Guidance step) const { return WithDetails(step, detailsShown_); }

    std::optional<std::string> chooseFile(const std::string& current);
    void enterProgrammingState();
    void leaveProgrammingState();
    void runProgrammingSequence();
    void showBootstrapStep(const char* text);

    void loadBootstrapIni(const std::string& path);
    void updateBootstrapAvailability();
    void updateHighBootCheck();

    PodSessionView& view_;
    PortArbiter* arbiter_ = nullptr;
    std::unique_ptr<PodLink> link_;
    // What was sent and received, with the pairing and awaitingReply; the panes show it.
    Transcript conversation_;
    SessionFlags flags_;
    std::optional<UploadRoute> route_;
    // Nothing reaches the view while the constructor runs.
    bool quiet_ = true;

    // Connection.
    std::string portText_ = "5";
    std::string baudText_ = "9600";
    std::string portStatus_ = "Not Connected";
    std::string connectCaption_ = "Connect";
    // The button's handler is the disconnect (it changes with the caption).
    bool disconnectBound_ = false;
    bool connected_ = false;
    // Keeps connect and disconnect from running inside one another.
    bool connectBusy_ = false;
    // A port over the network connects on a thread while the window goes on.
    BackgroundConnect connecting_{*link_};

    // Window.
    bool firstActivationDone_ = false;
    bool detailsShown_ = true;
    std::uint8_t guidanceStep_ = 0;
    std::string guidanceText_;
    std::optional<Colour> statusColour_;
    Colour flashColour_ = 0;
    std::uint8_t fadeCounter_ = 0;
    std::unique_ptr<EventTimer> fadeTimer_;

    // Controls.
    std::array<ControlState, kPodControls> controls_{};
    PodControl nextAction_ = PodControl::ConnectButton;
    std::string sendText_;
    int uploadBar_ = 0;
    int burnBar_ = 0;

    // Programming and bootstrap.
    std::string filePath_ = kNoFileSelected;
    std::string bootstrapPath_;
    std::string highBootPath_;
    std::string bootstrapVersion_;
    std::string bootstrapStep_;
    bool programming_ = false;
    // The user asked to close the window while programming.
    bool closeRequested_ = false;
};

} // namespace vandrel
