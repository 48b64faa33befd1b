#include "app/MainWindow.h"

#include "app/LinePane.h"
#include "app/StatusBar.h"
#include "common/ByteText.h"
#include "common/FlagScope.h"
#include "common/IntegerText.h"
#include "platform/DeviceMap.h"
#include "platform/TextFile.h"
#include "upload/BootstrapIni.h"
#include "upload/UploadAdapters.h"
#include "upload/UploadEngine.h"
#include "widgets/Anchors.h"
#include "widgets/ContextMenu.h"
#include "widgets/EnterKey.h"
#include "widgets/Fonts.h"
#include "widgets/ItemHeight.h"
#include "widgets/Latin1.h"
#include "widgets/SwitchableButton.h"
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

constexpr const char* kFileDialogTitle = "Vandrel: Select a HEX file to load";
constexpr const char* kFileDialogFilter =
    "Intel Hex Firmware Files (*.HEX)|*.hex|ORVANE Firmware Files (*.ORV)|*.orv|"
    "Quenmark Firmware Files (*.QNM)|*.qnm|All Files (*.*)|*.*";

// Shown from a close asked for during programming until the window closes.
constexpr const char* kClosingText = "Closing... The window will close when the Pod has finished";

// A flash fades in 255 steps. At 16 ms a step it stays visible for about four seconds, long
// enough for someone glancing at the window to see how the upload ended.
constexpr int kFadeTickMs = 16;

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

} // namespace

void SetBold(QWidget* widget, bool bold)
{
    QFont font = widget->font();
    font.setBold(bold);
    widget->setFont(font);
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(qs("MainForm"));
    createControls();
    FormCreate();
}

MainWindow::~MainWindow()
{
    // Closing the port is the link's own business; it goes with it.
    Link.reset();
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
    ComGroup = named(new QGroupBox(qs("COM Settings"), this), "ComGroup");
    auto* comLayout = new AnchorLayout(ComGroup, QSize(233, 73));
    BaudLabel = makeLabel(ComGroup, "BaudLabel", "Baud Rate", Qt::AlignLeft | Qt::AlignVCenter);
    PortLabel = makeLabel(ComGroup, "PortLabel", "COM Port:", Qt::AlignRight | Qt::AlignVCenter);
    BaudStatic = makeLabel(ComGroup, "BaudStatic", "9600", Qt::AlignCenter);
    BaudStatic->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PortEdit = named(new QLineEdit(qs("5"), ComGroup), "PortEdit");
    BaudCombo = named(new QComboBox(ComGroup), "BaudCombo");
    BaudCombo->setEditable(true);
    BaudCombo->setInsertPolicy(QComboBox::NoInsert);
    // Every typed character is a rate of its own ("1", "19", ... "19200"): completing "1" to
    // "1200" would apply a rate the user never typed.
    BaudCombo->setCompleter(nullptr);
    SetItemHeight(BaudCombo, 13);
    BaudCombo->addItems({qs("1200"), qs("2400"), qs("4800"), qs("9600"), qs("14400"), qs("19200"),
                         qs("28800"), qs("57600")});
    ConnectButton = named(new SwitchableButton(qs("Connect"), ComGroup), "ConnectButton");
    comLayout->Place(BaudLabel, {8, 16, 51, 21});
    comLayout->Place(PortLabel, {8, 40, 49, 21});
    comLayout->Place(BaudStatic, {64, 18, 49, 17});
    comLayout->Place(PortEdit, {64, 40, 33, 21});
    comLayout->Place(BaudCombo, {120, 16, 105, 21});
    comLayout->Place(ConnectButton, {120, 40, 73, 25});

    // The firmware file.
    FileGroup = named(new QGroupBox(qs("Firmware HEX File"), this), "FileGroup");
    auto* fileLayout = new AnchorLayout(FileGroup, QSize(313, 73));
    FileButton = named(new QPushButton(qs("Select File"), FileGroup), "FileButton");
    PathPanel =
        makeLabel(FileGroup, "PathPanel", "No File Selected", Qt::AlignRight | Qt::AlignVCenter);
    HighBootCheck =
        named(new QCheckBox(qs("HighBoot firmware - start /1800 instead of /0000"), FileGroup),
              "HighBootCheck");
    fileLayout->Place(FileButton, {232, 16, 73, 25}, topRight);
    fileLayout->Place(PathPanel, {8, 16, 217, 25}, leftTopRight);
    fileLayout->Place(HighBootCheck, {8, 48, 297, 17}, leftTopRight);

    // The bootstrap files.
    BootstrapGroup = named(new QGroupBox(qs(" Program Bootstrap First "), this), "BootstrapGroup");
    bootstrapLayout_ = new AnchorLayout(BootstrapGroup, QSize(553, 65));
    Button1 = named(new QPushButton(qs("Select Bootstrap"), BootstrapGroup), "Button1");
    BootstrapPathLabel =
        makeLabel(BootstrapGroup, "BootstrapPathLabel", "", Qt::AlignLeft | Qt::AlignVCenter);
    BootstrapStepLabel = makeLabel(BootstrapGroup, "BootstrapStepLabel", "", Qt::AlignCenter);
    Label1 = makeLabel(BootstrapGroup, "Label1", "Ver", Qt::AlignRight | Qt::AlignVCenter);
    BootstrapVerEdit = named(new QLineEdit(BootstrapGroup), "BootstrapVerEdit");
    HighBootPathLabel =
        makeLabel(BootstrapGroup, "HighBootPathLabel", "", Qt::AlignRight | Qt::AlignVCenter);
    Button2 = named(new QPushButton(qs("Select HighBoot"), BootstrapGroup), "Button2");
    bootstrapLayout_->Place(Button1, {8, 16, 89, 25});
    bootstrapLayout_->Place(BootstrapPathLabel, {104, 16, 345, 17}, leftTopRight);
    bootstrapLayout_->Place(BootstrapStepLabel, {456, 16, kStepLabelMinWidth, 13}, topRight);
    bootstrapLayout_->Place(Label1, {8, 40, 33, 17});
    bootstrapLayout_->Place(BootstrapVerEdit, {48, 40, 41, 21});
    bootstrapLayout_->Place(HighBootPathLabel, {104, 40, 345, 17}, leftTopRight);
    bootstrapLayout_->Place(Button2, {456, 32, 89, 25});

    // Lies over the group's own title, so that it reads as the title.
    BootstrapCheck = named(new QCheckBox(qs("Program Bootstrap First"), this), "BootstrapCheck");
    BootstrapCheck->setAutoFillBackground(true);

    // Hand-operated messages.
    TransmissionGroup =
        named(new QGroupBox(qs("Transmission Messages (Debug)"), this), "TransmissionGroup");
    auto* sendLayout = new AnchorLayout(TransmissionGroup, QSize(553, 49));
    SendButton = named(new QPushButton(qs("Send Text"), TransmissionGroup), "SendButton");
    SendEdit = named(new QLineEdit(TransmissionGroup), "SendEdit");
    SendEdit->setFont(MonoFont(13));
    GreetButton = named(new QPushButton(qs("Greeting"), TransmissionGroup), "GreetButton");
    FirmButton = named(new QPushButton(qs("Firmware Revision"), TransmissionGroup), "FirmButton");
    sendLayout->Place(SendButton, {8, 16, 105, 25});
    sendLayout->Place(SendEdit, {128, 16, 161, 25}, leftTopRight);
    sendLayout->Place(GreetButton, {312, 16, 105, 25}, topRight);
    sendLayout->Place(FirmButton, {440, 16, 105, 25}, topRight);

    // Programming.
    DoProgramBtn = named(new QPushButton(qs("PROGRAM"), this), "DoProgramBtn");
    DoProgramBtn->setEnabled(false);
    StopProgramBtn = named(new QPushButton(qs("Abort Programming"), this), "StopProgramBtn");
    StopProgramBtn->setEnabled(false);
    UploadBar = named(new QProgressBar(this), "UploadBar");
    UploadBar->setRange(0, 100);
    BurnBar = named(new QProgressBar(this), "BurnBar");
    BurnBar->setRange(0, 122);
    for (QProgressBar* bar : {UploadBar, BurnBar}) {
        bar->setTextVisible(false);
        bar->setValue(0);
    }
    BtnDetails = named(new QPushButton(qs("Hide Details <<"), this), "BtnDetails");

    // The Sent and Received panes.
    DetailsPanel = named(new QWidget(this), "DetailsPanel");
    auto* detailsLayout = new AnchorLayout(DetailsPanel, QSize(564, 243));
    SyncLabel = makeLabel(DetailsPanel, "SyncLabel",
                          "This sample inserts ellipses (...) for synchronization purposes. These "
                          "are not actually transmitted or received.",
                          Qt::AlignLeft | Qt::AlignVCenter);
    Splitter1 = named(new BevelledSplitter(DetailsPanel), "Splitter1");
    auto makePane = [this](const char* panelName, const char* labelName, const char* caption,
                           int labelHeight, const char* memoName, QWidget*& panel, QLabel*& label,
                           LinePane*& memo) {
        panel = named(new QWidget(Splitter1), panelName);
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
    makePane("SentPanel", "SentLabel", "Sent", 25, "SentMemo", SentPanel, SentLabel, SentMemo);
    makePane("ReceivedPanel", "ReceivedLabel", "Received", 23, "ReceivedMemo", ReceivedPanel,
             ReceivedLabel, ReceivedMemo);
    Splitter1->setAutoFillBackground(true);
    Splitter1->setHandleWidth(4);
    Splitter1->setOpaqueResize(true);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({185, 375});
    detailsLayout->Place(SyncLabel, {8, 226, 729, 17}, Anchors(Anchor::Left) | Anchor::Bottom);
    detailsLayout->Place(Splitter1, {0, 0, 564, 243}, kAllSides);

    StatusBar = named(new TStatusBar(this), "StatusBar");
    StatusBar->Panel(0)->setText(qs("Not Connected"));

    layout->Place(ComGroup, {8, 0, 233, 73});
    layout->Place(FileGroup, {248, 0, 313, 73}, leftTopRight);
    layout->Place(BootstrapGroup, {8, 80, 553, 65}, leftTopRight);
    layout->Place(BootstrapCheck, {16, 80, 133, 15});
    layout->Place(TransmissionGroup, {8, 152, 553, 49}, leftTopRight);
    layout->Place(DoProgramBtn, {15, 208, 105, 25});
    layout->Place(StopProgramBtn, {135, 208, 105, 25});
    layout->Place(UploadBar, {256, 204, 177, 13}, leftTopRight);
    layout->Place(BurnBar, {256, 221, 177, 13}, leftTopRight);
    layout->Place(BtnDetails, {448, 208, 107, 25}, topRight);
    // The panes take the room between the buttons and the status bar, so that they grow with
    // the window and never slide under the controls above them.
    layout->Place(DetailsPanel, {0, 240, 564, 243}, kAllSides);
    layout->Place(StatusBar, {0, 483, 564, 22},
                  Anchors(Anchor::Left) | Anchor::Right | Anchor::Bottom);
    BootstrapCheck->raise();

    // A style sheet stops the window's font from reaching the controls inside the group boxes;
    // give every control that has no font of its own the window's font explicitly.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (!child->testAttribute(Qt::WA_SetFont))
            child->setFont(font());
    }
    // The bold button marks the next action: connecting, at first.
    SetBold(ConnectButton, true);

    // Tool tips.
    BtnDetails->setToolTip(qs("Toggle the display of serial communication details"));
    Splitter1->handle(1)->setToolTip(qs("Drag this bar left or right to resize the Sent and "
                                        "Received windows to suit you"));
    ConnectButton->setToolTip(
        qs("Clicking here will attempt to initialize the selected COM port and connect to the "
           "Pod. You should select the baud rate the Pod is at first, if you know it."));
    BaudStatic->setToolTip(
        qs("This is the current Baud Rate being used to communicate to the REMOTE ORVANE Pod"));
    PortEdit->setToolTip(qs("Type the number of the COM port you wish to use.  This should be "
                            "the same port you have the Pod connected to, and must be an RS485 "
                            "port"));
    BaudCombo->setToolTip(
        qs("Select the Baud Rate to use for communicating with the REMOTE ORVANE Pod"));
    FileButton->setToolTip(qs("Select a Firmware file to upload to the pod"));
    TransmissionGroup->setToolTip(
        qs("These functions are all related to sending commands to the Pod."));
    GreetButton->setToolTip(qs("Clicking here will transmit the \"Hello\" message to the Pod."));
    FirmButton->setToolTip(qs("Clicking here will transmit the \"Get Firmware Revision "
                              "Number\" command to the Pod."));
    SendEdit->setToolTip(qs("Type any text you want to send to the Pod, then click \"Send Text\""));
    SendButton->setToolTip(
        qs("Clicking here will transmit the text contained in the edit box to the right."));
    DoProgramBtn->setToolTip(
        qs("Clicking this button will initiate the firmware upload to the REMOTE pod."));
    StopProgramBtn->setToolTip(qs("HALT the Programming Process -- does not always work"));
    StatusBar->setToolTip(
        qs("Information about the current status of the program will appear here."));

    // Keyboard order, window level first, each group's controls in their own order.
    const std::array<QWidget*, 18> tabOrder = {
        BtnDetails,   ReceivedMemo,   SentMemo,    PortEdit,         BaudCombo, ConnectButton,
        FileButton,   HighBootCheck,  GreetButton, FirmButton,       SendEdit,  SendButton,
        DoProgramBtn, StopProgramBtn, Button1,     BootstrapVerEdit, Button2,   BootstrapCheck};
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    FadeTime.setInterval(kFadeTickMs);
    connect(&FadeTime, &QTimer::timeout, this, [this] { RunGuarded([this] { FadeTimeTimer(); }); });

    // Every handler runs at an event boundary: an error goes to the default error report and
    // the window goes on.
    auto on = [this](QAbstractButton* button, void (MainWindow::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); });
    };
    ConnectButton->Switch(qs("Connect"), [this] { ConnectButtonClick(); });
    OnEnterKey(SendEdit, [this](char& key) { SendEditKeyPress(key); });
    on(BtnDetails, &MainWindow::BtnDetailsClick);
    on(SendButton, &MainWindow::SendButtonClick);
    on(GreetButton, &MainWindow::GreetButtonClick);
    on(FirmButton, &MainWindow::FirmButtonClick);
    on(FileButton, &MainWindow::FileButtonClick);
    on(DoProgramBtn, &MainWindow::DoProgramBtnClick);
    on(StopProgramBtn, &MainWindow::StopProgramBtnClick);
    on(BootstrapCheck, &MainWindow::BootstrapCheckClick);
    on(Button1, &MainWindow::Button1Click);
    on(Button2, &MainWindow::Button2Click);
    for (LinePane* memo : {SentMemo, ReceivedMemo})
        AddContextEntry(memo, qs("Save Transcript..."),
                        [this] { RunGuarded([this] { SaveTranscriptClick(); }); });
    connect(PortEdit, &QLineEdit::textChanged, this,
            [this] { RunGuarded([this] { PortEditChange(); }); });

    qApp->installEventFilter(this);
}

void MainWindow::FormCreate()
{
    Link = std::make_unique<PodLink>();
    Link->OnLine = [this](const std::string& line) { LineReceived(line); };
    Flags.AbortRequested = false;
    // Selected before the change handler is attached: choosing from code is no user's choice,
    // and BaudStatic keeps its own "9600".
    BaudCombo->setCurrentIndex(3);
    connect(BaudCombo, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { RunGuarded([this, &text] { BaudComboChange(text); }); });
    // Each pane starts with one blank row, which the pairing of sent and received lines
    // relies on: there is always a last line to replace or extend.
    Conversation.AddSink(this);
    Conversation.AppendSent({});
    Conversation.AppendReceived({});
    SetGuidance(Guidance::SelectBaudAndPort);
    LoadBootstrapIni();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing ends the program. While an upload runs that would leave it talking to the Pod
    // with nobody watching, and the port held: stop the upload at the next record instead,
    // and close when the sequence has ended.
    if (StopProgramBtn->isEnabled()) {
        closeRequested_ = true;
        Flags.AbortRequested = true;
        // The guidance step itself stays: the upload's report still sets the next one.
        StatusBar->Panel(1)->setText(qs(kClosingText));
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::StopForExit()
{
    if (StopProgramBtn->isEnabled() && Link->IsConnected()) {
        Link->Send(std::string(1, UploadEngine::kEsc));
        Link->DrainOutput();
    }
    Link->Disconnect();
}

void MainWindow::SetTerminalWindow(QWidget* window, PortOwner* owner)
{
    terminalWindow_ = window;
    terminal_ = owner;
}

// ---------------------------------------------------------------------------------------------
// Window events

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        RunGuarded([this] { FormActivate(); });
    return QWidget::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The window sees every key release before the focused control does, so that F6 works
    // wherever the focus is. A key that nobody takes travels on from the focused control to
    // its parents; it is looked at once, where it starts. It is not consumed.
    if (event->type() == QEvent::KeyRelease && watched == keyTarget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            RunGuarded([this, key] { FormKeyUp(key->key(), key->modifiers()); });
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
    return BtnDetails->y() + BtnDetails->height() + 2 + StatusBar->height();
}

Guidance MainWindow::withDetails(Guidance step) const
{
    return WithDetails(step, DetailsShown());
}

void MainWindow::FormActivate()
{
    if (FirstActivationDone)
        return;
    setMinimumWidth(width());
    setMinimumHeight(collapsedHeight());
    BtnDetails->click();
    ConnectButton->setFocus();
    FirstActivationDone = true;
}

void MainWindow::BtnDetailsClick()
{
    if (ExpandedHeight == 0) {
        ExpandedHeight = height();
        setMaximumHeight(collapsedHeight());
        BtnDetails->setText(qs("Show Details >>"));
        DetailsPanel->hide();
    } else {
        setMaximumHeight(QWIDGETSIZE_MAX);
        DetailsPanel->show();
        resize(width(), ExpandedHeight);
        ExpandedHeight = 0;
        BtnDetails->setText(qs("Hide Details <<"));
    }
    SetGuidance(withDetails(static_cast<Guidance>(GuidanceStep)));
}

void MainWindow::FormKeyUp(int Key, Qt::KeyboardModifiers Shift)
{
    const auto held = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    if (Key != Qt::Key_F6 || (Shift & held) != 0 || terminalWindow_ == nullptr)
        return;
    terminalWindow_->show();
    terminalWindow_->raise();
    terminalWindow_->activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Guidance line and status flash

void MainWindow::SetGuidance(std::uint8_t Step)
{
    if (Step >= kGuidance.size())
        return;
    StatusBar->Panel(1)->setText(qs(kGuidance[Step]));
    GuidanceStep = Step;
}

void MainWindow::SetGuidance(Guidance step)
{
    SetGuidance(static_cast<std::uint8_t>(step));
}

void MainWindow::FlashStatus(Colour colour)
{
    FlashColour = colour;
    FadeCounter = 255;
    StatusBar->SetColour(colour);
    if (!FadeTime.isActive())
        FadeTime.start();
}

void MainWindow::FadeTimeTimer()
{
    if (FadeCounter == 0)
        return;
    --FadeCounter;
    if (FadeCounter == 0) {
        StatusBar->SetSystemColour();
        FadeTime.stop();
        return;
    }
    // The weights are single precision, as the colours were always blended; the channels are
    // computed wider and rounded half to even.
    const float flashWeight = static_cast<float>(FadeCounter * (1.0L / 255.0L));
    const float faceWeight = static_cast<float>(1.0L - flashWeight);
    const Colour face = Platform().ButtonFaceColour();
    auto blend = [&](unsigned faceChannel, unsigned flashChannel) {
        return static_cast<unsigned>(std::nearbyint(double(faceChannel) * double(faceWeight) +
                                                    double(flashChannel) * double(flashWeight)));
    };
    const Colour blended =
        Rgb(blend(RedOf(face), RedOf(FlashColour)), blend(GreenOf(face), GreenOf(FlashColour)),
            blend(BlueOf(face), BlueOf(FlashColour)));
    StatusBar->SetColour(blended | (face & 0xFF000000u));
}

// ---------------------------------------------------------------------------------------------
// Connection

void MainWindow::ClickConnectButton()
{
    ConnectButton->click();
}

void MainWindow::ConnectButtonClick()
{
    if (ConnectBusy)
        return;
    FlagScope busy(ConnectBusy);

    if (terminal_ != nullptr && terminal_->IsPortHeld())
        terminal_->ClickConnectButton();

    const IntegerParse port = TryParseInteger(QStringToBytes(PortEdit->text()));
    if (!port.ok())
        return;

    if (!Link->Connect(static_cast<std::uint8_t>(port.value))) {
        Platform().ShowMessage({Link->ConnectFailureMessage("\n\n"), "Can't Connect",
                                MessageIcon::Warning, BoxOwner::Application, true});
        return;
    }
    StatusBar->Panel(0)->setText(qs("Connected on COM") + PortEdit->text());
    ConnectButton->Switch(qs("Disconnect"), [this] { DisconnectButtonClick(); });
    SetBold(FileButton, true);
    FileButton->setFocus();
    SetBold(ConnectButton, false);
    SetBold(DoProgramBtn, false);
    Link->SetBaud(ParseInteger(QStringToBytes(BaudStatic->text())));
    Conversation.RestartClock();
    SetGuidance(
        withDetails(DoProgramBtn->isEnabled() ? Guidance::StartProgramming : Guidance::SelectFile));
    Connected = true;
}

void MainWindow::DisconnectButtonClick()
{
    if (ConnectBusy)
        return;
    FlagScope busy(ConnectBusy);

    Link->Disconnect();
    ConnectButton->Switch(qs("Connect"), [this] { ConnectButtonClick(); });
    SetGuidance(Guidance::Connect);
    StatusBar->Panel(0)->setText(qs("Not Connected"));
    Connected = false;
}

void MainWindow::BaudComboChange(const QString& text)
{
    const IntegerParse rate = TryParseInteger(QStringToBytes(text));
    if (!rate.ok())
        return;
    if (Link->IsConnected())
        Link->SetBaud(rate.value);
    BaudStatic->setText(text);
    // The baud rate's bit of the first steps.
    if (GuidanceStep < static_cast<std::uint8_t>(Guidance::Connect))
        SetGuidance(static_cast<std::uint8_t>(GuidanceStep | 1));
}

void MainWindow::PortEditChange()
{
    // The port's bit of the first steps.
    if (GuidanceStep >= static_cast<std::uint8_t>(Guidance::Connect))
        return;
    if (TryParseInteger(QStringToBytes(PortEdit->text())).ok())
        SetGuidance(static_cast<std::uint8_t>(GuidanceStep | 2));
}

// ---------------------------------------------------------------------------------------------
// Hand-operated messages and the Sent/Received panes

void MainWindow::SendButtonClick()
{
    const std::string text = QStringToBytes(SendEdit->text());
    SendRawText(text);
    SendEdit->clear();
    SendEdit->setFocus();
}

void MainWindow::SendEditKeyPress(char& Key)
{
    if (Key != '\r')
        return;
    Key = '\0';
    const std::string text = QStringToBytes(SendEdit->text());
    SendCommandLine(text);
    SendEdit->clear();
}

void MainWindow::GreetButtonClick()
{
    SendCommandLine("H");
}
void MainWindow::FirmButtonClick()
{
    SendCommandLine("V");
}
void MainWindow::ResendButtonClick()
{
    SendCommandLine("N");
}
void MainWindow::HelpButtonClick()
{
    SendCommandLine("?");
}

void MainWindow::SendCommandLine(const std::string& Text)
{
    Link->SendLine(Text);
    Conversation.Sent(Text);
}

void MainWindow::SendRawText(const std::string& Text)
{
    Link->Send(Text);
    Conversation.Sent(Text);
}

void MainWindow::LineReceived(const std::string& Line)
{
    Conversation.LineReceived(Line);
}

LinePane* MainWindow::pane(TranscriptSide side) const
{
    return side == TranscriptSide::Sent ? SentMemo : ReceivedMemo;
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

// ---------------------------------------------------------------------------------------------
// The upload's view

bool MainWindow::DetailsShown() const
{
    return !DetailsPanel->isHidden();
}
void MainWindow::SetUploadBar(int position)
{
    UploadBar->setValue(position);
}
void MainWindow::SetBurnBar(int position)
{
    BurnBar->setValue(position);
}
void MainWindow::ReportOutcome(const UploadOutcome& outcome, const std::string& fileName)
{
    ShowOutcome(outcome, fileName, *this);
}

int MainWindow::UploadHexFile(const std::string& FileName, bool HighBoot, const IdleCallback& idle)
{
    StringComUploadLink link(*Link);
    EventLoopClock clock;
    UploadEngine engine(link, clock, *this, Conversation, Flags,
                        [](const std::string& path) { return Platform().LoadTextLines(path); });
    return engine.UploadHexFile(FileName, HighBoot, idle);
}

// ---------------------------------------------------------------------------------------------
// Programming sequence

std::optional<std::string> MainWindow::chooseFile(const std::string& current)
{
    return Platform().OpenFile(
        {kFileDialogTitle, kFileDialogFilter, current, DeviceMap::FolderPart(current)});
}

void MainWindow::FileButtonClick()
{
    const std::optional<std::string> chosen = chooseFile(ByteCaption(PathPanel));
    if (!chosen)
        return;
    SetByteCaption(PathPanel, *chosen);
    SetBold(FileButton, false);
    SetBold(ConnectButton, false);
    DoProgramBtn->setEnabled(true);
    SetBold(DoProgramBtn, true);
    DoProgramBtn->setFocus();
    if (Link->IsConnected())
        SetGuidance(withDetails(Guidance::StartProgramming));
    else if (GuidanceStep > static_cast<std::uint8_t>(Guidance::Connect))
        SetGuidance(Guidance::Connect);
}

void MainWindow::DoProgramBtnClick()
{
    if (!Link->IsConnected()) {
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

void MainWindow::runProgrammingSequence()
{
    if (!(BootstrapCheck->isChecked() && BootstrapCheck->isEnabled())) {
        UploadHexFile(ByteCaption(PathPanel), HighBootCheck->isChecked(), PumpEvents);
        return;
    }
    struct StepLabelReset
    {
        MainWindow* form;
        ~StepLabelReset() { form->showBootstrapStep({}); }
    } reset{this};

    // Each file name is read when its step begins: a file chosen during an earlier step counts.
    // Once the user has asked to close the window, no further upload starts.
    showBootstrapStep(qs("Step 1/3"));
    if (UploadHexFile(ByteCaption(HighBootPathLabel), true, PumpEvents) != 1 || closeRequested_)
        return;
    showBootstrapStep(qs("Step 2/3"));
    if (UploadHexFile(ByteCaption(BootstrapPathLabel), false, PumpEvents) != 1 || closeRequested_)
        return;
    showBootstrapStep(qs("Step 3/3"));
    UploadHexFile(ByteCaption(PathPanel), false, PumpEvents);
}

void MainWindow::showBootstrapStep(const QString& text)
{
    // The label keeps its left edge and grows to the right with its text.
    BootstrapStepLabel->setText(text);
    const int width =
        std::max(kStepLabelMinWidth, BootstrapStepLabel->fontMetrics().horizontalAdvance(text));
    bootstrapLayout_->Resize(BootstrapStepLabel, QSize(width, BootstrapStepLabel->height()));
}

void MainWindow::enterProgrammingState()
{
    ComGroup->hide();
    TransmissionGroup->hide();
    StopProgramBtn->setEnabled(true);
    FileButton->setEnabled(false);
    DoProgramBtn->setEnabled(false);
    SetGuidance(Guidance::Programming);
}

void MainWindow::leaveProgrammingState()
{
    DoProgramBtn->setEnabled(true);
    DoProgramBtn->setFocus();
    FileButton->setEnabled(true);
    StopProgramBtn->setEnabled(false);
    TransmissionGroup->show();
    ComGroup->show();
    HighBootCheck->setChecked(false);
    if (closeRequested_)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::StopProgramBtnClick()
{
    Flags.AbortRequested = true;
}

// ---------------------------------------------------------------------------------------------
// Bootstrap configuration

void MainWindow::LoadBootstrapIni()
{
    if (Platform().FileExists(kBootstrapIniPath)) {
        std::vector<std::string> lines;
        try {
            lines = Platform().LoadTextLines(kBootstrapIniPath);
        } catch (const std::exception&) {
            // An unreadable configuration counts as an empty one; the option then stays off.
        }
        const BootstrapSettings settings = ParseBootstrapIni(lines);
        if (settings.version)
            BootstrapVerEdit->setText(DisplayText(*settings.version));
        if (settings.bootstrapPath)
            SetByteCaption(BootstrapPathLabel, *settings.bootstrapPath);
        if (settings.highBootPath)
            SetByteCaption(HighBootPathLabel, *settings.highBootPath);
    }
    UpdateBootstrapAvailability();
}

void MainWindow::UpdateBootstrapAvailability()
{
    const bool available = Platform().FileExists(ByteCaption(BootstrapPathLabel)) &&
                           Platform().FileExists(ByteCaption(HighBootPathLabel));
    BootstrapCheck->setEnabled(available);
    BootstrapCheckClick();
}

void MainWindow::BootstrapCheckClick()
{
    HighBootCheck->setEnabled(!(BootstrapCheck->isEnabled() && BootstrapCheck->isChecked()));
}

void MainWindow::Button1Click()
{
    if (const std::optional<std::string> chosen = chooseFile(ByteCaption(BootstrapPathLabel))) {
        SetByteCaption(BootstrapPathLabel, *chosen);
        UpdateBootstrapAvailability();
    }
}

void MainWindow::Button2Click()
{
    if (const std::optional<std::string> chosen = chooseFile(ByteCaption(HighBootPathLabel))) {
        SetByteCaption(HighBootPathLabel, *chosen);
        UpdateBootstrapAvailability();
    }
}

// ---------------------------------------------------------------------------------------------
// The transcript, kept by the user

void MainWindow::SaveTranscriptClick()
{
    const std::optional<std::string> path =
        Platform().SaveFile({"Vandrel: Save the transcript",
                             "Text Files (*.TXT)|*.txt|All Files (*.*)|*.*", "transcript.txt"});
    if (path)
        SaveFileBytes(*path, Conversation.AsText());
}

} // namespace vandrel
