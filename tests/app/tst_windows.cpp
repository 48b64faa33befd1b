#include "MainWindowFixture.h"
#include "PodSimulator.h"
#include "terminal/TerminalWindow.h"

#include <QPlainTextEdit>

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
    std::unique_ptr<MainWindowFixture> f_;
    std::unique_ptr<TerminalWindow> terminal_;
};

void WindowsTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    QVERIFY(f_->Open());
    terminal_ = std::make_unique<TerminalWindow>();
    f_->form->SetTerminalWindow(terminal_.get(), terminal_.get());
    terminal_->SetPeer(f_->form.get());
}

void WindowsTest::cleanup()
{
    f_->form.reset();
    terminal_.reset();
    f_.reset();
}

void WindowsTest::f6ShowsTheTerminalWhichClosingOnlyHides()
{
    QVERIFY(terminal_->isHidden());
    f_->form->PortEdit->setFocus();
    QTest::keyRelease(f_->form->PortEdit, Qt::Key_F6, Qt::ControlModifier);
    QVERIFY(terminal_->isHidden());
    QTest::keyRelease(f_->form->PortEdit, Qt::Key_F6);
    QVERIFY(!terminal_->isHidden());

    terminal_->ConnectButton->click();
    QVERIFY(terminal_->Connected);
    f_->pty.Write("kept");
    QVERIFY(QTest::qWaitFor([&] { return !terminal_->MainRich->toPlainText().isEmpty(); }, 2000));
    terminal_->close();
    QVERIFY(terminal_->isHidden());
    QVERIFY(terminal_->Connected);

    f_->form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f_->form.get()));
    f_->form->SendEdit->setFocus();
    QTest::keyRelease(f_->form->SendEdit, Qt::Key_F6);
    QVERIFY(!terminal_->isHidden());
    QVERIFY(terminal_->Connected);
    QVERIFY(terminal_->MainRich->toPlainText().contains("6B 65 70 74"));
}

void WindowsTest::terminalConnectReleasesTheMainWindowsPort()
{
    MainWindow& form = *f_->form;
    form.ConnectButton->click();
    QVERIFY(form.Connected);

    terminal_->ConnectButton->click();
    QVERIFY(!form.Connected);
    QVERIFY(!form.Link->IsConnected());
    QCOMPARE(form.ConnectButton->text(), "Connect");
    QCOMPARE(int(form.GuidanceStep), 3);
    // The exclusive open succeeded, so the main window had let go first.
    QVERIFY(terminal_->Connected);
    QVERIFY(f_->platform.messages.empty());
}

void WindowsTest::mainConnectReleasesTheTerminalsPort()
{
    MainWindow& form = *f_->form;
    terminal_->ConnectButton->click();
    QVERIFY(terminal_->Connected);

    form.ConnectButton->click();
    QVERIFY(!terminal_->Connected);
    QCOMPARE(terminal_->ConnectButton->text(), "Connect");
    QVERIFY(form.Connected);
    QVERIFY(f_->platform.messages.empty());

    // A port text that is no number still releases the terminal first.
    form.ConnectButton->click();
    terminal_->ConnectButton->click();
    QVERIFY(terminal_->Connected);
    form.PortEdit->setText("COM5");
    form.ConnectButton->click();
    QVERIFY(!terminal_->Connected);
    QVERIFY(!form.Connected);
}

void WindowsTest::terminalTakingThePortEndsAnUploadInAFailure()
{
    MainWindow& form = *f_->form;
    podsim::PodOptions options;
    options.versionReply = "31";
    options.startInProgramMode = true;
    podsim::PodSimulator pod(f_->pty, options);
    const std::string file = f_->config.WriteFile(
        "fw.hex", ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                  ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n:00000001FF\r\n");
    form.ConnectButton->click();
    f_->platform.fileAnswers.push_back(file);
    form.FileButton->click();

    // F6 works during the upload; the terminal's connect takes the port away from under it.
    // The Pod then hears nothing more, and the upload must end in a failure on its own time
    // limits, which the test lets pass quickly.
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] { f_->platform.clockOffset += 1000; });
    QObject::connect(&pod, &podsim::PodSimulator::recordReceived, terminal_.get(), [&] {
        if (terminal_->Connected)
            return;
        QWidget* focused = QApplication::focusWidget();
        QTest::keyRelease(focused != nullptr ? focused : &form, Qt::Key_F6);
        QVERIFY(!terminal_->isHidden());
        terminal_->ConnectButton->click();
        clock.start(5);
    });
    form.DoProgramBtn->click();

    QVERIFY(terminal_->Connected);
    QVERIFY(!form.Connected);
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Error"s);
    QCOMPARE(f_->platform.messages[0].text, "Error - Did not receive final checksum."s);
    QCOMPARE(f_->Status(1), "Programming failed");
    QVERIFY(form.DoProgramBtn->isEnabled());
    QVERIFY(!form.ComGroup->isHidden());
}

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
