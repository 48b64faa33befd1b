#include "session/PodSession.h"

#include "common/ByteText.h"
#include "common/FlagScope.h"
#include "common/IntegerText.h"
#include "platform/DeviceMap.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"
#include "upload/UploadAdapters.h"
#include "upload/UploadEngine.h"

#include <cmath>

namespace vandrel {

namespace {

constexpr std::array<const char*, kGuidanceSteps> kGuidance = {
    "Next: Select the baud rate and COM number, then connect",
    "Next: Select the COM number, then connect",
    "Next: Select the baud rate, then connect",
    "Next: Connect",
    "Next: Select the .HEX file (Optionally, show details and transmit messages to confirm the "
    "connection)",
    "Next: Select the .HEX file (Optionally, transmit messages to confirm the connection)",
    "Next: Start programming! (Optionally, show details and transmit messages to confirm the "
    "connection)",
    "Next: Start programming! (Optionally, transmit messages to confirm the connection)",
    "Programming... (Optionally, press Abort Programming to abort)",
    "Programming aborted by user",
    "Programming failed",
    "Programming succeeded",
};

constexpr std::uint8_t stepNumber(Guidance step)
{
    return static_cast<std::uint8_t>(step);
}

} // namespace

PodSession::PodSession(PodSessionView& view, PodSessionSetup setup)
    : view_(view), link_(std::make_unique<PodLink>())
{
    fadeTimer_ = Platform().Loop().CreateTimer([this] { FadeTimeTimer(); });

    link_->onLine = [this](const std::string& line) { LineReceived(line); };
    flags_.abortRequested = false;
    control(PodControl::DoProgramBtn).enabled = false;
    control(PodControl::StopProgramBtn).enabled = false;
    // Each pane starts with one blank row, which the pairing of sent and received lines
    // relies on: there is always a last line to replace or extend.
    conversation_.AddSink(&view_);
    conversation_.AppendSent({});
    conversation_.AppendReceived({});
    SetGuidance(Guidance::SelectBaudAndPort);
    loadBootstrapIni(setup.bootstrapIniPath);
    quiet_ = false;
}

PodSession::~PodSession()
{
    // The view is going: the thread is stopped without a word to it.
    connecting_.Cancel();
    if (arbiter_ != nullptr)
        arbiter_->Leave(*this);
    conversation_.RemoveSink(&view_);
    // The link goes first: closing its port is its own business, and nothing of it may reach
    // the session once that is half gone.
    link_.reset();
}

void PodSession::SetPortArbiter(PortArbiter& arbiter)
{
    if (arbiter_ != nullptr)
        arbiter_->Leave(*this);
    arbiter_ = &arbiter;
    arbiter_->Join(*this);
}

void PodSession::notify(PodAspect aspect)
{
    if (!quiet_)
        view_.Changed(aspect);
}

void PodSession::setNextAction(PodControl control)
{
    nextAction_ = control;
    notify(PodAspect::Controls);
}

// ---------------------------------------------------------------------------------------------
// The window's own events

void PodSession::FirstActivation()
{
    if (firstActivationDone_)
        return;
    // As a click on the details button would: the details are shown, so they collapse.
    BtnDetailsClick();
    view_.FocusTo(PodControl::ConnectButton);
    firstActivationDone_ = true;
}

void PodSession::BtnDetailsClick()
{
    detailsShown_ = !detailsShown_;
    notify(PodAspect::Details);
    SetGuidance(withDetails(static_cast<Guidance>(guidanceStep_)));
}

const char* PodSession::DetailsButtonText() const
{
    return detailsShown_ ? "Hide Details <<" : "Show Details >>";
}

bool PodSession::RequestClose()
{
    // Closing ends the program. While an upload runs that would leave it talking to the Pod
    // with nobody watching, and the port held: stop the upload at the next record instead,
    // and close when the sequence has ended.
    if (!programming_) {
        if (connecting_.Pending())
            cancelConnect();
        return true;
    }
    closeRequested_ = true;
    flags_.abortRequested = true;
    // The guidance step itself stays: the upload's report still sets the next one.
    guidanceText_ = kClosingText;
    notify(PodAspect::Guidance);
    return false;
}

void PodSession::StopForExit()
{
    connecting_.Cancel();
    if (programming_ && link_->IsConnected()) {
        link_->Send(std::string(1, UploadEngine::kEsc));
        link_->DrainOutput();
    }
    link_->Disconnect();
}

// ---------------------------------------------------------------------------------------------
// Connection

void PodSession::ConnectButtonClick()
{
    if (connecting_.Pending())
        cancelConnect();
    else if (disconnectBound_)
        disconnect();
    else
        connect();
}

void PodSession::connect()
{
    if (connectBusy_ || connecting_.Pending())
        return;
    FlagScope busy(connectBusy_);

    // Whatever the port text says: the other window lets go first.
    if (arbiter_ != nullptr)
        arbiter_->MakeWayFor(*this);

    const IntegerParse port = TryParseInteger(portText_);
    if (!port.ok())
        return;

    const std::optional<std::string> path =
        link_->PrepareConnect(static_cast<std::uint8_t>(port.value));
    if (!path) {
        finishConnect(false);
        return;
    }
    // A serial device opens at once; a server's name may take seconds to look up and its
    // address as long to answer, and the window must not stand still meanwhile.
    const std::optional<bool> opened =
        connecting_.Open(*path, ParseInteger(baudText_), [this](bool connected) {
            FlagScope busy(connectBusy_);
            finishConnect(connected);
        });
    if (opened) {
        finishConnect(*opened);
        return;
    }
    portStatus_ = "Connecting on COM" + portText_ + "...";
    connectCaption_ = kCancelCaption;
    notify(PodAspect::Connection);
}

void PodSession::cancelConnect()
{
    connecting_.Cancel();
    showNotConnected();
}

void PodSession::showNotConnected()
{
    if (portStatus_ == "Not Connected" && connectCaption_ == "Connect")
        return;
    portStatus_ = "Not Connected";
    connectCaption_ = "Connect";
    notify(PodAspect::Connection);
}

void PodSession::finishConnect(bool opened)
{
    if (!opened) {
        // Back from "Connecting" where a connect was under way; nothing else changes.
        showNotConnected();
        Platform().ShowMessage({link_->ConnectFailureMessage("\n\n"), "Can't Connect",
                                MessageIcon::Warning, BoxOwner::Application, true});
        return;
    }
    // A server that set another rate than the one asked for gives a line the Pod cannot read:
    // that is no connection to a Pod, and the user learns why now rather than from a silent Pod.
    if (const std::string mismatch = link_->ServerRateMismatch(); !mismatch.empty()) {
        link_->Disconnect();
        showNotConnected();
        Platform().ShowMessage({"Failed to connect: " + mismatch, "Can't Connect",
                                MessageIcon::Warning, BoxOwner::Application, true});
        return;
    }
    // The rate may have been changed while the server was being reached.
    if (const std::int32_t rate = ParseInteger(baudText_); rate != link_->DeviceFrame().baudRate)
        link_->SetBaud(rate);
    portStatus_ = "Connected on COM" + portText_;
    connectCaption_ = "Disconnect";
    disconnectBound_ = true;
    notify(PodAspect::Connection);
    setNextAction(PodControl::FileButton);
    view_.FocusTo(PodControl::FileButton);
    conversation_.RestartClock();
    SetGuidance(withDetails(Control(PodControl::DoProgramBtn).enabled ? Guidance::StartProgramming
                                                                      : Guidance::SelectFile));
    connected_ = true;

    // Connected, but perhaps not where the user meant: a line of devices.ini that is not used
    // (a misspelt key, say) leaves COM n at /dev/ttyS(n-1).
    if (!link_->MapWarnings().empty()) {
        std::string text = "Some lines of devices.ini are not used:";
        for (const std::string& warning : link_->MapWarnings())
            text += "\n\n" + PrintableText(warning);
        Platform().ShowMessage(
            {text, "devices.ini", MessageIcon::Warning, BoxOwner::Application, true});
    }
    // A server that would not set the frame may still have been set up for the Pod: the
    // connection stays, and the user knows what to check when the Pod does not answer.
    if (const std::string refusal = link_->ServerRefusal(); !refusal.empty())
        Platform().ShowMessage(
            {refusal + ".", "Network Port", MessageIcon::Warning, BoxOwner::Application, true});
}

void PodSession::disconnect()
{
    if (connectBusy_)
        return;
    FlagScope busy(connectBusy_);

    link_->Disconnect();
    connectCaption_ = "Connect";
    SetGuidance(Guidance::Connect);
    portStatus_ = "Not Connected";
    disconnectBound_ = false;
    connected_ = false;
    notify(PodAspect::Connection);
}

void PodSession::PortEditChange(const std::string& text)
{
    portText_ = text;
    // The port's bit of the first steps. The port itself is only read by the connect.
    if (guidanceStep_ >= stepNumber(Guidance::Connect))
        return;
    if (TryParseInteger(portText_).ok())
        SetGuidance(static_cast<std::uint8_t>(guidanceStep_ | 2));
}

void PodSession::BaudComboChange(const std::string& text)
{
    // Every change of the text counts, each typed character too: typing 19200 applies 1, 19,
    // 192, 1920 and 19200 in turn. A text that is no number changes nothing.
    const IntegerParse rate = TryParseInteger(text);
    if (!rate.ok())
        return;
    if (link_->IsConnected())
        link_->SetBaud(rate.value);
    baudText_ = text;
    notify(PodAspect::Baud);
    // The baud rate's bit of the first steps.
    if (guidanceStep_ < stepNumber(Guidance::Connect))
        SetGuidance(static_cast<std::uint8_t>(guidanceStep_ | 1));
}

bool PodSession::lineConnected() const
{
    if (route_ && route_->connected)
        return route_->connected();
    return link_->IsConnected();
}

// ---------------------------------------------------------------------------------------------
// The conversation by hand

void PodSession::SendEditChange(const std::string& text)
{
    sendText_ = text;
}

void PodSession::SendButtonClick()
{
    const std::string text = sendText_;
    SendRawText(text);
    sendText_.clear();
    notify(PodAspect::SendText);
    view_.FocusTo(PodControl::SendEdit);
}

void PodSession::SendEditKeyPress(char& key)
{
    if (key != '\r')
        return;
    // Used up: the box neither inserts it nor beeps.
    key = '\0';
    const std::string text = sendText_;
    SendCommandLine(text);
    sendText_.clear();
    notify(PodAspect::SendText);
}

void PodSession::GreetButtonClick()
{
    SendCommandLine("H");
}

void PodSession::FirmButtonClick()
{
    SendCommandLine("V");
}

void PodSession::SendCommandLine(const std::string& text)
{
    link_->SendLine(text);
    conversation_.Sent(text);
}

void PodSession::SendRawText(const std::string& text)
{
    link_->Send(text);
    conversation_.Sent(text);
}

void PodSession::LineReceived(const std::string& line)
{
    conversation_.LineReceived(line);
}

void PodSession::SaveTranscript()
{
    const std::optional<std::string> path =
        Platform().SaveFile({"Vandrel: Save the transcript",
                             "Text Files (*.TXT)|*.txt|All Files (*.*)|*.*", "transcript.txt"});
    if (path)
        SaveFileBytes(*path, conversation_.AsText());
}

// ---------------------------------------------------------------------------------------------
// Guidance line and status flash

void PodSession::SetGuidance(std::uint8_t step)
{
    if (step >= kGuidance.size())
        return;
    guidanceText_ = kGuidance[step];
    guidanceStep_ = step;
    notify(PodAspect::Guidance);
}

void PodSession::SetGuidance(Guidance step)
{
    SetGuidance(stepNumber(step));
}

void PodSession::FlashStatus(Colour colour)
{
    flashColour_ = colour;
    fadeCounter_ = 255;
    statusColour_ = colour;
    notify(PodAspect::StatusColour);
    // A fade under way goes on, from the top again and towards the new colour.
    if (!fadeTimer_->IsActive())
        fadeTimer_->Start(kFadeTickMs);
}

void PodSession::FadeTimeTimer()
{
    if (fadeCounter_ == 0)
        return;
    --fadeCounter_;
    if (fadeCounter_ == 0) {
        statusColour_.reset();
        fadeTimer_->Stop();
        notify(PodAspect::StatusColour);
        return;
    }
    // The weights are single precision, as the colours were always blended; the channels are
    // computed wider and rounded half to even.
    const float flashWeight = static_cast<float>(fadeCounter_ * (1.0L / 255.0L));
    const float faceWeight = static_cast<float>(1.0L - flashWeight);
    const Colour face = Platform().ButtonFaceColour();
    auto blend = [&](unsigned faceChannel, unsigned flashChannel) {
        return static_cast<unsigned>(std::nearbyint(double(faceChannel) * double(faceWeight) +
                                                    double(flashChannel) * double(flashWeight)));
    };
    const Colour blended =
        Rgb(blend(RedOf(face), RedOf(flashColour_)), blend(GreenOf(face), GreenOf(flashColour_)),
            blend(BlueOf(face), BlueOf(flashColour_)));
    statusColour_ = blended | (face & 0xFF000000u);
    notify(PodAspect::StatusColour);
}

// ---------------------------------------------------------------------------------------------
// Uploads

int PodSession::UploadHexFile(const std::string& fileName, bool highBoot)
{
    const TextFileReader readFile = [](const std::string& path) {
        return Platform().LoadText(path);
    };
    if (route_) {
        UploadEngine engine(*route_->link, *route_->clock, *this, conversation_, flags_, readFile);
        return engine.UploadHexFile(fileName, highBoot, route_->idle);
    }
    PodUploadLink link(*link_);
    EventLoopClock clock;
    UploadEngine engine(link, clock, *this, conversation_, flags_, readFile);
    return engine.UploadHexFile(fileName, highBoot, PumpEvents);
}

// The engine sets the upload bar for every piece of text it sends, a few times a record, and
// the position changes once every few records: the view hears only of changes.
void PodSession::SetUploadBar(int position)
{
    if (position == uploadBar_)
        return;
    uploadBar_ = position;
    notify(PodAspect::Bars);
}

void PodSession::SetBurnBar(int position)
{
    if (position == burnBar_)
        return;
    burnBar_ = position;
    notify(PodAspect::Bars);
}

void PodSession::ReportOutcome(const UploadOutcome& outcome, const std::string& fileName)
{
    ShowOutcome(outcome, fileName, *this);
    // The port is no longer there to talk to: the window says so, as after a failed connect,
    // rather than stay "Connected" to nothing.
    if (outcome.result == UploadResult::LinkLost)
        disconnect();
}

// ---------------------------------------------------------------------------------------------
// Programming sequence

std::optional<std::string> PodSession::chooseFile(const std::string& current)
{
    return Platform().OpenFile(
        {kFileDialogTitle, kFileDialogFilter, current, DeviceMap::FolderPart(current)});
}

void PodSession::FileButtonClick()
{
    if (!Control(PodControl::FileButton).enabled)
        return;
    const std::optional<std::string> chosen = chooseFile(filePath_);
    if (!chosen)
        return;
    filePath_ = *chosen;
    notify(PodAspect::Files);
    // Enabled for good: only the programming state disables it again, and restores it.
    control(PodControl::DoProgramBtn).enabled = true;
    setNextAction(PodControl::DoProgramBtn);
    view_.FocusTo(PodControl::DoProgramBtn);
    if (lineConnected())
        SetGuidance(withDetails(Guidance::StartProgramming));
    else if (guidanceStep_ > stepNumber(Guidance::Connect))
        SetGuidance(Guidance::Connect);
}

void PodSession::DoProgramBtnClick()
{
    if (!Control(PodControl::DoProgramBtn).enabled)
        return;
    if (!lineConnected()) {
        Platform().Beep();
        return;
    }
    enterProgrammingState();
    try {
        runProgrammingSequence();
    } catch (...) {
        // An error that an upload passes on stops the sequence; the window still leaves the
        // programming state before the error is reported.
        leaveProgrammingState();
        throw;
    }
    leaveProgrammingState();
}

void PodSession::runProgrammingSequence()
{
    // The choice of path is made once, here; a file chosen during an upload counts for the
    // steps that have not begun yet.
    const ControlState& bootstrap = Control(PodControl::BootstrapCheck);
    if (!(bootstrap.checked && bootstrap.enabled)) {
        UploadHexFile(filePath_, Control(PodControl::HighBootCheck).checked);
        return;
    }
    struct StepTextReset
    {
        PodSession* session;
        ~StepTextReset() { session->showBootstrapStep(""); }
    } reset{this};

    // Each file name is read when its step begins. Once the user has asked to close the
    // window, no further upload starts.
    showBootstrapStep("Step 1/3");
    if (UploadHexFile(highBootPath_, true) != 1 || closeRequested_)
        return;
    showBootstrapStep("Step 2/3");
    if (UploadHexFile(bootstrapPath_, false) != 1 || closeRequested_)
        return;
    showBootstrapStep("Step 3/3");
    UploadHexFile(filePath_, false);
}

void PodSession::showBootstrapStep(const char* text)
{
    bootstrapStep_ = text;
    notify(PodAspect::BootstrapStep);
}

void PodSession::enterProgrammingState()
{
    programming_ = true;
    control(PodControl::ComGroup).visible = false;
    control(PodControl::TransmissionGroup).visible = false;
    control(PodControl::StopProgramBtn).enabled = true;
    control(PodControl::FileButton).enabled = false;
    control(PodControl::DoProgramBtn).enabled = false;
    notify(PodAspect::Controls);
    SetGuidance(Guidance::Programming);
}

void PodSession::leaveProgrammingState()
{
    control(PodControl::DoProgramBtn).enabled = true;
    notify(PodAspect::Controls);
    // Ready to program the same file again.
    view_.FocusTo(PodControl::DoProgramBtn);
    control(PodControl::FileButton).enabled = true;
    control(PodControl::StopProgramBtn).enabled = false;
    control(PodControl::TransmissionGroup).visible = true;
    control(PodControl::ComGroup).visible = true;
    // HighBoot is a choice for one programming only.
    control(PodControl::HighBootCheck).checked = false;
    programming_ = false;
    notify(PodAspect::Controls);
    if (closeRequested_)
        view_.CloseWindow();
}

void PodSession::StopProgramBtnClick()
{
    if (!Control(PodControl::StopProgramBtn).enabled)
        return;
    flags_.abortRequested = true;
}

void PodSession::HighBootCheckClick(bool checked)
{
    // The tick is the user's, greyed or not; only the single path reads it.
    ControlState& box = control(PodControl::HighBootCheck);
    if (box.checked == checked)
        return;
    box.checked = checked;
    notify(PodAspect::Controls);
}

// ---------------------------------------------------------------------------------------------
// Bootstrap configuration

void PodSession::loadBootstrapIni(const std::string& path)
{
    if (Platform().FileExists(path)) {
        std::vector<std::string> lines;
        try {
            lines = SplitTextLines(Platform().LoadText(path));
        } catch (const std::exception&) {
            // An unreadable configuration counts as an empty one; the option then stays off.
        }
        const BootstrapSettings settings = ParseBootstrapIni(lines);
        if (settings.version)
            bootstrapVersion_ = *settings.version;
        if (settings.bootstrapPath)
            bootstrapPath_ = *settings.bootstrapPath;
        if (settings.highBootPath)
            highBootPath_ = *settings.highBootPath;
        notify(PodAspect::Files);
    }
    updateBootstrapAvailability();
}

void PodSession::updateBootstrapAvailability()
{
    // Both files exist, as last looked at: at start-up and after each choice by hand. A file
    // that goes later fails the upload that needs it.
    const bool available =
        Platform().FileExists(bootstrapPath_) && Platform().FileExists(highBootPath_);
    control(PodControl::BootstrapCheck).enabled = available;
    updateHighBootCheck();
}

void PodSession::updateHighBootCheck()
{
    // In the bootstrap path each step's HighBoot is fixed: the single path's box is greyed.
    // Its tick stays as it was.
    const ControlState& bootstrap = Control(PodControl::BootstrapCheck);
    control(PodControl::HighBootCheck).enabled = !(bootstrap.enabled && bootstrap.checked);
    notify(PodAspect::Controls);
}

void PodSession::BootstrapCheckClick(bool checked)
{
    ControlState& box = control(PodControl::BootstrapCheck);
    if (box.checked == checked)
        return;
    box.checked = checked;
    updateHighBootCheck();
}

void PodSession::Button1Click()
{
    if (const std::optional<std::string> chosen = chooseFile(bootstrapPath_)) {
        bootstrapPath_ = *chosen;
        notify(PodAspect::Files);
        updateBootstrapAvailability();
    }
}

void PodSession::Button2Click()
{
    if (const std::optional<std::string> chosen = chooseFile(highBootPath_)) {
        highBootPath_ = *chosen;
        notify(PodAspect::Files);
        updateBootstrapAvailability();
    }
}

void PodSession::BootstrapVerEditChange(const std::string& text)
{
    // For the user's information only: nothing reads it.
    bootstrapVersion_ = text;
}

} // namespace vandrel
