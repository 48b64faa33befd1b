#pragma once

#include "session/MainForm.h"
#include "session/PodSession.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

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
class PortArbiter;
class TStatusBar;

// The main window: a view of a PodSession. It lays out the controls at their design positions,
// hands the user's clicks, keys and edits to the session and shows what the session says; what
// the window does (connecting, the conversation, programming, guidance, the flash) is the
// session's. Its own are the geometry (the details collapse and expand the window), F6 and the
// focus.
//
// Its controls are found by their names (objectName): BtnDetails, DetailsPanel, Splitter1,
// SentPanel, SentLabel, SentMemo, ReceivedPanel, ReceivedLabel, ReceivedMemo, SyncLabel, ComGroup,
// BaudLabel, PortLabel, BaudStatic, PortEdit, BaudCombo, ConnectButton, FileGroup, FileButton,
// PathPanel, HighBootCheck, BootstrapGroup, Button1, BootstrapPathLabel, BootstrapStepLabel,
// Label1, BootstrapVerEdit, HighBootPathLabel, Button2, BootstrapCheck, TransmissionGroup,
// SendButton, SendEdit, GreetButton, FirmButton, DoProgramBtn, StopProgramBtn, UploadBar,
// BurnBar and StatusBar (a TStatusBar). The window itself is MainForm.
class MainWindow : public QWidget, private PodSessionView
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The one-port rule between this window's session and the terminal's. Not owned.
    void SetPortArbiter(PortArbiter& arbiter);
    // The window that F6 shows. Not owned.
    void SetTerminalWindow(QWidget* window)
    {
        terminalWindow_ = [window] { return window; };
    }
    // The same, made by `make` the first time F6 asks for it: a window nobody opens costs the
    // start-up nothing.
    void SetTerminalWindow(std::function<QWidget*()> make) { terminalWindow_ = std::move(make); }

    PodSession& Session() { return *session_; }
    const PodSession& Session() const { return *session_; }

    // The design's client area.
    static constexpr int kDesignWidth = kMainFormWidth;
    static constexpr int kDesignHeight = kMainFormHeight;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // PodSessionView
    void Changed(PodAspect aspect) override;
    void FocusTo(PodControl control) override;
    void CloseWindow() override;
    // The Sent and Received panes show the conversation row by row.
    void RowAppended(const TranscriptRow& row) override;
    void LastRowReplaced(const TranscriptRow& row) override;
    void LastRowExtended(const TranscriptRow& row, const std::string& added) override;
    void FirstRowsDropped(TranscriptSide side, std::size_t count) override;

    void createControls();
    void connectHandlers();
    // Runs a session's handler at an event boundary: an error goes to the default error report.
    template <typename Handler> void guarded(Handler&& handler);

    void showControls();
    void showFiles();
    void showBootstrapStep();
    // Collapses or expands the window to match the session's details.
    void showDetails();

    void firstActivation();
    void showTerminalOnF6(int key, Qt::KeyboardModifiers modifiers);
    // Where a key event starts in this window: the control with the focus, or the window.
    QObject* keyTarget() const;
    int collapsedHeight() const;
    LinePane* pane(TranscriptSide side) const;
    QWidget* widgetOf(PodControl control) const;

    std::unique_ptr<PodSession> session_;
    std::function<QWidget*()> terminalWindow_;
    // The window's outer height while the details are hidden; 0 while they are shown.
    int expandedHeight_ = 0;

    AnchorLayout* bootstrapLayout_ = nullptr;
    QPushButton* btnDetails_ = nullptr;
    QWidget* detailsPanel_ = nullptr;
    QSplitter* splitter1_ = nullptr;
    QWidget* sentPanel_ = nullptr;
    QLabel* sentLabel_ = nullptr;
    LinePane* sentMemo_ = nullptr;
    QWidget* receivedPanel_ = nullptr;
    QLabel* receivedLabel_ = nullptr;
    LinePane* receivedMemo_ = nullptr;
    QLabel* syncLabel_ = nullptr;
    QGroupBox* comGroup_ = nullptr;
    QLabel* baudLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QLabel* baudStatic_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    QComboBox* baudCombo_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QGroupBox* fileGroup_ = nullptr;
    QPushButton* fileButton_ = nullptr;
    QLabel* pathPanel_ = nullptr;
    QCheckBox* highBootCheck_ = nullptr;
    QGroupBox* bootstrapGroup_ = nullptr;
    QPushButton* button1_ = nullptr;
    QLabel* bootstrapPathLabel_ = nullptr;
    QLabel* bootstrapStepLabel_ = nullptr;
    QLabel* label1_ = nullptr;
    QLineEdit* bootstrapVerEdit_ = nullptr;
    QLabel* highBootPathLabel_ = nullptr;
    QPushButton* button2_ = nullptr;
    QCheckBox* bootstrapCheck_ = nullptr;
    QGroupBox* transmissionGroup_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QLineEdit* sendEdit_ = nullptr;
    QPushButton* greetButton_ = nullptr;
    QPushButton* firmButton_ = nullptr;
    QPushButton* doProgramBtn_ = nullptr;
    QPushButton* stopProgramBtn_ = nullptr;
    QProgressBar* uploadBar_ = nullptr;
    QProgressBar* burnBar_ = nullptr;
    TStatusBar* statusBar_ = nullptr;
};

} // namespace vandrel
