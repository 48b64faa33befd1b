#include "terminal/TerminalWindow.h"

#include "platform/PlatformServices.h"
#include "session/TerminalForm.h"
#include "terminal/HistoryView.h"
#include "widgets/Anchors.h"
#include "widgets/Fonts.h"
#include "widgets/FormWidgets.h"
#include "widgets/ItemHeight.h"
#include "widgets/Latin1.h"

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
#include <optional>
#include <string>

namespace vandrel {

namespace {

// The most the link reads ahead of its deliveries, and hands over in one: as much as the
// history keeps of a line shown as ASCII.
constexpr std::size_t kReadAhead = TerminalSession::kHistoryBounds.characters;

// The window as designed: its outer size, and the client area the control positions refer to.
constexpr QSize kOuterSize(1015, 366);
constexpr QSize kClientSize(kTerminalFormWidth, kTerminalFormHeight);
// Below this the right-anchored controls would slide over the left ones and the history
// would vanish.
constexpr QSize kMinimumClientSize(813, 120);

template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TerminalWindow::TerminalWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    createControls();
    forwardEvents();
    // A delivery costs the history view the counting of its rows, whatever its size: the link
    // hands over all it has read rather than rationing it to 64 KiB a tick, and reads as far
    // ahead as the history keeps, so that a fast line is taken at its own rate.
    session_.Link().SetReadAhead(kReadAhead);
    session_.Link().SetWholeTextPass(kReadAhead);
    // Nothing waits in the view: what waits is the link's read-ahead alone.
    session_.SetBacklogLimit(kReadAhead);
    session_.SetView(this);
    for (const TerminalAspect aspect :
         {TerminalAspect::History, TerminalAspect::Connection, TerminalAspect::Format})
        Changed(aspect);
}

TerminalWindow::~TerminalWindow()
{
    // The controls go after the session, with the QWidget: nothing may reach the session from
    // them meanwhile, nor the controls from the session.
    session_.SetView(nullptr);
    formatButtons_->disconnect(this);
}

void TerminalWindow::SetPortArbiter(PortArbiter& arbiter)
{
    session_.SetPortArbiter(arbiter);
}

void TerminalWindow::createControls()
{
    const Form& form = TerminalForm();
    // Each control where the form puts it, held as it says.
    const auto place = [this, &form](QWidget* widget) {
        const FormControl& entry = form.At(widget->objectName().toStdString());
        layout_->Place(widget, ToQRect(entry.rect), ToAnchors(entry.anchors));
    };
    const auto caption = [&form](std::string_view name) { return FormText(form.At(name).caption); };
    setObjectName(QStringLiteral("HexForm"));
    // A blank caption: an empty one would let the system put the program's name there.
    setWindowTitle(FormText(form.title));
    setFont(ToFont(form.font));
    // Closing only hides this window; it must never be what ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(kClientSize);
    setMinimumSize(kMinimumClientSize);
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(kOuterSize.width() / 2, kOuterSize.height() / 2));
    }

    layout_ = new AnchorLayout(this, kClientSize);

    // Created in tab order, so the focus chain is LineEdit, MainRich, PortEdit, BaudCombo,
    // ConnectButton, the format choices, Button1.
    label1_ = named(new QLabel(caption("Label1"), this), "Label1");
    label1_->setAlignment(ToAlignment(form.At("Label1").align));
    place(label1_);

    label2_ = named(new QLabel(caption("Label2"), this), "Label2");
    label2_->setAlignment(ToAlignment(form.At("Label2").align));
    place(label2_);

    lineEdit_ = named(new QLineEdit(this), "LineEdit");
    place(lineEdit_);

    mainRich_ = named(new HistoryView(session_.History(), this), "MainRich");
    mainRich_->setFont(ToFont(form.At("MainRich").font));
    QPalette historyPalette = mainRich_->palette();
    historyPalette.setColor(QPalette::Base, Qt::white);
    historyPalette.setColor(QPalette::Text, historyPalette.color(QPalette::WindowText));
    mainRich_->setPalette(historyPalette);
    mainRich_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mainRich_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    place(mainRich_);

    portEdit_ = named(new QLineEdit(caption("PortEdit"), this), "PortEdit");
    place(portEdit_);

    baudCombo_ = named(new QComboBox(this), "BaudCombo");
    baudCombo_->setEditable(false);
    SetItemHeight(baudCombo_, 13);
    for (const std::string_view rate : form.baudRates)
        baudCombo_->addItem(FormText(rate));
    baudCombo_->setCurrentIndex(static_cast<int>(form.firstBaud));
    place(baudCombo_);

    connectButton_ = named(new QPushButton(this), "ConnectButton");
    place(connectButton_);

    formatRadios_ = named(new QGroupBox(caption("FormatRadios"), this), "FormatRadios");
    // The group is only 33 pixels high. With the title above the frame, as most styles draw
    // it, the choices would not fit: draw the title on the frame's top line instead.
    formatRadios_->setStyleSheet(QStringLiteral(
        "QGroupBox#FormatRadios { border: 1px solid palette(mid); border-radius: 2px;"
        " margin-top: 6px; }"
        "QGroupBox#FormatRadios::title { subcontrol-origin: margin; left: 7px; padding: 0 2px; }"));
    formatButtons_ = new QButtonGroup(formatRadios_);
    formatButtons_->setObjectName(QStringLiteral("FormatButtons"));
    auto* columns = new QGridLayout(formatRadios_);
    // Let the group keep its designed size whatever the style asks for.
    columns->setSizeConstraint(QLayout::SetNoConstraint);
    columns->setContentsMargins(6, 0, 2, 0);
    columns->setHorizontalSpacing(0);
    columns->setVerticalSpacing(0);
    // The choices share the group's width in a grid of four columns, within a pixel of the
    // form's rectangles.
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("FormatRadio%1").arg(i);
        auto* radio = new QRadioButton(caption(name.toStdString()), formatRadios_);
        radio->setObjectName(name);
        // A style sheet on the group stops the window's font from reaching its children.
        radio->setFont(font());
        formatButtons_->addButton(radio, i);
        radio->installEventFilter(this);
        columns->addWidget(radio, 0, i);
        columns->setColumnStretch(i, 1);
    }
    place(formatRadios_);

    button1_ = named(new QPushButton(caption("Button1"), this), "Button1");
    place(button1_);

    lineEdit_->setFocus();
}

void TerminalWindow::forwardEvents()
{
    lineEdit_->installEventFilter(this);
    connect(connectButton_, &QPushButton::clicked, this,
            [this] { guarded([this] { connectClick(); }); });
    connect(formatButtons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            guarded([this, id] { session_.SetFormat(static_cast<DisplayFormat>(id)); });
    });
    connect(button1_, &QPushButton::clicked, this,
            [this] { guarded([this] { session_.ClearHistory(); }); });
    mainRich_->AddContextEntry(QStringLiteral("Save History..."),
                               [this] { guarded([this] { session_.SaveHistory(); }); });
}

template <typename Handler> void TerminalWindow::guarded(Handler&& handler)
{
    RunGuarded(handler);
}

void TerminalWindow::connectClick()
{
    const std::string port = QStringToBytes(portEdit_->text());
    std::optional<std::string> baud;
    if (baudCombo_->currentIndex() >= 0)
        baud = QStringToBytes(baudCombo_->currentText());
    session_.ConnectButtonClick(port, baud);
}

void TerminalWindow::SetHistoryLimit(int limit)
{
    session_.SetHistoryBounds({static_cast<std::size_t>(limit), session_.History().Bounds().lines});
    session_.SetReceivedLimit(static_cast<std::size_t>(limit));
}

void TerminalWindow::SetHistoryLineLimit(int lines)
{
    session_.SetHistoryBounds(
        {session_.History().Bounds().characters, static_cast<std::size_t>(lines)});
}

void TerminalWindow::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    session_.SetShown(isVisible());
}

void TerminalWindow::Changed(TerminalAspect aspect)
{
    switch (aspect) {
    case TerminalAspect::History:
        mainRich_->HistoryChanged();
        break;
    case TerminalAspect::Connection:
        connectButton_->setText(textOf(session_.ConnectCaption()));
        break;
    case TerminalAspect::Format:
        if (QAbstractButton* button = formatButtons_->button(session_.Format()))
            button->setChecked(true);
        break;
    }
}

void TerminalWindow::FocusLineBox()
{
    if (focusWidget() != lineEdit_) {
        mainRich_->setFocus();
        lineEdit_->setFocus();
        lineEdit_->selectAll();
    }
    if (!isActiveWindow())
        activateWindow();
}

void TerminalWindow::SelectLineBoxText()
{
    lineEdit_->selectAll();
}

bool TerminalWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Return and Enter in the line box reach the session as CR, as a typed character would.
    if (watched == lineEdit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            char typed = '\r';
            guarded([&] { session_.LineEditKeyPress(typed, QStringToBytes(lineEdit_->text())); });
            if (typed == '\0')
                return true;
        }
    }
    // The format choices are one stop of the tab order, and tabbing in lands on the chosen one,
    // so that the keyboard never changes the format by merely passing through.
    if (event->type() == QEvent::FocusIn && watched->parent() == formatRadios_) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QAbstractButton* chosen = formatButtons_->checkedButton();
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
        button1_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TerminalWindow::closeEvent(QCloseEvent* event)
{
    // Accepted, so that closing all windows goes on past this one; the window is only hidden,
    // never destroyed, and (WA_QuitOnClose off) never ends the program.
    hide();
    event->accept();
}

} // namespace vandrel
