#include "terminal/TerminalWindow.h"

#include "common/IntegerText.h"
#include "platform/TextFile.h"
#include "terminal/TerminalText.h"
#include "widgets/Anchors.h"
#include "widgets/ContextMenu.h"
#include "widgets/EnterKey.h"
#include "widgets/Fonts.h"
#include "widgets/ItemHeight.h"
#include "widgets/Latin1.h"
#include "widgets/SwitchableButton.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace vandrel {

namespace {

// The window as designed: its outer size, and the client area the control positions refer to.
constexpr QSize kOuterSize(1015, 366);
constexpr QSize kClientSize(1006, 331);
// Below this the right-anchored controls would slide over the left ones and the history
// would vanish.
constexpr QSize kMinimumClientSize(813, 120);

constexpr int kInitialFormat = kHex8;

template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QColor toQColor(Colour colour)
{
    return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}

} // namespace

TerminalWindow::TerminalWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    createControls();
    FormCreate();
}

TerminalWindow::~TerminalWindow()
{
    // The link goes before the controls; make sure nothing it still delivers reaches them.
    Link.OnLine = nullptr;
}

void TerminalWindow::createControls()
{
    setObjectName(QStringLiteral("HexForm"));
    // A blank caption: an empty one would let the system put the program's name there.
    setWindowTitle(QStringLiteral(" "));
    setFont(SansFont(11));
    // Closing only hides this window; it must never be what ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(kClientSize);
    setMinimumSize(kMinimumClientSize);
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(kOuterSize.width() / 2, kOuterSize.height() / 2));
    }

    layout_ = new AnchorLayout(this, kClientSize);
    const Anchors topRight = Anchors(Anchor::Top) | Anchor::Right;
    const Anchors bottomWide = Anchors(Anchor::Left) | Anchor::Right | Anchor::Bottom;

    // Created in tab order, so the focus chain is LineEdit, MainRich, PortEdit, BaudCombo,
    // ConnectButton, the format choices, Button1.
    Label1 = named(new QLabel(QStringLiteral("Com:"), this), "Label1");
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout_->Place(Label1, {8, 8, 33, 21});

    Label2 = named(new QLabel(QStringLiteral("Baud Rate:"), this), "Label2");
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout_->Place(Label2, {88, 8, 57, 21});

    LineEdit = named(new QLineEdit(this), "LineEdit");
    layout_->Place(LineEdit, {8, 302, 990, 21}, bottomWide);

    MainRich = named(new HistoryEdit(this), "MainRich");
    MainRich->setFont(TerminalFont(12));
    QPalette historyPalette = MainRich->palette();
    historyPalette.setColor(QPalette::Base, Qt::white);
    historyPalette.setColor(QPalette::Text, historyPalette.color(QPalette::WindowText));
    MainRich->setPalette(historyPalette);
    MainRich->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MainRich->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MainRich->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MainRich->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->Place(MainRich, {8, 40, 990, 255}, kAllSides);

    PortEdit = named(new QLineEdit(QStringLiteral("5"), this), "PortEdit");
    layout_->Place(PortEdit, {40, 8, 33, 21});

    BaudCombo = named(new QComboBox(this), "BaudCombo");
    BaudCombo->setEditable(false);
    SetItemHeight(BaudCombo, 13);
    BaudCombo->addItems({QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"),
                         QStringLiteral("28800"), QStringLiteral("38400"), QStringLiteral("57600"),
                         QStringLiteral("115200"), QStringLiteral("128000"),
                         QStringLiteral("256000")});
    layout_->Place(BaudCombo, {144, 8, 97, 21});

    ConnectButton = named(new SwitchableButton(QStringLiteral("Connect"), this), "ConnectButton");
    layout_->Place(ConnectButton, {250, 8, 113, 21});

    FormatRadios = named(new QGroupBox(QStringLiteral("Format"), this), "FormatRadios");
    // The group is only 33 pixels high. With the title above the frame, as most styles draw
    // it, the choices would not fit: draw the title on the frame's top line instead.
    FormatRadios->setStyleSheet(QStringLiteral(
        "QGroupBox#FormatRadios { border: 1px solid palette(mid); border-radius: 2px;"
        " margin-top: 6px; }"
        "QGroupBox#FormatRadios::title { subcontrol-origin: margin; left: 7px; padding: 0 2px; }"));
    FormatButtons = new QButtonGroup(FormatRadios);
    FormatButtons->setObjectName(QStringLiteral("FormatButtons"));
    auto* columns = new QGridLayout(FormatRadios);
    // Let the group keep its designed size whatever the style asks for.
    columns->setSizeConstraint(QLayout::SetNoConstraint);
    columns->setContentsMargins(6, 0, 2, 0);
    columns->setHorizontalSpacing(0);
    columns->setVerticalSpacing(0);
    const char* const formats[] = {"8-Bit ASCII", "8-Bit Hex", "7-Bit ASCII", "7-Bit Hex"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QLatin1String(formats[i]), FormatRadios);
        radio->setObjectName(QStringLiteral("FormatRadio%1").arg(i));
        // A style sheet on the group stops the window's font from reaching its children.
        radio->setFont(font());
        FormatButtons->addButton(radio, i);
        radio->installEventFilter(this);
        columns->addWidget(radio, 0, i);
        columns->setColumnStretch(i, 1);
    }
    layout_->Place(FormatRadios, {564, 0, 321, 33}, topRight);

    Button1 = named(new QPushButton(QStringLiteral("Clear History"), this), "Button1");
    layout_->Place(Button1, {892, 8, 105, 21}, topRight);

    SetFormatIndex(kInitialFormat);
    LineEdit->setFocus();

    OnEnterKey(LineEdit, [this](char& key) { LineEditKeyPress(key); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(); }); });
    AddContextEntry(MainRich, QStringLiteral("Save History..."),
                    [this] { RunGuarded([this] { SaveHistoryClick(); }); });
}

void TerminalWindow::FormCreate()
{
    Link.LineMode = false;
    Link.OnLine = [this](const std::string& text) { LineReceived(text); };
    BaudCombo->setCurrentIndex(0);
    ConnectButton->Switch(QStringLiteral("Connect"), [this] { ConnectClick(); });
}

void TerminalWindow::ClickConnectButton()
{
    ConnectButton->click();
}

int TerminalWindow::FormatIndex() const
{
    return FormatButtons->checkedId();
}

void TerminalWindow::SetFormatIndex(int index)
{
    if (QAbstractButton* button = FormatButtons->button(index))
        button->setChecked(true);
}

void TerminalWindow::ConnectClick()
{
    // The main window lets go of its port first, whatever happens below.
    if (peer_ != nullptr && peer_->IsPortHeld())
        peer_->ClickConnectButton();

    // Not a number: the conversion error goes to the default error report, nothing changes.
    const std::int32_t port = ParseInteger(QStringToBytes(PortEdit->text()));
    if (!Link.Connect(static_cast<std::uint8_t>(port))) {
        Platform().ShowMessage({"Could not connect. Please check your Com port settings.",
                                "Com Error", MessageIcon::None, BoxOwner::Application, false});
        return;
    }
    if (BaudCombo->currentIndex() >= 0)
        Link.SetBaud(ParseInteger(QStringToBytes(BaudCombo->currentText())));
    ConnectButton->Switch(QStringLiteral("Disconnect"), [this] { DisconnectClick(); });
    Connected = true;
}

void TerminalWindow::DisconnectClick()
{
    Link.Disconnect();
    ConnectButton->Switch(QStringLiteral("Connect"), [this] { ConnectClick(); });
    Connected = false;
}

void TerminalWindow::LineEditKeyPress(char& key)
{
    if (key != '\r')
        return;
    key = '\0';
    const std::string text = QStringToBytes(LineEdit->text());
    AppendToHistory(text, kBlue);
    Link.SendLine(text);
    // The line stays, selected: Enter sends it again, typing replaces it.
    LineEdit->selectAll();
}

void TerminalWindow::Button1Click()
{
    MainRich->ClearHistory();
    received_.clear();
}

void TerminalWindow::SaveHistoryClick()
{
    const std::optional<std::string> path =
        Platform().SaveFile({"Save the received bytes",
                             "Binary Files (*.BIN)|*.bin|All Files (*.*)|*.*", "received.bin"});
    if (path)
        SaveFileBytes(*path, received_);
}

void TerminalWindow::FormClose()
{
    hide();
}

void TerminalWindow::SetHistoryLimit(int limit)
{
    MainRich->SetCharacterLimit(limit);
    receivedLimit_ = static_cast<std::size_t>(limit);
}

void TerminalWindow::LineReceived(const std::string& text)
{
    received_ += text;
    if (received_.size() > receivedLimit_)
        received_.erase(0, received_.size() - (receivedLimit_ - receivedLimit_ / 8));
    AppendToHistory(text, kBlack);
}

void TerminalWindow::AppendToHistory(const std::string& text, Colour colour)
{
    // A large delivery is shown over several passes of the event loop; the format is the one
    // chosen now.
    MainRich->AppendLine(text, FormatIndex(), toQColor(colour));

    // A hidden window keeps the text but takes no focus: it must not pop up or take the
    // keyboard from the window the user works in.
    if (isVisible())
        moveFocusToLineEdit();
}

void TerminalWindow::moveFocusToLineEdit()
{
    // Someone typing in the line box keeps the caret where it is: selecting the whole line
    // there would make the next key replace what was typed so far.
    if (focusWidget() != LineEdit) {
        MainRich->setFocus();
        LineEdit->setFocus();
        LineEdit->selectAll();
    }
    if (!isActiveWindow())
        activateWindow();
}

bool TerminalWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The format choices are one stop of the tab order, and tabbing in lands on the chosen one,
    // so that the keyboard never changes the format by merely passing through.
    if (event->type() == QEvent::FocusIn && watched->parent() == FormatRadios) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QAbstractButton* chosen = FormatButtons->checkedButton();
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
            chosen != nullptr && chosen != watched)
            chosen->setFocus(reason);
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc presses Clear History, as a dialog's cancel button would: it reaches the window when
    // the control with the focus has no use for it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Button1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TerminalWindow::closeEvent(QCloseEvent* event)
{
    // Accepted, so that closing all windows goes on past this one; the window is only hidden,
    // never destroyed, and (WA_QuitOnClose off) never ends the program.
    FormClose();
    event->accept();
}

} // namespace vandrel
