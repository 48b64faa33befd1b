// PROGRAM from the real window on slow lines: whole-line uploads at 4800 baud and below against
// a Pod that takes in what it receives no faster than the wire carries it, as a real UART does.
// Each file has enough records that an upload that sent them at the pace of its silence
// windows, ahead of the wire, would still be on the line when the wait for the final checksum
// ended. They run at the speed of the wire, some half a minute each.

#include "FirmwareImages.h"
#include "MainWindowFixture.h"
#include "PodPresets.h"
#include "QtPodSimulator.h"

using namespace vandrel;
using namespace vandrel::test;

class SlowLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeLineUploadKeepsPaceWithTheLine_data();
    void wholeLineUploadKeepsPaceWithTheLine();
};

void SlowLineTest::wholeLineUploadKeepsPaceWithTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("records");

    for (const SlowLine& line : kSlowLines)
        QTest::addRow("%d baud", line.baud) << line.baud << line.records;
}

void SlowLineTest::wholeLineUploadKeepsPaceWithTheLine()
{
    QFETCH(int, baud);
    QFETCH(int, records);

    MainWindowFixture f;
    QVERIFY(f.Open());
    podsim::QtPodSimulator pod(f.pty, PacedWholeLinePod(baud));

    f.Find<QComboBox>("BaudCombo")->setEditText(QString::number(baud));
    f.Button("ConnectButton")->click();
    QVERIFY(f.Session().Connected());
    QCOMPARE(f.Session().Link().DeviceFrame().baudRate, baud);
    const Lines image = Image(records);
    std::string text;
    for (const std::string& line : image)
        text += line + "\r\n";
    f.platform.fileAnswers.push_back(f.config.WriteFile("fw.hex", text));
    f.Button("FileButton")->click();

    // Returns when the upload is over.
    f.Button("DoProgramBtn")->click();

    const std::string box = f.platform.messages.empty() ? "" : f.platform.messages[0].text;
    QVERIFY2(box.empty(), box.c_str());
    QCOMPARE(f.Status(1), "Programming succeeded");
    QCOMPARE(pod.RecordsSeen(), records);
    QVERIFY(pod.Received() == WholeLineBytes(image, false));
    f.form.reset();
}

QTEST_MAIN(SlowLineTest)
#include "tst_slowlines.moc"
