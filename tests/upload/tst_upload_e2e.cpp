// Whole uploads over a real pseudo-terminal: the engine drives PodLink with the production
// clock and message pump, and the Pod simulator answers on the other side. What is checked is
// what went over the line, byte for byte, and what the user was told.

#include "FakePlatform.h"
#include "QtPodSimulator.h"
#include "Pty.h"
#include "TestConfig.h"
#include "UploadFakes.h"
#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/IntegerText.h"
#include "link/PodLink.h"
#include "platform/TextFile.h"
#include "upload/UploadAdapters.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

using namespace vandrel;
using namespace vandrel::test;

namespace {

constexpr unsigned kPort = 7;
const std::string kEnd = ":00000001FF";

// The production clock, read with an offset the test may bump to jump over waits that would
// only cost time. The engine still runs every wait exactly as in production (same limit, same
// wake-up, same test of the clock); only the clock's reading moves.
//
// Per-byte mode pauses 10 s after the final checksum. That pause is the wait the engine arms
// right after its 20 s wait for the checksum: its clock jumps ahead so that 300 ms of it are
// left, time enough for the rest of the checksum line to arrive even at 300 baud. The engine
// arms the pause as soon as it has "(" and four digits; on a slow line the Pod is then still
// sending the line end, so waiting for the Pod to report the checksum sent would come too
// late and jump over the next 10 s wait instead, the one for "PROGRAMMING".
//
// skipWhole may name waits that cannot end early (the probes of a sleeping Pod): they run out
// at their first test.
class SkippingClock : public EventLoopClock
{
public:
    static constexpr std::uint32_t kFinalChecksumWaitMs = 20000;
    static constexpr std::uint32_t kPerBytePauseMs = 10000;
    static constexpr std::uint32_t kPauseLeftMs = 300;

    std::uint32_t TickCount() override
    {
        last_ = EventLoopClock::TickCount() + offset_;
        return last_;
    }
    void WakeAt(std::uint32_t tick) override
    {
        // The engine reads the clock for the wait's start just before it asks to be woken.
        const std::uint32_t limit = tick - last_ - 1;
        const bool afterFinalChecksum = !limits.empty() && limits.back() == kFinalChecksumWaitMs;
        limits.push_back(limit);
        if (afterFinalChecksum && limit == kPerBytePauseMs) {
            offset_ += kPerBytePauseMs - kPauseLeftMs;
            ++skips;
        } else if (skipWhole && skipWhole(limit)) {
            offset_ += limit + 1;
            ++wholeSkips;
        }
        EventLoopClock::WakeAt(tick);
    }

    std::function<bool(std::uint32_t limit)> skipWhole;
    std::vector<std::uint32_t> limits;
    int skips = 0;
    int wholeSkips = 0;

private:
    std::uint32_t offset_ = 0;
    std::uint32_t last_ = 0;
};

// The main window's side of one connection to the Pod.
struct PodLine
{
    // In program mode from the start, the wake-up needs one "|", not the whole dance.
    explicit PodLine(podsim::PodOptions options, bool inProgramMode = true)
    {
        config.MapPort(kPort, pty.SlavePath());
        options.startInProgramMode = inProgramMode;
        pod = std::make_unique<podsim::QtPodSimulator>(pty, options);
        com.onLine = [this](const std::string& line) { view.transcript.LineReceived(line); };
        connected = com.Connect(kPort);
        com.SetBaud(options.baud > 0 ? options.baud : 9600);
    }

    int Upload(const std::string& file, bool highBoot)
    {
        return engine.UploadHexFile(file, highBoot, PumpEvents);
    }

    int EscapesOnLine() const
    {
        return static_cast<int>(std::count(pod->Received().begin(), pod->Received().end(), '\x1b'));
    }

    FakePlatform platform;
    TestConfig config;
    podsim::Pty pty;
    std::unique_ptr<podsim::QtPodSimulator> pod;
    PodLink com;
    bool connected = false;
    SessionFlags flags;
    FakeView view;
    PodUploadLink link{com};
    SkippingClock clock;
    UploadEngine engine{link, clock, view, view.transcript, flags, ReadTextFile};
};

std::string Record(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    return HexRecord::DataLine(address, data);
}

std::string LowerCased(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Two records, the second written in lower case: per-byte mode sends its bytes in upper case,
// whole-line mode sends its line as it stands.
const Lines kImage = {Record(0x0100, {0x12, 0x34, 0xAB, 0xCD}),
                      LowerCased(Record(0x0104, {0xEF, 0x01, 0x5A})), kEnd};
const std::uint16_t kImageSum = 0x12 + 0x34 + 0xAB + 0xCD + 0xEF + 0x01 + 0x5A;

// The sum of all data bytes of `lines`, as the Pod reports it.
std::uint16_t DataSumOf(const Lines& lines)
{
    std::uint16_t sum = 0;
    for (const std::string& line : lines) {
        if (line == kEnd)
            break;
        const std::uint32_t n = HexRecord::ByteCount(line);
        for (std::uint32_t k = 1; k <= n; ++k)
            sum = static_cast<std::uint16_t>(sum + HexRecord::DataByte(line, k));
    }
    return sum;
}

// What the engine puts on the line for a successful upload of `lines`, after the wake-up.
std::string ExpectedLine(const Lines& lines, bool perByte, bool highBoot, int versionQueries = 1)
{
    std::string bytes = "|" + std::string(static_cast<std::size_t>(versionQueries), 'V');
    for (const std::string& line : lines) {
        if (line == kEnd)
            break;
        if (perByte)
            bytes += line.substr(0, 9) + UpperCased(line.substr(9)) + "\r";
        else
            bytes += line + UpperCased(line.substr(line.size() - 2)) + "\r";
    }
    return bytes + kEnd + (highBoot ? "/1800" : "/0000") + "\r";
}

// What the Pod answers in that upload, from its prompt on.
std::string ExpectedReplies(const Lines& lines, bool perByte, const std::string& version,
                            int burnDots)
{
    std::string bytes = ">\r\n" + version;
    if (perByte) {
        for (const std::string& line : lines) {
            if (line == kEnd)
                break;
            const auto n = static_cast<std::uint16_t>(ParseInteger("$" + line.substr(1, 2)));
            const auto address = static_cast<std::uint16_t>(ParseInteger("$" + line.substr(3, 4)));
            for (std::uint16_t k = 0; k < n; ++k)
                bytes += HexDigits(static_cast<std::uint16_t>(address + k), 4) + "\r\n";
        }
    }
    return bytes + "(" + HexDigits(DataSumOf(lines), 4) + "\r\n" + "PROGRAMMING" +
           std::string(static_cast<std::size_t>(burnDots), '.') + "DONE\r\n";
}

QString showLimits(const std::vector<std::uint32_t>& limits, std::size_t count)
{
    QStringList out;
    for (std::size_t i = 0; i < std::min(count, limits.size()); ++i)
        out << QString::number(limits[i]);
    return out.join(QLatin1Char(','));
}

} // namespace

Q_DECLARE_METATYPE(podsim::Failure)

class TestUploadEndToEnd : public QObject
{
    Q_OBJECT

private:
    HexFiles files_;

    std::string hexFile(const Lines& lines) { return files_.Write(lines); }

private Q_SLOTS:
    void successfulUpload_data()
    {
        QTest::addColumn<std::string>("version");
        QTest::addColumn<bool>("perByte");
        QTest::addColumn<bool>("highBoot");
        QTest::addColumn<bool>("splitEcho");

        QTest::newRow("per-byte, /0000") << std::string("2F") << true << false << false;
        // The Pod writes each echo as digits + CR and, a millisecond later, the LF. A read
        // that completed between the two would hand the engine "0100" CR now and an LF in
        // front of the next echo, which would then read as garbage.
        QTest::newRow("per-byte, split echoes, /1800") << std::string("2F") << true << true << true;
        QTest::newRow("whole-line, /1800") << std::string("30") << false << true << false;
        QTest::newRow("whole-line, /0000") << std::string("30") << false << false << false;
    }

    void successfulUpload()
    {
        QFETCH(std::string, version);
        QFETCH(bool, perByte);
        QFETCH(bool, highBoot);
        QFETCH(bool, splitEcho);

        podsim::PodOptions options;
        options.versionReply = version;
        options.splitEcho = splitEcho;
        PodLine line(options);
        QVERIFY(line.connected);

        QCOMPARE(line.Upload(hexFile(kImage), highBoot), 1);

        QCOMPARE(QString::fromLatin1(Printable(line.pod->Received())),
                 QString::fromLatin1(Printable(ExpectedLine(kImage, perByte, highBoot))));
        QCOMPARE(QString::fromLatin1(Printable(line.pod->Sent())),
                 QString::fromLatin1(
                     Printable(ExpectedReplies(kImage, perByte, version, options.burnDots))));
        QCOMPARE(line.pod->StartCommand(), std::string(highBoot ? "/1800" : "/0000"));
        QCOMPARE(line.pod->DataSum(), kImageSum);
        QCOMPARE(line.engine.PerByteMode(), perByte);
        QVERIFY(line.platform.messages.empty());
        QCOMPARE(line.view.burnBar.back(), 122);
        QCOMPARE(line.view.guidance, std::vector<int>{int(Guidance::Succeeded)});
        QVERIFY(line.com.capture == nullptr);

        // The pause after the final checksum was armed with its own limit.
        const std::vector<std::uint32_t>& limits = line.clock.limits;
        const auto finalWait = std::find(limits.begin(), limits.end(), 20000u);
        QVERIFY(finalWait != limits.end() && finalWait + 1 != limits.end());
        QCOMPARE(*(finalWait + 1), perByte ? 10000u : 333u);
        QCOMPARE(line.clock.skips, perByte ? 1 : 0);

        if (splitEcho) {
            const auto& writes = line.pod->Writes();
            QVERIFY(std::count(writes.begin(), writes.end(), std::string("\n")) >= 7);
        }
    }

    // At 1200 baud and below a character takes longer than a read's 5 ms of quiet, so the
    // Pod's replies arrive a character or so at a time, and the engine judges one before its
    // CR LF is in. Every reply here ends with CR LF, the version's too. A small image keeps the
    // 300-baud runs short; three records give the version's line end time to arrive before
    // the end record goes out.
    void slowLine_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("perByte");
        QTest::addColumn<bool>("asleep");

        for (const int baud : {300, 1200, 2400}) {
            for (const bool perByte : {true, false}) {
                for (const bool asleep : {false, true}) {
                    QTest::addRow("%d baud, %s, %s", baud, perByte ? "per-byte" : "whole-line",
                                  asleep ? "Pod asleep" : "in program mode")
                        << baud << perByte << asleep;
                }
            }
        }
    }

    void slowLine()
    {
        QFETCH(int, baud);
        QFETCH(bool, perByte);
        QFETCH(bool, asleep);

        const Lines image = {Record(0x0100, {0x12}), Record(0x0101, {0x34}), Record(0x0102, {0xAB}),
                             kEnd};
        podsim::PodOptions options;
        options.baud = baud;
        // 2F selects per-byte mode and 31 whole-line mode, whichever try takes the reply: the
        // first when its digits come alone, else the second from what the first left. A Pod
        // that answered the second "V" as well would put that answer in front of the first
        // echo, so it answers once.
        options.versionReply = perByte ? "2F\r\n" : "31\r\n";
        options.answerVersionOnce = true;
        options.burnDots = 3;
        PodLine line(options, !asleep);
        QVERIFY(line.connected);
        // A sleeping Pod ignores "|" and ESC: until "PROGRAM=" has woken it, nothing can end
        // the wake-up's 1000 ms waits early.
        line.clock.skipWhole = [&line](std::uint32_t limit) {
            return limit == 1000 && !line.pod->InProgramMode();
        };
        QSignalSpy burnFinished(line.pod.get(), &podsim::QtPodSimulator::burnFinished);

        int result = -1;
        try {
            result = line.Upload(hexFile(image), false);
        } catch (const Error& error) {
            // Taking a line end for a reply can end in a conversion error.
            QFAIL(qPrintable(QString::fromLatin1(Printable(error.what()))));
        }
        QVERIFY2(line.platform.messages.empty(),
                 line.platform.messages.empty() ? "" : line.platform.messages[0].text.c_str());
        QCOMPARE(result, 1);
        // "DONE" ended the upload; its line end is still on its way.
        QVERIFY(!burnFinished.isEmpty() || burnFinished.wait());

        // When the version came whole with its line end, the second try took it.
        const int queries = line.pod->VersionQueries();
        QVERIFY(queries == 1 || queries == 2);
        const std::string wakeUp = asleep ? "|\x1b|\rPROGRAM=\r" : "";
        QCOMPARE(
            QString::fromLatin1(Printable(line.pod->Received())),
            QString::fromLatin1(Printable(wakeUp + ExpectedLine(image, perByte, false, queries))));
        const std::string bareCrReply = asleep ? "\r\n" : "";
        QCOMPARE(QString::fromLatin1(Printable(line.pod->Sent())),
                 QString::fromLatin1(
                     Printable(bareCrReply + ExpectedReplies(image, perByte, options.versionReply,
                                                             options.burnDots))));
        QCOMPARE(line.pod->DataSum(), DataSumOf(image));
        QCOMPARE(line.engine.PerByteMode(), perByte);
        QCOMPARE(line.view.guidance, std::vector<int>{int(Guidance::Succeeded)});
        QCOMPARE(line.clock.skips, perByte ? 1 : 0);
        QCOMPARE(line.clock.wholeSkips, asleep ? 3 : 0);
    }

    void failures_data()
    {
        QTest::addColumn<std::string>("version");
        QTest::addColumn<podsim::Failure>("failure");
        QTest::addColumn<int>("failAt");
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("caption");
        QTest::addColumn<int>("escapes");

        using podsim::Failure;
        QTest::newRow("wrong echo")
            << std::string("2F") << Failure::WrongEcho << 2
            << std::string("Error - Pod reported bad address; should be 0101.")
            << std::string("Address Error") << 1;
        QTest::newRow("error report instead of an echo")
            << std::string("2F") << Failure::EchoError << 3
            << std::string("Error - Pod reported error 7F.") << std::string("Pod Reported Error")
            << 1;
        QTest::newRow("error report after a whole line")
            << std::string("30") << Failure::RecordError << 2
            << std::string("Error - Pod reported error 7F.") << std::string("Pod Reported Error")
            << 1;
        QTest::newRow("wrong checksum") << std::string("30") << Failure::WrongChecksum << 1
                                        << std::string("Error - Pod returned bad checksum.")
                                        << std::string("Checksum Error") << 1;
        QTest::newRow("line end before the checksum")
            << std::string("30") << Failure::GarbledChecksum << 1
            << std::string("Error - Received information not interprable.") << std::string("Error")
            << 1;
        QTest::newRow("burn fails to begin") << std::string("30") << Failure::BurnFailed << 1
                                             << std::string("Error - Burning failed to begin.")
                                             << std::string("Burning Failed") << 2;
        QTest::newRow("garbage in the burn")
            << std::string("30") << Failure::BurnGarbage << 3
            << std::string("Error - Received information not interprable.") << std::string("Error")
            << 2;
    }

    void failures()
    {
        QFETCH(std::string, version);
        QFETCH(podsim::Failure, failure);
        QFETCH(int, failAt);
        QFETCH(std::string, text);
        QFETCH(std::string, caption);
        QFETCH(int, escapes);

        podsim::PodOptions options;
        options.versionReply = version;
        options.failure = failure;
        options.failAt = failAt;
        PodLine line(options);
        QVERIFY(line.connected);

        int escapesWhileOpen = -1;
        line.platform.onMessage = [&](const MessageBoxRequest&) {
            // The box's own event loop runs meanwhile: whatever was sent before it reaches the
            // Pod, but the report's ESC must not.
            if (!QTest::qWaitFor([&] { return line.EscapesOnLine() >= escapes - 1; }, 2000))
                qWarning("the ESC sent at the failure did not reach the Pod");
            escapesWhileOpen = line.EscapesOnLine();
        };
        QCOMPARE(line.Upload(hexFile(kImage), false), 0);

        QCOMPARE(line.platform.messages.size(), 1u);
        QCOMPARE(line.platform.messages[0].text, text);
        QCOMPARE(line.platform.messages[0].caption, caption);
        QCOMPARE(int(line.platform.messages[0].icon), int(MessageIcon::Warning));
        QCOMPARE(escapesWhileOpen, escapes - 1);
        QVERIFY(QTest::qWaitFor([&] { return line.EscapesOnLine() >= escapes; }, 2000));
        QCOMPARE(line.EscapesOnLine(), escapes);
        QCOMPARE(line.view.guidance, std::vector<int>{int(Guidance::Failed)});
        QVERIFY(line.com.capture == nullptr);
    }

    void wakeUpFromNormalMode()
    {
        // The whole dance once, over the real line: the Pod ignores "|" until "PROGRAM=", and
        // the bare CR's answer (a line end) must reach the window's line handler to end the
        // wait on awaitingReply. About 3.3 s of real waits.
        podsim::PodOptions options;
        options.versionReply = "30";
        PodLine line(options, false);
        QVERIFY(line.connected);
        QCOMPARE(line.Upload(hexFile(kImage), false), 1);

        const std::string expected = "|\x1b|\rPROGRAM=\r" + ExpectedLine(kImage, false, false);
        QCOMPARE(QString::fromLatin1(Printable(line.pod->Received())),
                 QString::fromLatin1(Printable(expected)));
        QVERIFY(line.platform.messages.empty());
        // The CR's wait ended on the line, long before its 5000 ms limit.
        QCOMPARE(showLimits(line.clock.limits, 5), QStringLiteral("1000,1000,1000,5000,200"));
        // "DONE" reaches the window as a line a tick after the engine saw it and returned.
        QVERIFY(QTest::qWaitFor([&] { return !line.view.transcript.awaitingReply; }, 1000));
    }

    void abortDuringTheTransfer()
    {
        podsim::PodOptions options;
        options.versionReply = "30";
        PodLine line(options);
        QVERIFY(line.connected);
        QObject::connect(line.pod.get(), &podsim::QtPodSimulator::recordReceived, [&](int record) {
            if (record == 1)
                line.flags.abortRequested = true;
        });
        QCOMPARE(line.Upload(hexFile(kImage), false), 0);

        QCOMPARE(line.platform.messages.size(), 1u);
        QCOMPARE(line.platform.messages[0].caption, std::string("Abort"));
        QCOMPARE(int(line.platform.messages[0].icon), int(MessageIcon::Information));
        QVERIFY(QTest::qWaitFor([&] { return line.EscapesOnLine() >= 2; }, 2000));
        // The second record never went out: the first ESC follows the first record's CR.
        const std::string expected =
            "|V" + kImage[0] + kImage[0].substr(kImage[0].size() - 2) + "\r\x1b\x1b";
        QCOMPARE(QString::fromLatin1(Printable(line.pod->Received())),
                 QString::fromLatin1(Printable(expected)));
        QVERIFY(!line.flags.abortRequested);
    }
};

QTEST_GUILESS_MAIN(TestUploadEndToEnd)
#include "tst_upload_e2e.moc"
