#pragma once

#include "link/PodLink.h"
#include "link/PortOwner.h"
#include "platform/PlatformServices.h"
#include "upload/Guidance.h"
#include "upload/Transcript.h"
#include "upload/UploadInterfaces.h"
#include "widgets/SwitchableButton.h"

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

namespace vandrel {

class AnchorLayout;
class LinePane;
class TStatusBar;

// The main window: the connection to the Pod, the hand-operated conversation with it, the
// firmware and bootstrap choices and the programming sequence. The upload itself is the
// engine's; this window is its view (panes, bars, guidance line, status flash).
class MainWindow : public QWidget,
                   public PortOwner,
                   public UploadView,
                   public OutcomeDisplay,
                   public TranscriptSink
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The terminal window: F6 shows `window`, and connecting here first releases `owner`'s port.
    void SetTerminalWindow(QWidget* window, PortOwner* owner);

    // For a program that must end now, without waiting for the user: an upload under way hears
    // ESC (the Pod leaves program mode as after Abort Programming), and the port is released.
    void StopForExit();

    // The guidance line: status panel 1 shows the text of the step. Steps above 11 are ignored.
    void SetGuidance(std::uint8_t Step);
    void SetGuidance(Guidance step) override;
    // Colours the status bar and lets it fade back to the button face.
    void FlashStatus(Colour colour) override;

    void SendCommandLine(const std::string& Text);
    void SendRawText(const std::string& Text);
    void LineReceived(const std::string& Line);

    void LoadBootstrapIni();
    void UpdateBootstrapAvailability();

    int UploadHexFile(const std::string& FileName, bool HighBoot, const IdleCallback& idle);

    // Handlers, named after their control and event.
    void FormActivate();
    void BtnDetailsClick();
    void FormKeyUp(int Key, Qt::KeyboardModifiers Shift);
    void FadeTimeTimer();
    void ConnectButtonClick();
    void DisconnectButtonClick();
    void PortEditChange();
    void BaudComboChange(const QString& text);
    void SendButtonClick();
    void SendEditKeyPress(char& Key);
    void GreetButtonClick();
    void FirmButtonClick();
    void ResendButtonClick();
    void HelpButtonClick();
    void FileButtonClick();
    void DoProgramBtnClick();
    void StopProgramBtnClick();
    void BootstrapCheckClick();
    void Button1Click();
    void Button2Click();
    void SaveTranscriptClick();

    // PortOwner
    bool IsPortHeld() const override { return Connected; }
    void ClickConnectButton() override;

    // UploadView
    bool DetailsShown() const override;
    void SetUploadBar(int position) override;
    void SetBurnBar(int position) override;
    // The outcome's report (ShowOutcome): guidance line, status flash, box.
    void ReportOutcome(const UploadOutcome& outcome, const std::string& fileName) override;

    // TranscriptSink: the Sent and Received panes show the conversation row by row.
    void RowAppended(const TranscriptRow& row) override;
    void LastRowReplaced(const TranscriptRow& row) override;
    void LastRowExtended(const TranscriptRow& row, const std::string& added) override;

    std::unique_ptr<PodLink> Link;
    // What was sent and received, with the pairing and AwaitingReply; the panes show it.
    Transcript Conversation;
    SessionFlags Flags;
    // Keeps connect and disconnect from running inside one another.
    bool ConnectBusy = false;
    bool Connected = false;
    std::uint8_t GuidanceStep = 0;
    Colour FlashColour = 0;
    std::uint8_t FadeCounter = 0;
    int ExpandedHeight = 0;
    bool FirstActivationDone = false;

    QPushButton* BtnDetails;
    QWidget* DetailsPanel;
    QSplitter* Splitter1;
    QWidget* SentPanel;
    QLabel* SentLabel;
    LinePane* SentMemo;
    QWidget* ReceivedPanel;
    QLabel* ReceivedLabel;
    LinePane* ReceivedMemo;
    QLabel* SyncLabel;
    QGroupBox* ComGroup;
    QLabel* BaudLabel;
    QLabel* PortLabel;
    QLabel* BaudStatic;
    QLineEdit* PortEdit;
    QComboBox* BaudCombo;
    SwitchableButton* ConnectButton;
    QGroupBox* FileGroup;
    QPushButton* FileButton;
    QLabel* PathPanel;
    QCheckBox* HighBootCheck;
    QGroupBox* BootstrapGroup;
    QPushButton* Button1;
    QLabel* BootstrapPathLabel;
    QLabel* BootstrapStepLabel;
    QLabel* Label1;
    QLineEdit* BootstrapVerEdit;
    QLabel* HighBootPathLabel;
    QPushButton* Button2;
    QCheckBox* BootstrapCheck;
    QGroupBox* TransmissionGroup;
    QPushButton* SendButton;
    QLineEdit* SendEdit;
    QPushButton* GreetButton;
    QPushButton* FirmButton;
    QPushButton* DoProgramBtn;
    QPushButton* StopProgramBtn;
    QProgressBar* UploadBar;
    QProgressBar* BurnBar;
    TStatusBar* StatusBar;
    QTimer FadeTime;

    // The design's client area.
    static constexpr int kDesignWidth = 564;
    static constexpr int kDesignHeight = 505;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void FormCreate();
    // Where a key event starts in this window: the control with the focus, or the window.
    QObject* keyTarget() const;
    int collapsedHeight() const;
    Guidance withDetails(Guidance step) const;
    LinePane* pane(TranscriptSide side) const;
    std::optional<std::string> chooseFile(const std::string& current);
    void enterProgrammingState();
    void leaveProgrammingState();
    void runProgrammingSequence();
    void showBootstrapStep(const QString& text);

    static constexpr int kStepLabelMinWidth = 3;

    AnchorLayout* bootstrapLayout_ = nullptr;
    QWidget* terminalWindow_ = nullptr;
    // The user closed the window while programming: it closes once the sequence has ended.
    bool closeRequested_ = false;
    PortOwner* terminal_ = nullptr;
};

// Sets or clears bold on a widget's own font.
void SetBold(QWidget* widget, bool bold);

} // namespace vandrel
