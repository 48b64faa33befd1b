// The terminal window while a port over the network connects: the name's lookup and the connect
// may take up to 5 s, and meanwhile the window goes on, its Connect button captioned Cancel, and
// the user can stop it.

#include "FakePlatform.h"
#include "PostedCalls.h"
#include "SilentListener.h"
#include "TestConfig.h"
#include "session/PortArbiter.h"
#include "terminal/TerminalWindow.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace vandrel;

namespace {

constexpr unsigned kPort = 5;

// The main window as far as the terminal sees it, holding no port: its connect makes the
// terminal let go of its own, connecting or connected.
class PeerWindow : public PortHolder
{
public:
    bool HoldsPort() const override { return false; }
    void ReleasePort() override {}
};

} // namespace

class TerminalConnectingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void theWindowGoesOnAndTheUserCanStop_data();
    void theWindowGoesOnAndTheUserCanStop();
    void theEndOfAStoppedConnectIsNotTakenForTheNext();
    void aConnectNobodyAnswersEndsAfterItsLimit();

private:
    QPushButton* connectButton() const
    {
        return form_->findChild<QPushButton*>(QStringLiteral("ConnectButton"));
    }
    // Clicks Connect with COM5 mapped to the silent server: the window is connecting.
    void startConnect();

    std::unique_ptr<test::FakePlatform> platform_;
    std::unique_ptr<test::TestConfig> config_;
    std::unique_ptr<test::SilentListener> server_;
    PortArbiter arbiter_;
    PeerWindow peer_;
    std::unique_ptr<TerminalWindow> form_;
};

void TerminalConnectingTest::init()
{
    platform_ = std::make_unique<test::FakePlatform>();
    config_ = std::make_unique<test::TestConfig>();
    server_ = std::make_unique<test::SilentListener>();
    QVERIFY2(server_->Silent(), "The system answered every connect to the full listener");
    config_->MapPort(kPort, server_->Address());
    form_ = std::make_unique<TerminalWindow>();
    arbiter_.Join(peer_);
    form_->SetPortArbiter(arbiter_);
    form_->show();
    QVERIFY(connectButton() != nullptr);
}

void TerminalConnectingTest::cleanup()
{
    form_.reset();
    arbiter_.Leave(peer_);
    server_.reset();
    config_.reset();
    platform_.reset();
}

void TerminalConnectingTest::startConnect()
{
    QElapsedTimer clicked;
    clicked.start();
    connectButton()->click();
    // The click has returned long before the connect could have ended by itself.
    QVERIFY(clicked.elapsed() < 1000);
    QVERIFY(form_->Session().Connecting());
    QVERIFY(!form_->Session().IsConnected());
    QCOMPARE(connectButton()->text(), QStringLiteral("Cancel"));
}

void TerminalConnectingTest::theWindowGoesOnAndTheUserCanStop_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("the Connect button, captioned Cancel") << QStringLiteral("button");
    QTest::newRow("the main window's connect") << QStringLiteral("other window");
    QTest::newRow("the window going (the program ending)") << QStringLiteral("destroy");
}

void TerminalConnectingTest::theWindowGoesOnAndTheUserCanStop()
{
    QFETCH(QString, stop);
    startConnect();

    // The loop goes on: a timer started now fires while the connect still waits, and the
    // window takes typing.
    bool fired = false;
    QTimer::singleShot(100, form_.get(), [&] { fired = true; });
    QTRY_VERIFY(fired);
    auto* line = form_->findChild<QLineEdit*>(QStringLiteral("LineEdit"));
    QTest::keyClicks(line, QStringLiteral("hello"));
    QCOMPARE(line->text(), QStringLiteral("hello"));
    QVERIFY(form_->Session().Connecting());

    QElapsedTimer stopping;
    stopping.start();
    if (stop == QLatin1String("button"))
        connectButton()->click();
    else if (stop == QLatin1String("other window"))
        arbiter_.MakeWayFor(peer_);
    else
        form_.reset();
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(test::FlushPostedCalls());
    QVERIFY(platform_->messages.empty());
    if (!form_)
        return;
    QVERIFY(!form_->Session().Connecting());
    QVERIFY(!form_->Session().IsConnected());
    QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
}

void TerminalConnectingTest::theEndOfAStoppedConnectIsNotTakenForTheNext()
{
    startConnect();
    connectButton()->click();
    QVERIFY(!form_->Session().Connecting());
    // The stopped connect's thread has said it ended, after the second connect began.
    startConnect();
    QVERIFY(test::FlushPostedCalls());
    QVERIFY(form_->Session().Connecting());
    QCOMPARE(connectButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(platform_->messages.empty());
    connectButton()->click();
    QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
}

void TerminalConnectingTest::aConnectNobodyAnswersEndsAfterItsLimit()
{
    startConnect();
    QVERIFY(QTest::qWaitFor([this] { return !form_->Session().Connecting(); }, 5000 + 1500));
    QVERIFY(!form_->Session().IsConnected());
    QCOMPARE(connectButton()->text(), QStringLiteral("Connect"));
    QCOMPARE(platform_->messages.size(), std::size_t(1));
    QCOMPARE(platform_->messages[0].caption, std::string("Com Error"));
    QCOMPARE(platform_->messages[0].text,
             std::string("Could not connect. Please check your Com port settings."));
}

QTEST_MAIN(TerminalConnectingTest)
#include "tst_terminal_connecting.moc"
