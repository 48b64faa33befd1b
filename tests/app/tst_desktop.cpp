// What the desktop shows and keeps of the program: window titles as the window system has
// them, and the user's configuration folder after a run. These run the real application set-up
// and the real message boxes and file dialog; the titles need an X server (the test command
// runs this test under a virtual one) and are skipped on other platforms.

#include "FileDialogChoice.h"
#include "TestConfig.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "platform/PlatformServices.h"
#include "session/PortArbiter.h"
#include "terminal/TerminalWindow.h"
#include "widgets/WidgetServices.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <functional>

using namespace vandrel;
using namespace vandrel::test;

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The title the window system holds for a window (_NET_WM_NAME), or a null string.
QString windowSystemTitle(const QWidget* window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("-notype"),
                 QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(5000) || xprop.exitCode() != 0)
        return {};
    // _NET_WM_NAME = "the title"
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype first = out.indexOf(QLatin1Char('"'));
    const qsizetype last = out.lastIndexOf(QLatin1Char('"'));
    if (first < 0 || last <= first)
        return {};
    return out.mid(first + 1, last - first - 1);
}

// Runs `inspect` on the next message box or file dialog that opens; `inspect` also ends it.
void whenModalOpens(std::function<void(QWidget*)> inspect)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && (qobject_cast<QMessageBox*>(top) != nullptr ||
                                         qobject_cast<QFileDialog*>(top) != nullptr))
                    modal = top;
            }
        }
        if (modal == nullptr)
            return;
        poll->stop();
        poll->deleteLater();
        inspect(modal);
    });
    poll->start();
}

// Every file below `folder`, with its contents.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return files;
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void titlesAreExactlyTheCaptions();
    void aRunWithTheFileDialogStoresNothing();
    void theIconIsTheProgramsPicture();
    void endedFromOutsideLeavesNothingBehind_data();
    void endedFromOutsideLeavesNothingBehind();

private:
    std::unique_ptr<TestConfig> config_;
    std::unique_ptr<WidgetServices> services_;
    PlatformServices* previous_ = nullptr;
};

void DesktopTest::initTestCase()
{
    // Qt settles where user settings go at their first use: the test's configuration folder
    // must be in place before anything reads a setting.
    config_ = std::make_unique<TestConfig>();
    SetUpApplication();
}

void DesktopTest::cleanupTestCase()
{
    config_.reset();
}

void DesktopTest::init()
{
    services_ = std::make_unique<WidgetServices>();
    previous_ = InstallPlatform(services_.get());
}

void DesktopTest::cleanup()
{
    InstallPlatform(previous_);
    services_.reset();
}

void DesktopTest::titlesAreExactlyTheCaptions()
{
    if (!onX11())
        QSKIP("The window system's titles are read from an X server; this run has none.");
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("xprop (x11-utils) is needed to read the titles the window system holds.");

    config_->MapPort(5, "/dev/vandrel-missing");
    PortArbiter ports;
    MainWindow main;
    TerminalWindow terminal;
    main.SetPortArbiter(ports);
    terminal.SetPortArbiter(ports);
    main.SetTerminalWindow(&terminal);
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QTRY_COMPARE(windowSystemTitle(&main),
                 "Vandrel: REMOTE ORVANE Firmware Upload Progam for Windows");

    // F6, pressed and released in the control that has the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QTRY_COMPARE(windowSystemTitle(&terminal), " ");

    QStringList boxTitles;
    const auto closeBox = [&boxTitles](QWidget* box) {
        QTRY_VERIFY(!windowSystemTitle(box).isNull());
        boxTitles << windowSystemTitle(box);
        static_cast<QDialog*>(box)->accept();
    };
    whenModalOpens(closeBox);
    main.findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
    QTRY_COMPARE(boxTitles.size(), 1);

    // The default error report keeps the program's name as its caption.
    whenModalOpens(closeBox);
    ReportError(std::runtime_error("'$' is not a valid integer value"));
    QCOMPARE(boxTitles, (QStringList{"Can't Connect", "Vandrel"}));
}

void DesktopTest::aRunWithTheFileDialogStoresNothing()
{
    const std::string firmware = config_->WriteFile("fw/sample.hex", ":00000001FF\r\n");
    const QString configFolder = qEnvironmentVariable("XDG_CONFIG_HOME");
    config_->MapPort(5, "/dev/vandrel-missing");
    const QMap<QString, QByteArray> before = snapshot(configFolder);
    QVERIFY(!before.isEmpty());

    {
        MainWindow main;
        main.show();
        bool answered = false;
        whenModalOpens([&](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            QVERIFY(dialog != nullptr);
            QVERIFY(ChooseInFileDialog(dialog, QFile::decodeName(firmware.c_str())));
            answered = true;
        });
        main.findChild<QPushButton*>(QStringLiteral("FileButton"))->click();
        QVERIFY(answered);
        QCOMPARE(ByteCaption(main.findChild<QLabel*>(QStringLiteral("PathPanel"))), firmware);
    }
    // The services go at the end of a run, as the program's do.
    InstallPlatform(previous_);
    services_.reset();

    QCOMPARE(snapshot(configFolder), before);
}

void DesktopTest::theIconIsTheProgramsPicture()
{
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    QVERIFY(icon.availableSizes().contains(QSize(256, 256)));
    // Drawn from the picture file: a dark chip with a green arrow going into it.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    QCOMPARE(QColor(image.pixel(16, 14)), QColor(0x00, 0xc8, 0x00));
    QCOMPARE(QColor(image.pixel(16, 25)), QColor(0x1e, 0x1e, 0x1e));
    QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
}

void DesktopTest::endedFromOutsideLeavesNothingBehind_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl+C") << SIGINT;
    QTest::newRow("kill") << SIGTERM;
    QTest::newRow("hang-up") << SIGHUP;
}

void DesktopTest::endedFromOutsideLeavesNothingBehind()
{
    QFETCH(int, signalNumber);
    // The program itself, as a desktop session starts it (which gives it a runtime folder);
    // its temporary files go to a folder of the test's own.
    const std::string tag = std::to_string(signalNumber);
    const QString temp = QString::fromStdString(config_->Folder("tmp-" + tag));
    const QString runtime = QString::fromStdString(config_->Folder("runtime-" + tag));
    QVERIFY(QDir().mkpath(temp));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VANDREL_PROGRAM));
    QVERIFY(program.waitForStarted());
    // Up once its scratch settings folder is there.
    const auto entries = [&temp] {
        return QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!entries().isEmpty(), 10000);

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(entries(), QStringList());
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
