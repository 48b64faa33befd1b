// vandrel-upload at a production station: a Pod asked what it runs without a byte written
// (--identify), an image pinned by its hash, the production record.

#include "TestConfig.h"
#include "UploaderHarness.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace vandrel;
using namespace vandrel::test;

// Runs vandrel-upload against simulated Pods and judges it from outside: by its exit code, its
// standard output and error, the record it appends to and the bytes the Pod received. A test maps
// port numbers to Pods through config_, starts an Uploader with a command line, waits for Finish()
// and only then reads the exit code. The station tests also poll while the uploader still runs,
// because there the Pods change or the operator presses Enter in mid-run. The helpers compute the
// expected hashes and read the record back, so expectations come from the same image text that the
// uploader was given.
Q_DECLARE_METATYPE(podsim::PodOptions)

namespace {

// A whole-line Pod with one fault set. Everything else stays as in WholeLinePod(), so a differing
// result can be put down to the fault alone.
podsim::PodOptions failing(podsim::Failure failure)
{
    podsim::PodOptions options = WholeLinePod();
    options.failure = failure;
    return options;
}

// Hashes the image's text as fileText() gives it, and returns lower-case hex of 64 characters. The
// tests compare it with the uploader's output as text, so the case matters here.
QString sha256Of(const Lines& lines)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(fileText(lines)),
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

// The record's lines, each as its object; an empty object for a line that is not one.
QList<QJsonObject> recordLines(const std::string& path)
{
    // A file that cannot be opened gives an empty list and no failure. The station test relies on
    // this: it polls the record before the uploader has created it, and must see 0 lines until
    // then.
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> lines;
    const QByteArray text = file.readAll();
    // A text that does not end in a newline, an empty file among them, counts as damaged as a
    // whole and gives a single empty object, however many good lines come before the last.
    if (!text.endsWith('\n'))
        return {QJsonObject{}};
    // The last newline is cut off before the split, since it would otherwise yield an empty piece
    // after it: "a\nb\n" becomes "a\nb" and splits into two lines, not three. An empty line in the
    // middle stays and gives an empty object, as it does not parse.
    for (const QByteArray& line : text.chopped(1).split('\n')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line that parses but holds an array gives an empty object as well, because object()
        // returns one for any document that is not an object.
        lines << (error.error == QJsonParseError::NoError ? document.object() : QJsonObject{});
    }
    return lines;
}

// UTC with exactly three digits of milliseconds and a closing Z. As every field has a fixed width,
// such times sort as text in the order of time: 09:59:59.999Z comes before 10:00:00.000Z. The
// tests below compare and sort them as strings on that ground.
const QRegularExpression
    kUtcTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));

} // namespace

// Each private slot is a test to Qt Test, apart from init() and cleanup(), which it calls around
// every test and every data row, and the _data() slots, which fill the table for the test of the
// same name. QObject has to stay the first base class, as moc demands.
class UploaderStationTest : public QObject, protected UploaderFiles
{
    Q_OBJECT

private Q_SLOTS:
    // A new configuration for each test and each data row, so port mappings and files of one never
    // show up in the next.
    void init() { config_ = std::make_unique<TestConfig>(); }
    void cleanup() { config_.reset(); }

    void identifyWritesNothing();
    void identifyJson();
    void identifyTakesNoFirmware();
    void expectedHash_data();
    void expectedHash();
    void jsonNamesEachFileByItsHash();
    void recordHasALinePerPod();
    void concurrentAppendersKeepEveryLineWhole();
    void recordThatCannotBeWritten();
    void summaryCountsPerFirmwareAndPort();
    void stationProgramsPodAfterPod();
    void stationWaitsForEnter();
    void verboseShowsTheWire_data();
    void verboseShowsTheWire();
};

// Asks seven ports in one run, each with its own kind of Pod or fault, and compares three things
// for each: its row in the table, its message on standard error, and what its Pod received.
void UploaderStationTest::identifyWritesNothing()
{
    struct Row
    {
        podsim::PodOptions pod;
        // False maps the port to a device that does not exist, to provoke a failed connection.
        bool mapped;
        int status;
        // The text that must follow "COMn: " on standard error. It is matched as a part, so
        // "Failed to connect: " can leave out the system's own reason after it. Not used for rows
        // with status 0, where no such line may appear at all.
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
    // Held by pointer so that a Pod stays where it is when the vector grows. An unmapped row gets
    // a Pod too, which keeps pods[i] in step with rows[i]; that Pod simply hears nothing.
    std::vector<std::unique_ptr<Pod>> pods;
    QStringList arguments{QStringLiteral("--identify")};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        pods.push_back(std::make_unique<Pod>(rows[i].pod));
        // Port numbers start at 1: rows[0] is port 1 and appears in the output as COM1, which the
        // loop below builds again from i + 1.
        const unsigned number = static_cast<unsigned>(i) + 1;
        config_->MapPort(number, rows[i].mapped ? pods.back()->Path() : "/dev/no-such-pod");
        arguments << QStringLiteral("-p") << QString::number(number);
    }
    Uploader uploader;
    uploader.Start(arguments);
    QVERIFY(uploader.Finish());
    // One exit code stands for the whole run. The rows have the statuses 0, 2 and 5, and the run
    // ends with 5, that of the port that could not be opened.
    QCOMPARE(uploader.ExitCode(), 5);

    const QMap<QString, QStringList> table = SummaryRows(uploader.Out());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QString port = QStringLiteral("COM%1").arg(i + 1);
        // value() gives an empty list for a port missing from the table, and an empty string for a
        // missing cell, so a lost row fails the comparison with a message and does not crash the
        // test.
        const QStringList cells = table.value(port);
        QVERIFY2(cells.value(2) == QString::number(row.status), qPrintable(cells.join('|')));
        // Cells 3 to 5 are RESULT, VERSION and MODE; cell 2 is the status checked above, and cell
        // 6 the time of the answer, which only a Pod that answered has.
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
        // Each record starts with a colon and the start command with a slash, so their absence
        // shows that neither was sent.
        QVERIFY2(received.find(':') == std::string::npos, qPrintable(printable(received)));
        QVERIFY2(received.find('/') == std::string::npos, qPrintable(printable(received)));
        if (row.status == 0) {
            // The size is checked first because size() - 2 is unsigned: on a shorter string it
            // would wrap round, and compare() would throw instead of failing the check.
            QVERIFY2(received.size() >= 2 && received.compare(received.size() - 2, 2, "V\x1b") == 0,
                     qPrintable(printable(received)));
        }
    }
}

// The same question with --json: one object per port on a line of its own, in the order of the -p
// options, with COM7 answering and COM8 never giving a prompt.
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
    // trimmed() takes off the last newline, which would otherwise add an empty third line to the
    // split.
    const QList<QByteArray> lines = uploader.Out().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject answered = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(answered.value(QStringLiteral("port")).toString(), QStringLiteral("COM7"));
    QCOMPARE(answered.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(answered.value(QStringLiteral("podVersion")).toString(), QStringLiteral("2F"));
    QCOMPARE(answered.value(QStringLiteral("mode")).toString(), QStringLiteral("per-byte"));
    // Checked before the sum below, because toInteger() gives 0 for a missing value: without this,
    // an absent answerMs and absent phases would compare equal as 0 and 0.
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
    // A Pod that gave no version has no podVersion key at all, not an empty one.
    QVERIFY(!silent.contains(QStringLiteral("podVersion")));
    QCOMPARE(silent.value(QStringLiteral("message")).toString(),
             QStringLiteral("Error - Could not get program-mode response from pod."));
}

// --identify together with a file is refused as a wrong command line, with 64. Port 7 is not
// mapped here, as the refusal has to come before any port matters.
void UploaderStationTest::identifyTakesNoFirmware()
{
    Uploader uploader;
    uploader.Start(
        {QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--identify"), qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 64);
    QVERIFY(uploader.Err().contains("--identify writes nothing"));
}

// Three ways the hash can turn out, each with the exit code it must give: 0 for a match, 6 for a
// proper hash of another image, 64 for a text that is no SHA-256 and so is refused as an argument.
void UploaderStationTest::expectedHash_data()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<int>("status");

    // sha256Of() gives lower case, so this row shows that the comparison takes no notice of the
    // case.
    QTest::newRow("the file's own, in capitals") << sha256Of(kImage).toUpper() << 0;
    // The hash of a shorter image, made of the first line of kImage and the end record: well
    // formed, but not that of the file sent.
    QTest::newRow("another file's") << sha256Of({kImage[0], kEnd}) << 6;
    QTest::newRow("not a hash") << QStringLiteral("abc") << 64;
}

void UploaderStationTest::expectedHash()
{
    QFETCH(QString, hash);
    QFETCH(int, status);

    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--expect-sha256"),
                    hash, qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), status);
    // A match ends here, with the upload seen through to the end record. What follows holds for
    // the two refusals only.
    if (status == 0) {
        QVERIFY(pod.sim->EndRecordSeen());
        return;
    }
    // Refused before the port is opened: the Pod hears nothing.
    QCOMPARE(pod.sim->Received(), std::string());
    // Only the mismatch names both hashes, the file's own first and the expected one second. With
    // 64 the silence of the Pod is all that is checked.
    if (status == 6) {
        const QString message = QStringLiteral("has the SHA-256 %1, not the %2 expected: nothing "
                                               "was sent.")
                                    .arg(sha256Of(kImage), hash);
        QVERIFY2(uploader.Err().contains(message.toUtf8()), uploader.Err().constData());
        QCOMPARE(SummaryRows(uploader.Out()).value(QStringLiteral("COM7")).value(3),
                 QStringLiteral("file problem"));
    }
}

// Gives three images with different contents in one upload, so that a hash, size or flag attached
// to the wrong file would show.
void UploaderStationTest::jsonNamesEachFileByItsHash()
{
    const Lines highBoot = {Record(0x1800, {0x01, 0x02}), kEnd};
    const Lines bootstrap = {Record(0x0000, {0x03}), kEnd};
    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--json"),
                    QStringLiteral("--highboot-file"), qfile(highBoot),
                    QStringLiteral("--bootstrap-file"), qfile(bootstrap), qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    const QJsonObject result = JsonResult(uploader.Out());
    QCOMPARE(result.value(QStringLiteral("version")).toString(), QStringLiteral(VANDREL_VERSION));
    QVERIFY2(kUtcTime.match(result.value(QStringLiteral("startedAt")).toString()).hasMatch(),
             qPrintable(result.value(QStringLiteral("startedAt")).toString()));
    const QJsonArray files = result.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 3);
    // In the order in which the result lists the files: high boot, bootstrap, then the application
    // image. The loop compares by index, so this order has to match, and highBoot may be true for
    // index 0 only.
    const QList<Lines> images = {highBoot, bootstrap, kImage};
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QJsonObject file = files[i].toObject();
        QCOMPARE(file.value(QStringLiteral("sha256")).toString(), sha256Of(images[i]));
        QCOMPARE(file.value(QStringLiteral("size")).toInteger(),
                 static_cast<qint64>(fileText(images[i]).size()));
        QCOMPARE(file.value(QStringLiteral("highBoot")).toBool(), i == 0);
    }
}

// One run with a Pod that works on port 7 and a missing device on port 8: both must leave a line,
// the failure with its reason and with the firmware that was meant for it.
void UploaderStationTest::recordHasALinePerPod()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    config_->MapPort(8, "/dev/no-such-pod");
    const std::string record = config_->Folder("shared") + "/record.jsonl";
    // The uploader puts the port's name in place of {port}, which gives each port its own log
    // file.
    const std::string log = config_->Folder("logs") + "/{port}.log";
    // Kept in a variable because the record's "file" is compared with this very path further down.
    const QString image = qfile(kImage);
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-p"),
                    QStringLiteral("8"), QStringLiteral("-q"), QStringLiteral("--record"),
                    ForProgram(record), QStringLiteral("--log"), ForProgram(log), image});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 5);

    const QList<QJsonObject> lines = recordLines(record);
    QCOMPARE(lines.size(), 2);
    // Looked up by port, so the test does not depend on which of the two ports writes its line
    // first.
    QMap<QString, QJsonObject> byPort;
    for (const QJsonObject& line : lines)
        byPort.insert(line.value(QStringLiteral("port")).toString(), line);
    const QJsonObject programmed = byPort.value(QStringLiteral("COM7"));
    // toInt() gives 0 for a missing key too, so this alone would pass on an empty object. The
    // "result" and "podVersion" checks below tell a real success from a missing line.
    QVERIFY2(programmed.value(QStringLiteral("status")).toInt() == 0,
             QJsonDocument(programmed).toJson().constData());
    QCOMPARE(programmed.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QCOMPARE(programmed.value(QStringLiteral("device")).toString(), DeviceOf(7, pod.Path()));
    QCOMPARE(programmed.value(QStringLiteral("podVersion")).toString(), QStringLiteral("30"));
    QCOMPARE(programmed.value(QStringLiteral("mode")).toString(), QStringLiteral("whole-line"));
    QCOMPARE(programmed.value(QStringLiteral("version")).toString(),
             QStringLiteral(VANDREL_VERSION));
    QVERIFY(!programmed.value(QStringLiteral("host")).toString().isEmpty());
    // On Windows "COM7.log" would be the serial port itself.
    QVERIFY2(programmed.value(QStringLiteral("log"))
                 .toString()
                 .endsWith(OnWindows() ? QLatin1String("COM7_.log") : QLatin1String("COM7.log")),
             qPrintable(programmed.value(QStringLiteral("log")).toString()));
    for (const char* key : {"startedAt", "endedAt"})
        QVERIFY2(kUtcTime.match(programmed.value(QLatin1String(key)).toString()).hasMatch(), key);
    // Compared as text, which works for these times because of their fixed width.
    QVERIFY(programmed.value(QStringLiteral("startedAt")).toString() <=
            programmed.value(QStringLiteral("endedAt")).toString());
    const QJsonObject firmware = programmed.value(QStringLiteral("firmware")).toObject();
    QCOMPARE(firmware.value(QStringLiteral("sha256")).toString(), sha256Of(kImage));
    QCOMPARE(firmware.value(QStringLiteral("file")).toString(), image);
    QCOMPARE(firmware.value(QStringLiteral("size")).toInteger(),
             static_cast<qint64>(fileText(kImage).size()));
    QVERIFY(programmed.value(QStringLiteral("phases")).toObject().contains(QStringLiteral("burn")));

    const QJsonObject failed = byPort.value(QStringLiteral("COM8"));
    QCOMPARE(failed.value(QStringLiteral("status")).toInt(), 5);
    QCOMPARE(failed.value(QStringLiteral("ending")).toString(), QStringLiteral("no-connection"));
    QVERIFY(failed.value(QStringLiteral("message"))
                .toString()
                .startsWith(QLatin1String("Failed to connect: ")));
    // The image's hash is recorded even though nothing was sent to this port.
    QCOMPARE(failed.value(QStringLiteral("firmware")).toObject().value(QStringLiteral("sha256")),
             firmware.value(QStringLiteral("sha256")));
}

void UploaderStationTest::concurrentAppendersKeepEveryLineWhole()
{
    // Several stations at once, each with several Pods, all appending to one record: every
    // line must come out whole, once.
    constexpr int kStations = 6;
    constexpr int kPodsEach = 3;
    std::vector<std::unique_ptr<Pod>> pods;
    std::vector<std::unique_ptr<Uploader>> stations;
    // All stations are given this same path, each with a process of its own writing to it.
    const std::string record = config_->Folder("shared") + "/record.jsonl";
    // Long texts make long lines: a line split by another's write would show.
    const std::string file = config_->WriteFile(std::string(200, 'f') + ".hex", fileText(kImage));
    // Eighteen Pods on ports 1 to 18. They are all mapped before the first station starts, so that
    // each station finds its ports in the configuration.
    for (unsigned number = 1; number <= kStations * kPodsEach; ++number) {
        pods.push_back(std::make_unique<Pod>());
        config_->MapPort(number, pods.back()->Path());
    }
    for (int station = 0; station < kStations; ++station) {
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("--record"), ForProgram(record)};
        // Station 0 takes ports 1 to 3, station 1 ports 4 to 6, and station 5 ports 16 to 18: no
        // port is shared, only the record is.
        for (int i = 1; i <= kPodsEach; ++i)
            arguments << QStringLiteral("-p") << QString::number(station * kPodsEach + i);
        stations.push_back(std::make_unique<Uploader>());
        stations.back()->Start(arguments + QStringList{ForProgram(file)});
    }
    // Waiting is a loop of its own, after all the starts. Finishing each station before starting
    // the next would leave no two of them appending at the same time.
    for (const auto& station : stations) {
        QVERIFY(station->Finish());
        QVERIFY2(station->ExitCode() == 0, station->Err().constData());
    }
    const QList<QJsonObject> lines = recordLines(record);
    QCOMPARE(lines.size(), kStations * kPodsEach);
    QSet<QString> ports;
    for (const QJsonObject& line : lines) {
        QCOMPARE(line.value(QStringLiteral("status")).toInt(), 0);
        ports.insert(line.value(QStringLiteral("port")).toString());
    }
    // Eighteen lines with eighteen different ports: no line was written twice.
    QCOMPARE(ports.size(), kStations * kPodsEach);
}

// A record that fails must not undo or hide an upload that worked: the Pod gets its whole image,
// and only the exit code and standard error tell of the missing line.
void UploaderStationTest::recordThatCannotBeWritten()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    // A folder where the file would be.
    const std::string record = config_->Folder("record.jsonl");
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-q"),
                    QStringLiteral("--record"), ForProgram(record), qfile(kImage)});
    QVERIFY(uploader.Finish());
    // The Pod is programmed; only its line is missing, and the status says so.
    QCOMPARE(uploader.ExitCode(), 1);
    QVERIFY(pod.sim->EndRecordSeen());
    QVERIFY2(uploader.Err().contains("could not be written: "), uploader.Err().constData());
}

// Builds two records from real runs, then checks --summary against them, as JSON and as a table.
// The first record ends up with four lines for kImage: COM1, COM2 and COM3 from the first run,
// COM3 a failure, and COM1 again from the second. The other has one line for COM2 with a different
// image, and a broken one.
void UploaderStationTest::summaryCountsPerFirmwareAndPort()
{
    podsim::PodOptions badSum = WholeLinePod();
    badSum.failure = podsim::Failure::WrongChecksum;
    Pod first;
    Pod second;
    Pod third(badSum);
    config_->MapPort(1, first.Path());
    config_->MapPort(2, second.Path());
    config_->MapPort(3, third.Path());
    const std::string record = config_->Folder("shared") + "/a.jsonl";
    const std::string other = config_->Folder("shared") + "/b.jsonl";
    const Lines otherImage = {Record(0x0200, {0x55}), kEnd};
    // Runs one upload to its end and returns its exit code, or -1 if it did not finish. It cannot
    // use QVERIFY for that, whose bare return does not fit a lambda that returns an int; the
    // QCOMPARE at each call reports the failure.
    const auto run = [&](const QStringList& ports, const std::string& file, const Lines& image) {
        Uploader uploader;
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("--record"), ForProgram(file)};
        for (const QString& port : ports)
            arguments << QStringLiteral("-p") << port;
        uploader.Start(arguments + QStringList{qfile(image)});
        return uploader.Finish() ? uploader.ExitCode() : -1;
    };
    QCOMPARE(run({"1", "2", "3"}, record, kImage), 2);
    QCOMPARE(run({"1"}, record, kImage), 0);
    QCOMPARE(run({"2"}, other, otherImage), 0);
    // What a power cut leaves: half a line.
    {
        // The braces around this close the file, and so write out the half line, before the
        // summary is started.
        QFile file(QString::fromStdString(other));
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"port\":\"COM");
    }

    Uploader summary;
    summary.Start({QStringLiteral("--summary"), QStringLiteral("--json"), ForProgram(record),
                   ForProgram(other)});
    QVERIFY(summary.Finish());
    QCOMPARE(summary.ExitCode(), 0);
    QVERIFY2(summary.Err().contains("1 line that is no record skipped"), summary.Err().constData());
    QMap<QString, QJsonObject> rows;
    for (const QByteArray& line : summary.Out().trimmed().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        // The key is the first 8 characters of the hash and the port, such as "<hash>/COM1". The
        // row that sums up an image over its ports has no port, and gets "*" from the default of
        // toString().
        rows.insert(row.value(QStringLiteral("sha256")).toString().left(8) + "/" +
                        row.value(QStringLiteral("port")).toString(QStringLiteral("*")),
                    row);
    }
    const QString image = sha256Of(kImage).left(8);
    const QString image2 = sha256Of(otherImage).left(8);
    QStringList expected{image + "/*",    image + "/COM1", image + "/COM2",
                         image + "/COM3", image2 + "/*",   image2 + "/COM2"};
    // QMap::keys() comes sorted, and which of the two hashes sorts first is not known beforehand,
    // so the expected keys are sorted the same way.
    expected.sort();
    QCOMPARE(rows.keys(), expected);
    const QJsonObject all = rows.value(image + "/*");
    // COM1 twice and COM2 once make 3 programmed; COM3 makes the 1 failure. The line in the other
    // record does not count here, as it has another image.
    QCOMPARE(all.value(QStringLiteral("programmed")).toInt(), 3);
    QCOMPARE(all.value(QStringLiteral("failed")).toInt(), 1);
    QCOMPARE(all.value(QStringLiteral("failures")).toObject(),
             (QJsonObject{{QStringLiteral("checksum error"), 1}}));
    QCOMPARE(rows.value(image + "/COM1").value(QStringLiteral("programmed")).toInt(), 2);
    QCOMPARE(rows.value(image + "/COM3").value(QStringLiteral("programmed")).toInt(), 0);
    // With nothing programmed there is no median. The key must be there and hold null: a missing
    // key would be undefined, for which isNull() is false.
    QVERIFY(rows.value(image + "/COM3").value(QStringLiteral("medianMs")).isNull());
    QCOMPARE(rows.value(image2 + "/COM2").value(QStringLiteral("programmed")).toInt(), 1);

    // The median and the times, as the record's own lines give them.
    std::vector<qint64> programmedMs;
    QStringList starts;
    // The start times are taken from all four lines, the failure included, but the durations only
    // from the programmed ones. "first" and "last" therefore cover failed attempts, while the
    // median does not.
    for (const QJsonObject& line : recordLines(record)) {
        starts << line.value(QStringLiteral("startedAt")).toString();
        if (line.value(QStringLiteral("status")).toInt() == 0)
            programmedMs.push_back(line.value(QStringLiteral("elapsedMs")).toInteger());
    }
    std::sort(programmedMs.begin(), programmedMs.end());
    std::sort(starts.begin(), starts.end());
    QCOMPARE(programmedMs.size(), 3U);
    // Of three sorted durations the middle one is at index 1.
    QCOMPARE(all.value(QStringLiteral("medianMs")).toInteger(), programmedMs[1]);
    QCOMPARE(all.value(QStringLiteral("first")).toString(), starts.front());
    QCOMPARE(all.value(QStringLiteral("last")).toString(), starts.back());

    // The table says the same.
    Uploader table;
    table.Start({QStringLiteral("--summary"), ForProgram(record)});
    QVERIFY(table.Finish());
    QCOMPARE(table.ExitCode(), 0);
    const QStringList lines = QString::fromUtf8(table.Out()).split(QLatin1Char('\n'));
    QVERIFY2(lines.value(1).contains(QRegularExpression(QStringLiteral("\\(all\\)\\s+3\\s+1\\s"))),
             table.Out().constData());
    QVERIFY2(lines.value(1).endsWith(QLatin1String("checksum error 1")), table.Out().constData());
}

// Plays a whole shift on one port: a Pod is programmed, stays in the fixture, is taken out, and
// another comes. The station must tell these apart from the answers to its probes alone, program
// each Pod once, and end cleanly on Ctrl+C.
void UploaderStationTest::stationProgramsPodAfterPod()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    const std::string record = config_->Folder("shared") + "/record.jsonl";
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--station"),
                    QStringLiteral("--record"), ForProgram(record), qfile(kImage)},
                   true);
    // Counts the probes the present Pod has received; each is one '|'. It reads through pod.sim,
    // so it must not be called between the reset() below and the arrival of the next Pod.
    const auto probes = [&pod] {
        return std::count(pod.sim->Received().begin(), pod.sim->Received().end(), '|');
    };
    // The first Pod answers the first probe and is programmed.
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(record).size(), 1, kWaitMs);
    QVERIFY(pod.sim->EndRecordSeen());
    // Left in the fixture, it still answers the probes, and is not programmed again.
    const auto probed = probes();
    // Three more probes give the station time to make the mistake; the version query count, still
    // 1, then shows that no second upload was begun.
    QTRY_VERIFY_WITH_TIMEOUT(probes() >= probed + 3, kWaitMs);
    QCOMPARE(pod.sim->VersionQueries(), 1);

    // Taken out: nobody answers. What the probes leave on the line meanwhile is gone with it.
    pod.sim.reset();
    // The message appears once at the start and a second time when the station notices that the
    // Pod has gone. The next Pod must not come before that, or the station could take it for the
    // one already programmed.
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Out().count("COM7: waiting for a Pod") == 2, kWaitMs);
    char stale[256];
    // Empties the line of probes sent while no Pod was there, which the next simulator would
    // otherwise read as its own. The old simulator must be gone first, as it reads from the same
    // end. The loop ends when read() has nothing to give, which needs a descriptor that does not
    // block.
    while (::read(pod.pty.MasterFd(), stale, sizeof stale) > 0) {
    }
    // The next Pod comes.
    pod.sim = std::make_unique<podsim::QtPodSimulator>(pod.pty, WholeLinePod());
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(record).size(), 2, kWaitMs);
    QVERIFY(pod.sim->EndRecordSeen());

    QVERIFY(uploader.Signal(SIGINT, true));
    QVERIFY(uploader.Finish());
    QVERIFY2(uploader.ExitCode() == 0, uploader.Err().constData());
    QVERIFY2(uploader.Out().contains("PASS  COM7  Pod 1  ok"), uploader.Out().constData());
    QVERIFY2(uploader.Out().contains("PASS  COM7  Pod 2  ok"), uploader.Out().constData());
    const QStringList counts =
        SummaryRows(uploader.Out().mid(uploader.Out().indexOf("PORT  "))).value("COM7");
    QCOMPARE(counts, (QStringList{"COM7", "2", "0", "-"}));
    // One line per Pod, none for the station's end.
    const QList<QJsonObject> lines = recordLines(record);
    QCOMPARE(lines.size(), 2);
    for (const QJsonObject& line : lines) {
        QCOMPARE(line.value(QStringLiteral("status")).toInt(), 0);
        QCOMPARE(line.value(QStringLiteral("firmware")).toObject().value("sha256").toString(),
                 sha256Of(kImage));
    }
    // The two uploads follow one another and do not overlap. The lines are in the order in which
    // the Pods were done.
    QVERIFY(lines[0].value(QStringLiteral("endedAt")).toString() <=
            lines[1].value(QStringLiteral("startedAt")).toString());
}

// With --station=enter the operator's key takes the place of the probes. The same Pod stays in
// throughout, and is programmed a second time, because here Enter alone says that a new one is in.
void UploaderStationTest::stationWaitsForEnter()
{
    Pod pod;
    config_->MapPort(7, pod.Path());
    Uploader uploader;
    uploader.Start({QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("--station=enter"),
                    qfile(kImage)});
    // No probes: the operator says when the Pod is in.
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Err().contains("COM7: put the next Pod in and press Enter"),
                             kWaitMs);
    QCOMPARE(pod.sim->Received(), std::string());
    uploader.Write("\n");
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Out().contains("PASS  COM7  Pod 1  ok"), kWaitMs);
    // Waits for the second prompt before the next Enter, so that the key is an answer to it. Until
    // then the Pod must have been asked for its version just once.
    QTRY_COMPARE_WITH_TIMEOUT(uploader.Err().count("put the next Pod in and press Enter"), 2,
                              kWaitMs);
    QCOMPARE(pod.sim->VersionQueries(), 1);
    uploader.Write("\n");
    QTRY_VERIFY_WITH_TIMEOUT(uploader.Out().contains("PASS  COM7  Pod 2  ok"), kWaitMs);
    // The end of the input ends the station, as the first Ctrl+C does.
    uploader.CloseInput();
    QVERIFY(uploader.Finish());
    QVERIFY2(uploader.ExitCode() == 0, uploader.Err().constData());
    QVERIFY2(uploader.Err().contains("the input has ended"), uploader.Err().constData());
    QCOMPARE(SummaryRows(uploader.Out().mid(uploader.Out().indexOf("PORT  "))).value("COM7"),
             (QStringList{"COM7", "2", "0", "-"}));
}

// The first -v shows the wire, a second one, joined or apart, adds the phases, and -q or --json
// silences both whatever the number of -v.
void UploaderStationTest::verboseShowsTheWire_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("wire");
    QTest::addColumn<bool>("phases");

    QTest::newRow("without") << QStringList{} << false << false;
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << true << false;
    QTest::newRow("--verbose") << QStringList{QStringLiteral("--verbose")} << true << false;
    QTest::newRow("-vv") << QStringList{QStringLiteral("-vv")} << true << true;
    QTest::newRow("-v -v") << QStringList{QStringLiteral("-v"), QStringLiteral("-v")} << true
                           << true;
    QTest::newRow("quiet") << QStringList{QStringLiteral("-vv"), QStringLiteral("-q")} << false
                           << false;
    QTest::newRow("JSON") << QStringList{QStringLiteral("-vv"), QStringLiteral("--json")} << false
                          << false;
}

// Uses two ports at once, since their rows mix on standard error and have to be told apart by the
// port's name in front.
void UploaderStationTest::verboseShowsTheWire()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, wire);
    QFETCH(bool, phases);

    Pod first;
    Pod second;
    config_->MapPort(7, first.Path());
    config_->MapPort(8, second.Path());
    Uploader uploader;
    uploader.Start(QStringList{QStringLiteral("-p"), QStringLiteral("7"), QStringLiteral("-p"),
                               QStringLiteral("8")} +
                   arguments + QStringList{qfile(kImage)});
    QVERIFY(uploader.Finish());
    QCOMPARE(uploader.ExitCode(), 0);
    const QString err = QString::fromUtf8(uploader.Err());
    // The log's rows, each port's with its name in front, in the order of each port's wire.
    for (const QString& port : {QStringLiteral("COM7"), QStringLiteral("COM8")}) {
        // Matches a row such as "COM7:   12 TX |", the probe. The multiline option lets ^ and $
        // stand for the start and end of each row, not of the whole output.
        const QRegularExpression sent(QStringLiteral("^%1: +\\d+ TX \\|$").arg(port),
                                      QRegularExpression::MultilineOption);
        // The prompt is '>' with CR and LF, which the log shows as the visible signs U+240D and
        // U+240A, so that a row stays on one line.
        const QRegularExpression prompt(QStringLiteral("^%1: +\\d+ RX >\u240D\u240A$").arg(port),
                                        QRegularExpression::MultilineOption);
        const QRegularExpression version(QStringLiteral("^%1: +\\d+ TX V$").arg(port),
                                         QRegularExpression::MultilineOption);
        QCOMPARE(sent.match(err).hasMatch(), wire);
        QCOMPARE(prompt.match(err).hasMatch(), wire);
        QCOMPARE(version.match(err).hasMatch(), wire);
        // The first probe must come before the first version query. Asked only if the rows are
        // there: without a match both positions are -1, and the comparison would fail.
        if (wire)
            QVERIFY(sent.match(err).capturedStart() < version.match(err).capturedStart());
        QCOMPARE(err.contains(port + QStringLiteral(": # phase: records")), phases);
    }
    // Nothing of it on standard output.
    QVERIFY(!uploader.Out().contains(" TX "));
}

// Runs the tests under a QCoreApplication, so no display is needed, yet there is an event loop for
// the waits. The class is defined in this source file, so its moc output has to be included after
// it.
QTEST_GUILESS_MAIN(UploaderStationTest)
#include "tst_uploader_station.moc"
