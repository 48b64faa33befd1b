// The main window while a port over the network connects: the name's lookup and the connect may
// take up to 5 s, and meanwhile the window goes on, says it is connecting and lets the user stop.

#include "MainWindowFixture.h"
#include "PostedCalls.h"
#include "SilentListener.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace vandrel;
using namespace vandrel::test;
using namespace std::string_literals;

class ConnectingTest : public QObject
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
    QPushButton* connectButton() const { return f_->Button("ConnectButton"); }
    // Clicks Connect with COM5 mapped to the silent server: the window is connecting.
    void startConnect();

    std::unique_ptr<MainWindowFixture> f_;
    std::unique_ptr<SilentListener> server_;
};

void ConnectingTest::init()
{
    f_ = std::make_unique<MainWindowFixture>();
    QVERIFY(f_->Open());
    server_ = std::make_unique<SilentListener>();
    QVERIFY2(server_->Silent(), "The system answered every connect to the full listener");
    f_->config.MapPort(MainWindowFixture::kPort, server_->Address());
}

void ConnectingTest::cleanup()
{
    f_.reset();
    server_.reset();
}

void ConnectingTest::startConnect()
{
    QElapsedTimer clicked;
    clicked.start();
    connectButton()->click();
    // The click has returned long before the connect could have ended by itself.
    QVERIFY(clicked.elapsed() < 1000);
    QVERIFY(f_->Session().Connecting());
    QCOMPARE(f_->Status(0), "Connecting on COM5...");
    QCOMPARE(connectButton()->text(), "Cancel");
}

void ConnectingTest::theWindowGoesOnAndTheUserCanStop_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("the Connect button, captioned Cancel") << QStringLiteral("button");
    QTest::newRow("closing the window") << QStringLiteral("close");
    QTest::newRow("the window going without a close") << QStringLiteral("destroy");
    QTest::newRow("the program ending") << QStringLiteral("exit");
}

void ConnectingTest::theWindowGoesOnAndTheUserCanStop()
{
    QFETCH(QString, stop);
    startConnect();

    // The loop goes on: a timer started now fires while the connect still waits.
    bool fired = false;
    QTimer::singleShot(100, f_->form.get(), [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(f_->Session().Connecting());

    QElapsedTimer stopping;
    stopping.start();
    if (stop == QLatin1String("button")) {
        connectButton()->click();
    } else if (stop == QLatin1String("close")) {
        QVERIFY(f_->form->close());
    } else if (stop == QLatin1String("destroy")) {
        f_->form.reset();
    } else {
        f_->Session().StopForExit();
    }
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(FlushPostedCalls());
    QVERIFY(f_->platform.messages.empty());
    if (!f_->form)
        return;
    QVERIFY(!f_->Session().Connecting());
    QVERIFY(!f_->Session().Connected());
    if (stop == QLatin1String("exit"))
        return;
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(connectButton()->text(), "Connect");
}

void ConnectingTest::theEndOfAStoppedConnectIsNotTakenForTheNext()
{
    startConnect();
    connectButton()->click();
    QVERIFY(!f_->Session().Connecting());
    // The stopped connect's thread has said it ended, after the second connect began.
    startConnect();
    QVERIFY(FlushPostedCalls());
    QVERIFY(f_->Session().Connecting());
    QCOMPARE(f_->Status(0), "Connecting on COM5...");
    QVERIFY(f_->platform.messages.empty());
    connectButton()->click();
    QCOMPARE(f_->Status(0), "Not Connected");
}

void ConnectingTest::aConnectNobodyAnswersEndsAfterItsLimit()
{
    QElapsedTimer clock;
    clock.start();
    startConnect();
    QVERIFY(f_->ConnectEnded(5000 + 1500));
    QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!f_->Session().Connected());
    QCOMPARE(f_->Status(0), "Not Connected");
    QCOMPARE(connectButton()->text(), "Connect");
    QCOMPARE(f_->platform.messages.size(), std::size_t(1));
    QCOMPARE(f_->platform.messages[0].caption, "Can't Connect"s);
    const std::string& text = f_->platform.messages[0].text;
    QVERIFY2(text.find("Failed to connect: Connection timed out (" + server_->Address() + ")") == 0,
             text.c_str());
}

QTEST_MAIN(ConnectingTest)
#include "tst_connecting.moc"
