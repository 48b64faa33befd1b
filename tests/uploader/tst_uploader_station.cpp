// vandrel-upload at a production station: a Pod asked what it runs without a byte written
// (--identify).

#include "TestConfig.h"
#include "UploaderHarness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <memory>
#include <vector>

using namespace vandrel;
using namespace vandrel::test;

Q_DECLARE_METATYPE(podsim::PodOptions)

namespace {

podsim::PodOptions failing(podsim::Failure failure)
{
    podsim::PodOptions options = WholeLinePod();
    options.failure = failure;
    return options;
}

} // namespace

class UploaderStationTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void identifyWritesNothing();
    void identifyJson();
    void identifyTakesNoFirmware();
};

void UploaderStationTest::identifyWritesNothing()
{
    struct Row
    {
        podsim::PodOptions pod;
        bool mapped;
        int status;
        QString message;
        // The table's RESULT, VERSION and MODE.
        QStringList cells;
    };
    podsim::PodOptions perByte = WholeLinePod();
    perByte.versionReply = "2F";
    podsim::PodOptions asleep = WholeLinePod();
    asleep.startInProgramMode = false;
    // One run, a port for each Pod: the ports are asked at the same time, so the slowest
    // fault (five version queries) sets the time.
    const std::vector<Row> rows = {
        {WholeLinePod(), true, 0, "", {"ok", "30", "whole-line"}},
        {perByte, true, 0, "", {"ok", "2F", "per-byte"}},
        // Not in program mode: the wake-up's second probe finds it.
        {asleep, true, 0, "", {"ok", "30", "whole-line"}},
        {failing(podsim::Failure::NoPrompt),
         true,
         2,
         "Error - Could not get program-mode response from pod.",
         {"no program mode", "-", "-"}},
        {failing(podsim::Failure::Silent),
         true,
         2,
         "Error - Could not get program-mode response from pod.",
         {"no program mode", "-", "-"}},
        {failing(podsim::Failure::NoVersion),
         true,
         2,
         "Error - Pod did not return version number.",
         {"no version", "-", "-"}},
        {WholeLinePod(), false, 5, "Failed to connect: ", {"no connection", "-", "-"}},
    };
    std::vector<std::unique_ptr<Pod>> pods;
    QStringList arguments{QStringLiteral("--identify")};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        pods.push_back(std::make_unique<Pod>(rows[i].pod));
        const unsigned number = static_cast<unsigned>(i) + 1;
        config_->MapPort(number, rows[i].mapped ? pods.back()->Path() : "/dev/no-such-pod");
        arguments << QStringLiteral("-p") << QString::number(number);
    }
    Uploader uploader;
    uploader.Start(arguments);
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 5);

    const QMap<QString, QStringList> table = SummaryRows(uploader.Out());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QString port = QStringLiteral("COM%1").arg(i + 1);
        const QStringList cells = table.value(port);
        QVERIFY2(cells.value(2) == QString::number(row.status), qPrintable(cells.join('|')));
        QCOMPARE(cells.mid(3, 3), row.cells);
        if (row.status == 0) {
            QVERIFY2(cells.value(6).endsWith(QLatin1String(" ms")), qPrintable(cells.join('|')));
            QVERIFY2(!uploader.Err().contains(port.toUtf8() + ": "), uploader.Err().constData());
        } else {
            QVERIFY2(uploader.Err().contains((port + QStringLiteral(": ") + row.message).toUtf8()),
                     uploader.Err().constData());
        }
        // Nothing of an upload reaches the Pod: no record, no start command; after a version
        // reply, only the ESC that tells it that none follow.
        const std::string& received = pods[i]->sim->Received();
        QVERIFY2(received.find(':') == std::string::npos, qPrintable(printable(received)));
        QVERIFY2(received.find('/') == std::string::npos, qPrintable(printable(received)));
        if (row.status == 0) {
            QVERIFY2(received.size() >= 2 && received.compare(received.size() - 2, 2, "V\x1b") == 0,
                     qPrintable(printable(received)));
        }
    }
}

void UploaderStationTest::identifyJson()
{
    podsim::PodOptions perByte = WholeLinePod();
    perByte.versionReply = "2F";
    Pod first(perByte);
    Pod second(failing(podsim::Failure::NoPrompt));
    config_->MapPort(7, first.Path());
    config_->MapPort(8, second.Path());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-p"),
                    QStringLiteral("8"), QStringLiteral("--identify"), QStringLiteral("--json")});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 2);
    const QList<QByteArray> lines = uploader.Out().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject answered = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(answered.value(QStringLiteral("port")).toString(), QStringLiteral("COM7"));
    QCOMPARE(answered.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(answered.value(QStringLiteral("podVersion")).toString(), QStringLiteral("2F"));
    QCOMPARE(answered.value(QStringLiteral("mode")).toString(), QStringLiteral("per-byte"));
    QVERIFY(answered.value(QStringLiteral("answerMs")).isDouble());
    const QJsonObject phases = answered.value(QStringLiteral("phases")).toObject();
    QCOMPARE(answered.value(QStringLiteral("answerMs")).toInteger(),
             phases.value(QStringLiteral("wake-up")).toInteger() +
                 phases.value(QStringLiteral("version")).toInteger());
    QCOMPARE(answered.value(QStringLiteral("uploads")).toArray().size(), 0);

    const QJsonObject silent = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(silent.value(QStringLiteral("port")).toString(), QStringLiteral("COM8"));
    QCOMPARE(silent.value(QStringLiteral("status")).toInt(), 2);
    QCOMPARE(silent.value(QStringLiteral("ending")).toString(), QStringLiteral("outcome"));
    QVERIFY(!silent.contains(QStringLiteral("podVersion")));
    QCOMPARE(silent.value(QStringLiteral("message")).toString(),
             QStringLiteral("Error - Could not get program-mode response from pod."));
}

void UploaderStationTest::identifyTakesNoFirmware()
{
    Uploader uploader;
    uploader.Start(
        {QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--identify"), qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 64);
    QVERIFY(uploader.Err().contains("--identify writes nothing"));
}

QTEST_GUILESS_MAIN(UploaderStationTest)
#include "tst_uploader_station.moc"
