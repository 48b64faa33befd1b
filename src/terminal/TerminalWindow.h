#pragma once

#include "session/TerminalSession.h"

#include <QWidget>
#include <string_view>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vandrel {

class AnchorLayout;
class HistoryView;
class PortArbiter;

// The serial terminal's window: a second window, opened with F6, that presents a
// TerminalSession. It lays out the controls, hands the user's actions to the session and shows
// what the session's getters say when told that an aspect changed; what the terminal does is
// the session's. Its handlers are the terminal's one error boundary: what the session throws
// goes to the default error report there.
//
// The window is created once, hidden, and closing it only hides it: the port and the history
// stay as they are. The program shows it with show(), raise() and activateWindow().
//
// Its controls are found by their names (objectName): Label1, Label2, LineEdit, MainRich (the
// history, a HistoryView), PortEdit, BaudCombo, ConnectButton, FormatRadios with the choices
// FormatRadio0 to FormatRadio3 in the button group FormatButtons, and Button1 (Clear History).
class TerminalWindow : public QWidget, private TerminalSessionView
{
    Q_OBJECT

public:
    explicit TerminalWindow(QWidget* parent = nullptr);
    ~TerminalWindow() override;

    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // The one-port rule between this window's session and the main window's. Not owned.
    void SetPortArbiter(PortArbiter& arbiter);

    TerminalSession& Session() { return session_; }
    const TerminalSession& Session() const { return session_; }

    // Lowers both limits: the history's to `limit` characters, the received bytes' to `limit`
    // bytes. For tests, which would otherwise have to stream megabytes.
    void SetHistoryLimit(int limit);
    // Lowers the history's bound on its lines, for the same reason.
    void SetHistoryLineLimit(int lines);

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // TerminalSessionView
    void Changed(TerminalAspect aspect) override;
    void FocusLineBox() override;
    void SelectLineBoxText() override;

    void createControls();
    // Hands the controls' events to the session.
    void forwardEvents();
    // Runs a handler: what it throws goes to the default error report.
    template <typename Handler> void guarded(Handler&& handler);

    // Handlers.
    void connectClick();

    TerminalSession session_;
    AnchorLayout* layout_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLineEdit* lineEdit_ = nullptr;
    HistoryView* mainRich_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    QComboBox* baudCombo_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QGroupBox* formatRadios_ = nullptr;
    // The four choices of FormatRadios, with the display formats as ids.
    QButtonGroup* formatButtons_ = nullptr;
    QPushButton* button1_ = nullptr;
};

} // namespace vandrel
