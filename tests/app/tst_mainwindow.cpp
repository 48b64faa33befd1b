#include "ContextMenuClick.h"
#include "KeyboardWalk.h"
#include "MainWindowFixture.h"
#include "platform/DeviceMap.h"
#include "platform/SerialPorts.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <unistd.h>

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startsCollapsedWithConnectFocused();
    void detailsToggleRestoresTheExpandedHeight();
    void laterActivationsChangeNothing();
    void detailsToggleMovesOnlyTheDetailsBit_data();
    void detailsToggleMovesOnlyTheDetailsBit();
    void guidanceIgnoresStepsAboveEleven();
    void typingPortAndBaudSetsTheGuidanceBits();
    void flashFadesBackToTheButtonFace();
    void secondFlashRestartsTheFade();
    void f6ShowsTheTerminalOnlyWithoutModifiers();
    void tabGoesRoundTheWindow_data();
    void tabGoesRoundTheWindow();
    void smallLayoutDetails();

    void connectsWithThePortTextAsTyped_data();
    void connectsWithThePortTextAsTyped();
    void portTextThatIsNoNumberDoesNothing_data();
    void portTextThatIsNoNumberDoesNothing();
    void failedConnectExplainsAndChangesNothing();
    void failedConnectSaysWhatHelps_data();
    void failedConnectSaysWhatHelps();
    void disconnectKeepsTheFonts();
    void typedBaudPrefixesReachThePort();
    void baudChosenWhileDisconnectedIsAppliedAfterConnect();

    void sendsAndPairsRows();
    void sendingWhileDisconnectedOnlyLogs();
    void savedTranscriptHoldsThePanesRows();

private:
    std::unique_ptr<MainWindowFixture> f_;
};

void MainWindowTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    QVERIFY(f_->pty.IsOpen());
    QVERIFY(f_->Open());
}

void MainWindowTest::cleanup()
{
    f_.reset();
}

void MainWindowTest::startsCollapsedWithConnectFocused()
{
    MainWindow& form = *f_->form;
    QCOMPARE(form.windowTitle(), "Vandrel: REMOTE ORVANE Firmware Upload Progam for Windows");
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(f_->Status(1), "Next: Select the baud rate and COM number, then connect");
    QCOMPARE(form.BaudCombo->currentText(), "9600");
    QCOMPARE(form.BaudStatic->text(), "9600");
    QCOMPARE(form.BtnDetails->text(), "Show Details >>");
    QVERIFY(form.DetailsPanel->isHidden());
    QCOMPARE(QApplication::focusWidget(), form.ConnectButton);
    QVERIFY(IsBold(form.ConnectButton));
    QVERIFY(!form.DoProgramBtn->isEnabled());
    QVERIFY(!form.StopProgramBtn->isEnabled());
    QCOMPARE(form.height(), 257);
    QCOMPARE(form.minimumHeight(), 257);
    QCOMPARE(form.maximumHeight(), 257);
    QCOMPARE(form.minimumWidth(), MainWindow::kDesignWidth);
    // Each pane starts with one blank row.
    QCOMPARE(MainWindowFixture::Rows(form.SentMemo), QStringList{""});
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo), QStringList{""});
}

void MainWindowTest::detailsToggleRestoresTheExpandedHeight()
{
    MainWindow& form = *f_->form;
    form.BtnDetails->click();
    QCOMPARE(form.height(), MainWindow::kDesignHeight);
    QVERIFY(!form.DetailsPanel->isHidden());
    QCOMPARE(form.BtnDetails->text(), "Hide Details <<");
    QCOMPARE(form.maximumHeight(), QWIDGETSIZE_MAX);

    form.resize(form.width() + 40, 400);
    form.BtnDetails->click();
    QCOMPARE(form.height(), 257);
    QCOMPARE(form.width(), MainWindow::kDesignWidth + 40);
    // Collapsed, only the width can change.
    form.resize(form.width(), 350);
    QCOMPARE(form.height(), 257);
    form.resize(300, 257);
    QCOMPARE(form.width(), MainWindow::kDesignWidth);

    form.BtnDetails->click();
    QCOMPARE(form.height(), 400);
    QCOMPARE(form.ExpandedHeight, 0);
}

void MainWindowTest::laterActivationsChangeNothing()
{
    MainWindow& form = *f_->form;
    form.BtnDetails->click();
    form.SendEdit->setFocus();

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QVERIFY(!form.DetailsPanel->isHidden());
    QCOMPARE(QApplication::focusWidget(), form.SendEdit);
}

void MainWindowTest::detailsToggleMovesOnlyTheDetailsBit_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("afterShow");
    QTest::addColumn<int>("afterHide");

    for (int step : {0, 1, 2, 3, 8, 9, 10, 11})
        QTest::addRow("step %d", step) << step << step << step;
    QTest::newRow("4") << 4 << 5 << 4;
    QTest::newRow("5") << 5 << 5 << 4;
    QTest::newRow("6") << 6 << 7 << 6;
    QTest::newRow("7") << 7 << 7 << 6;
}

void MainWindowTest::detailsToggleMovesOnlyTheDetailsBit()
{
    QFETCH(int, step);
    QFETCH(int, afterShow);
    QFETCH(int, afterHide);

    MainWindow& form = *f_->form;
    form.SetGuidance(static_cast<std::uint8_t>(step));
    form.BtnDetails->click(); // shows the details
    QCOMPARE(int(form.GuidanceStep), afterShow);
    form.BtnDetails->click(); // hides them again
    QCOMPARE(int(form.GuidanceStep), afterHide);
}

void MainWindowTest::guidanceIgnoresStepsAboveEleven()
{
    MainWindow& form = *f_->form;
    form.SetGuidance(11);
    QCOMPARE(f_->Status(1), "Programming succeeded");
    form.SetGuidance(12);
    form.SetGuidance(255);
    QCOMPARE(int(form.GuidanceStep), 11);
    QCOMPARE(f_->Status(1), "Programming succeeded");
    form.SetGuidance(8);
    QCOMPARE(f_->Status(1), "Programming... (Optionally, press Abort Programming to abort)");
}

void MainWindowTest::typingPortAndBaudSetsTheGuidanceBits()
{
    MainWindow& form = *f_->form;
    form.PortEdit->setText("x");
    QCOMPARE(int(form.GuidanceStep), 0);
    form.PortEdit->setText("7");
    QCOMPARE(int(form.GuidanceStep), 2);
    QCOMPARE(f_->Status(1), "Next: Select the baud rate, then connect");
    form.BaudCombo->setCurrentIndex(5);
    QCOMPARE(int(form.GuidanceStep), 3);
    QCOMPARE(form.BaudStatic->text(), "19200");
    // From step 3 on, typing changes the rate but not the step.
    form.SetGuidance(4);
    form.BaudCombo->setCurrentIndex(0);
    form.PortEdit->setText("8");
    QCOMPARE(int(form.GuidanceStep), 4);
    QCOMPARE(form.BaudStatic->text(), "1200");
}

void MainWindowTest::flashFadesBackToTheButtonFace()
{
    MainWindow& form = *f_->form;
    auto flashAndTick = [&](Colour colour, int ticks) {
        form.FlashStatus(colour);
        form.FadeTime.stop(); // the test ticks by hand
        for (int i = 0; i < ticks; ++i)
            form.FadeTimeTimer();
        return form.StatusBar->CurrentColour();
    };
    QCOMPARE(flashAndTick(kRed, 0), std::optional<Colour>(kRed));
    QCOMPARE(flashAndTick(kRed, 1), std::optional<Colour>(Rgb(255, 1, 1)));
    QCOMPARE(flashAndTick(kRed, 255 - 128), std::optional<Colour>(Rgb(234, 104, 100)));
    QCOMPARE(flashAndTick(kRed, 254), std::optional<Colour>(Rgb(212, 207, 199)));
    QCOMPARE(flashAndTick(kLime, 1), std::optional<Colour>(Rgb(1, 255, 1)));
    QCOMPARE(flashAndTick(kLime, 254), std::optional<Colour>(Rgb(211, 208, 199)));
    // The last tick gives the system colour itself and stops the timer.
    form.FadeTime.start();
    form.FadeTimeTimer();
    QCOMPARE(form.StatusBar->CurrentColour(), std::nullopt);
    QVERIFY(!form.FadeTime.isActive());
    QCOMPARE(int(form.FadeCounter), 0);
    // A person must be able to see it: the fade lasts seconds, not a blink.
    QVERIFY(255 * form.FadeTime.interval() >= 3000);
}

void MainWindowTest::secondFlashRestartsTheFade()
{
    MainWindow& form = *f_->form;
    form.FlashStatus(kRed);
    form.FadeTime.stop();
    for (int i = 0; i < 100; ++i)
        form.FadeTimeTimer();
    form.FlashStatus(kLime);
    QVERIFY(form.FadeTime.isActive());
    form.FadeTime.stop();
    QCOMPARE(form.StatusBar->CurrentColour(), std::optional<Colour>(kLime));
    int ticks = 0;
    while (form.StatusBar->CurrentColour().has_value()) {
        form.FadeTimeTimer();
        ++ticks;
    }
    QCOMPARE(ticks, 255);
}

void MainWindowTest::f6ShowsTheTerminalOnlyWithoutModifiers()
{
    MainWindow& form = *f_->form;
    QWidget terminal;
    form.SetTerminalWindow(&terminal, nullptr);
    form.PortEdit->setFocus();
    for (Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyRelease(form.PortEdit, Qt::Key_F6, held);
        QVERIFY(terminal.isHidden());
    }
    QTest::keyRelease(form.PortEdit, Qt::Key_F5);
    QVERIFY(terminal.isHidden());
    QTest::keyRelease(form.PortEdit, Qt::Key_F6);
    QVERIFY(!terminal.isHidden());
}

void MainWindowTest::tabGoesRoundTheWindow_data()
{
    QTest::addColumn<bool>("details");
    QTest::addColumn<QStringList>("expected");

    const QStringList controls = {"PortEdit",      "BaudCombo",   "ConnectButton",    "FileButton",
                                  "HighBootCheck", "GreetButton", "FirmButton",       "SendEdit",
                                  "SendButton",    "Button1",     "BootstrapVerEdit", "Button2"};
    QTest::newRow("details hidden") << false << QStringList{"BtnDetails"} + controls;
    QTest::newRow("details shown")
        << true << QStringList{"BtnDetails", "ReceivedMemo", "SentMemo"} + controls;
}

void MainWindowTest::tabGoesRoundTheWindow()
{
    QFETCH(bool, details);
    QFETCH(QStringList, expected);
    MainWindow& form = *f_->form;
    if (details)
        form.BtnDetails->click();
    QCOMPARE(form.DetailsShown(), details);

    // Real Tab presses into whatever has the focus, once round the window.
    const QStringList visited = TabRound(form.BtnDetails);
    QCOMPARE(visited, expected);
    QCOMPARE(QApplication::focusWidget(), form.BtnDetails);
    // Passing through the panes typed nothing into them.
    QCOMPARE(MainWindowFixture::Rows(form.SentMemo), QStringList{""});
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo), QStringList{""});
}

void MainWindowTest::smallLayoutDetails()
{
    MainWindow& form = *f_->form;
    QCOMPARE(form.BaudCombo->view()->sizeHintForRow(0), 13);
    QCOMPARE(form.BootstrapStepLabel->geometry(), QRect(456, 16, 3, 13));

    // The splitter bar is bevelled: lit on its left edge, shaded on its right.
    form.BtnDetails->click();
    QWidget* bar = form.Splitter1->handle(1);
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(bar->width(), 4);
    const QImage picture = bar->grab().toImage();
    const int middle = picture.height() / 2;
    QCOMPARE(picture.pixel(0, middle), bar->palette().color(QPalette::Light).rgb());
    QCOMPARE(picture.pixel(picture.width() - 1, middle),
             bar->palette().color(QPalette::Dark).rgb());
}

void MainWindowTest::connectsWithThePortTextAsTyped_data()
{
    QTest::addColumn<QString>("portText");
    QTest::newRow("plain") << "5";
    QTest::newRow("leading blank") << " 5";
    QTest::newRow("dollar") << "$5";
    QTest::newRow("low 8 bits") << "261";
}

void MainWindowTest::connectsWithThePortTextAsTyped()
{
    QFETCH(QString, portText);
    MainWindow& form = *f_->form;
    form.PortEdit->setText(portText);
    form.ConnectButton->click();

    QVERIFY(form.Connected);
    QVERIFY(form.Link->IsConnected());
    QCOMPARE(form.Link->DevicePath(), f_->pty.SlavePath());
    QCOMPARE(f_->Status(0), "Connected on COM" + portText);
    QCOMPARE(form.ConnectButton->text(), "Disconnect");
    QVERIFY(IsBold(form.FileButton));
    QVERIFY(!IsBold(form.ConnectButton));
    QCOMPARE(QApplication::focusWidget(), form.FileButton);
    QCOMPARE(int(form.GuidanceStep), 4);
    QVERIFY(f_->platform.messages.empty());
    // The port runs at the rate the window shows, in the Pod's frame.
    QCOMPARE(form.Link->DeviceFrame(), (SerialFrame{9600, 7, SerialFrame::Parity::Even, 1}));
}

void MainWindowTest::portTextThatIsNoNumberDoesNothing_data()
{
    QTest::addColumn<QString>("portText");
    QTest::newRow("name") << "COM5";
    QTest::newRow("empty") << "";
    QTest::newRow("trailing blank") << "5 ";
}

void MainWindowTest::portTextThatIsNoNumberDoesNothing()
{
    QFETCH(QString, portText);
    MainWindow& form = *f_->form;
    form.PortEdit->setText(portText);
    form.ConnectButton->click();
    QVERIFY(!form.Connected);
    QVERIFY(!form.Link->IsConnected());
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(form.ConnectButton->text(), "Connect");
    QVERIFY(f_->platform.messages.empty());
    QVERIFY(!form.ConnectBusy);
}

void MainWindowTest::failedConnectExplainsAndChangesNothing()
{
    MainWindow& form = *f_->form;
    f_->config.MapPort(9, "/dev/vandrel-missing");
    form.PortEdit->setText("9");
    const std::uint8_t stepBefore = form.GuidanceStep;
    form.ConnectButton->click();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    const MessageBoxRequest& box = f_->platform.messages[0];
    QCOMPARE(box.caption, "Can't Connect"s);
    QCOMPARE(QString::fromStdString(box.text).section(QLatin1Char('\n'), 0, 0),
             "Failed to connect: No such file or directory (/dev/vandrel-missing)");
    QCOMPARE(box.icon, MessageIcon::Warning);
    QVERIFY(box.topmost);
    QVERIFY(!form.Connected);
    QCOMPARE(form.ConnectButton->text(), "Connect");
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(form.GuidanceStep, stepBefore);
    QVERIFY(!form.ConnectBusy);

    // The button still connects: the handler was not swapped.
    form.PortEdit->setText("5");
    form.ConnectButton->click();
    QVERIFY(form.Connected);
}

void MainWindowTest::failedConnectSaysWhatHelps_data()
{
    QTest::addColumn<bool>("missing");
    QTest::newRow("no such device") << true;
    QTest::newRow("device the user may not open") << false;
}

void MainWindowTest::failedConnectSaysWhatHelps()
{
    QFETCH(bool, missing);
    std::string device = "/dev/vandrel-missing";
    if (!missing) {
        if (::geteuid() == 0)
            QSKIP("Running as root: every device may be opened, so none can be refused.");
        device = f_->config.WriteFile("dev/ttyLocked", "");
        QVERIFY(QFile::setPermissions(QString::fromStdString(device), QFileDevice::Permissions()));
    }
    f_->config.MapPort(9, device);
    f_->form->PortEdit->setText("9");
    f_->form->ConnectButton->click();

    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    const QStringList lines = QString::fromStdString(f_->platform.messages[0].text).split('\n');
    QCOMPARE(lines.value(0),
             QString::fromStdString(
                 "Failed to connect: " +
                 std::string(missing ? "No such file or directory" : "Permission denied") + " (" +
                 device + ")"));
    QCOMPARE(lines.value(1), QString());
    // The ports that do exist, each on a line of its own, or that there are none.
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    for (const SerialPortInfo& port : ports) {
        const QString location = QString::fromStdString(port.device);
        QVERIFY(lines.filter(QStringLiteral("  ") + location).size() == 1);
    }
    QCOMPARE(lines.contains("No serial ports were found on this computer."), ports.empty());
    // Where COM numbers are mapped.
    QVERIFY2(lines.last().contains(QString::fromStdString(DeviceMap::ConfigFilePath())),
             qPrintable(lines.last()));
    if (!missing) {
        const QString group = QFileInfo(QString::fromStdString(device)).group();
        QVERIFY2(lines.value(2).contains("belongs to the group \"" + group + "\""),
                 qPrintable(lines.value(2)));
    }
}

void MainWindowTest::disconnectKeepsTheFonts()
{
    MainWindow& form = *f_->form;
    form.ConnectButton->click();
    QVERIFY(form.Connected);
    form.ConnectButton->click();

    QVERIFY(!form.Connected);
    QVERIFY(!form.Link->IsConnected());
    QCOMPARE(form.ConnectButton->text(), "Connect");
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(int(form.GuidanceStep), 3);
    QVERIFY(IsBold(form.FileButton));
    QVERIFY(!IsBold(form.ConnectButton));

    // And connects again with the same button.
    form.ConnectButton->click();
    QVERIFY(form.Connected);
}

void MainWindowTest::typedBaudPrefixesReachThePort()
{
    MainWindow& form = *f_->form;
    form.ConnectButton->click();
    QVERIFY(form.Connected);

    // Typed as a user types: into the box that has the focus, emptied first with Ctrl+A, Delete.
    form.BaudCombo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.BaudCombo);
    const auto emptyTheBox = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    };
    emptyTheBox();
    QStringList shown;
    QList<long> applied;
    for (const char c : std::string("19200")) {
        QTest::keyClick(QApplication::focusWidget(), c);
        shown << form.BaudStatic->text();
        applied << form.Link->DeviceFrame().baudRate;
    }
    QCOMPARE(form.BaudCombo->currentText(), "19200");
    QCOMPARE(shown, (QStringList{"1", "19", "192", "1920", "19200"}));
    QCOMPARE(applied, (QList<long>{1, 19, 192, 1920, 19200}));
    QCOMPARE(f_->pty.SlaveBaud(), 19200L);

    emptyTheBox();
    QTest::keyClicks(QApplication::focusWidget(), "96x");
    QCOMPARE(form.BaudCombo->currentText(), "96x");
    QCOMPARE(form.BaudStatic->text(), "96");
    QCOMPARE(form.Link->DeviceFrame().baudRate, 96);
}

void MainWindowTest::baudChosenWhileDisconnectedIsAppliedAfterConnect()
{
    MainWindow& form = *f_->form;
    form.BaudCombo->setCurrentIndex(form.BaudCombo->findText("57600"));
    QCOMPARE(form.BaudStatic->text(), "57600");
    QVERIFY(!form.Link->IsConnected());
    form.ConnectButton->click();
    QCOMPARE(form.Link->DeviceFrame().baudRate, 57600);
    QCOMPARE(f_->pty.SlaveBaud(), 57600L);
}

void MainWindowTest::sendsAndPairsRows()
{
    MainWindow& form = *f_->form;
    form.BtnDetails->click();
    form.ConnectButton->click();
    QVERIFY(form.Connected);
    QCOMPARE(int(form.GuidanceStep), 5);

    // A command answered by one line: both stand in one row.
    form.GreetButton->click();
    QCOMPARE(f_->ReadFromPort(2), "H\r"s);
    f_->pty.Write("Hello\r\n");
    QVERIFY(QTest::qWaitFor([&] { return !form.Conversation.AwaitingReply; }, 2000));
    QCOMPARE(MainWindowFixture::Rows(form.SentMemo), (QStringList{"", "H"}));
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo), (QStringList{"", "Hello"}));

    // "Send Text" sends the box's text alone; Enter adds a CR. Both empty the box.
    form.SendEdit->setText("PROGRAM=");
    form.SendButton->click();
    QVERIFY(form.SendEdit->text().isEmpty());
    QCOMPARE(f_->ReadFromPort(8), "PROGRAM="s);
    form.SendEdit->setText("PROGRAM=");
    QTest::keyClick(form.SendEdit, Qt::Key_Return);
    QVERIFY(form.SendEdit->text().isEmpty());
    QCOMPARE(f_->ReadFromPort(9), "PROGRAM=\r"s);
    // Two sends without answers, then one line: the latest placeholder takes it.
    f_->pty.Write("answer\r");
    QVERIFY(QTest::qWaitFor([&] { return !form.Conversation.AwaitingReply; }, 2000));
    QCOMPARE(MainWindowFixture::Rows(form.SentMemo),
             (QStringList{"", "H", "PROGRAM=", "PROGRAM="}));
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo),
             (QStringList{"", "Hello", "...", "answer"}));

    // Lines nobody asked for get rows of their own.
    f_->pty.Write("one\rtwo\rthree\r");
    QVERIFY(QTest::qWaitFor([&] { return form.ReceivedMemo->LineCount() == 7; }, 2000));
    QCOMPARE(MainWindowFixture::Rows(form.SentMemo).mid(4), (QStringList{"...", "...", "..."}));
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo).mid(4),
             (QStringList{"one", "two", "three"}));

    // Enter in an empty box sends a lone CR and logs an empty row.
    QTest::keyClick(form.SendEdit, Qt::Key_Enter);
    QCOMPARE(f_->ReadFromPort(1), "\r"s);
    QCOMPARE(form.SentMemo->Line(7), ""s);
    QCOMPARE(form.ReceivedMemo->Line(7), "..."s);

    form.FirmButton->click();
    QCOMPARE(f_->ReadFromPort(2), "V\r"s);
    form.ResendButtonClick();
    form.HelpButtonClick();
    QCOMPARE(f_->ReadFromPort(4), "N\r?\r"s);
}

void MainWindowTest::sendingWhileDisconnectedOnlyLogs()
{
    MainWindow& form = *f_->form;
    form.GreetButton->click();
    QVERIFY(form.Conversation.AwaitingReply);
    QCOMPARE(MainWindowFixture::Rows(form.SentMemo), (QStringList{"", "H"}));
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo), (QStringList{"", "..."}));
    QTest::qWait(50);
    QCOMPARE(f_->pty.ReadAvailable(), ""s);
    QVERIFY(f_->platform.messages.empty());

    // The placeholder waits for the first line after a later connect.
    form.ConnectButton->click();
    f_->pty.Write("late\r");
    QVERIFY(QTest::qWaitFor([&] { return !form.Conversation.AwaitingReply; }, 2000));
    QCOMPARE(MainWindowFixture::Rows(form.ReceivedMemo), (QStringList{"", "late"}));
}

void MainWindowTest::savedTranscriptHoldsThePanesRows()
{
    MainWindow& form = *f_->form;
    form.BtnDetails->click();
    form.ConnectButton->click();
    QVERIFY(form.Connected);
    form.GreetButton->click();
    f_->pty.Write("Hello\r\n");
    QVERIFY(QTest::qWaitFor([&] { return !form.Conversation.AwaitingReply; }, 2000));
    form.SendRawText("\x1b|");
    f_->pty.Write("ok\r");
    QVERIFY(QTest::qWaitFor([&] { return !form.Conversation.AwaitingReply; }, 2000));
    f_->pty.Write("unasked \xb0\r");
    QVERIFY(QTest::qWaitFor([&] { return form.ReceivedMemo->LineCount() == 4; }, 2000));

    // Cancelled: nothing is written.
    const std::string path = f_->config.Folder("saved") + "/transcript.txt";
    const auto save = [&](LinePane* pane) {
        const QStringList offered = ChooseFromContextMenu(pane, "Save Transcript...");
        QVERIFY(offered.contains("Save Transcript..."));
        // Qt's own entries stay beside it.
        QVERIFY(std::any_of(offered.begin(), offered.end(),
                            [](const QString& caption) { return caption.contains("Select All"); }));
    };
    save(form.SentMemo);
    QCOMPARE(f_->platform.saveRequests.size(), 1u);
    QVERIFY(!QFile::exists(QString::fromStdString(path)));

    f_->platform.saveAnswers.push_back(path);
    save(form.ReceivedMemo);
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');

    // A heading, then one line per row of the panes: the Sent column padded to its widest
    // text, two blanks, the Received column; control characters as the panes show them.
    const int rows = form.SentMemo->LineCount();
    QCOMPARE(form.ReceivedMemo->LineCount(), rows);
    QCOMPARE(lines.size(), rows + 2);
    QCOMPARE(lines.last(), QString());
    int width = 4;
    for (int row = 0; row < rows; ++row)
        width =
            std::max<int>(width, form.SentMemo->document()->findBlockByNumber(row).length() - 1);
    QCOMPARE(lines[0], QString("Sent").leftJustified(width + 2) + "Received");
    for (int row = 0; row < rows; ++row) {
        const QString sent = form.SentMemo->document()->findBlockByNumber(row).text();
        const QString received = form.ReceivedMemo->document()->findBlockByNumber(row).text();
        const QString expected =
            received.isEmpty() ? sent : sent.leftJustified(width + 2) + received;
        QCOMPARE(lines[row + 1], expected);
    }
    QCOMPARE(lines[3], QString::fromUtf8("␛|    ok"));
    QCOMPARE(lines[4], QString::fromUtf8("...   unasked °"));
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
