#include "app/MainWindow.h"

#include "app/LinePane.h"
#include "app/StatusBar.h"
#include "widgets/Anchors.h"
#include "widgets/ContextMenu.h"
#include "widgets/EnterKey.h"
#include "widgets/Fonts.h"
#include "widgets/ItemHeight.h"
#include "widgets/Latin1.h"
#include "widgets/WidgetServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <array>

namespace vandrel {

namespace {

QString qs(const char* text)
{
    return QString::fromLatin1(text);
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, Qt::Alignment alignment)
{
    auto* label = new QLabel(qs(text), parent);
    label->setObjectName(qs(name));
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The bar between the Sent and Received panes is bevelled: the button face, lit along its left
// edge and shaded along its right, so that it reads as something to take hold of.
class BevelledHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().button());
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, 0, 0, height() - 1);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
    }
};

class BevelledSplitter : public QSplitter
{
public:
    explicit BevelledSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}

protected:
    QSplitterHandle* createHandle() override { return new BevelledHandle(orientation(), this); }
};

template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(qs(name));
    return widget;
}

// An edit box's text as the session gets it, and back: one byte a character.
void setTextKeepingEdits(QLineEdit* edit, const std::string& bytes)
{
    const QString text = BytesToQString(bytes);
    // Setting the same text again would move the caret and undo the user's selection.
    if (edit->text() != text)
        edit->setText(text);
}

// Sets or clears bold on a widget's own font.
void setBold(QWidget* widget, bool bold)
{
    QFont font = widget->font();
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(qs("MainForm"));
    createControls();
    session_ = std::make_unique<PodSession>(static_cast<PodSessionView&>(*this));
    // The start state, all of it; from here on the session says what changes.
    portEdit_->setText(BytesToQString(session_->PortText()));
    // Selected before the change handler is attached: choosing from code is no user's choice,
    // and BaudStatic keeps the session's own "9600".
    baudCombo_->setCurrentIndex(3);
    for (const PodAspect aspect : kPodAspects)
        Changed(aspect);
    connectHandlers();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    // The session (and with it the port) goes while the controls it talks to still exist.
    session_.reset();
}

void MainWindow::SetPortArbiter(PortArbiter& arbiter)
{
    session_->SetPortArbiter(arbiter);
}

void MainWindow::createControls()
{
    setWindowTitle(qs("Vandrel: REMOTE ORVANE Firmware Upload Progam for Windows"));
    setFont(SansFont(11));
    // Group boxes as the design knows them: the frame line runs through the middle of the
    // title, and the controls inside are placed from the box's own top-left corner.
    setStyleSheet(qs("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                     " margin-top: 6px; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 7px; top: -1px; padding: 0 2px; }"));
    resize(kDesignWidth, kDesignHeight);
    setMinimumWidth(kDesignWidth);
    auto* layout = new AnchorLayout(this, QSize(kDesignWidth, kDesignHeight));
    const Anchors leftTopRight = kLeftTop | Anchor::Right;
    const Anchors topRight = Anchors(Anchor::Top) | Anchor::Right;

    // Connection settings.
    comGroup_ = named(new QGroupBox(qs("COM Settings"), this), "ComGroup");
    auto* comLayout = new AnchorLayout(comGroup_, QSize(233, 73));
    baudLabel_ = makeLabel(comGroup_, "BaudLabel", "Baud Rate", Qt::AlignLeft | Qt::AlignVCenter);
    portLabel_ = makeLabel(comGroup_, "PortLabel", "COM Port:", Qt::AlignRight | Qt::AlignVCenter);
    baudStatic_ = makeLabel(comGroup_, "BaudStatic", "", Qt::AlignCenter);
    baudStatic_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    portEdit_ = named(new QLineEdit(comGroup_), "PortEdit");
    baudCombo_ = named(new QComboBox(comGroup_), "BaudCombo");
    baudCombo_->setEditable(true);
    baudCombo_->setInsertPolicy(QComboBox::NoInsert);
    // Every typed character is a rate of its own ("1", "19", ... "19200"): completing "1" to
    // "1200" would apply a rate the user never typed.
    baudCombo_->setCompleter(nullptr);
    SetItemHeight(baudCombo_, 13);
    baudCombo_->addItems({qs("1200"), qs("2400"), qs("4800"), qs("9600"), qs("14400"), qs("19200"),
                          qs("28800"), qs("57600")});
    connectButton_ = named(new QPushButton(comGroup_), "ConnectButton");
    comLayout->Place(baudLabel_, {8, 16, 51, 21});
    comLayout->Place(portLabel_, {8, 40, 49, 21});
    comLayout->Place(baudStatic_, {64, 18, 49, 17});
    comLayout->Place(portEdit_, {64, 40, 33, 21});
    comLayout->Place(baudCombo_, {120, 16, 105, 21});
    comLayout->Place(connectButton_, {120, 40, 73, 25});

    // The firmware file.
    fileGroup_ = named(new QGroupBox(qs("Firmware HEX File"), this), "FileGroup");
    auto* fileLayout = new AnchorLayout(fileGroup_, QSize(313, 73));
    fileButton_ = named(new QPushButton(qs("Select File"), fileGroup_), "FileButton");
    pathPanel_ = makeLabel(fileGroup_, "PathPanel", "", Qt::AlignRight | Qt::AlignVCenter);
    highBootCheck_ =
        named(new QCheckBox(qs("HighBoot firmware - start /1800 instead of /0000"), fileGroup_),
              "HighBootCheck");
    fileLayout->Place(fileButton_, {232, 16, 73, 25}, topRight);
    fileLayout->Place(pathPanel_, {8, 16, 217, 25}, leftTopRight);
    fileLayout->Place(highBootCheck_, {8, 48, 297, 17}, leftTopRight);

    // The bootstrap files.
    bootstrapGroup_ = named(new QGroupBox(qs(" Program Bootstrap First "), this), "BootstrapGroup");
    bootstrapLayout_ = new AnchorLayout(bootstrapGroup_, QSize(553, 65));
    button1_ = named(new QPushButton(qs("Select Bootstrap"), bootstrapGroup_), "Button1");
    bootstrapPathLabel_ =
        makeLabel(bootstrapGroup_, "BootstrapPathLabel", "", Qt::AlignLeft | Qt::AlignVCenter);
    bootstrapStepLabel_ = makeLabel(bootstrapGroup_, "BootstrapStepLabel", "", Qt::AlignCenter);
    label1_ = makeLabel(bootstrapGroup_, "Label1", "Ver", Qt::AlignRight | Qt::AlignVCenter);
    bootstrapVerEdit_ = named(new QLineEdit(bootstrapGroup_), "BootstrapVerEdit");
    highBootPathLabel_ =
        makeLabel(bootstrapGroup_, "HighBootPathLabel", "", Qt::AlignRight | Qt::AlignVCenter);
    button2_ = named(new QPushButton(qs("Select HighBoot"), bootstrapGroup_), "Button2");
    bootstrapLayout_->Place(button1_, {8, 16, 89, 25});
    bootstrapLayout_->Place(bootstrapPathLabel_, {104, 16, 345, 17}, leftTopRight);
    bootstrapLayout_->Place(bootstrapStepLabel_, {456, 16, kStepLabelMinWidth, 13}, topRight);
    bootstrapLayout_->Place(label1_, {8, 40, 33, 17});
    bootstrapLayout_->Place(bootstrapVerEdit_, {48, 40, 41, 21});
    bootstrapLayout_->Place(highBootPathLabel_, {104, 40, 345, 17}, leftTopRight);
    bootstrapLayout_->Place(button2_, {456, 32, 89, 25});

    // Lies over the group's own title, so that it reads as the title.
    bootstrapCheck_ = named(new QCheckBox(qs("Program Bootstrap First"), this), "BootstrapCheck");
    bootstrapCheck_->setAutoFillBackground(true);

    // Hand-operated messages.
    transmissionGroup_ =
        named(new QGroupBox(qs("Transmission Messages (Debug)"), this), "TransmissionGroup");
    auto* sendLayout = new AnchorLayout(transmissionGroup_, QSize(553, 49));
    sendButton_ = named(new QPushButton(qs("Send Text"), transmissionGroup_), "SendButton");
    sendEdit_ = named(new QLineEdit(transmissionGroup_), "SendEdit");
    sendEdit_->setFont(MonoFont(13));
    greetButton_ = named(new QPushButton(qs("Greeting"), transmissionGroup_), "GreetButton");
    firmButton_ = named(new QPushButton(qs("Firmware Revision"), transmissionGroup_), "FirmButton");
    sendLayout->Place(sendButton_, {8, 16, 105, 25});
    sendLayout->Place(sendEdit_, {128, 16, 161, 25}, leftTopRight);
    sendLayout->Place(greetButton_, {312, 16, 105, 25}, topRight);
    sendLayout->Place(firmButton_, {440, 16, 105, 25}, topRight);

    // Programming.
    doProgramBtn_ = named(new QPushButton(qs("PROGRAM"), this), "DoProgramBtn");
    stopProgramBtn_ = named(new QPushButton(qs("Abort Programming"), this), "StopProgramBtn");
    uploadBar_ = named(new QProgressBar(this), "UploadBar");
    uploadBar_->setRange(0, 100);
    burnBar_ = named(new QProgressBar(this), "BurnBar");
    burnBar_->setRange(0, 122);
    for (QProgressBar* bar : {uploadBar_, burnBar_}) {
        bar->setTextVisible(false);
        bar->setValue(0);
    }
    btnDetails_ = named(new QPushButton(this), "BtnDetails");

    // The Sent and Received panes.
    detailsPanel_ = named(new QWidget(this), "DetailsPanel");
    auto* detailsLayout = new AnchorLayout(detailsPanel_, QSize(564, 243));
    syncLabel_ = makeLabel(detailsPanel_, "SyncLabel",
                           "This sample inserts ellipses (...) for synchronization purposes. These "
                           "are not actually transmitted or received.",
                           Qt::AlignLeft | Qt::AlignVCenter);
    splitter1_ = named(new BevelledSplitter(detailsPanel_), "Splitter1");
    auto makePane = [this](const char* panelName, const char* labelName, const char* caption,
                           int labelHeight, const char* memoName, QWidget*& panel, QLabel*& label,
                           LinePane*& memo) {
        panel = named(new QWidget(splitter1_), panelName);
        label = makeLabel(panel, labelName, caption, Qt::AlignHCenter | Qt::AlignBottom);
        label->setFixedHeight(labelHeight);
        memo = named(new LinePane(panel), memoName);
        memo->setFont(MonoFont(13));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(label);
        column->addWidget(memo, 1);
    };
    makePane("SentPanel", "SentLabel", "Sent", 25, "SentMemo", sentPanel_, sentLabel_, sentMemo_);
    makePane("ReceivedPanel", "ReceivedLabel", "Received", 23, "ReceivedMemo", receivedPanel_,
             receivedLabel_, receivedMemo_);
    splitter1_->setAutoFillBackground(true);
    splitter1_->setHandleWidth(4);
    splitter1_->setOpaqueResize(true);
    splitter1_->setChildrenCollapsible(false);
    splitter1_->setStretchFactor(0, 0);
    splitter1_->setStretchFactor(1, 1);
    splitter1_->setSizes({185, 375});
    detailsLayout->Place(syncLabel_, {8, 226, 729, 17}, Anchors(Anchor::Left) | Anchor::Bottom);
    detailsLayout->Place(splitter1_, {0, 0, 564, 243}, kAllSides);

    statusBar_ = named(new TStatusBar(this), "StatusBar");

    layout->Place(comGroup_, {8, 0, 233, 73});
    layout->Place(fileGroup_, {248, 0, 313, 73}, leftTopRight);
    layout->Place(bootstrapGroup_, {8, 80, 553, 65}, leftTopRight);
    layout->Place(bootstrapCheck_, {16, 80, 133, 15});
    layout->Place(transmissionGroup_, {8, 152, 553, 49}, leftTopRight);
    layout->Place(doProgramBtn_, {15, 208, 105, 25});
    layout->Place(stopProgramBtn_, {135, 208, 105, 25});
    layout->Place(uploadBar_, {256, 204, 177, 13}, leftTopRight);
    layout->Place(burnBar_, {256, 221, 177, 13}, leftTopRight);
    layout->Place(btnDetails_, {448, 208, 107, 25}, topRight);
    // The panes take the room between the buttons and the status bar, so that they grow with
    // the window and never slide under the controls above them.
    layout->Place(detailsPanel_, {0, 240, 564, 243}, kAllSides);
    layout->Place(statusBar_, {0, 483, 564, 22},
                  Anchors(Anchor::Left) | Anchor::Right | Anchor::Bottom);
    bootstrapCheck_->raise();

    // A style sheet stops the window's font from reaching the controls inside the group boxes;
    // give every control that has no font of its own the window's font explicitly.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (!child->testAttribute(Qt::WA_SetFont))
            child->setFont(font());
    }
    // Tool tips.
    btnDetails_->setToolTip(qs("Toggle the display of serial communication details"));
    splitter1_->handle(1)->setToolTip(qs("Drag this bar left or right to resize the Sent and "
                                         "Received windows to suit you"));
    connectButton_->setToolTip(
        qs("Clicking here will attempt to initialize the selected COM port and connect to the "
           "Pod. You should select the baud rate the Pod is at first, if you know it."));
    baudStatic_->setToolTip(
        qs("This is the current Baud Rate being used to communicate to the REMOTE ORVANE Pod"));
    portEdit_->setToolTip(qs("Type the number of the COM port you wish to use.  This should be "
                             "the same port you have the Pod connected to, and must be an RS485 "
                             "port"));
    baudCombo_->setToolTip(
        qs("Select the Baud Rate to use for communicating with the REMOTE ORVANE Pod"));
    fileButton_->setToolTip(qs("Select a Firmware file to upload to the pod"));
    transmissionGroup_->setToolTip(
        qs("These functions are all related to sending commands to the Pod."));
    greetButton_->setToolTip(qs("Clicking here will transmit the \"Hello\" message to the Pod."));
    firmButton_->setToolTip(qs("Clicking here will transmit the \"Get Firmware Revision "
                               "Number\" command to the Pod."));
    sendEdit_->setToolTip(
        qs("Type any text you want to send to the Pod, then click \"Send Text\""));
    sendButton_->setToolTip(
        qs("Clicking here will transmit the text contained in the edit box to the right."));
    doProgramBtn_->setToolTip(
        qs("Clicking this button will initiate the firmware upload to the REMOTE pod."));
    stopProgramBtn_->setToolTip(qs("HALT the Programming Process -- does not always work"));
    statusBar_->setToolTip(
        qs("Information about the current status of the program will appear here."));

    // Keyboard order, window level first, each group's controls in their own order.
    const std::array<QWidget*, 18> tabOrder = {
        btnDetails_,       receivedMemo_, sentMemo_,      portEdit_,       baudCombo_,
        connectButton_,    fileButton_,   highBootCheck_, greetButton_,    firmButton_,
        sendEdit_,         sendButton_,   doProgramBtn_,  stopProgramBtn_, button1_,
        bootstrapVerEdit_, button2_,      bootstrapCheck_};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

template <typename Handler> void MainWindow::guarded(Handler&& handler)
{
    RunGuarded([this, &handler] { handler(*session_); });
}

void MainWindow::connectHandlers()
{
    // Every handler runs at an event boundary: an error goes to the default error report and
    // the window goes on.
    const auto onClick = [this](QAbstractButton* button, void (PodSession::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { guarded([handler](PodSession& s) { (s.*handler)(); }); });
    };
    onClick(connectButton_, &PodSession::ConnectButtonClick);
    onClick(sendButton_, &PodSession::SendButtonClick);
    onClick(greetButton_, &PodSession::GreetButtonClick);
    onClick(firmButton_, &PodSession::FirmButtonClick);
    onClick(fileButton_, &PodSession::FileButtonClick);
    onClick(doProgramBtn_, &PodSession::DoProgramBtnClick);
    onClick(stopProgramBtn_, &PodSession::StopProgramBtnClick);
    onClick(button1_, &PodSession::Button1Click);
    onClick(button2_, &PodSession::Button2Click);
    onClick(btnDetails_, &PodSession::BtnDetailsClick);

    // The check boxes and edit boxes tell the session what they hold now, whoever changed it.
    const auto onToggle = [this](QCheckBox* box, void (PodSession::*handler)(bool)) {
        connect(box, &QAbstractButton::toggled, this, [this, handler](bool checked) {
            guarded([handler, checked](PodSession& s) { (s.*handler)(checked); });
        });
    };
    onToggle(highBootCheck_, &PodSession::HighBootCheckClick);
    onToggle(bootstrapCheck_, &PodSession::BootstrapCheckClick);
    const auto onEdit = [this](QLineEdit* edit, void (PodSession::*handler)(const std::string&)) {
        connect(edit, &QLineEdit::textChanged, this, [this, handler](const QString& text) {
            guarded([handler, &text](PodSession& s) { (s.*handler)(QStringToBytes(text)); });
        });
    };
    onEdit(portEdit_, &PodSession::PortEditChange);
    onEdit(sendEdit_, &PodSession::SendEditChange);
    onEdit(bootstrapVerEdit_, &PodSession::BootstrapVerEditChange);
    connect(baudCombo_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        guarded([&text](PodSession& s) { s.BaudComboChange(QStringToBytes(text)); });
    });
    OnEnterKey(sendEdit_, [this](char& key) { session_->SendEditKeyPress(key); });

    for (LinePane* memo : {sentMemo_, receivedMemo_}) {
        AddContextEntry(memo, qs("Save Transcript..."),
                        [this] { guarded([](PodSession& s) { s.SaveTranscript(); }); });
    }
}

// ---------------------------------------------------------------------------------------------
// What the session says

void MainWindow::Changed(PodAspect aspect)
{
    const PodSession& session = *session_;
    switch (aspect) {
    case PodAspect::Connection:
        statusBar_->Panel(0)->setText(BytesToQString(session.PortStatusText()));
        connectButton_->setText(BytesToQString(session.ConnectButtonText()));
        return;
    case PodAspect::Baud:
        baudStatic_->setText(BytesToQString(session.BaudText()));
        return;
    case PodAspect::Guidance:
        statusBar_->Panel(1)->setText(qs(session.GuidanceText().c_str()));
        return;
    case PodAspect::StatusColour:
        if (const std::optional<Colour> colour = session.StatusColour())
            statusBar_->SetColour(*colour);
        else
            statusBar_->SetSystemColour();
        return;
    case PodAspect::Controls:
        showControls();
        return;
    case PodAspect::Files:
        showFiles();
        return;
    case PodAspect::BootstrapStep:
        showBootstrapStep();
        return;
    case PodAspect::SendText:
        setTextKeepingEdits(sendEdit_, session.SendText());
        return;
    case PodAspect::Bars:
        uploadBar_->setValue(session.UploadBarPosition());
        burnBar_->setValue(session.BurnBarPosition());
        return;
    case PodAspect::Details:
        showDetails();
        return;
    }
}

QWidget* MainWindow::widgetOf(PodControl control) const
{
    switch (control) {
    case PodControl::ComGroup:
        return comGroup_;
    case PodControl::TransmissionGroup:
        return transmissionGroup_;
    case PodControl::ConnectButton:
        return connectButton_;
    case PodControl::FileButton:
        return fileButton_;
    case PodControl::DoProgramBtn:
        return doProgramBtn_;
    case PodControl::StopProgramBtn:
        return stopProgramBtn_;
    case PodControl::HighBootCheck:
        return highBootCheck_;
    case PodControl::BootstrapCheck:
        return bootstrapCheck_;
    case PodControl::SendEdit:
        return sendEdit_;
    }
    return nullptr;
}

void MainWindow::showControls()
{
    const PodSession& session = *session_;
    for (std::size_t i = 0; i < kPodControls; ++i) {
        const auto control = static_cast<PodControl>(i);
        QWidget* widget = widgetOf(control);
        const ControlState& state = session.Control(control);
        widget->setEnabled(state.enabled);
        widget->setVisible(state.visible);
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            box->setChecked(state.checked);
    }
    for (QWidget* button : {connectButton_, fileButton_, doProgramBtn_})
        setBold(button, button == widgetOf(session.NextAction()));
}

void MainWindow::showFiles()
{
    const PodSession& session = *session_;
    SetByteCaption(pathPanel_, session.FilePath());
    SetByteCaption(bootstrapPathLabel_, session.BootstrapPath());
    SetByteCaption(highBootPathLabel_, session.HighBootPath());
    const QString version = DisplayText(session.BootstrapVersion());
    if (bootstrapVerEdit_->text() != version)
        bootstrapVerEdit_->setText(version);
}

void MainWindow::showBootstrapStep()
{
    // The label keeps its left edge and grows to the right with its text.
    const QString text = qs(session_->BootstrapStepText().c_str());
    bootstrapStepLabel_->setText(text);
    const int width =
        std::max(kStepLabelMinWidth, bootstrapStepLabel_->fontMetrics().horizontalAdvance(text));
    bootstrapLayout_->Resize(bootstrapStepLabel_, QSize(width, bootstrapStepLabel_->height()));
}

void MainWindow::showDetails()
{
    // The direction follows the remembered height: collapsed while there is one.
    const bool expanded = expandedHeight_ == 0;
    if (session_->DetailsShown() != expanded) {
        if (expanded) {
            expandedHeight_ = height();
            setMaximumHeight(collapsedHeight());
            detailsPanel_->hide();
        } else {
            setMaximumHeight(QWIDGETSIZE_MAX);
            detailsPanel_->show();
            resize(width(), expandedHeight_);
            expandedHeight_ = 0;
        }
    }
    btnDetails_->setText(qs(session_->DetailsButtonText()));
}

void MainWindow::FocusTo(PodControl control)
{
    widgetOf(control)->setFocus();
}

void MainWindow::CloseWindow()
{
    // Asked for from inside the PROGRAM click: the window closes once that has returned.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

LinePane* MainWindow::pane(TranscriptSide side) const
{
    return side == TranscriptSide::Sent ? sentMemo_ : receivedMemo_;
}

void MainWindow::RowAppended(const TranscriptRow& row)
{
    pane(row.side)->AppendLine(row.text);
}

void MainWindow::LastRowReplaced(const TranscriptRow& row)
{
    pane(row.side)->ReplaceLastLine(row.text);
}

void MainWindow::LastRowExtended(const TranscriptRow& row, const std::string& added)
{
    pane(row.side)->AppendToLastLine(added);
}

void MainWindow::FirstRowsDropped(TranscriptSide side, std::size_t count)
{
    pane(side)->DropFirstLines(static_cast<int>(count));
}

// ---------------------------------------------------------------------------------------------
// Window events

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        RunGuarded([this] { firstActivation(); });
    return QWidget::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!session_->RequestClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The window sees every key release before the focused control does, so that F6 works
    // wherever the focus is. A key that nobody takes travels on from the focused control to
    // its parents; it is looked at once, where it starts. It is not consumed.
    if (event->type() == QEvent::KeyRelease && watched == keyTarget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            RunGuarded([this, key] { showTerminalOnF6(key->key(), key->modifiers()); });
    }
    return QWidget::eventFilter(watched, event);
}

QObject* MainWindow::keyTarget() const
{
    QWidget* const focused = QApplication::focusWidget();
    if (focused != nullptr)
        return focused->window() == this ? focused : nullptr;
    return isActiveWindow() ? const_cast<MainWindow*>(this) : nullptr;
}

int MainWindow::collapsedHeight() const
{
    // The client area reaches 2 pixels below the details button and then holds the status bar.
    return btnDetails_->y() + btnDetails_->height() + 2 + statusBar_->height();
}

void MainWindow::firstActivation()
{
    if (session_->FirstActivationDone())
        return;
    // The limits first: collapsed, the window may not grow taller, nor narrower than now.
    setMinimumWidth(width());
    setMinimumHeight(collapsedHeight());
    session_->FirstActivation();
}

void MainWindow::showTerminalOnF6(int key, Qt::KeyboardModifiers modifiers)
{
    const auto held = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    if (key != Qt::Key_F6 || (modifiers & held) != 0 || terminalWindow_ == nullptr)
        return;
    terminalWindow_->show();
    terminalWindow_->raise();
    terminalWindow_->activateWindow();
}

} // namespace vandrel
