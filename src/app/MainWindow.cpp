#include "app/MainWindow.h"

#include "app/LinePane.h"
#include "app/StatusBar.h"
#include "session/MainForm.h"
#include "widgets/Anchors.h"
#include "widgets/ContextMenu.h"
#include "widgets/EnterKey.h"
#include "widgets/Fonts.h"
#include "widgets/FormWidgets.h"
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
#include <type_traits>

namespace vandrel {

namespace {

QString qs(const char* text)
{
    return QString::fromLatin1(text);
}

// The bar between the Sent and Received panes is bevelled: the button face, lit along its left
// edge and shaded along its right, so that it reads as something to take hold of.
class BevelledHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    // With the handle 4 pixels wide, as createControls sets it, the light line is at x = 0 and the
    // dark one at x = 3, with two pixels of button face between them.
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
    // QSplitter calls this whenever it needs a handle, and owns the result; overriding it is the
    // way to get a handle of another class into the splitter.
    QSplitterHandle* createHandle() override { return new BevelledHandle(orientation(), this); }
};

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
    baudCombo_->setCurrentIndex(static_cast<int>(MainForm().firstBaud));
    for (const PodAspect aspect : kPodAspects)
        Changed(aspect);
    connectHandlers();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // The filter goes first, so that no event reaches eventFilter while the window is being taken
    // apart.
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
    const Form& form = MainForm();
    // Group boxes as the design knows them: the frame line runs through the middle of the
    // title, and the controls inside are placed from the box's own top-left corner.
    setStyleSheet(qs("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                     " margin-top: 6px; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 7px; top: -1px; padding: 0 2px; }"));
    resize(form.width, form.height);
    setMinimumWidth(form.width);
    const FormWidgets widgets(this, form, [](const FormControl& control, QWidget* parent) {
        QWidget* widget = nullptr;
        if (control.kind == FormKind::Splitter)
            widget = new BevelledSplitter(parent);
        else if (control.kind == FormKind::Pane)
            widget = new LinePane(parent);
        else if (control.kind == FormKind::StatusBar)
            widget = new TStatusBar(parent);
        return widget;
    });
    const auto take = [&widgets](auto*& member, std::string_view name) {
        member = widgets.Get<std::remove_reference_t<decltype(*member)>>(name);
    };

    // Connection settings.
    take(comGroup_, "ComGroup");
    take(baudLabel_, "BaudLabel");
    take(portLabel_, "PortLabel");
    take(baudStatic_, "BaudStatic");
    take(portEdit_, "PortEdit");
    take(baudCombo_, "BaudCombo");
    take(connectButton_, "ConnectButton");
    baudCombo_->setInsertPolicy(QComboBox::NoInsert);
    // Every typed character is a rate of its own ("1", "19", ... "19200"): completing "1" to
    // "1200" would apply a rate the user never typed.
    baudCombo_->setCompleter(nullptr);
    SetItemHeight(baudCombo_, 13);
    for (const std::string_view rate : form.baudRates)
        baudCombo_->addItem(FormText(rate));

    // The firmware file.
    take(fileGroup_, "FileGroup");
    take(fileButton_, "FileButton");
    take(pathPanel_, "PathPanel");
    take(highBootCheck_, "HighBootCheck");

    // The bootstrap files.
    take(bootstrapGroup_, "BootstrapGroup");
    bootstrapLayout_ = widgets.LayoutOf("BootstrapGroup");
    take(button1_, "Button1");
    take(bootstrapPathLabel_, "BootstrapPathLabel");
    take(bootstrapStepLabel_, "BootstrapStepLabel");
    take(label1_, "Label1");
    take(bootstrapVerEdit_, "BootstrapVerEdit");
    take(highBootPathLabel_, "HighBootPathLabel");
    take(button2_, "Button2");

    // Lies over the group's own title, so that it reads as the title.
    take(bootstrapCheck_, "BootstrapCheck");
    bootstrapCheck_->setAutoFillBackground(true);
    bootstrapCheck_->raise();

    // Hand-operated messages.
    take(transmissionGroup_, "TransmissionGroup");
    take(sendButton_, "SendButton");
    take(sendEdit_, "SendEdit");
    take(greetButton_, "GreetButton");
    take(firmButton_, "FirmButton");

    // Programming.
    take(doProgramBtn_, "DoProgramBtn");
    take(stopProgramBtn_, "StopProgramBtn");
    take(uploadBar_, "UploadBar");
    take(burnBar_, "BurnBar");
    uploadBar_->setRange(0, 100);
    burnBar_->setRange(0, 122);
    for (QProgressBar* bar : {uploadBar_, burnBar_}) {
        bar->setTextVisible(false);
        bar->setValue(0);
    }
    take(btnDetails_, "BtnDetails");

    // The Sent and Received panes.
    detailsPanel_ = widgets.Widget("DetailsPanel");
    take(syncLabel_, "SyncLabel");
    take(splitter1_, "Splitter1");
    sentPanel_ = widgets.Widget("SentPanel");
    take(sentLabel_, "SentLabel");
    take(sentMemo_, "SentMemo");
    receivedPanel_ = widgets.Widget("ReceivedPanel");
    take(receivedLabel_, "ReceivedLabel");
    take(receivedMemo_, "ReceivedMemo");
    splitter1_->setAutoFillBackground(true);
    splitter1_->setOpaqueResize(true);
    splitter1_->setChildrenCollapsible(false);

    take(statusBar_, "StatusBar");

    // A style sheet stops the window's font from reaching the controls inside the group boxes;
    // give every control that has no font of its own the window's font explicitly.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (!child->testAttribute(Qt::WA_SetFont))
            child->setFont(font());
    }
    widgets.ApplyTabOrder(form);
}

// Runs a handler on the session inside RunGuarded. The handler is captured by reference, as are
// the texts in some of the callers' lambdas, so none of this may be kept for a later, queued call.
template <typename Handler> void MainWindow::guarded(Handler&& handler)
{
    RunGuarded([this, &handler] { handler(*session_); });
}

void MainWindow::connectHandlers()
{
    // Every handler runs at an event boundary: an error goes to the default error report and
    // the window goes on.
    const auto onClick = [this](QAbstractButton* button, void (PodSession::*handler)()) {
        // The member pointer is captured by value, because onClick and its parameters are gone by
        // the time the button is clicked.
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
        // The toggled signal also fires when showControls sets a box from code, so the session
        // hears its own change come back. Setting a box to the state it already has emits nothing,
        // which ends that exchange.
        connect(box, &QAbstractButton::toggled, this, [this, handler](bool checked) {
            guarded([handler, checked](PodSession& s) { (s.*handler)(checked); });
        });
    };
    onToggle(highBootCheck_, &PodSession::HighBootCheckClick);
    onToggle(bootstrapCheck_, &PodSession::BootstrapCheckClick);
    const auto onEdit = [this](QLineEdit* edit, void (PodSession::*handler)(const std::string&)) {
        // textChanged, unlike textEdited, also reports text set from code, so what the session
        // puts into a box comes back to it through the same handler.
        connect(edit, &QLineEdit::textChanged, this, [this, handler](const QString& text) {
            guarded([handler, &text](PodSession& s) { (s.*handler)(QStringToBytes(text)); });
        });
    };
    onEdit(portEdit_, &PodSession::PortEditChange);
    onEdit(sendEdit_, &PodSession::SendEditChange);
    onEdit(bootstrapVerEdit_, &PodSession::BootstrapVerEditChange);
    // One signal covers both ways to pick a rate, choosing from the list and typing, and while
    // typing it fires at each character.
    connect(baudCombo_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        guarded([&text](PodSession& s) { s.BaudComboChange(QStringToBytes(text)); });
    });
    OnEnterKey(sendEdit_, [this](char& key) { session_->SendEditKeyPress(key); });

    // Both panes get the same entry, and the command does not say which pane it was chosen from.
    for (LinePane* memo : {sentMemo_, receivedMemo_}) {
        AddContextEntry(memo, qs("Save Transcript..."),
                        [this] { guarded([](PodSession& s) { s.SaveTranscript(); }); });
    }
}

// ---------------------------------------------------------------------------------------------
// What the session says

void MainWindow::Changed(PodAspect aspect)
{
    // The session names only the aspect that changed, and the value is read from it here. The
    // cases therefore show the present state whenever they run, and an extra call does no harm.
    const PodSession& session = *session_;
    switch (aspect) {
    case PodAspect::Connection:
        // Panel 0 of the status bar holds the port's status, and panel 1 the guidance text.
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
        // An empty optional means that the session asks for no colour of its own, so the bar goes
        // back to the system's.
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

// Maps the session's names for controls to widgets. showControls and FocusTo use the result
// without testing it, so a new PodControl value needs a case here before the session may name it.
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
    // Relies on the PodControl values running from 0 to kPodControls - 1 without a gap, since the
    // loop index is cast straight to the enum.
    for (std::size_t i = 0; i < kPodControls; ++i) {
        const auto control = static_cast<PodControl>(i);
        QWidget* widget = widgetOf(control);
        const ControlState& state = session.Control(control);
        widget->setEnabled(state.enabled);
        widget->setVisible(state.visible);
        // The session holds a checked state for every control, but it is applied only where the
        // widget is a check box.
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            box->setChecked(state.checked);
    }
    // At most one of the three buttons is bold, the one for the session's next step. When that
    // step belongs to another control, all three are set back to normal weight.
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
    // Writing only a different text leaves the caret and selection alone while the user types
    // here, and keeps an unchanged version from being reported to the session again.
    if (bootstrapVerEdit_->text() != version)
        bootstrapVerEdit_->setText(version);
}

void MainWindow::showBootstrapStep()
{
    // The label keeps its left edge and grows to the right with its text.
    const QString text = qs(session_->BootstrapStepText().c_str());
    bootstrapStepLabel_->setText(text);
    const int width = std::max(MainForm().At("BootstrapStepLabel").rect.width,
                               bootstrapStepLabel_->fontMetrics().horizontalAdvance(text));
    bootstrapLayout_->Resize(bootstrapStepLabel_, QSize(width, bootstrapStepLabel_->height()));
}

void MainWindow::showDetails()
{
    // The direction follows the remembered height: collapsed while there is one.
    const bool expanded = expandedHeight_ == 0;
    // Acts only when the session and the window disagree, so repeated calls do not fold the panel
    // twice or overwrite the remembered height. If the session wants the details hidden while the
    // window is 505 high, 505 is stored and the window is capped at its collapsed height; when
    // they are wanted again, it returns to 505 and the stored height to 0.
    if (session_->DetailsShown() != expanded) {
        if (expanded) {
            // Has to be read before the next line, because the lower maximum shrinks the window at
            // once.
            expandedHeight_ = height();
            setMaximumHeight(collapsedHeight());
            detailsPanel_->hide();
        } else {
            // The limit has to be lifted before the resize, which would otherwise stop at the
            // collapsed height.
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

// Only the added part is passed on, and the pane joins it to the last line it already holds.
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
    // This comes with every activation of the window; firstActivation itself sees to it that its
    // work is done once.
    if (event->type() == QEvent::WindowActivate)
        RunGuarded([this] { firstActivation(); });
    return QWidget::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The session decides whether the window may close. Ignoring the event keeps the window open,
    // and this holds for the user's close button as well as for CloseWindow, which also ends up
    // here.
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
        // While a key is held down, auto-repeat can deliver releases too; only the real one
        // counts, so a long press on F6 acts once.
        if (!key->isAutoRepeat())
            RunGuarded([this, key] { showTerminalOnF6(key->key(), key->modifiers()); });
    }
    return QWidget::eventFilter(watched, event);
}

// The object at which a key release for this window starts: the focused control, or the window
// itself when it is active and nothing has the focus. With the focus in another window the result
// is null, which matches no watched object, so F6 pressed there is not handled here.
QObject* MainWindow::keyTarget() const
{
    QWidget* const focused = QApplication::focusWidget();
    if (focused != nullptr)
        return focused->window() == this ? focused : nullptr;
    return isActiveWindow() ? const_cast<MainWindow*>(this) : nullptr;
}

// With the controls at their design places this gives 208 + 25 + 2 + 22 = 257. It reads their
// present geometry, so it holds only once the layout has placed them.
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
    // The same height becomes the maximum when showDetails collapses the window, so its height is
    // then fixed and only its width can be changed.
    setMinimumHeight(collapsedHeight());
    session_->FirstActivation();
}

void MainWindow::showTerminalOnF6(int key, Qt::KeyboardModifiers modifiers)
{
    const auto held = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    if (key != Qt::Key_F6 || (modifiers & held) != 0 || !terminalWindow_)
        return;
    QWidget* const terminal = terminalWindow_();
    if (terminal == nullptr)
        return;
    terminal->show();
    terminal->raise();
    terminal->activateWindow();
}

} // namespace vandrel
