// PROGRAM from the real window through an RS-485 adapter that hears itself, with COM5's line
// set up in devices.ini: the window gets the port's settings from the same file as the
// uploader.

#include "FirmwareImages.h"
#include "MainWindowFixture.h"
#include "PodPresets.h"
#include "QtPodSimulator.h"

using namespace vandrel;
using namespace vandrel::test;

namespace {

// COM5 leads to the fixture's pseudo-terminal, its echo taken off or left on.
void WriteEchoSetting(MainWindowFixture& f, bool suppress)
{
    f.config.WriteFile("config/vandrel/devices.ini",
                       "[ports]\n5=" + f.pty.SlavePath() +
                           "\n[COM5]\necho=" + (suppress ? "suppress" : "off") + "\n");
}

} // namespace

class Rs485WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uploadThroughAnAdapterThatHearsItself_data();
    void uploadThroughAnAdapterThatHearsItself();
    void theConversationByHandThroughAnAdapterThatHearsItself();
};

void Rs485WindowTest::uploadThroughAnAdapterThatHearsItself_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("suppress");
    QTest::newRow("whole line, as today") << QStringLiteral("30") << false;
    QTest::newRow("whole line, suppressed") << QStringLiteral("30") << true;
    QTest::newRow("per byte, as today") << QStringLiteral("2F") << false;
    QTest::newRow("per byte, suppressed") << QStringLiteral("2F") << true;
}

void Rs485WindowTest::uploadThroughAnAdapterThatHearsItself()
{
    QFETCH(QString, version);
    QFETCH(bool, suppress);
    MainWindowFixture f;
    podsim::PodOptions options = WholeLinePod();
    options.versionReply = version.toStdString();
    options.busEcho = true;
    podsim::QtPodSimulator pod(f.pty, options);
    WriteEchoSetting(f, suppress);
    QVERIFY(f.Open());
    f.Button("ConnectButton")->click();
    QVERIFY(f.Session().Connected());
    QCOMPARE(f.Session().Link().ActiveLineSettings().echo,
             suppress ? EchoMode::Suppress : EchoMode::Off);
    const Lines image = Image(3);
    std::string text;
    for (const std::string& line : image)
        text += line + "\r\n";
    f.platform.fileAnswers.push_back(f.config.WriteFile("fw.hex", text));
    f.Button("FileButton")->click();

    // Returns when the upload is over.
    f.Button("DoProgramBtn")->click();

    if (!suppress) {
        QCOMPARE_NE(f.Status(1), QStringLiteral("Programming succeeded"));
        f.form.reset();
        return;
    }
    const std::string box = f.platform.messages.empty() ? "" : f.platform.messages[0].text;
    QVERIFY2(box.empty(), box.c_str());
    QCOMPARE(f.Status(1), QStringLiteral("Programming succeeded"));
    QCOMPARE(pod.RecordsSeen(), 3);
    if (version == QLatin1String("30"))
        QVERIFY(pod.Received() == WholeLineBytes(image, false));
    // What the window shows as received is the Pod's alone: none of the records came back.
    for (const QString& row : MainWindowFixture::Rows(f.Pane("ReceivedMemo")))
        QVERIFY2(!row.contains(QLatin1Char(':')), qPrintable(row));
    f.form.reset();
}

// The wake-up's first step by hand: with the echo taken off, the Received pane shows the Pod's
// answer alone; without, the answer comes behind our own byte.
void Rs485WindowTest::theConversationByHandThroughAnAdapterThatHearsItself()
{
    for (const bool suppress : {false, true}) {
        MainWindowFixture f;
        podsim::PodOptions options = WholeLinePod();
        options.busEcho = true;
        podsim::QtPodSimulator pod(f.pty, options);
        WriteEchoSetting(f, suppress);
        QVERIFY(f.Open());
        f.Button("ConnectButton")->click();
        QVERIFY(f.Session().Connected());
        f.Edit("SendEdit")->setText(QStringLiteral("|"));
        f.Button("SendButton")->click();
        const bool answered =
            QTest::qWaitFor([&] { return !f.Session().Conversation().awaitingReply; }, 5000);
        const QStringList received = MainWindowFixture::Rows(f.Pane("ReceivedMemo"));
        QVERIFY2(answered, qPrintable(received.join(QLatin1Char(','))));
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.last(), suppress ? QStringLiteral(">") : QStringLiteral("|>"));
        f.form.reset();
    }
}

QTEST_MAIN(Rs485WindowTest)
#include "tst_rs485.moc"
