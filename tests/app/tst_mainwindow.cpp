// The main window as a window: its geometry, keys, focus and what it shows of its session. What
// the session decides is tested without widgets in tests/core/session/pod.

#include "ContextMenuClick.h"
#include "KeyboardWalk.h"
#include "MainWindowFixture.h"
#include "TelnetFront.h"
#include "platform/DeviceMap.h"
#include "session/MainForm.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

// Works the main window as a user would, with clicks, keys and typed text, and compares what the
// widgets show, what the session behind them holds and what arrives at the far end of a
// pseudo-terminal. Qt Test calls init before a test function and cleanup after it, so each run
// starts with a fresh fixture, collapsed and not connected. Input runs from widget to session to
// port. Replies written to the pty come back through the event loop, so a test waits for a
// condition before it compares rows. A function ending in _data supplies the table for the
// function it is named after, which then runs once for each row.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startsCollapsedWithConnectFocused();
    void detailsToggleRestoresTheExpandedHeight();
    void laterActivationsChangeNothing();
    void editsReachTheSession();
    void theStatusBarShowsTheFlashAndItsFade();
    void f6ShowsTheTerminalOnlyWithoutModifiers();
    void f6MakesATerminalMadeOnDemandOnce();
    void tabGoesRoundTheWindow_data();
    void tabGoesRoundTheWindow();
    void smallLayoutDetails();
    void theFormTableMakesEveryControl();

    void connectShowsTheConnection();
    void disconnectKeepsTheFonts();
    void failedConnectShowsNothingNew();
    void aServersAnswerToTheFrameIsShown_data();
    void aServersAnswerToTheFrameIsShown();
    void aMapThatCannotBeReadOpensNothing();
    void aMappedAddressOfAnUnknownSchemeIsNamed_data();
    void aMappedAddressOfAnUnknownSchemeIsNamed();
    void mapLinesThatAreNotUsedAreShown();
    void typedBaudPrefixesReachThePort();

    void keysAndButtonsSendAndThePanesShowTheRows();
    void savedTranscriptHoldsThePanesRows();
    void aFloodKeepsOnlyTheNewestRows_data();
    void aFloodKeepsOnlyTheNewestRows();

private:
    QPushButton* connectButton() const { return f_->Button("ConnectButton"); }
    // Shows the panes and connects to the test's port.
    void connectWithDetails()
    {
        // Both buttons are toggles, so this fits a fresh fixture only: a second call would hide
        // the panes and disconnect.
        f_->Button("BtnDetails")->click();
        connectButton()->click();
        QVERIFY(f_->Session().Connected());
    }

    // Owns the window, its session, the pty and the recorded messages for one run. The tests use
    // it without a null check, relying on init.
    std::unique_ptr<MainWindowFixture> f_;
};

void MainWindowTest::init()
{
    // When a check in init fails, Qt Test does not run the test function, so the tests can rely on
    // an open pty and an open window.
    f_ = std::make_unique<MainWindowFixture>();
    QVERIFY(f_->pty.IsOpen());
    QVERIFY(f_->Open());
}

void MainWindowTest::cleanup()
{
    // Freed here and not left to the assignment in init: make_unique builds the new fixture before
    // the old one is released, so two of them would exist at the same time.
    f_.reset();
}

void MainWindowTest::startsCollapsedWithConnectFocused()
{
    MainWindow& form = *f_->form;
    QCOMPARE(form.objectName(), "MainForm");
    QCOMPARE(form.windowTitle(), "Vandrel: REMOTE ORVANE Firmware Upload Progam for Windows");
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(f_->Status(1), "Next: Select the baud rate and COM number, then connect");
    QCOMPARE(f_->Find<QComboBox>("BaudCombo")->currentText(), "9600");
    QCOMPARE(f_->Label("BaudStatic")->text(), "9600");
    QCOMPARE(f_->Edit("PortEdit")->text(), "5");
    QCOMPARE(f_->Label("PathPanel")->text(), "No File Selected");
    QCOMPARE(connectButton()->text(), "Connect");
    QCOMPARE(f_->Button("BtnDetails")->text(), "Show Details >>");
    // isHidden asks about the panel's own state. isVisible would also be false whenever a parent
    // is not shown, and would prove less.
    QVERIFY(f_->Find("DetailsPanel")->isHidden());
    QCOMPARE(QApplication::focusWidget(), connectButton());
    QVERIFY(IsBold(connectButton()));
    QVERIFY(!IsBold(f_->Button("FileButton")));
    QVERIFY(!IsBold(f_->Button("DoProgramBtn")));
    QVERIFY(!f_->Button("DoProgramBtn")->isEnabled());
    QVERIFY(!f_->Button("StopProgramBtn")->isEnabled());
    QCOMPARE(f_->StatusBar()->CurrentColour(), std::nullopt);
    // Minimum, maximum and current height are equal, which is what keeps the collapsed window from
    // being made taller or lower; only a minimum is checked for the width.
    QCOMPARE(form.height(), 257);
    QCOMPARE(form.minimumHeight(), 257);
    QCOMPARE(form.maximumHeight(), 257);
    QCOMPARE(form.minimumWidth(), MainWindow::kDesignWidth);
    // Each pane starts with one blank row.
    QCOMPARE(MainWindowFixture::Rows(f_->Pane("SentMemo")), QStringList{""});
    QCOMPARE(MainWindowFixture::Rows(f_->Pane("ReceivedMemo")), QStringList{""});
}

void MainWindowTest::detailsToggleRestoresTheExpandedHeight()
{
    MainWindow& form = *f_->form;
    QPushButton* details = f_->Button("BtnDetails");
    QWidget* panel = f_->Find("DetailsPanel");
    // Guidance 4 is the line about selecting the .HEX file, whose wording depends on whether the
    // details are shown. Setting it on the session directly gets there without a connection.
    f_->Session().SetGuidance(4);
    details->click();
    QCOMPARE(form.height(), MainWindow::kDesignHeight);
    QVERIFY(!panel->isHidden());
    QCOMPARE(details->text(), "Hide Details <<");
    // QWIDGETSIZE_MAX is Qt's value for "no maximum", so the fixed height of the collapsed window
    // is lifted again.
    QCOMPARE(form.maximumHeight(), QWIDGETSIZE_MAX);
    // The guidance line no longer suggests showing the details.
    QCOMPARE(
        f_->Status(1),
        "Next: Select the .HEX file (Optionally, transmit messages to confirm the connection)");

    // Neither number is a default: the width goes 40 over the design width and the height becomes
    // 400. Collapsing must keep the first, and expanding must bring back the second rather than
    // the design height.
    form.resize(form.width() + 40, 400);
    details->click();
    QCOMPARE(form.height(), 257);
    QCOMPARE(form.width(), MainWindow::kDesignWidth + 40);
    QVERIFY(panel->isHidden());
    // Collapsed, only the width can change.
    form.resize(form.width(), 350);
    QCOMPARE(form.height(), 257);
    // 300 is below the minimum width, so the resize ends at the design width.
    form.resize(300, 257);
    QCOMPARE(form.width(), MainWindow::kDesignWidth);

    // The 350 asked for while collapsed must not have replaced the remembered height: 400 comes
    // back.
    details->click();
    QCOMPARE(form.height(), 400);
    QVERIFY(!panel->isHidden());
    QVERIFY(f_->Session().DetailsShown());
}

// The window starts collapsed with the focus on Connect. This test changes both and then activates
// the window again, so start-up work done a second time would show as a hidden panel or a moved
// focus.
void MainWindowTest::laterActivationsChangeNothing()
{
    MainWindow& form = *f_->form;
    f_->Button("BtnDetails")->click();
    QLineEdit* sendEdit = f_->Edit("SendEdit");
    sendEdit->setFocus();

    // A second window has to take the activation away first, otherwise activating the form would
    // change nothing. Activation is reported by the window system later, hence the waits.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QVERIFY(!f_->Find("DetailsPanel")->isHidden());
    QCOMPARE(QApplication::focusWidget(), sendEdit);
}

void MainWindowTest::editsReachTheSession()
{
    // What the user types and ticks is the session's to act on.
    f_->Edit("PortEdit")->setText("7");
    QCOMPARE(f_->Session().PortText(), "7"s);
    // The guidance leaves out what has been chosen: after the port only the baud rate and
    // connecting are left, and after the baud rate only connecting.
    QCOMPARE(f_->Status(1), "Next: Select the baud rate, then connect");
    f_->Find<QComboBox>("BaudCombo")->setCurrentIndex(5);
    QCOMPARE(f_->Label("BaudStatic")->text(), "19200");
    QCOMPARE(f_->Status(1), "Next: Connect");
    // The session holds the text as Latin-1, so U+00E9 arrives as the single byte E9; as UTF-8 it
    // would be the two bytes C3 A9.
    f_->Edit("SendEdit")->setText(QStringLiteral("typed ") + QChar(0xE9));
    QCOMPARE(f_->Session().SendText(), "typed \xe9"s);
    f_->Edit("BootstrapVerEdit")->setText("2.0");
    QCOMPARE(f_->Session().BootstrapVersion(), "2.0"s);
    f_->Check("HighBootCheck")->click();
    QVERIFY(f_->Session().Control(PodControl::HighBootCheck).checked);
}

void MainWindowTest::theStatusBarShowsTheFlashAndItsFade()
{
    TStatusBar* bar = f_->StatusBar();
    // Above the panels lies a strip of the bar's own background.
    const auto shown = [bar] { return QColor(bar->grab().toImage().pixel(bar->width() / 2, 0)); };
    // The colour before the flash, kept to check at the end that the bar returns to exactly this
    // one.
    const QColor face = shown();

    // The colour is checked in the bar's state and in its pixels, since a bar that stored the
    // colour without painting it would pass the first check alone.
    f_->Session().FlashStatus(kRed);
    QCOMPARE(bar->CurrentColour(), std::optional<Colour>(kRed));
    QCOMPARE(shown(), QColor(255, 0, 0));
    // The fade ticks on the window's event loop, and the bar follows it.
    QTRY_VERIFY(bar->CurrentColour() != std::optional<Colour>(kRed));
    QCOMPARE(bar->CurrentColour(), f_->Session().StatusColour());

    // The rest of the fade is ticked by hand instead of waiting for the timer. The loop ends when
    // the session has no status colour left, and the bar must have followed by then.
    while (f_->Session().StatusColour().has_value())
        f_->Session().FadeTimeTimer();
    QCOMPARE(bar->CurrentColour(), std::nullopt);
    QCOMPARE(shown(), face);
}

// A plain widget serves as the terminal. The keys go to the port box and not to the form, so F6
// must work while a child has the focus, and a key release without a press is enough to trigger
// it.
void MainWindowTest::f6ShowsTheTerminalOnlyWithoutModifiers()
{
    MainWindow& form = *f_->form;
    QWidget terminal;
    form.SetTerminalWindow(&terminal);
    QLineEdit* portEdit = f_->Edit("PortEdit");
    portEdit->setFocus();
    for (Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyRelease(portEdit, Qt::Key_F6, held);
        QVERIFY(terminal.isHidden());
    }
    // Another function key without modifiers, so that it is F6 itself that counts and not just the
    // absence of Shift, Ctrl and Alt.
    QTest::keyRelease(portEdit, Qt::Key_F5);
    QVERIFY(terminal.isHidden());
    QTest::keyRelease(portEdit, Qt::Key_F6);
    QVERIFY(!terminal.isHidden());
}

void MainWindowTest::f6MakesATerminalMadeOnDemandOnce()
{
    // As the program starts: no terminal until F6 first asks for one.
    MainWindow& form = *f_->form;
    // The test keeps ownership and hands the window a bare pointer, so the widget stays alive
    // while the form may still show it.
    std::unique_ptr<QWidget> terminal;
    int made = 0;
    // Makes the widget on the first call and returns the same one after that; the counter tells a
    // reused terminal from one that was made again.
    form.SetTerminalWindow([&terminal, &made]() -> QWidget* {
        if (!terminal) {
            terminal = std::make_unique<QWidget>();
            ++made;
        }
        return terminal.get();
    });
    QLineEdit* portEdit = f_->Edit("PortEdit");
    portEdit->setFocus();
    QTest::keyRelease(portEdit, Qt::Key_F6, Qt::ShiftModifier);
    // With Shift held the window must not even call the function: a terminal made but left hidden
    // would be counted here.
    QCOMPARE(made, 0);
    QTest::keyRelease(portEdit, Qt::Key_F6);
    QCOMPARE(made, 1);
    QVERIFY(!terminal->isHidden());
    // Closed and asked for again: the same window comes back.
    QWidget* const first = terminal.get();
    // Closing only hides this widget, because WA_DeleteOnClose is not set. The pointer kept in
    // first therefore stays valid for the comparison.
    terminal->close();
    QTest::keyRelease(portEdit, Qt::Key_F6);
    QCOMPARE(made, 1);
    QCOMPARE(terminal.get(), first);
    QVERIFY(!terminal->isHidden());
}

void MainWindowTest::tabGoesRoundTheWindow_data()
{
    QTest::addColumn<bool>("details");
    QTest::addColumn<QStringList>("expected");

    // The order after the Details button and the panes. DoProgramBtn and StopProgramBtn are not in
    // it because they are disabled at the start, and Tab passes over disabled widgets.
    const QStringList controls = {"PortEdit",      "BaudCombo",   "ConnectButton",    "FileButton",
                                  "HighBootCheck", "GreetButton", "FirmButton",       "SendEdit",
                                  "SendButton",    "Button1",     "BootstrapVerEdit", "Button2"};
    // With the details hidden the two panes cannot take the focus, so the walk goes from the
    // Details button straight to the port box.
    QTest::newRow("details hidden") << false << QStringList{"BtnDetails"} + controls;
    QTest::newRow("details shown")
        << true << QStringList{"BtnDetails", "ReceivedMemo", "SentMemo"} + controls;
}

void MainWindowTest::tabGoesRoundTheWindow()
{
    QFETCH(bool, details);
    QFETCH(QStringList, expected);
    QPushButton* detailsButton = f_->Button("BtnDetails");
    if (details)
        detailsButton->click();
    QCOMPARE(f_->Session().DetailsShown(), details);

    // Real Tab presses into whatever has the focus, once round the window.
    const QStringList visited = TabRound(detailsButton);
    QCOMPARE(visited, expected);
    // The walk ends where it began, so the order is a closed ring and no widget traps the focus.
    QCOMPARE(QApplication::focusWidget(), detailsButton);
    // Passing through the panes typed nothing into them.
    QCOMPARE(MainWindowFixture::Rows(f_->Pane("SentMemo")), QStringList{""});
    QCOMPARE(MainWindowFixture::Rows(f_->Pane("ReceivedMemo")), QStringList{""});
}

void MainWindowTest::smallLayoutDetails()
{
    // These are exact pixel sizes, so a change in the font or the style can show up here.
    QCOMPARE(f_->Find<QComboBox>("BaudCombo")->view()->sizeHintForRow(0), 13);
    QCOMPARE(f_->Label("BootstrapStepLabel")->geometry(), QRect(456, 16, 3, 13));

    // The splitter bar is bevelled: lit on its left edge, shaded on its right.
    f_->Button("BtnDetails")->click();
    // Handle 1 is the bar between the first and the second pane; Qt keeps handle 0 hidden.
    QWidget* bar = f_->Find<QSplitter>("Splitter1")->handle(1);
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->width(), 4);
    const QImage picture = bar->grab().toImage();
    // Sampled at half height, away from the corners, where the top and bottom edges could mix with
    // the side edges.
    const int middle = picture.height() / 2;
    QCOMPARE(picture.pixel(0, middle), bar->palette().color(QPalette::Light).rgb());
    QCOMPARE(picture.pixel(picture.width() - 1, middle),
             bar->palette().color(QPalette::Dark).rgb());
}

void MainWindowTest::theFormTableMakesEveryControl()
{
    // Every control of the table where it says, with its caption and tip, and every tip and
    // fixed caption the window shows is one of the table's. (The captions the session sets,
    // as Connect's, are the session's.)
    const Form& table = MainForm();
    // The panel is opened so that the controls inside it have been laid out when their places are
    // compared. The splitter's bar becomes visible last of all, in the event loop, and is waited
    // for.
    f_->Button("BtnDetails")->click();
    QWidget* bar = f_->Find<QSplitter>("Splitter1")->handle(1);
    QTRY_VERIFY(bar->isVisible());
    const auto latin1 = [](std::string_view text) {
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    };
    // The first loop goes from the table to the window and fills these sets; the second goes from
    // the window back to the table, to find a tip that no entry has.
    QSet<QString> tips;
    QSet<QString> captions;
    for (const FormControl& entry : table.controls) {
        const QString name = latin1(entry.name);
        QWidget* widget = f_->Find(entry.name.data());
        QCOMPARE(widget->parentWidget()->objectName(),
                 entry.parent.empty() ? QStringLiteral("MainForm") : latin1(entry.parent));
        // The rectangle is in window coordinates, while a widget's own position counts from its
        // parent. Hence the mapTo before the comparison.
        const FormRect in = FormWindowRect(table, entry);
        QCOMPARE(QRect(widget->mapTo(f_->form.get(), QPoint(0, 0)), widget->size()),
                 QRect(in.x, in.y, in.width, in.height));
        // The splitter's tip belongs on its bar: the panes cover the rest of it.
        QWidget* tipped = entry.kind == FormKind::Splitter ? bar : widget;
        QCOMPARE(tipped->toolTip(), latin1(entry.tip));
        // An entry without a tip adds the empty string, so widgets that have none pass the search
        // below as well.
        tips.insert(latin1(entry.tip));
        if (!entry.caption.empty())
            captions.insert(latin1(entry.caption));
    }
    for (QWidget* widget : f_->form->findChildren<QWidget*>()) {
        QVERIFY2(tips.contains(widget->toolTip()), qPrintable(widget->objectName()));
        QString caption;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            caption = button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            caption = group->title();
        else if (auto* label = qobject_cast<QLabel*>(widget);
                 label != nullptr && label->parentWidget() != f_->StatusBar())
            caption = label->text();
        // Compared only where the table gives a caption. Widgets the table does not name, such as
        // parts Qt makes inside a control, and entries with an empty caption are passed over.
        if (!caption.isEmpty() && table.Find(widget->objectName().toStdString()) != nullptr &&
            !table.Find(widget->objectName().toStdString())->caption.empty())
            QCOMPARE(caption, latin1(table.Find(widget->objectName().toStdString())->caption));
    }
    QCOMPARE(f_->form->windowTitle(), latin1(table.title));
    QComboBox* baud = f_->Find<QComboBox>("BaudCombo");
    // The count is checked first, so a rate missing at the end of the box cannot go unnoticed in
    // the loop, which runs over the box's own items.
    QCOMPARE(baud->count(), static_cast<int>(table.baudRates.size()));
    for (int i = 0; i < baud->count(); ++i)
        QCOMPARE(baud->itemText(i), latin1(table.baudRates[static_cast<std::size_t>(i)]));
    QCOMPARE(baud->currentIndex(), static_cast<int>(table.firstBaud));
}

void MainWindowTest::connectShowsTheConnection()
{
    // The blank is ignored when the port is looked up but kept in the status line: " 5" opens port
    // 5 and shows as "COM 5", where a plain "5" gives "COM5".
    f_->Edit("PortEdit")->setText(" 5");
    connectButton()->click();

    QVERIFY(f_->Session().Connected());
    QCOMPARE(f_->Session().Link().DevicePath(), f_->pty.SlavePath());
    QCOMPARE(f_->Status(0), "Connected on COM 5");
    QCOMPARE(connectButton()->text(), "Disconnect");
    QVERIFY(IsBold(f_->Button("FileButton")));
    QVERIFY(!IsBold(connectButton()));
    // Bold type and focus move together to the next step, from Connect to the file button.
    QCOMPARE(QApplication::focusWidget(), f_->Button("FileButton"));
    QCOMPARE(f_->Status(1), "Next: Select the .HEX file (Optionally, show details and transmit "
                            "messages to confirm the connection)");
    QVERIFY(f_->platform.messages.empty());
}

// Disconnecting sets the caption, the status and the guidance back, but the bold type stays on the
// file button, where the connect put it.
void MainWindowTest::disconnectKeepsTheFonts()
{
    connectButton()->click();
    QVERIFY(f_->Session().Connected());
    connectButton()->click();

    QVERIFY(!f_->Session().Connected());
    QCOMPARE(connectButton()->text(), "Connect");
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(f_->Status(1), "Next: Connect");
    QVERIFY(IsBold(f_->Button("FileButton")));
    QVERIFY(!IsBold(connectButton()));

    // And connects again with the same button.
    connectButton()->click();
    QVERIFY(f_->Session().Connected());
}

void MainWindowTest::failedConnectShowsNothingNew()
{
    // There is no COM port 0, so the connect fails before it can change anything in the window,
    // and the reason goes to a message.
    f_->Edit("PortEdit")->setText("0");
    connectButton()->click();
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Can't Connect"s);
    QCOMPARE(connectButton()->text(), "Connect");
    QCOMPARE(f_->Status(0), "Not Connected");
    QVERIFY(IsBold(connectButton()));
}

void MainWindowTest::aServersAnswerToTheFrameIsShown_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("connected");
    // An empty caption means that no message is expected at all.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");

    // "%1" is the server's address.
    QTest::newRow("refuses the com-port option: connected, with a warning")
        << static_cast<int>(TelnetFront::Answer::Refuses) << true << "Network Port"
        << "The server refused the com-port option of RFC 2217 (%1): the baud rate and frame are "
           "the server's own settings, not the ones this program asks for.";
    // A refusal leaves the rate unknown and only warns. A confirmed rate other than the one asked
    // for is known to be wrong, so this connect fails.
    QTest::newRow("sets 300 baud where 9600 was asked: no connection")
        << static_cast<int>(TelnetFront::Answer::Confirms300) << false << "Can't Connect"
        << "Failed to connect: The server set its port to 300 baud where 9600 baud was asked (%1)";
    QTest::newRow("sets the rate asked for")
        << static_cast<int>(TelnetFront::Answer::ConfirmsAsked) << true << QString() << QString();
}

void MainWindowTest::aServersAnswerToTheFrameIsShown()
{
    QFETCH(int, answer);
    QFETCH(bool, connected);
    QFETCH(QString, caption);
    QFETCH(QString, message);

    // Port 0 asks for any free port, so runs side by side do not collide; the one given is read
    // back for the map.
    TelnetFront server(0, static_cast<TelnetFront::Answer>(answer));
    QVERIFY(server.Port() != 0);
    // Takes the place of the pty's path for this COM number. It has to be written before the
    // click, since the connect looks the port up in the map.
    f_->config.MapPort(MainWindowFixture::kPort, server.Address().toStdString());
    connectButton()->click();
    // A network connect goes on after the click returns, so the outcome may only be compared once
    // the attempt has ended, whether it succeeded or not.
    QVERIFY(f_->ConnectEnded());

    QCOMPARE(f_->Session().Connected(), connected);
    QCOMPARE(f_->Status(0), connected ? "Connected on COM5" : "Not Connected");
    if (caption.isEmpty()) {
        QVERIFY(f_->platform.messages.empty());
        return;
    }
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(f_->platform.messages[0].caption), caption);
    QCOMPARE(QString::fromStdString(f_->platform.messages[0].text), message.arg(server.Address()));
}

void MainWindowTest::aMapThatCannotBeReadOpensNothing()
{
    // COM5 would be /dev/ttyS4 without the map, which may be a real port.
    const std::string path = DeviceMap::ConfigFilePath();
    // The map file is replaced by a folder of the same name. Unlike a file without read
    // permission, this cannot be read by root either, so the test gives the same result for every
    // user.
    QVERIFY(::unlink(path.c_str()) == 0);
    QVERIFY(::mkdir(path.c_str(), 0700) == 0);
    connectButton()->click();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Can't Connect"s);
    const std::string& text = f_->platform.messages[0].text;
    // Position 0 means the message must begin with this text; what follows it is left open.
    QVERIFY2(text.find("Failed to connect: Cannot read file \"" + path +
                       "\". It is not a regular file") == 0,
             text.c_str());
    QVERIFY(!f_->Session().Connected());
    QCOMPARE(connectButton()->text(), "Connect");
}

void MainWindowTest::aMappedAddressOfAnUnknownSchemeIsNamed_data()
{
    // Byte arrays, so that the control character goes into the map, and the UTF-8 text is
    // compared, byte for byte.
    QTest::addColumn<QByteArray>("mapped");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("udp") << QByteArray("udp://127.0.0.1:7005")
                         << QByteArray("udp://127.0.0.1:7005");
    // The scheme name is a known one here, but a single slash does not make it an address of the
    // form the message names.
    QTest::newRow("one slash") << QByteArray("rfc2217:/x") << QByteArray("rfc2217:/x");
    // The map is the user's own file: what it holds is shown, never sent as it stands.
    QTest::newRow("control character") << QByteArray("telnet://local\x1b[2Jhost:23")
                                       << QByteArray("telnet://local\u241b[2Jhost:23");
}

// Not a relative device path that is missing: a server address this program cannot reach.
void MainWindowTest::aMappedAddressOfAnUnknownSchemeIsNamed()
{
    QFETCH(QByteArray, mapped);
    QFETCH(QByteArray, shown);
    f_->config.MapPort(MainWindowFixture::kPort, mapped.toStdString());
    connectButton()->click();

    QVERIFY(!f_->Session().Connected());
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Can't Connect"s);
    const std::string& text = f_->platform.messages[0].text;
    QVERIFY2(text.find("Failed to connect: Not a network address this program knows: "
                       "rfc2217://HOST:PORT or tcp://HOST:PORT (" +
                       shown.toStdString() + ")") == 0,
             text.c_str());
    // The comparison above covers only the start of the message; this one makes sure that no raw
    // ESC follows further on.
    QVERIFY2(text.find('\x1b') == std::string::npos, text.c_str());
}

void MainWindowTest::mapLinesThatAreNotUsedAreShown()
{
    // A misspelt key leaves COM6 at /dev/ttyS5: the connect to COM5 goes on, and says so.
    QFile map(QString::fromStdString(DeviceMap::ConfigFilePath()));
    QVERIFY(map.open(QIODevice::Append));
    map.write("COM6=/dev/ttyUSB1\n");
    // Closed before the connect, so that the line has left QFile's buffer and is in the file when
    // the map is read.
    map.close();
    connectButton()->click();

    QVERIFY(f_->Session().Connected());
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "devices.ini"s);
    const std::string& text = f_->platform.messages[0].text;
    QVERIFY2(text.find(DeviceMap::ConfigFilePath() + ", line 3: \"COM6=/dev/ttyUSB1\" is ignored: "
                                                     "a port's key is its number alone (6=)") !=
                 std::string::npos,
             text.c_str());
}

void MainWindowTest::typedBaudPrefixesReachThePort()
{
    connectButton()->click();
    QVERIFY(f_->Session().Connected());
    const PodLink& link = f_->Session().Link();
    auto* baudCombo = f_->Find<QComboBox>("BaudCombo");
    QLabel* baudStatic = f_->Label("BaudStatic");

    // Typed as a user types: into the box that has the focus, emptied first with Ctrl+A, Delete.
    baudCombo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), baudCombo);
    const auto emptyTheBox = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    };
    emptyTheBox();
    QStringList shown;
    QList<long> applied;
    // The rate is read after each key and not only at the end: five keys must give five rates on
    // the open port, 1, 19, 192, 1920 and 19200.
    for (const char c : std::string("19200")) {
        QTest::keyClick(QApplication::focusWidget(), c);
        shown << baudStatic->text();
        applied << link.DeviceFrame().baudRate;
    }
    QCOMPARE(baudCombo->currentText(), "19200");
    QCOMPARE(shown, (QStringList{"1", "19", "192", "1920", "19200"}));
    QCOMPARE(applied, (QList<long>{1, 19, 192, 1920, 19200}));
    // Asked of the pty and not of the link, so this is the rate the device itself ended up with.
    QCOMPARE(f_->pty.SlaveBaud(), 19200L);

    emptyTheBox();
    // Only the leading digits count. The "x" stays in the box, but the label and the port remain
    // at 96.
    QTest::keyClicks(QApplication::focusWidget(), "96x");
    QCOMPARE(baudCombo->currentText(), "96x");
    QCOMPARE(baudStatic->text(), "96");
    QCOMPARE(link.DeviceFrame().baudRate, 96);
}

void MainWindowTest::keysAndButtonsSendAndThePanesShowTheRows()
{
    PodSession& session = f_->Session();
    LinePane* sentMemo = f_->Pane("SentMemo");
    LinePane* receivedMemo = f_->Pane("ReceivedMemo");
    QLineEdit* sendEdit = f_->Edit("SendEdit");
    connectWithDetails();

    // A command answered by one line: both stand in one row.
    f_->Button("GreetButton")->click();
    // Two bytes are read, the letter and the CR that ends a command.
    QCOMPARE(f_->ReadFromPort(2), "H\r"s);
    f_->pty.Write("Hello\r\n");
    // The reply is handled in the event loop. Compared too early, the received row would not yet
    // hold it.
    QVERIFY(QTest::qWaitFor([&] { return !session.Conversation().awaitingReply; }, 2000));
    QCOMPARE(MainWindowFixture::Rows(sentMemo), (QStringList{"", "H"}));
    QCOMPARE(MainWindowFixture::Rows(receivedMemo), (QStringList{"", "Hello"}));

    // "Send Text" sends the box's text alone and gives the box the focus; Return adds a CR.
    // Both empty the box.
    sendEdit->setText("PROGRAM=");
    f_->Button("SendButton")->click();
    QVERIFY(sendEdit->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), sendEdit);
    // Eight bytes are the text alone. With Return it is nine, the CR being the last.
    QCOMPARE(f_->ReadFromPort(8), "PROGRAM="s);
    sendEdit->setText("PROGRAM=");
    QTest::keyClick(sendEdit, Qt::Key_Return);
    QVERIFY(sendEdit->text().isEmpty());
    QCOMPARE(f_->ReadFromPort(9), "PROGRAM=\r"s);
    // The LF after "Hello" begins the next line: the panes do not show it.
    f_->pty.Write("answer\r");
    QVERIFY(QTest::qWaitFor([&] { return !session.Conversation().awaitingReply; }, 2000));
    // The first PROGRAM= was never answered and keeps its "..."; the answer goes to the newest
    // row, that of the second one.
    QCOMPARE(MainWindowFixture::Rows(sentMemo), (QStringList{"", "H", "PROGRAM=", "PROGRAM="}));
    QCOMPARE(MainWindowFixture::Rows(receivedMemo), (QStringList{"", "Hello", "...", "answer"}));

    // Lines nobody asked for get rows of their own.
    f_->pty.Write("one\rtwo\rthree\r");
    // Four rows stand so far, counting the blank one, and three unasked lines make seven.
    QVERIFY(QTest::qWaitFor([&] { return receivedMemo->LineCount() == 7; }, 2000));
    QCOMPARE(MainWindowFixture::Rows(sentMemo).mid(4), (QStringList{"...", "...", "..."}));
    QCOMPARE(MainWindowFixture::Rows(receivedMemo).mid(4), (QStringList{"one", "two", "three"}));

    // Enter (the keypad's) in an empty box sends a lone CR and logs an empty row; the box
    // takes no line break.
    QTest::keyClick(sendEdit, Qt::Key_Enter);
    QCOMPARE(f_->ReadFromPort(1), "\r"s);
    // Row 7 is the eighth. Unlike the unasked lines, which put "..." on the Sent side, an empty
    // command logs an empty text there and waits with "..." on the Received side.
    QCOMPARE(sentMemo->Line(7), ""s);
    QCOMPARE(receivedMemo->Line(7), "..."s);
    QVERIFY(sendEdit->text().isEmpty());

    f_->Button("FirmButton")->click();
    QCOMPARE(f_->ReadFromPort(2), "V\r"s);
}

void MainWindowTest::savedTranscriptHoldsThePanesRows()
{
    PodSession& session = f_->Session();
    LinePane* sentMemo = f_->Pane("SentMemo");
    LinePane* receivedMemo = f_->Pane("ReceivedMemo");
    connectWithDetails();
    f_->Button("GreetButton")->click();
    f_->pty.Write("Hello\r\n");
    QVERIFY(QTest::qWaitFor([&] { return !session.Conversation().awaitingReply; }, 2000));
    // ESC and a bar, a text with a control character in it, which the saved file must show as a
    // picture.
    session.SendRawText("\x1b|");
    f_->pty.Write("ok\r");
    QVERIFY(QTest::qWaitFor([&] { return !session.Conversation().awaitingReply; }, 2000));
    // The byte B0 is the degree sign in Latin-1; it must appear as that character in the UTF-8
    // file.
    f_->pty.Write("unasked \xb0\r");
    QVERIFY(QTest::qWaitFor([&] { return receivedMemo->LineCount() == 4; }, 2000));

    // Cancelled: nothing is written.
    const std::string path = f_->config.Folder("saved") + "/transcript.txt";
    // Goes through the pane's real context menu; the file name then comes from the answers queued
    // in the fixture's platform.
    const auto save = [&](LinePane* pane) {
        const QStringList offered = ChooseFromContextMenu(pane, "Save Transcript...");
        QVERIFY(offered.contains("Save Transcript..."));
        // Qt's own entries stay beside it.
        QVERIFY(std::any_of(offered.begin(), offered.end(),
                            [](const QString& caption) { return caption.contains("Select All"); }));
    };
    save(sentMemo);
    // No answer was queued, which counts as a cancelled dialog: the request is recorded, and no
    // file appears.
    QCOMPARE(f_->platform.saveRequests.size(), 1u);
    QVERIFY(!QFile::exists(QString::fromStdString(path)));

    f_->platform.saveAnswers.push_back(path);
    save(receivedMemo);
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');

    // A heading, then one line per row of the panes: the Sent column padded to its widest
    // text, two blanks, the Received column; control characters as the panes show them.
    const int rows = sentMemo->LineCount();
    QCOMPARE(receivedMemo->LineCount(), rows);
    // The heading, one line for each row, and the empty string that split leaves after the final
    // line break.
    QCOMPARE(lines.size(), rows + 2);
    QCOMPARE(lines.last(), QString());
    // Starts at 4, the length of the heading "Sent", so the column is never narrower than its
    // heading. A block's length includes its separator, hence the 1 taken off below.
    int width = 4;
    for (int row = 0; row < rows; ++row)
        width = std::max<int>(width, sentMemo->document()->findBlockByNumber(row).length() - 1);
    QCOMPARE(lines[0], QString("Sent").leftJustified(width + 2) + "Received");
    for (int row = 0; row < rows; ++row) {
        const QString sent = sentMemo->document()->findBlockByNumber(row).text();
        const QString received = receivedMemo->document()->findBlockByNumber(row).text();
        // A row with nothing received is written without the padding, so its line has no trailing
        // blanks.
        const QString expected =
            received.isEmpty() ? sent : sent.leftJustified(width + 2) + received;
        QCOMPARE(lines[row + 1], expected);
    }
    // The widest Sent text is the heading itself with 4 characters, so the Received column starts
    // after 6: two characters and four blanks here, three and three in the next line.
    QCOMPARE(lines[3], QString::fromUtf8("␛|    ok"));
    QCOMPARE(lines[4], QString::fromUtf8("...   unasked °"));
}

void MainWindowTest::aFloodKeepsOnlyTheNewestRows_data()
{
    QTest::addColumn<QByteArray>("flood");

    // Three times the rows the panes keep, written as fast as the line takes them.
    QByteArray lines;
    for (std::size_t i = 0; i < 3 * Transcript::kRowLimit; ++i)
        lines += "line " + QByteArray::number(qulonglong(i)) + "\r\n";
    QTest::newRow("many short lines") << lines;
    // A device that never ends its line: 3 MiB, more than the bytes the panes keep.
    QByteArray endless(3 * 1024 * 1024, '\0');
    // The letters repeat every 23 bytes, which does not divide the usual block sizes. If 4096
    // bytes were lost in the middle, the pattern would shift by 2 letters and the comparison at
    // the end would fail.
    for (qsizetype i = 0; i < endless.size(); ++i)
        endless[i] = char('a' + i % 23);
    QTest::newRow("a line without end") << endless;
}

void MainWindowTest::aFloodKeepsOnlyTheNewestRows()
{
    QFETCH(QByteArray, flood);
    PodSession& session = f_->Session();
    LinePane* sentMemo = f_->Pane("SentMemo");
    LinePane* receivedMemo = f_->Pane("ReceivedMemo");
    connectWithDetails();

    // The first CR ends a line that is still open; "end" then makes a last row of its own, by
    // which the test knows that everything has arrived.
    flood += "\rend\r";
    // Written from a second thread because the pty buffers only a little: a write on this thread
    // would block, and the event loop that reads the other end would never run.
    std::thread writer([&] { f_->pty.Write(std::string_view(flood.data(), flood.size())); });
    // The result is kept and not checked on the spot. A failing QVERIFY returns from the function,
    // and destroying a thread that has not been joined ends the whole process.
    const bool ended = QTest::qWaitFor(
        [&] {
            const int last = receivedMemo->LineCount() - 1;
            return last > 0 && receivedMemo->Line(last) == "end";
        },
        60000);
    writer.join();
    QVERIFY(ended);

    // Both panes hold the same rows as the transcript, within its limits in rows and bytes.
    const int rows = receivedMemo->LineCount();
    QCOMPARE(sentMemo->LineCount(), rows);
    // The panes and the transcript drop rows separately, so their counts are compared as well as
    // held against the limit.
    QCOMPARE(session.Conversation().Rows(TranscriptSide::Received).size(), std::size_t(rows));
    QCOMPARE(session.Conversation().Rows(TranscriptSide::Sent).size(), std::size_t(rows));
    QVERIFY(rows <= int(Transcript::kRowLimit));
    std::size_t bytes = 0;
    std::string received;
    for (int row = 0; row < rows; ++row) {
        const std::string line = receivedMemo->Line(row);
        // This is what cuts the endless line into rows: none may be longer than the link's longest
        // line.
        QVERIFY(line.size() <= PolledLink::kLongestLine);
        // The blank row from the start has gone with the oldest ones, so what is left on the Sent
        // side is placeholders only.
        QCOMPARE(sentMemo->Line(row), "..."s);
        // The byte limit covers both sides together, so the placeholders count too.
        bytes += line.size() + sentMemo->Line(row).size();
        received += line;
    }
    QVERIFY2(bytes <= Transcript::kByteLimit, std::to_string(bytes).c_str());
    // The newest rows, whole, in order: what they hold together ends the flood; only the line
    // breaks are not shown. And no more was dropped than the limits ask for.
    QByteArray shown = flood;
    shown.replace("\r", "").replace("\n", "");
    QVERIFY(shown.endsWith(QByteArray::fromStdString(received)));
    // A drop may go down to about seven eighths of a limit, but no further. One of the two limits
    // must still be that full; the allowance is one row for the first and one longest line for the
    // second.
    QVERIFY(rows >= int(Transcript::kRowLimit * 7 / 8) - 1 ||
            bytes >= Transcript::kByteLimit * 7 / 8 - PolledLink::kLongestLine);
    // The documents may not keep rows that the panes have dropped. In the character count each
    // block adds one for its separator, hence the extra "rows".
    QVERIFY(sentMemo->document()->blockCount() <= rows);
    QVERIFY(receivedMemo->document()->characterCount() <= int(bytes) + rows);
}

// Makes the QApplication and runs the test functions. The .moc file has to be included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
