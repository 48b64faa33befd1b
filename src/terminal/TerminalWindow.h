#pragma once

#include "link/PortOwner.h"
#include "link/TerminalLink.h"
#include "platform/PlatformServices.h"
#include "terminal/HistoryEdit.h"
#include "widgets/SwitchableButton.h"

#include <QWidget>
#include <cstddef>
#include <string>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vandrel {

class AnchorLayout;

// The serial terminal: a second window, opened with F6, that watches a COM port of its own
// through Link. Lines typed into LineEdit are sent with a CR; the history shows what
// was sent (blue) and received (black) as text or as hexadecimal bytes, with 8 or 7 bits.
//
// The window is created once, hidden, and closing it only hides it: the port and the history
// stay as they are. The program shows it with show(), raise() and activateWindow().
//
// Only one window holds a port at a time: before connecting, the terminal asks the main
// window (SetPeer) whether it holds its port and, if so, clicks the main window's Connect
// button, which disconnects it.
class TerminalWindow : public QWidget, public PortOwner
{
    Q_OBJECT

public:
    explicit TerminalWindow(QWidget* parent = nullptr);
    ~TerminalWindow() override;

    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    // The main window, whose port is released before this window connects. Not owned.
    void SetPeer(PortOwner* mainWindow) { peer_ = mainWindow; }

    bool IsPortHeld() const override { return Connected; }
    void ClickConnectButton() override;

    // The display format: the checked item of FormatRadios, 0 to 3 (see DisplayFormat).
    int FormatIndex() const;
    void SetFormatIndex(int index);

    // Controls, each with its own name as objectName().
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* LineEdit = nullptr;
    HistoryEdit* MainRich = nullptr;
    QLineEdit* PortEdit = nullptr;
    QComboBox* BaudCombo = nullptr;
    SwitchableButton* ConnectButton = nullptr;
    QGroupBox* FormatRadios = nullptr;
    // The four choices of FormatRadios, with ids 0 to 3.
    QButtonGroup* FormatButtons = nullptr;
    QPushButton* Button1 = nullptr;

    // True from a successful connect of this window until its disconnect.
    bool Connected = false;

    // The most received bytes kept for Save History: the newest 4 MB, as the history keeps the
    // newest 4 MB of text, and for the same reason. (Shown in hexadecimal, the history holds
    // only the newest third of them.)
    static constexpr std::size_t kReceivedLimit = 4 * 1024 * 1024;
    // Lowers both limits: the history's to `limit` characters, the received bytes' to `limit`
    // bytes. For tests, which would otherwise have to stream megabytes.
    void SetHistoryLimit(int limit);

    TerminalLink Link;

    // Handlers.
    void FormCreate();
    void ConnectClick();
    void DisconnectClick();
    // `key` is the typed character; the handler sets it to 0 when it has used the key.
    void LineEditKeyPress(char& key);
    void Button1Click();
    void FormClose();
    void SaveHistoryClick();

    // TerminalLink's OnLine: all text received since the last delivery, CRs included.
    void LineReceived(const std::string& text);
    // Shows `text` in the chosen display format as a new line at the end of the history.
    void AppendToHistory(const std::string& text, Colour colour);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void moveFocusToLineEdit();

    AnchorLayout* layout_ = nullptr;
    PortOwner* peer_ = nullptr;
    // The bytes received since the history was last cleared, as they came, the newest
    // receivedLimit_ of them at most: what Save History writes. Past the limit an eighth of it
    // more than needed is dropped from the front, so that the bytes are moved rarely.
    std::string received_;
    std::size_t receivedLimit_ = kReceivedLimit;
};

} // namespace vandrel
