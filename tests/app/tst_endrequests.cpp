// The desktop program asked to end from outside (kill, a service manager, a hang-up) at the
// moments when nobody answers it: a report box waiting for OK, a burn that goes on after the
// first request. The program runs as a process of its own: this executable again, with
// --as-program, running the real program with a start-up hook that connects, picks the file and
// presses PROGRAM as a user would. It says on standard output when it is where the test wants it.

#include "FileDialogChoice.h"
#include "PodPresets.h"
#include "Pty.h"
#include "QtPodSimulator.h"
#include "TestConfig.h"
#include "app/MainWindow.h"
#include "app/Program.h"
#include "app/StatusBar.h"
#include "terminal/TerminalWindow.h"
#include "upload/HexImage.h"
#include "widgets/WidgetServices.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstring>

using namespace vandrel;
using namespace vandrel::test;

namespace {

constexpr int kWaitMs = 30000;

void say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

// Runs `check` every 10 ms until it returns true.
void whenever(QObject* owner, std::function<bool()> check)
{
    auto* poll = new QTimer(owner);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, check] {
        if (check())
            poll->stop();
    });
    poll->start();
}

// The program, driven as a user would drive it: Connect (COM5 is preset), Select File in the
// real dialog, PROGRAM. It says "box" when a box waits for the user and "closing" when the
// status line says the window will close.
int runAsProgram(int argc, char** argv, const QString& firmware)
{
    return RunProgram(argc, argv, [firmware](MainWindow& window) {
        if (firmware.isEmpty()) {
            say("up");
            return;
        }
        if (firmware == QStringLiteral("--terminal")) {
            // The terminal is made when F6 first asks for it: none before, one shown after.
            const auto terminals = [] {
                QList<TerminalWindow*> found;
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* terminal = qobject_cast<TerminalWindow*>(widget))
                        found << terminal;
                }
                return found;
            };
            if (!terminals().isEmpty())
                say("made too early");
            // F6 where the user presses it: in the active window.
            whenever(&window, [&window, terminals] {
                if (!window.isActiveWindow())
                    return false;
                QWidget* focused = QApplication::focusWidget();
                QTest::keyClick(focused != nullptr ? focused : &window, Qt::Key_F6);
                const QList<TerminalWindow*> made = terminals();
                say(made.size() == 1 && made.front()->isVisible() ? "terminal shown"
                                                                  : "no terminal");
                return true;
            });
            return;
        }
        window.findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
        whenever(&window, [firmware] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return false;
            if (!ChooseInFileDialog(dialog, firmware))
                std::fprintf(stderr, "The file dialog would not take %s\n", qPrintable(firmware));
            return true;
        });
        QTimer::singleShot(0, &window, [&window] {
            window.findChild<QPushButton*>(QStringLiteral("FileButton"))->click();
            window.findChild<QPushButton*>(QStringLiteral("DoProgramBtn"))->click();
        });
        whenever(&window, [] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible()) {
                    say("box");
                    return true;
                }
            }
            return false;
        });
        whenever(&window, [&window] {
            const auto* status = window.findChild<TStatusBar*>(QStringLiteral("StatusBar"));
            if (!status->Panel(1)->text().startsWith(QStringLiteral("Closing")))
                return false;
            say("closing");
            return true;
        });
    });
}

std::string hexFile(int records)
{
    std::string text;
    for (int r = 0; r < records; ++r)
        text += HexRecord::DataLine(static_cast<std::uint16_t>(r * 4), {1, 2, 3, 4}) + "\r\n";
    return text + std::string(kEndRecord) + "\r\n";
}

} // namespace

class EndRequestTest : public QObject
{
    Q_OBJECT

private:
    // Starts the program on COM5 with its temporary files in a folder of the test's own.
    void start(const QString& firmware)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp_);
        program_.setProcessEnvironment(environment);
        // What the program has to say about the run it was given belongs in the test's log.
        program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&program_, &QProcess::readyReadStandardOutput,
                         [this] { out_ += program_.readAllStandardOutput(); });
        program_.start(QApplication::applicationFilePath(),
                       {QStringLiteral("--as-program"), firmware});
        QVERIFY(program_.waitForStarted());
    }
    bool signal(int number)
    {
        return ::kill(static_cast<pid_t>(program_.processId()), number) == 0;
    }
    // The program's own scratch folders (Qt may make a runtime folder there as well).
    QStringList scratchFolders() const
    {
        return QDir(temp_).entryList({QStringLiteral("vandrel-*")},
                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Waits for the program's end while the simulator goes on answering.
    bool finished()
    {
        return QTest::qWaitFor([this] { return program_.state() == QProcess::NotRunning; },
                               kWaitMs);
    }
    int escapes() const
    {
        return static_cast<int>(std::count(sim_->Received().begin(), sim_->Received().end(), 27));
    }

    std::unique_ptr<TestConfig> config_;
    std::unique_ptr<podsim::Pty> pty_;
    std::unique_ptr<podsim::QtPodSimulator> sim_;
    QProcess program_;
    QByteArray out_;
    QString temp_;

private Q_SLOTS:
    void init()
    {
        config_ = std::make_unique<TestConfig>();
        pty_ = std::make_unique<podsim::Pty>();
        config_->MapPort(5, pty_->SlavePath());
        temp_ = QString::fromStdString(config_->Folder("tmp"));
        out_.clear();
    }
    void cleanup()
    {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
        program_.disconnect();
        sim_.reset();
        pty_.reset();
        config_.reset();
    }

    void aRequestWhileABoxWaitsEndsAtOnce();
    void aSecondRequestEndsAtOnce();
    void aKilledRunsScratchFolderGoesAtTheNextStart();
    void f6MakesTheTerminalAtItsFirstPress();
};

void EndRequestTest::aRequestWhileABoxWaitsEndsAtOnce()
{
    podsim::PodOptions options = WholeLinePod();
    options.failure = podsim::Failure::RecordError;
    options.failAt = 2;
    sim_ = std::make_unique<podsim::QtPodSimulator>(*pty_, options);
    start(QString::fromStdString(config_->WriteFile("fw.hex", hexFile(4))));

    // The Pod reported an error; the report's box waits for OK, and the Pod has not yet heard
    // the ESC that follows it.
    QTRY_VERIFY_WITH_TIMEOUT(out_.contains("box\n"), kWaitMs);
    QCOMPARE(escapes(), 0);
    QVERIFY(signal(SIGTERM));
    QVERIFY(finished());

    QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_.exitCode(), 128 + SIGTERM);
    QTRY_COMPARE(escapes(), 1);
    QCOMPARE(scratchFolders(), QStringList());
}

void EndRequestTest::aSecondRequestEndsAtOnce()
{
    // A long burn: the first request asks the window to close when the Pod has finished, which
    // would be minutes; the second does not wait.
    podsim::PodOptions options = WholeLinePod();
    options.burnDots = 100000;
    options.burnIntervalMs = 20;
    sim_ = std::make_unique<podsim::QtPodSimulator>(*pty_, options);
    start(QString::fromStdString(config_->WriteFile("fw.hex", hexFile(2))));
    QSignalSpy burning(sim_.get(), &podsim::QtPodSimulator::startCommandReceived);
    QVERIFY(burning.wait(kWaitMs));

    QVERIFY(signal(SIGTERM));
    QTRY_VERIFY_WITH_TIMEOUT(out_.contains("closing\n"), kWaitMs);
    QCOMPARE(program_.state(), QProcess::Running);
    QCOMPARE(escapes(), 0);

    QVERIFY(signal(SIGHUP));
    QVERIFY(finished());
    QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_.exitCode(), 128 + SIGHUP);
    // ESC ended the burn on the Pod's side.
    QTRY_COMPARE(escapes(), 1);
    QCOMPARE(scratchFolders(), QStringList());
}

void EndRequestTest::aKilledRunsScratchFolderGoesAtTheNextStart()
{
    start(QString());
    QTRY_VERIFY_WITH_TIMEOUT(out_.contains("up\n"), kWaitMs);
    const QStringList left = scratchFolders();
    QCOMPARE(left.size(), 1);
    QVERIFY(signal(SIGKILL));
    QVERIFY(finished());
    QCOMPARE(scratchFolders(), left);

    out_.clear();
    start(QString());
    QTRY_VERIFY_WITH_TIMEOUT(out_.contains("up\n"), kWaitMs);
    const QStringList now = scratchFolders();
    QCOMPARE(now.size(), 1);
    QVERIFY(now.front() != left.front());

    QVERIFY(signal(SIGTERM));
    QVERIFY(finished());
    QCOMPARE(program_.exitCode(), 0);
    QCOMPARE(scratchFolders(), QStringList());
}

void EndRequestTest::f6MakesTheTerminalAtItsFirstPress()
{
    start(QStringLiteral("--terminal"));
    QTRY_VERIFY_WITH_TIMEOUT(out_.contains("terminal shown\n"), kWaitMs);
    QVERIFY(!out_.contains("made too early"));
    QVERIFY(signal(SIGTERM));
    QVERIFY(finished());
    QCOMPARE(program_.exitCode(), 0);
}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--as-program") == 0)
        return runAsProgram(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    EndRequestTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endrequests.moc"
