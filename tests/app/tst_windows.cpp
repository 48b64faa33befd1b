/*
 * Clicks the real buttons of a main window and a terminal window that share one port arbiter, and
 * checks that whichever connects takes the port from the other. Both windows reach the same
 * pseudo-terminal, whose far end the fixture holds. init() builds and wires a fresh pair before
 * each test, and cleanup() takes it apart in a fixed order. The last test moves the port in the
 * middle of an upload, from a slot that runs before the upload's click has returned.
 */
#include "MainWindowFixture.h"
#include "QtPodSimulator.h"
#include "session/PortArbiter.h"
#include "terminal/HistoryView.h"
#include "terminal/TerminalWindow.h"

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

// The two windows together, as the program entry puts them: F6 and one port at a time.
class WindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void f6ShowsTheTerminalWhichClosingOnlyHides();
    void terminalConnectReleasesTheMainWindowsPort();
    void mainConnectReleasesTheTerminalsPort();
    void terminalTakingThePortEndsAnUploadInAFailure();

private:
    // Both windows name their button ConnectButton, so the search has to start from the terminal.
    QPushButton* terminalConnect() const
    {
        return terminal_->findChild<QPushButton*>(QStringLiteral("ConnectButton"));
    }
    bool terminalConnected() const { return terminal_->Session().IsConnected(); }
    QPushButton* mainConnect() const { return f_->Button("ConnectButton"); }
    bool mainConnected() const { return f_->Session().Connected(); }

    // Outlives both windows, as in the program.
    PortArbiter ports_;
    std::unique_ptr<MainWindowFixture> f_;
    std::unique_ptr<TerminalWindow> terminal_;
};

void WindowsTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    // QVERIFY returns on failure, so the windows are wired together only after Open() has
    // succeeded.
    QVERIFY(f_->Open());
    terminal_ = std::make_unique<TerminalWindow>();
    f_->form->SetPortArbiter(ports_);
    terminal_->SetPortArbiter(ports_);
    // A plain pointer: terminal_ keeps the ownership and must stay alive as long as the form can
    // use it.
    f_->form->SetTerminalWindow(terminal_.get());
}

void WindowsTest::cleanup()
{
    // The form goes before the terminal it points to; the fixture with the pseudo-terminal goes
    // last, when neither window is left.
    f_->form.reset();
    terminal_.reset();
    f_.reset();
}

void WindowsTest::f6ShowsTheTerminalWhichClosingOnlyHides()
{
    QLineEdit* portEdit = f_->Edit("PortEdit");
    QVERIFY(terminal_->isHidden());
    portEdit->setFocus();
    // With Ctrl held, F6 must do nothing; only the plain key below shows the terminal.
    QTest::keyRelease(portEdit, Qt::Key_F6, Qt::ControlModifier);
    QVERIFY(terminal_->isHidden());
    QTest::keyRelease(portEdit, Qt::Key_F6);
    QVERIFY(!terminal_->isHidden());

    auto* history = terminal_->findChild<HistoryView*>(QStringLiteral("MainRich"));
    QVERIFY(history != nullptr);
    terminalConnect()->click();
    QVERIFY(terminalConnected());
    f_->pty.Write("kept");
    QVERIFY(QTest::qWaitFor([&] { return !history->HistoryText().isEmpty(); }, 2000));
    terminal_->close();
    QVERIFY(terminal_->isHidden());
    QVERIFY(terminalConnected());

    // An edit has the keyboard focus only while its window is active, so wait for that before F6.
    f_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_->form.get()));
    QLineEdit* sendEdit = f_->Edit("SendEdit");
    sendEdit->setFocus();
    QTest::keyRelease(sendEdit, Qt::Key_F6);
    QVERIFY(!terminal_->isHidden());
    QVERIFY(terminalConnected());
    // These are the bytes of "kept" in hex, received before the close: F6 brought back the same
    // window with its history.
    QVERIFY(history->HistoryText().contains("6B 65 70 74"));
}

void WindowsTest::terminalConnectReleasesTheMainWindowsPort()
{
    mainConnect()->click();
    QVERIFY(mainConnected());

    terminalConnect()->click();
    QVERIFY(!mainConnected());
    QVERIFY(!f_->Session().Link().IsConnected());
    QCOMPARE(mainConnect()->text(), "Connect");
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(f_->Status(1), "Next: Connect");
    // The exclusive open succeeded, so the main window had let go first.
    QVERIFY(terminalConnected());
    QVERIFY(f_->platform.messages.empty());
}

void WindowsTest::mainConnectReleasesTheTerminalsPort()
{
    terminalConnect()->click();
    QVERIFY(terminalConnected());

    mainConnect()->click();
    QVERIFY(!terminalConnected());
    QCOMPARE(terminalConnect()->text(), "Connect");
    QVERIFY(mainConnected());
    QVERIFY(f_->platform.messages.empty());

    // A port text that is no number still releases the terminal first.
    mainConnect()->click();
    terminalConnect()->click();
    QVERIFY(terminalConnected());
    f_->Edit("PortEdit")->setText("COM5");
    mainConnect()->click();
    // Neither window has the port now: the terminal lost it although the main window's connect
    // came to nothing.
    QVERIFY(!terminalConnected());
    QVERIFY(!mainConnected());
}

void WindowsTest::terminalTakingThePortEndsAnUploadInAFailure()
{
    MainWindow& form = *f_->form;
    podsim::PodOptions options;
    options.versionReply = "31";
    options.startInProgramMode = true;
    podsim::QtPodSimulator pod(f_->pty, options);
    const std::string file = f_->config.WriteFile(
        "fw.hex", ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                  ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n:00000001FF\r\n");
    mainConnect()->click();
    f_->platform.fileAnswers.push_back(file);
    f_->Button("FileButton")->click();

    // F6 works during the upload; the terminal's connect takes the port away from under it.
    // The Pod then hears nothing more, and the upload must end in a failure on its own time
    // limits, which the test lets pass quickly.
    QTimer clock;
    // Once started, each tick moves the platform's clock 1000 further on, so the upload's waits
    // run out early.
    QObject::connect(&clock, &QTimer::timeout, [&] { f_->platform.clockOffset += 1000; });
    QObject::connect(&pod, &podsim::QtPodSimulator::recordReceived, terminal_.get(), [&] {
        // The signal comes again with later records, but the port is to be taken once.
        if (terminalConnected())
            return;
        QWidget* focused = QApplication::focusWidget();
        QTest::keyRelease(focused != nullptr ? focused : &form, Qt::Key_F6);
        // In here QVERIFY leaves only the lambda: the failure is recorded, the port stays where it
        // is and the upload goes on.
        QVERIFY(!terminal_->isHidden());
        terminalConnect()->click();
        clock.start(5);
    });
    f_->Button("DoProgramBtn")->click();

    QVERIFY(terminalConnected());
    QVERIFY(!mainConnected());
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Error"s);
    QCOMPARE(f_->platform.messages[0].text, "Error - Did not receive final checksum."s);
    QCOMPARE(f_->Status(1), "Programming failed");
    QVERIFY(f_->Button("DoProgramBtn")->isEnabled());
    QVERIFY(!f_->Find("ComGroup")->isHidden());
}

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
