// vandrel-upload on slow lines: whole-line uploads at 4800 baud and below against a Pod that
// takes in what it receives no faster than the wire carries it, as a real UART does. Each file
// has enough records that an upload that sent them at the pace of its silence windows, ahead
// of the wire, would still be on the line when the wait for the final checksum ended.
//
// These run at the speed of the wire, some half a minute each: a test of their own, beside
// the uploader's quick ones.

#include "TestConfig.h"
#include "UploaderHarness.h"

#include <QtTest>

using namespace vandrel;
using namespace vandrel::test;

namespace {

// What an upload of `records` records takes at `baud`, with time to spare for the wake-up, the
// pause before the start command and the burn.
int uploadMs(int baud, int records)
{
    const int recordChars = 43 + 3; // the line, its checksum again and CR
    return records * recordChars * 10'000 / baud + 10'000;
}

} // namespace

class UploaderSlowLineTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void wholeLineUploadKeepsPaceWithTheLine_data();
    void wholeLineUploadKeepsPaceWithTheLine();
};

void UploaderSlowLineTest::wholeLineUploadKeepsPaceWithTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("records");

    for (const SlowLine& line : kSlowLines)
        QTest::addRow("%d baud", line.baud) << line.baud << line.records;
}

void UploaderSlowLineTest::wholeLineUploadKeepsPaceWithTheLine()
{
    QFETCH(int, baud);
    QFETCH(int, records);

    Pod pod(PacedWholeLinePod(baud));
    config_->MapPort(7, pod.Path());
    const Lines image = Image(records);

    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-b"),
                    QString::number(baud), qfile(image)});
    QVERIFY(uploader.Finish(uploadMs(baud, records)));

    QCOMPARE(uploader.Err(), QByteArray());
    QCOMPARE(uploader.ExitCode(), 0);
    QCOMPARE(printable(pod.sim->Received()), printable(WholeLineBytes(image, false)));
    QCOMPARE(pod.sim->RecordsSeen(), records);
}

QTEST_GUILESS_MAIN(UploaderSlowLineTest)
#include "tst_uploader_slowlines.moc"
