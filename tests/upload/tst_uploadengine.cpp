// The upload engine against a scripted Pod, on a clock that moves only when the engine idles.
// Time limits are checked exactly (the clock records every wait the engine arms), so a whole
// 25-second version timeout costs nothing.

#include "FakePlatform.h"
#include "UploadFakes.h"
#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

using namespace vandrel;
using namespace vandrel::test;

namespace {

using Lines = std::vector<std::string>;
using Setup = std::function<void(UploadRig&)>;

// The row for error 4 passes the same record with "ff" in lower case and gets "has a bad final
// line", so this exact upper-case text is what the engine accepts as the end record.
const std::string kEnd = ":00000001FF";
// The count comes first and the character code second. Braces would pick the list constructor
// instead and give two characters, with codes 1 and 27.
const std::string kEsc(1, 27);
const std::string kCr(1, 13);
const std::string kPodError7F = "Pod ERR 7F  \r\n"; // 14 characters, the code at 9 and 10

std::string Record(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    return HexRecord::DataLine(address, data);
}

// One record of two bytes (12 and AB, data sum 00BD) and the end record.
const std::string kRecord = ":0201000012AB40";
// The record's own checksum makes its bytes add up to a round 100 in hex: 02+01+00+00+12+AB = C0,
// and C0+40 = 100. The Pod's final sum covers the data bytes alone, 12+AB = BD. Changing the data
// therefore means changing both sums, and the character counts expected in successfulUpload as
// well.
const Lines kSmall = {kRecord, kEnd};

// Joining the texts into one QString makes a failed QCOMPARE print both conversations side by
// side, and Printable keeps ESC and CR visible in that output.
QString show(const Lines& lines)
{
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromLatin1(ScriptedLink::Printable(line));
    return out.join(QStringLiteral(" | "));
}

template <typename Numbers> QString showNumbers(const Numbers& numbers)
{
    QStringList out;
    for (const auto n : numbers)
        out << QString::number(n);
    return out.join(QLatin1Char(','));
}

// Where the text is cut matters, because the burn rows test how the engine joins pieces. An empty
// list stays empty, which is how the "no reply" row leaves the Pod silent after the start command.
std::vector<std::pair<std::uint32_t, std::string>> paced(const Lines& chunks)
{
    std::vector<std::pair<std::uint32_t, std::string>> burn;
    for (const std::string& chunk : chunks)
        burn.emplace_back(30, chunk);
    return burn;
}

// The last texts the link sent, up to n of them.
Lines tail(const ScriptedLink& link, std::size_t n)
{
    // The named list gives both iterators one container to point into. The std::min covers a
    // conversation shorter than n: asking for 3 of 2 texts returns both, so the caller's
    // comparison fails with readable output instead of stepping in front of the first element.
    const Lines all = link.SentTexts();
    return Lines(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
}

} // namespace

// Test data columns are stored through Qt's metatype system, so the column types that Qt doesn't
// know must be declared before addColumn and QFETCH can use them. This includes Setup, whose
// values are functions.
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Setup)

class TestUploadEngine : public QObject
{
    Q_OBJECT

private:
    HexFiles files_;

    std::string hexFile(const Lines& lines, const QString& folder = QString())
    {
        return files_.Write(lines, folder);
    }

    // After an unsuccessful end: the report ran in its order and the box was the one given.
    static void checkFailureReport(const UploadRig& rig, const FakePlatform& platform,
                                   const std::string& caption)
    {
        // A failed QCOMPARE returns from this helper only: the test is marked as failed, but the
        // calling function runs on. The count comes first because the next line reads messages[0].
        QCOMPARE(platform.messages.size(), 1u);
        QCOMPARE(QString::fromStdString(platform.messages[0].caption),
                 QString::fromStdString(caption));
        // Comparing the whole list, not just its last entry, also proves that success was not
        // shown at some earlier point of the failed upload.
        QCOMPARE(rig.view.guidance, std::vector<int>{int(Guidance::Failed)});
        QCOMPARE(rig.view.flashes, std::vector<Colour>{kRed});
        QCOMPARE(tail(rig.link, 1), Lines{kEsc});
    }

private Q_SLOTS:
    // --- the whole conversation ---------------------------------------------------------

    void successfulUpload_data()
    {
        QTest::addColumn<std::string>("version");
        QTest::addColumn<bool>("highBoot");
        QTest::addColumn<Lines>("sent");
        QTest::addColumn<QString>("limits");
        QTest::addColumn<uint>("charsSent");

        // The 46 characters are 1+1 for the probe and the query, 9 for the head, 2+2+2 for the
        // bytes and checksum, 1 for the CR, 11 for the end record and 5+1 for the start command.
        // That makes 35, and counting the end record a second time adds 11.
        QTest::newRow("per-byte, /0000")
            << std::string("2F") << false
            << Lines{"|", "V", ":02010000", "12", "AB", "40", kCr, kEnd, "/0000", kCr}
            // prompt, version, silence, two echoes, silence, final checksum, the long pause,
            // PROGRAMMING, then one wait per progress character and one for "DONE".
            << QStringLiteral("1000,3000,20,250,250,20,20000,10000,10000,"
                              "10000,10000,10000,10000,10000")
            // Every character sent, CRs included, and the end record twice.
            << 46u;
        // In this mode the record goes out as one text of 15 characters, followed by its checksum
        // digits once more and the CR. There are no echoes, so the 250 ms waits are absent, and
        // the pause after the final checksum is 333 ms instead of 10000. The count is
        // 1+1+15+2+1+11+5+1 = 37, plus 11 for the end record's second count.
        QTest::newRow("whole-line, /1800")
            << std::string("30") << true << Lines{"|", "V", kRecord, "40", kCr, kEnd, "/1800", kCr}
            << QStringLiteral("1000,3000,20,20,20000,333,10000,10000,10000,10000,10000,10000")
            << 48u;
    }

    void successfulUpload()
    {
        QFETCH(std::string, version);
        QFETCH(bool, highBoot);
        QFETCH(Lines, sent);
        QFETCH(QString, limits);
        QFETCH(uint, charsSent);

        FakePlatform platform;
        UploadRig rig;
        // With poll ticks off they can't hide a wait that forgot to ask for its own wake-up. That
        // is what gives the check of idleWithoutWake at the end its meaning.
        rig.link.pollTicks = false;
        rig.pod.versions = {version};
        QCOMPARE(rig.Upload(hexFile(kSmall), highBoot), 1);

        QCOMPARE(show(rig.link.SentTexts()), show(sent));
        QCOMPARE(showNumbers(rig.clock.Limits()), limits);
        QVERIFY(platform.messages.empty());
        // On success the flash comes before the guidance. On failure the order is the other way
        // round, as outcomeReport checks, so the two endings can't share one expected sequence.
        QCOMPARE(rig.view.events.back(), std::string("guidance 11"));
        QCOMPARE(rig.view.events[rig.view.events.size() - 2], std::string("flash lime"));
        // Three progress characters move the bar to 3, and "DONE" then fills it to 122 in one
        // step. The extra parentheses keep the commas inside the braces from being taken as
        // separators of the macro's arguments.
        QCOMPARE(rig.view.burnBar, (std::vector<int>{0, 1, 2, 3, 122}));
        QCOMPARE(rig.view.uploadBar.back(), 100);
        QCOMPARE(rig.engine.CharsSent(), charsSent);
        QCOMPARE(rig.engine.DataSum(), std::uint16_t(0xBD));
        QCOMPARE(rig.pod.startCommand, highBoot ? std::string("/1800") : std::string("/0000"));
        // The reply text was lent only for the call, and every wait woke the loop by itself.
        QVERIFY(rig.link.capture == nullptr);
        // The capture must be in place before the first "|" goes out, or an answer to that probe
        // could arrive with nowhere to be collected.
        QVERIFY(rig.link.sent.front().captureSet);
        QCOMPARE(rig.link.idleWithoutWake, 0);
    }

    // --- wake-up --------------------------------------------------------------------------

    void silentPodGivesError3()
    {
        FakePlatform platform;
        UploadRig rig;
        rig.pod.prompts = {""};
        QCOMPARE(rig.Upload(hexFile(kSmall)), 0);

        // Of the two ESCs, the first belongs to the wake-up and the last is the failure report's.
        // Between them the engine sends the second probe, the bare CR, "PROGRAM=" with its CR, and
        // the third probe.
        QCOMPARE(show(rig.link.SentTexts()),
                 show({"|", kEsc, "|", kCr, "PROGRAM=", kCr, "|", kEsc}));
        // The six waits follow the first "|", the ESC, the second "|", the bare CR, the CR of
        // "PROGRAM=" and the last "|". Together they come to 1000+1000+1000+5000+200+1000 = 9200
        // ms.
        QCOMPARE(showNumbers(rig.clock.Limits()), QStringLiteral("1000,1000,1000,5000,200,1000"));
        // Each limit is exceeded by at least 1 ms before the wait gives up.
        QVERIFY(rig.Elapsed() >= 9200);
        checkFailureReport(rig, platform, "Fail To Program");
    }

    void wakeUp_data()
    {
        QTest::addColumn<Lines>("prompts");
        QTest::addColumn<std::string>("bareCrReply");
        QTest::addColumn<std::string>("programReply");
        QTest::addColumn<Lines>("sent");
        QTest::addColumn<int>("versionAt"); // ms after the start; -1: error 3

        // These seven texts are the complete wake-up. The rows add what follows it: "V" when the
        // last probe got its prompt, or the report's ESC when it didn't.
        const Lines full = {"|", kEsc, "|", kCr, "PROGRAM=", kCr, "|"};
        auto with = [](Lines lines, const std::string& last) {
            lines.push_back(last);
            return lines;
        };
        QTest::newRow("prompt and line end at the first probe")
            << Lines{">\r\n"} << std::string() << std::string() << Lines{"|", "V"} << 30;
        // Two waits run out at 1001 ms each, after the first probe and after the ESC. The reply
        // comes 30 ms after the second probe, so the query goes out at 1001+1001+30 = 2032. The
        // blank matters: a wait for the prompt ends early once two characters are in.
        QTest::newRow("prompt at the second probe ends its wait")
            << Lines{"", "> "} << std::string() << std::string() << Lines{"|", kEsc, "|", "V"}
            << 2032;
        // One character isn't enough to end the wait, so a third full limit passes: 3 x 1001 =
        // 3003. The lone ">" is still accepted as the prompt when the time is up.
        QTest::newRow("a lone > at the second probe waits out the limit")
            << Lines{"", ">"} << std::string() << std::string() << Lines{"|", kEsc, "|", "V"}
            << 3003;
        // The first three waits take 3003 ms, the line after the CR comes 30 ms later, the 200 ms
        // wait runs to 201, and the last prompt takes 30: 3003+30+201+30 = 3264. The "OK" doesn't
        // count against that prompt, although the same text sent in reply to "PROGRAM=" does.
        QTest::newRow("a line after the CR ends that wait")
            << Lines{"", "", ">\r\n"} << std::string("OK\r\n") << std::string() << with(full, "V")
            << 3264;
        // Without a line the wait after the CR runs its full course: 3003+5001+201+30 = 8235. The
        // silence is not an error in itself, and the wake-up goes on to "PROGRAM=".
        QTest::newRow("no line after the CR")
            << Lines{"", "", ">\r\n"} << std::string() << std::string() << with(full, "V") << 8235;
        // The blank is still there when the last probe goes out, but one character doesn't end the
        // wait and a blank beside ">" does no harm. The timing is therefore the same as with no
        // reply at all.
        QTest::newRow("blank reply to PROGRAM= leaves the prompt alone")
            << Lines{"", "", ">\r\n"} << std::string() << std::string(" ") << with(full, "V")
            << 8235;
        // Two characters are there before the probe goes out, so its wait ends at the first
        // test, before the prompt can arrive.
        QTest::newRow("line end in reply to PROGRAM= ends the last probe at once")
            << Lines{"", "", ">\r\n"} << std::string() << std::string("\r\n") << with(full, kEsc)
            << -1;
        // Here too the wait ends at its first test, as four characters are already there. The
        // letters would also rule the text out as a prompt, since only blanks and line ends may
        // stand beside the ">".
        QTest::newRow("visible reply to PROGRAM= spoils the prompt")
            << Lines{"", "", ">\r\n"} << std::string() << std::string("OK\r\n") << with(full, kEsc)
            << -1;
        // The reply is long enough to end a wait at once, but its content is refused. The engine
        // doesn't give up on a bad prompt; it goes on through the rest of the wake-up before
        // reporting error 3.
        QTest::newRow("another visible character beside >")
            << Lines{"?>"} << std::string() << std::string() << with(full, kEsc) << -1;
    }

    void wakeUp()
    {
        QFETCH(Lines, prompts);
        QFETCH(std::string, bareCrReply);
        QFETCH(std::string, programReply);
        QFETCH(Lines, sent);
        QFETCH(int, versionAt);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.prompts = prompts;
        rig.pod.bareCrReply = bareCrReply;
        rig.pod.programReply = programReply;
        const int result = rig.Upload(hexFile(kSmall));

        const Lines all = rig.link.SentTexts();
        // A successful upload goes on to send the version query's follow-up and the records, so
        // only the opening texts are compared. The std::min keeps the range valid when fewer were
        // sent than expected. In the failing rows the sizes are compared as well, to prove that
        // nothing followed the ESC.
        QCOMPARE(show(Lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                           std::min(sent.size(), all.size())))),
                 show(sent));
        if (versionAt < 0) {
            QCOMPARE(result, 0);
            QCOMPARE(all.size(), sent.size());
            checkFailureReport(rig, platform, "Fail To Program");
        } else {
            QCOMPARE(result, 1);
            // TimeOf can be dereferenced here because the comparison above has already shown that
            // "V" is among the texts sent. Measuring from startedAt makes the expected times
            // independent of where the clock began.
            QCOMPARE(int(*rig.link.TimeOf("V") - rig.startedAt), versionAt);
        }
    }

    // --- version query --------------------------------------------------------------------

    void versionQuery_data()
    {
        QTest::addColumn<Lines>("versions");
        QTest::addColumn<int>("queries");
        QTest::addColumn<QString>("expect"); // "per-byte", "whole-line", "error 5", "throws"
        QTest::addColumn<int>("podVersion");

        // The mode depends on the number: 2F and below are sent byte by byte, and 30 arriving as
        // exactly two characters is the lowest version here that gets whole lines.
        QTest::newRow("2F") << Lines{"2F"} << 1 << QStringLiteral("per-byte") << 0x2F;
        QTest::newRow("30") << Lines{"30"} << 1 << QStringLiteral("whole-line") << 0x30;
        QTest::newRow("30 alone on try 2")
            << Lines{"", "30"} << 2 << QStringLiteral("whole-line") << 0x30;
        // A line end moves the boundary. The number read is still 30, yet the upload goes byte by
        // byte, while the same digits alone choose whole lines in the row above. With a line end,
        // 31 is the first version here to get whole lines.
        QTest::newRow("30 and a line end on try 2")
            << Lines{"", "30\r\n"} << 2 << QStringLiteral("per-byte") << 0x30;
        QTest::newRow("31 and a line end on try 2")
            << Lines{"", "31\r\n"} << 2 << QStringLiteral("whole-line") << 0x31;
        // The first try takes a reply of exactly two characters. Four characters end its wait but
        // are not accepted, and they stay in place for the second try, which has the looser rule.
        // This costs one extra "V".
        QTest::newRow("long first reply reused by try 2 (2F)")
            << Lines{"2F\r\n"} << 2 << QStringLiteral("per-byte") << 0x2F;
        QTest::newRow("long first reply reused by try 2 (31)")
            << Lines{"31\r\n"} << 2 << QStringLiteral("whole-line") << 0x31;
        // The single "1" isn't dropped when the first try runs out. The "F" that answers the
        // second query joins it, and the pair reads as 1F.
        QTest::newRow("one character, then another on try 2")
            << Lines{"1", "F"} << 2 << QStringLiteral("per-byte") << 0x1F;
        QTest::newRow("long reply that is not hex counts as none")
            << Lines{"xy\r\n"} << 5 << QStringLiteral("error 5") << 0;
        // Exactly two characters are taken as the number without a check, so the failed conversion
        // leaves the engine as an exception on the first try. The longer "xy" above is quietly
        // passed over instead, and the engine keeps asking until its five tries are used up.
        QTest::newRow("two characters that are not hex")
            << Lines{"G1"} << 1 << QStringLiteral("throws") << 0;
    }

    void versionQuery()
    {
        QFETCH(Lines, versions);
        QFETCH(int, queries);
        QFETCH(QString, expect);
        QFETCH(int, podVersion);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = versions;
        const std::string file = hexFile(kSmall);
        // A conversion error bypasses the failure report, so this branch expects no message box.
        // The capture must be released even so, because the exception leaves the engine in the
        // middle of a conversation.
        if (expect == QLatin1String("throws")) {
            QVERIFY_THROWS_EXCEPTION(ConversionError, rig.Upload(file));
            QCOMPARE(rig.link.Count("V"), queries);
            QVERIFY(rig.link.capture == nullptr);
            QVERIFY(platform.messages.empty());
            return;
        }
        const int result = rig.Upload(file);
        QCOMPARE(rig.link.Count("V"), queries);
        if (expect == QLatin1String("error 5")) {
            QCOMPARE(result, 0);
            checkFailureReport(rig, platform, "Error");
            return;
        }
        QCOMPARE(result, 1);
        QCOMPARE(int(rig.engine.PodVersion()), podVersion);
        const bool perByte = expect == QLatin1String("per-byte");
        QCOMPARE(rig.engine.PerByteMode(), perByte);
        // The two modes differ in the first text of a record: byte by byte, the nine-character
        // head goes out alone; otherwise the complete line does. Counting that text shows the mode
        // actually used on the line, not just the flag the engine reports.
        QCOMPARE(rig.link.Count(perByte ? ":02010000" : kRecord), 1);
    }

    void silentVersionGivesError5()
    {
        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = {};
        QCOMPARE(rig.Upload(hexFile(kSmall)), 0);

        QCOMPARE(show(rig.link.SentTexts()), show({"|", "V", "V", "V", "V", "V", kEsc}));
        // After the prompt's 1000 ms, each try waits a second longer than the one before:
        // 3000+4000+5000+6000+7000 = 25000. This is the total that the next check measures from
        // the first "V".
        QCOMPARE(showNumbers(rig.clock.Limits()), QStringLiteral("1000,3000,4000,5000,6000,7000"));
        QVERIFY(rig.clock.now - *rig.link.TimeOf("V") >= 25000);
        checkFailureReport(rig, platform, "Error");
        QCOMPARE(platform.messages[0].text,
                 std::string("Error - Pod did not return version number."));
    }

    void longFirstVersionReplyIsReusedAtOnce()
    {
        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = {"2F\r\n"};
        QCOMPARE(rig.Upload(hexFile(kSmall)), 1);
        // The second try's wait ends at its first test, one pass of the loop (at most a poll
        // tick) later, instead of waiting for a reply.
        std::vector<std::uint32_t> versionTimes;
        for (const ScriptedLink::Sent& s : rig.link.sent) {
            if (s.text == "V")
                versionTimes.push_back(s.at);
        }
        QCOMPARE(versionTimes.size(), 2u);
        QVERIFY(*rig.link.TimeOf(":02010000") - versionTimes[1] <= ScriptedLink::kPollMs);
    }

    // --- record transfer -----------------------------------------------------------------

    void echoes_data()
    {
        // The record starts at ABCD because its letters let the lower-case row test something; an
        // address such as 0100 would look the same in both cases. In the kind column, 1 goes with
        // the engine's own errors and 2 with errors reported by the Pod, where code holds the
        // Pod's number.
        QTest::addColumn<std::string>("echo"); // the Pod's answer to the first data byte
        QTest::addColumn<int>("kind");         // -1: success; -2: conversion error
        QTest::addColumn<int>("code");
        QTest::addColumn<std::string>("message");

        const std::string bad = "Error - Pod reported bad address; should be ABCD.";
        const std::string garbled = "Error - Received information not interprable.";
        QTest::newRow("upper case, CR LF") << std::string("ABCD\r\n") << -1 << 0 << std::string();
        QTest::newRow("lower case") << std::string("abcd\r\n") << -1 << 0 << std::string();
        QTest::newRow("LF alone") << std::string("ABCD\n") << -1 << 0 << std::string();
        QTest::newRow("wrong address") << std::string("ABCE\r\n") << 1 << 1 << bad;
        // The text is as long as a Pod error report and even has 7F in the tenth and eleventh
        // places. The four hex digits in front decide first, so it is judged as the echo of ABCE
        // and gives a bad address, not Pod error 7F.
        QTest::newRow("14 characters led by an echo are an echo")
            << std::string("ABCE:ERR 7F \r\n") << 1 << 1 << bad;
        // The digits are the right ones, but an echo needs its line end to count. Without it the
        // reply is called uninterpretable, which is a different error from a wrong address.
        QTest::newRow("digits without a line end") << std::string("ABCD") << 1 << 9 << garbled;
        QTest::newRow("five hex digits") << std::string("ABCD0\r\n") << 1 << 9 << garbled;
        QTest::newRow("too short") << std::string("AB") << 1 << 9 << garbled;
        QTest::newRow("no answer") << std::string() << 1 << 9 << garbled;
        QTest::newRow("Pod error report")
            << kPodError7F << 2 << 0x7F << std::string("Error - Pod reported error 7F.");
        // The length makes this a Pod error report, and "ZZ" then fails to convert. The failure
        // reaches the caller as an exception, without a message box or an ESC.
        QTest::newRow("Pod error report with a code that is not hex")
            << std::string("Pod ERR ZZ  \r\n") << -2 << 0 << std::string();
    }

    void echoes()
    {
        QFETCH(std::string, echo);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(std::string, message);

        FakePlatform platform;
        UploadRig rig;
        // Only the first data byte gets the row's answer; later ones get a correct echo. A row
        // that expects success thus also shows that an unusual first echo leaves nothing behind to
        // upset the second.
        rig.pod.echo = [echo](std::uint16_t address, int k) {
            return k == 1 ? echo : HexDigits(address, 4) + "\r\n";
        };
        const std::string file = hexFile({Record(0xABCD, {0x12, 0x34}), kEnd});
        if (kind == -2) {
            QVERIFY_THROWS_EXCEPTION(ConversionError, rig.Upload(file));
            QVERIFY(rig.link.capture == nullptr);
            QVERIFY(platform.messages.empty());
            // The first data byte is the last thing on the line: neither the second byte nor an
            // ESC follows when the conversion fails.
            QCOMPARE(tail(rig.link, 1), Lines{"12"});
            return;
        }
        const int result = rig.Upload(file);
        if (kind == -1) {
            QCOMPARE(result, 1);
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(int(rig.engine.Outcome().kind), kind);
        QCOMPARE(int(rig.engine.Outcome().code), code);
        QCOMPARE(platform.messages.at(0).text, message);
        // The failing byte ends the record: neither the second byte nor the checksum follow.
        QCOMPARE(show(tail(rig.link, 3)), show({":02ABCD00", "12", kEsc}));
    }

    void addressWrapsFromFFFFTo0000()
    {
        FakePlatform platform;
        UploadRig rig;
        const std::string file = hexFile({Record(0xFFFF, {0x01, 0x02}), kEnd});
        // Two bytes from FFFF need the addresses FFFF and FFFF+1 = 10000, which is 0000 in sixteen
        // bits. The result 1 shows that the engine expects the wrapped address, since any other
        // would have ended in error 1.
        QCOMPARE(rig.Upload(file), 1);
        QCOMPARE(rig.link.lines.size() >= 2, true);
        // Earlier replies that had no CR may still stand in front of the first echo on this line,
        // so just its last four characters are compared. The next line opens with the LF that was
        // left over from this echo.
        QCOMPARE(rig.link.lines[0].substr(rig.link.lines[0].size() - 4), std::string("FFFF"));
        QCOMPARE(rig.link.lines[1], std::string("\n0000"));
    }

    void podErrorReports_data()
    {
        QTest::addColumn<std::string>("version");
        QTest::addColumn<bool>("afterCr"); // false: after the head or line
        QTest::addColumn<int>("record");
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<int>("code"); // -1: conversion error
        QTest::addColumn<std::string>("lastSent");

        QTest::newRow("per-byte, after the head")
            << std::string("2F") << false << 1 << kPodError7F << 0x7F << std::string(":02010000");
        QTest::newRow("whole-line, after the line")
            << std::string("30") << false << 1 << kPodError7F << 0x7F << kRecord;
        QTest::newRow("per-byte, after the CR of record 2")
            << std::string("2F") << true << 2 << kPodError7F << 0x7F << kCr;
        QTest::newRow("whole-line, after the CR of record 1")
            << std::string("30") << true << 1 << kPodError7F << 0x7F << kCr;
        // The code is read from the ninth and tenth characters. This text stops at the ninth, so
        // the code is the single digit 7, and the message shows it padded as 07.
        QTest::newRow("nine characters: a one-digit code")
            << std::string("30") << false << 1 << std::string("Pod ERR 7") << 0x07 << kRecord;
        // "ERR 7F" and its line end make eight characters, so nothing stands where the code is
        // expected. Converting that emptiness fails, although the text holds a readable 7F further
        // to the left.
        QTest::newRow("eight characters or fewer")
            << std::string("30") << false << 1 << std::string("ERR 7F\r\n") << -1 << kRecord;
        QTest::newRow("code not hex")
            << std::string("2F") << true << 1 << std::string("Pod ERR xy  \r\n") << -1 << kCr;
    }

    void podErrorReports()
    {
        QFETCH(std::string, version);
        QFETCH(bool, afterCr);
        QFETCH(int, record);
        QFETCH(std::string, reply);
        QFETCH(int, code);
        QFETCH(std::string, lastSent);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = {version};
        (afterCr ? rig.pod.afterCr : rig.pod.afterHead)[record] = reply;
        // The second data record is there for the row that fails after the CR of record 2. In the
        // other rows it shows that an error in record 1 stops the transfer, as the last texts sent
        // still belong to record 1.
        const std::string file = hexFile({kRecord, Record(0x0102, {0x01, 0x02}), kEnd});
        if (code < 0) {
            QVERIFY_THROWS_EXCEPTION(ConversionError, rig.Upload(file));
            QCOMPARE(tail(rig.link, 1), Lines{lastSent});
            QVERIFY(rig.link.capture == nullptr);
            QVERIFY(platform.messages.empty());
            return;
        }
        QCOMPARE(rig.Upload(file), 0);
        // Kind and code are compared together because the same number can mean different things: a
        // 07 from the Pod is not the engine's own error 7.
        QCOMPARE(rig.engine.Outcome(),
                 (UploadOutcome{UploadOutcome::PodError, static_cast<std::uint8_t>(code)}));
        QCOMPARE(show(tail(rig.link, 2)), show({lastSent, kEsc}));
        // Any reply within the 20 ms window, then 100 ms for the rest of the report.
        const std::vector<std::uint32_t> limits = rig.clock.Limits();
        QVERIFY(limits.size() >= 2);
        QCOMPARE(showNumbers(std::vector<std::uint32_t>(limits.end() - 2, limits.end())),
                 QStringLiteral("20,100"));
        checkFailureReport(rig, platform, "Pod Reported Error");
        QCOMPARE(QString::fromStdString(platform.messages[0].text),
                 QStringLiteral("Error - Pod reported error %1.")
                     .arg(QString::fromStdString(HexDigits(static_cast<std::uint32_t>(code), 2))));
    }

    // --- final checksum ------------------------------------------------------------------

    void finalChecksum_data()
    {
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<int>("code"); // 0: success; -1: conversion error

        // The reply must begin with "(" and four hex digits, five characters in all, and what
        // follows isn't needed. The expected value is the sum of the data bytes in kSmall, 12+AB =
        // 00BD.
        QTest::newRow("right sum") << std::string("(00BD\r\n") << 0;
        QTest::newRow("lower-case digits") << std::string("(00bd\r\n") << 0;
        QTest::newRow("five characters, no line end") << std::string("(00BD") << 0;
        QTest::newRow("wrong sum") << std::string("(00BE\r\n") << 2;
        // The sum is right, but the "(" has to be the very first character. Any text in front of
        // it, a line end included, makes this error 9 and not a bad checksum.
        QTest::newRow("line end before the (") << std::string("\r\n(00BD\r\n") << 9;
        QTest::newRow("blank before the (") << std::string(" (00BD\r\n") << 9;
        QTest::newRow("four characters") << std::string("(00B") << 9;
        // Silence has an error of its own, 8. A reply that began but stayed too short, such as the
        // four characters above, is error 9.
        QTest::newRow("no reply") << std::string() << 8;
        QTest::newRow("sum not hex") << std::string("(XYZW\r\n") << -1;
    }

    void finalChecksum()
    {
        QFETCH(std::string, reply);
        QFETCH(int, code);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.finalReply = reply;
        const std::string file = hexFile(kSmall);
        if (code < 0) {
            QVERIFY_THROWS_EXCEPTION(ConversionError, rig.Upload(file));
            QCOMPARE(tail(rig.link, 1), Lines{kEnd});
            QVERIFY(rig.link.capture == nullptr);
            return;
        }
        const int result = rig.Upload(file);
        if (code == 0) {
            QCOMPARE(result, 1);
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(rig.engine.Outcome(),
                 (UploadOutcome{UploadOutcome::Error, static_cast<std::uint8_t>(code)}));
        QCOMPARE(show(tail(rig.link, 2)), show({kEnd, kEsc}));
        // The wait for the checksum must be the last one armed. A later limit would mean that the
        // engine had gone on to the pause before the start command in spite of the bad reply.
        QCOMPARE(rig.clock.Limits().back(), 20000u);
    }

    void dataSumWraps()
    {
        // Sixteen records of sixteen FF bytes and one of FF 1B: 1001A in all.
        Lines lines;
        // These are 256 bytes of FF, which add up to FF00. The last record brings FF+1B = 11A, and
        // FF00+11A = 1001A. Sixteen bits keep 001A, the value that the Pod reports below, so an
        // engine with a wider sum would end in error 2.
        for (int r = 0; r < 16; ++r)
            lines.push_back(
                Record(static_cast<std::uint16_t>(r * 16), std::vector<std::uint8_t>(16, 0xFF)));
        lines.push_back(Record(0x0100, {0xFF, 0x1B}));
        lines.push_back(kEnd);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = {"30"};
        rig.pod.finalReply = "(001A\r\n";
        QCOMPARE(rig.Upload(hexFile(lines)), 1);
        QCOMPARE(rig.engine.DataSum(), std::uint16_t(0x001A));
    }

    // --- a slow line ---------------------------------------------------------------------

    // At 300 baud a reply comes a character at a time, so a wait can end and the reply be
    // judged and cleared before its CR LF is in. That line end belongs to the reply already
    // judged and must not spoil the next one; at the final checksum, though, a line end in
    // front of the "(" is still the Pod's own.
    void lateLineEnds_data()
    {
        QTest::addColumn<Lines>("prompts");
        QTest::addColumn<std::string>("bareCrReply");
        QTest::addColumn<Lines>("versions");
        QTest::addColumn<std::string>("echoEnd");    // after an echo's four digits
        QTest::addColumn<std::string>("finalReply"); // empty: the right one, with CR LF
        QTest::addColumn<int>("code");               // 0: success; else error n at the end
        QTest::addColumn<bool>("perByte");

        const std::string crLf = "\r\n";
        const std::string none;
        const std::string garbled = "\r\n(00BD\r\n";
        // Without the mend, the CR LF reads as the version: a conversion error.
        QTest::newRow("CR LF of > before the version")
            << Lines{">\r\n"} << none << Lines{"30"} << crLf << none << 0 << false;
        // The two sleeping probes stay silent, the bare CR is answered with a line end, and the
        // third probe gets the prompt. At this speed the wait after the CR can end on the CR
        // alone, so its LF arrives during the next step.
        QTest::newRow("Pod asleep: the LF of the bare CR's reply, CR LF of >")
            << Lines{"", "", ">\r\n"} << crLf << Lines{"30"} << crLf << none << 0 << false;
        // Without the mend, the first echo reads "\r\n010": error 9 at the first data byte.
        QTest::newRow("CR LF of the version before the first echo")
            << Lines{">"} << none << Lines{"2F\r\n"} << std::string("\n") << none << 0 << true;
        // Without the mend, the second echo reads "\n0101": error 9. The last echo's LF comes
        // only after the end record has gone out.
        QTest::newRow("LF of an echo")
            << Lines{">"} << none << Lines{"2F"} << crLf << none << 0 << true;
        // Without the mend, the CR is a Pod error report whose code is not hex.
        QTest::newRow("CR LF of the version in the silence after a record")
            << Lines{">"} << none << Lines{"31\r\n"} << crLf << none << 0 << false;
        // This row and the next guard against too much tolerance. Line ends left over from judged
        // replies are to be passed over, but one that belongs to the checksum reply itself must
        // still give error 9.
        QTest::newRow("line end before the (")
            << Lines{">"} << none << Lines{"30"} << crLf << garbled << 9 << false;
        QTest::newRow("line end before the (, after the last echo's late LF")
            << Lines{">"} << none << Lines{"2F"} << crLf << garbled << 9 << true;
    }

    void lateLineEnds()
    {
        QFETCH(Lines, prompts);
        QFETCH(std::string, bareCrReply);
        QFETCH(Lines, versions);
        QFETCH(std::string, echoEnd);
        QFETCH(std::string, finalReply);
        QFETCH(int, code);
        QFETCH(bool, perByte);

        FakePlatform platform;
        UploadRig rig;
        // At 300 baud, with ten bits on the line for a character, one takes 33.3 ms, so 34 is the
        // nearest whole number that isn't too fast.
        rig.pod.charMs = 34;
        rig.pod.prompts = prompts;
        rig.pod.bareCrReply = bareCrReply;
        rig.pod.versions = versions;
        rig.pod.echo = [echoEnd](std::uint16_t address, int) {
            return HexDigits(address, 4) + echoEnd;
        };
        if (!finalReply.empty())
            rig.pod.finalReply = finalReply;
        // Upload returns 0 or 1, so -1 can't be mistaken for a real result.
        int result = -1;
        try {
            result = rig.Upload(hexFile(kSmall));
        } catch (const Error& error) {
            // Taking a line end for a reply can end in a conversion error.
            QFAIL(qPrintable(QString::fromLatin1(ScriptedLink::Printable(error.what()))));
        }

        QCOMPARE(rig.engine.PerByteMode(), perByte);
        // One query is enough even for "2F" and "31" with a line end: the two digits are in before
        // the CR, so the first try finds exactly two characters. The same replies arriving in one
        // piece need a second try, as versionQuery shows.
        QCOMPARE(rig.link.Count("V"), 1);
        if (code == 0) {
            QCOMPARE(result, 1);
            QCOMPARE(rig.pod.startCommand, std::string("/0000"));
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(rig.engine.Outcome(),
                 (UploadOutcome{UploadOutcome::Error, static_cast<std::uint8_t>(code)}));
        QCOMPARE(show(tail(rig.link, 2)), show({kEnd, kEsc}));
    }

    // --- start command and burn ----------------------------------------------------------

    void burn_data()
    {
        QTest::addColumn<Lines>("chunks");
        QTest::addColumn<int>("code"); // 0: success
        QTest::addColumn<int>("escapes");
        QTest::addColumn<QString>("burnBar"); // empty: not checked

        // A comma counts as progress just like a dot, so the bar goes to 2 before "DONE" fills it.
        // The line end after "DONE" is not looked at.
        QTest::newRow("dots, a comma and DONE")
            << Lines{"PROGRAMMING", ".", ",", "DONE\r\n"} << 0 << 0 << QStringLiteral("0,1,2,122");
        QTest::newRow("lower case")
            << Lines{"programming", ".", "done\r\n"} << 0 << 0 << QStringLiteral("0,1,122");
        QTest::newRow("progress in the PROGRAMMING chunk")
            << Lines{"PROGRAMMING.,.", "DONE"} << 0 << 0 << QStringLiteral("0,1,2,3,122");
        // A "D" alone is not an unknown character: the engine waits for the rest of the word. The
        // bar doesn't move for the pieces, which is why 1 is followed directly by 122.
        QTest::newRow("DONE in pieces")
            << Lines{"PROGRAMMING", ".", "D", "ON", "E"} << 0 << 0 << QStringLiteral("0,1,122");
        QTest::newRow("text after DONE ignored")
            << Lines{"PROGRAMMING", "DONE?!\r\nxyz"} << 0 << 0 << QStringLiteral("0,122");
        // During the burn a line end is not skipped, unlike the late ones on a slow line: it
        // counts as an unknown character and ends the upload with error 9. The bar was set to 0
        // when "PROGRAMMING" was recognised and gets no further.
        QTest::newRow("line end before the first progress character")
            << Lines{"PROGRAMMING\r\n", ".", "DONE\r\n"} << 9 << 2 << QStringLiteral("0");
        QTest::newRow("line end before DONE")
            << Lines{"PROGRAMMING", ".", "\r\nDONE\r\n"} << 9 << 2 << QStringLiteral("0,1");
        QTest::newRow("other character")
            << Lines{"PROGRAMMING", ".", "?"} << 9 << 2 << QStringLiteral("0,1");
        // This reply is longer than "PROGRAMMING", so it is refused for its text and not for its
        // length. The cut-off word and the silence below end in the same error 7.
        QTest::newRow("no PROGRAMMING") << Lines{"BURN FAILED!\r\n"} << 7 << 2 << QString();
        QTest::newRow("PROGRAMMING cut short") << Lines{"PROGRAM"} << 7 << 2 << QString();
        QTest::newRow("no reply") << Lines{} << 7 << 2 << QString();
        // Once the burn has begun, silence means error 6, no longer error 7. The bar keeps the
        // last step it reached.
        QTest::newRow("stall") << Lines{"PROGRAMMING", ".", "."} << 6 << 2
                               << QStringLiteral("0,1,2");
    }

    void burn()
    {
        QFETCH(Lines, chunks);
        QFETCH(int, code);
        QFETCH(int, escapes);
        QFETCH(QString, burnBar);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = {"30"};
        rig.pod.burn = paced(chunks);
        const int result = rig.Upload(hexFile(kSmall));

        QCOMPARE(result, code == 0 ? 1 : 0);
        if (!burnBar.isEmpty())
            QCOMPARE(showNumbers(rig.view.burnBar), burnBar);
        QCOMPARE(rig.link.Count(kEsc), escapes);
        if (code == 0)
            return;
        QCOMPARE(rig.engine.Outcome(),
                 (UploadOutcome{UploadOutcome::Error, static_cast<std::uint8_t>(code)}));
        // One ESC at once, one after the box.
        const std::vector<std::string>& events = rig.view.events;
        // "guidance 10" opens the failure report, so the event just in front of it is the ESC sent
        // at the moment of failure. Failures before the start command have no such ESC, except for
        // an abort.
        const auto report = std::find(events.begin(), events.end(), "guidance 10");
        QCOMPARE(*(report - 1), std::string("send <ESC>"));
        QCOMPARE(events.back(), std::string("send <ESC>"));
    }

    void moreThan122ProgressCharacters()
    {
        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = {"30"};
        rig.pod.burn = paced({"PROGRAMMING", std::string(130, '.')}); // and then nothing
        QCOMPARE(rig.Upload(hexFile(kSmall)), 0);
        QCOMPARE(rig.engine.Outcome(),
                 (UploadOutcome{UploadOutcome::Error, UploadError::BurnStopped}));
        // The count of steps isn't limited, only the bar is. The bar has 131 entries, one for the
        // 0 at the start and one for each of the 130 characters, and stays at 122 from the 122nd
        // on.
        QCOMPARE(rig.engine.BurnSteps(), 130);
        QCOMPARE(rig.view.burnBar.size(), 131u);
        QCOMPARE(*std::max_element(rig.view.burnBar.begin(), rig.view.burnBar.end()), 122);
        QCOMPARE(rig.view.burnBar.back(), 122);

        UploadRig done;
        done.pod.versions = {"30"};
        done.pod.burn = paced({"PROGRAMMING", std::string(130, '.'), "DONE"});
        QCOMPARE(done.Upload(hexFile(kSmall)), 1);
        // "DONE" sets the count to 122 whatever it was before, even when that lowers it from 130.
        QCOMPARE(done.engine.BurnSteps(), 122);
        QCOMPARE(done.view.burnBar.back(), 122);
    }

    void linesAfterTheEndRecordGiveWarning1()
    {
        FakePlatform platform;
        UploadRig rig;
        const std::string file = hexFile({kRecord, kEnd, Record(0x0200, {0x01})});
        QCOMPARE(rig.Upload(file), 0);
        // The whole burn ran: the Pod has the firmware, yet the result is 0.
        QCOMPARE(rig.pod.startCommand, std::string("/0000"));
        QCOMPARE(rig.view.burnBar.back(), 122);
        QCOMPARE(rig.link.Count(kEsc), 1);
        QCOMPARE(rig.engine.Outcome(),
                 (UploadOutcome{UploadOutcome::Warning, UploadWarning::ExtraCommands}));
        checkFailureReport(rig, platform, "Extra Commands");
    }

    // --- the report ----------------------------------------------------------------------

    void outcomeReport_data()
    {
        QTest::addColumn<Lines>("file");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<std::string>("text"); // {file}: the path as passed
        QTest::addColumn<std::string>("caption");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("escapes"); // all ESCs sent, the wake-up's own included

        const int warning = int(MessageIcon::Warning);
        const Setup none = [](UploadRig&) {};
        QTest::newRow("error 0") << Lines{"no records here"} << none
                                 << std::string("Error - File \"{file}\" contains no commands.")
                                 << std::string("No Commands") << warning << 1;
        // The echo is one too high, and the message names the address the engine expected, 0012,
        // not the one it received.
        QTest::newRow("error 1") << Lines{Record(0x0012, {0x01, 0x02}), kEnd}
                                 << Setup([](UploadRig& rig) {
                                        rig.pod.echo = [](std::uint16_t, int) {
                                            return std::string("0013\r\n");
                                        };
                                    })
                                 << std::string("Error - Pod reported bad address; should be 0012.")
                                 << std::string("Address Error") << warning << 1;
        QTest::newRow("error 2") << kSmall
                                 << Setup([](UploadRig& rig) { rig.pod.finalReply = "(0000\r\n"; })
                                 << std::string("Error - Pod returned bad checksum.")
                                 << std::string("Checksum Error") << warning << 1;
        // An unanswered wake-up already contains one ESC, between the first two probes. With the
        // report's own that makes two, although this failure sends none at the moment it occurs.
        QTest::newRow("error 3") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.prompts = {""};
        }) << std::string("Error - Could not get program-mode response from pod.")
                                 << std::string("Fail To Program") << warning << 2;
        QTest::newRow("error 4") << Lines{kRecord, ":00000001ff"} << none
                                 << std::string("Error - File \"{file}\" has a bad final line.")
                                 << std::string("Bad Final Line") << warning << 1;
        QTest::newRow("error 5") << kSmall << Setup([](UploadRig& rig) { rig.pod.versions = {}; })
                                 << std::string("Error - Pod did not return version number.")
                                 << std::string("Error") << warning << 1;
        QTest::newRow("error 6") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.burn = paced({"PROGRAMMING"});
        }) << std::string("Error - Burning was stopped.")
                                 << std::string("Burning Stopped") << warning << 2;
        QTest::newRow("error 7") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.burn = paced({"BURN FAILED!\r\n"});
        }) << std::string("Error - Burning failed to begin.")
                                 << std::string("Burning Failed") << warning << 2;
        QTest::newRow("error 8") << kSmall << Setup([](UploadRig& rig) { rig.pod.finalReply = ""; })
                                 << std::string("Error - Did not receive final checksum.")
                                 << std::string("Error") << warning << 1;
        QTest::newRow("error 9, echo") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.echo = [](std::uint16_t, int) { return std::string("0100"); };
        }) << std::string("Error - Received information not interprable.")
                                       << std::string("Error") << warning << 1;
        QTest::newRow("error 9, burn") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.burn = paced({"PROGRAMMING", "?"});
        }) << std::string("Error - Received information not interprable.")
                                       << std::string("Error") << warning << 2;
        // The request is made while "V" is being sent, so it falls after set-up, which would have
        // cleared it. An abort sends one ESC at once and one after its box, and it alone has the
        // information icon.
        QTest::newRow("error 10") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.onText = [&rig](const std::string& text) {
                if (text == "V")
                    rig.flags.AbortRequested = true;
            };
        }) << std::string("Programming aborted.")
                                  << std::string("Abort") << int(MessageIcon::Information) << 2;
        QTest::newRow("warning 1")
            << Lines{kRecord, kEnd, kRecord} << none
            << std::string("Warning - File \"{file}\" contains commands after final command.")
            << std::string("Extra Commands") << warning << 1;
        QTest::newRow("Pod error 07")
            << kSmall << Setup([](UploadRig& rig) { rig.pod.afterHead[1] = "Pod ERR 07  \r\n"; })
            << std::string("Error - Pod reported error 07.") << std::string("Pod Reported Error")
            << warning << 1;
        QTest::newRow("Pod error 7F") << kSmall << Setup([](UploadRig& rig) {
            rig.pod.echo = [](std::uint16_t, int) { return kPodError7F; };
        }) << std::string("Error - Pod reported error 7F.")
                                      << std::string("Pod Reported Error") << warning << 1;
    }

    void outcomeReport()
    {
        QFETCH(Lines, file);
        QFETCH(Setup, setup);
        QFETCH(std::string, text);
        QFETCH(std::string, caption);
        QFETCH(int, icon);
        QFETCH(int, escapes);

        FakePlatform platform;
        UploadRig rig;
        setup(rig);
        // A path with folders and a blank is shown whole.
        const std::string path = hexFile(file, QStringLiteral("fw dir"));
        int escapesWhileOpen = -1;
        // This runs while the box is open, so the count taken here separates the ESCs sent before
        // the report from the one that must wait until the user has closed the box.
        platform.onMessage = [&](const MessageBoxRequest& box) {
            escapesWhileOpen = rig.link.Count(kEsc);
            rig.view.events.push_back("box " + box.caption);
        };
        QCOMPARE(rig.Upload(path), 0);

        // The path is known only once the file has been written, so the rows carry a placeholder.
        // The 6 is the length of "{file}", and messages without it stay as they are.
        if (const std::size_t at = text.find("{file}"); at != std::string::npos)
            text.replace(at, 6, path);
        QCOMPARE(platform.messages.size(), 1u);
        const MessageBoxRequest& box = platform.messages[0];
        QCOMPARE(box.text, text);
        QCOMPARE(box.caption, caption);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(int(box.owner), int(BoxOwner::None));
        QVERIFY(!box.topmost);

        // Guidance, flash, box, then the ESC, which the Pod gets only after the box closed.
        const Lines order(rig.view.events.end() - 4, rig.view.events.end());
        QCOMPARE(show(order), show({"guidance 10", "flash red", "box " + caption, "send <ESC>"}));
        QCOMPARE(escapesWhileOpen, escapes - 1);
        QCOMPARE(rig.link.Count(kEsc), escapes);
        QCOMPARE(rig.view.guidance, std::vector<int>{int(Guidance::Failed)});
        QVERIFY(rig.link.capture == nullptr);
    }

    void error0LeavesTheBarsAndPanesAlone()
    {
        FakePlatform platform;
        UploadRig rig;
        rig.view.detailsShown = true;
        // Set-up clears an old abort request, as the first row of abort() shows. Finding the
        // request still set at the end therefore proves that a file without records is reported
        // before set-up runs.
        rig.flags.AbortRequested = true;
        QCOMPARE(rig.Upload(hexFile({"", "   ", "; not a record"})), 0);

        QCOMPARE(rig.link.SentTexts(), Lines{kEsc});
        QVERIFY(rig.view.uploadBar.empty());
        QVERIFY(rig.view.burnBar.empty());
        QCOMPARE(rig.view.sent, Lines{""});
        QCOMPARE(rig.view.detailsReads, 0);
        QCOMPARE(rig.link.captureChanges, 0);
        // Set-up never got as far as clearing the abort request.
        QVERIFY(rig.flags.AbortRequested);
        checkFailureReport(rig, platform, "No Commands");
    }

    void abort_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("aborted");
        QTest::addColumn<Lines>("sentTail");
        QTest::addColumn<bool>("stillRequested");

        QTest::newRow("before the call: cleared by set-up")
            << QStringLiteral("before") << false << Lines{"/0000", kCr} << false;
        // The request doesn't interrupt the wake-up or the version query. The engine acts on it
        // when the first record is due, which is why "V" still goes out in front of the two ESCs.
        QTest::newRow("during the wake-up")
            << QStringLiteral("|") << true << Lines{"|", "V", kEsc, kEsc} << false;
        // The second record is finished first: its bytes, the checksum F8 (02+01+02+00+01+02 = 08,
        // and 08+F8 = 100) and the CR. A record is thus never left half sent by an abort in these
        // rows.
        QTest::newRow("during the last data record")
            << QStringLiteral(":02010200") << true << Lines{"02", "F8", kCr, kEsc, kEsc} << false;
        // From the end record on, the request is not looked at any more. The upload succeeds, and
        // the flag stays set until something else clears it, such as the set-up of the next
        // upload.
        QTest::newRow("after the end record was reached")
            << QStringLiteral(":00000001FF") << false << Lines{"/0000", kCr} << true;
    }

    void abort()
    {
        QFETCH(QString, when);
        QFETCH(bool, aborted);
        QFETCH(Lines, sentTail);
        QFETCH(bool, stillRequested);

        FakePlatform platform;
        UploadRig rig;
        const std::string trigger = when.toStdString();
        if (trigger == "before")
            rig.flags.AbortRequested = true;
        rig.pod.onText = [&](const std::string& text) {
            if (text == trigger)
                rig.flags.AbortRequested = true;
        };
        const int result = rig.Upload(hexFile({kRecord, Record(0x0102, {0x01, 0x02}), kEnd}));

        QCOMPARE(result, aborted ? 0 : 1);
        QCOMPARE(show(tail(rig.link, sentTail.size())), show(sentTail));
        QCOMPARE(rig.flags.AbortRequested, stillRequested);
        if (aborted) {
            QCOMPARE(rig.engine.Outcome(),
                     (UploadOutcome{UploadOutcome::Error, UploadError::Aborted}));
            QCOMPARE(rig.link.Count(kEnd), 0);
        }
    }

    // --- progress --------------------------------------------------------------------------

    void uploadBarRounding_data()
    {
        QTest::addColumn<Lines>("versions");
        QTest::addColumn<QString>("firstPositions");

        // 40 characters in all: a record of 8 bytes (27 + 1) and the end record (11 + 1).
        // "|" and each "V" count one; 2.5 -> 2, 7.5 -> 8, 12.5 -> 12, 32.5 -> 32, 37.5 -> 38.
        QTest::newRow("version on try 4: 5 of 40")
            << Lines{"", "", "", "2F"} << QStringLiteral("0,2,5,8,10,12,35");
        // Halves go to the even neighbour. The probe and three queries make 4 characters, or 10
        // percent. The nine of the head bring 13 of 40, 32.5, shown as 32, and the first data byte
        // brings 15 of 40, 37.5, shown as 38.
        QTest::newRow("version on try 3: 15 of 40")
            << Lines{"", "", "2F"} << QStringLiteral("0,2,5,8,10,32,38");
    }

    void uploadBarRounding()
    {
        QFETCH(Lines, versions);
        QFETCH(QString, firstPositions);

        FakePlatform platform;
        UploadRig rig;
        rig.pod.versions = versions;
        QCOMPARE(rig.Upload(hexFile({Record(0, {1, 2, 3, 4, 5, 6, 7, 8}), kEnd})), 1);
        const std::vector<int>& bar = rig.view.uploadBar;
        QCOMPARE(showNumbers(std::vector<int>(bar.begin(), bar.begin() + 7)), firstPositions);
        // The end record counts twice, so more than the total is sent; the bar stops at 100.
        QCOMPARE(*std::max_element(bar.begin(), bar.end()), 100);
        QVERIFY(rig.engine.CharsSent() > 40);
    }

    // --- errors passed on to the caller --------------------------------------------------

    void errorsPassedOnBypassTheReport_data()
    {
        QTest::addColumn<Lines>("file");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("range"); // RangeError, else ConversionError
        QTest::addColumn<std::string>("lastSent");

        const Setup none = [](UploadRig&) {};
        const Setup wholeLine = [](UploadRig& rig) { rig.pod.versions = {"30"}; };
        // The byte count is read before anything of the record is sent, so the last text on the
        // line is still the version query.
        QTest::newRow("byte count not hex")
            << Lines{":G201000012AB40", kEnd} << none << false << std::string("V");
        QTest::newRow("data byte 2 not hex, per-byte")
            << Lines{":0201000012ZZ40", kEnd} << none << false << std::string("12");
        // The line goes out as it stands and the bad digits are noticed afterwards. Byte by byte,
        // the same file stops after "12", before the bad byte is sent.
        QTest::newRow("data byte 2 not hex, whole-line")
            << Lines{":0201000012ZZ40", kEnd} << wholeLine << false
            << std::string(":0201000012ZZ40");
        QTest::newRow("record cut short")
            << Lines{":02010000", kEnd} << none << false << std::string(":02010000");
        QTest::newRow("checksum missing")
            << Lines{":0201000012AB", kEnd} << none << false << std::string("AB");
        // A missing end record is discovered when the engine looks for the next line, after the
        // complete first record has gone out. It is the one row here that ends in a RangeError.
        QTest::newRow("no end record") << Lines{kRecord} << none << true << kCr;
        QTest::newRow("short report in the silence window")
            << kSmall << Setup([](UploadRig& rig) { rig.pod.afterHead[1] = "ERR\r\n"; }) << false
            << std::string(":02010000");
    }

    void errorsPassedOnBypassTheReport()
    {
        QFETCH(Lines, file);
        QFETCH(Setup, setup);
        QFETCH(bool, range);
        QFETCH(std::string, lastSent);

        FakePlatform platform;
        UploadRig rig;
        setup(rig);
        const std::string path = hexFile(file);
        try {
            rig.Upload(path);
            QFAIL("no error passed on");
        } catch (const RangeError& error) {
            QVERIFY(range);
            QVERIFY2(std::string(error.what()).find("no end record") != std::string::npos,
                     error.what());
        } catch (const ConversionError&) {
            QVERIFY(!range);
        }
        QCOMPARE(show(tail(rig.link, 1)), show({lastSent}));
        // No ESC is sent on this path, so the Pod isn't told that the upload has ended. A caller
        // that catches the error finds nothing reported to the user either.
        QCOMPARE(rig.link.Count(kEsc), 0);
        QVERIFY(rig.link.capture == nullptr);
        // The two changes are the capture being set at the start and taken back on the way out, so
        // it was neither left in place nor released twice.
        QCOMPARE(rig.link.captureChanges, 2);
        QVERIFY(platform.messages.empty());
        QVERIFY(rig.view.guidance.empty());
        QVERIFY(rig.view.flashes.empty());

        // The engine is usable again afterwards.
        UploadRig again;
        QCOMPARE(again.Upload(hexFile(kSmall)), 1);
    }

    void secondUploadWhileOneRunsIsRefused()
    {
        FakePlatform platform;
        UploadRig rig;
        // The second rig has its own engine, link and flags. Its refusal shows that the mark for a
        // running upload is shared between engines, not kept in each one.
        UploadRig other;
        const std::string file = hexFile(kSmall);
        std::string refusal;
        rig.pod.onText = [&](const std::string& text) {
            if (text != "V")
                return;
            // The call is nested inside the first upload's send, on the same thread. The refusal
            // has to be caught here, or it would travel up through the first engine and end that
            // upload too.
            try {
                other.Upload(file);
            } catch (const Error& error) {
                refusal = error.what();
            }
        };
        QCOMPARE(rig.Upload(file), 1);
        QCOMPARE(refusal, std::string("An upload is already running"));
        QVERIFY(other.link.sent.empty());
        // Free again once the first has ended.
        QCOMPARE(other.Upload(file), 1);
    }

    void unreadableFileSendsNothing()
    {
        FakePlatform platform;
        UploadRig rig;
        QVERIFY_THROWS_EXCEPTION(
            FileError,
            rig.Upload((files_.Folder() + QStringLiteral("/missing.hex")).toStdString()));
        // The file is read before anything else is touched. The failure leaves no trace on the
        // line, the capture or the bars, so there is nothing to undo.
        QVERIFY(rig.link.sent.empty());
        QCOMPARE(rig.link.captureChanges, 0);
        QVERIFY(platform.messages.empty());
        QVERIFY(rig.view.uploadBar.empty());
    }

    // --- the Sent and Received panes -----------------------------------------------------

    void panes_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("showLater");
        QTest::addColumn<std::string>("prompt");
        QTest::addColumn<Lines>("sent");
        QTest::addColumn<Lines>("received");

        // The echoes end in LF alone here, so no line arrives during the record and it is
        // built up on one Sent line: head, two digits per byte, checksum.
        QTest::newRow("shown") << true << false << std::string(">")
                               << Lines{"|V:0201000012AB40", ":00000001FF/0000", ""}
                               << Lines{"", ">2F0100\n0101\n(00BD", "\nPROGRAMMING..DONE"};
        // A line that arrives while nothing is awaited gets a row with "..." on the Sent side,
        // and the next send is appended to that "...".
        QTest::newRow("shown, unawaited line")
            << true << false << std::string(">\r\n")
            << Lines{"|", "...V:0201000012AB40", ":00000001FF/0000", ""}
            << Lines{"", ">", "\n2F0100\n0101\n(00BD", "\nPROGRAMMING..DONE"};
        // Hidden: the engine writes nothing; received lines still pair up with its CRs.
        QTest::newRow("hidden") << false << false << std::string(">") << Lines{""}
                                << Lines{"\nPROGRAMMING..DONE"};
        // The panes become visible with the first text sent, but by then set-up has read the
        // setting. The outcome is the same as in the hidden row, which keeps a pane from being
        // filled from the middle of a conversation.
        QTest::newRow("shown only after set-up")
            << false << true << std::string(">") << Lines{""} << Lines{"\nPROGRAMMING..DONE"};
    }

    void panes()
    {
        QFETCH(bool, shown);
        QFETCH(bool, showLater);
        QFETCH(std::string, prompt);
        QFETCH(Lines, sent);
        QFETCH(Lines, received);

        FakePlatform platform;
        UploadRig rig;
        rig.view.detailsShown = shown;
        rig.pod.prompts = {prompt};
        rig.pod.echo = [](std::uint16_t address, int) { return HexDigits(address, 4) + "\n"; };
        rig.pod.burn = paced({"PROGRAMMING", ".", ".", "DONE\r\n"});
        if (showLater) {
            rig.pod.onText = [&](const std::string&) { rig.view.detailsShown = true; };
        }
        QCOMPARE(rig.Upload(hexFile(kSmall)), 1);

        QCOMPARE(show(rig.view.sent), show(sent));
        QCOMPARE(show(rig.view.received), show(received));
        // One read for the whole upload means that showing or hiding the panes while it runs
        // doesn't change what the engine writes.
        QCOMPARE(rig.view.detailsReads, 1);
        QVERIFY(!rig.view.transcript.AwaitingReply);
    }

    void escAppearsOnTheSentPane()
    {
        FakePlatform platform;
        UploadRig rig;
        rig.view.detailsShown = true;
        rig.pod.finalReply = "";
        QCOMPARE(rig.Upload(hexFile(kSmall)), 0);
        // No CR follows the end record before the checksum wait fails, so the ESC lands on the
        // same Sent line. With a start command, "/0000" would stand in its place.
        QCOMPARE(rig.view.sent.back(), ":00000001FF" + kEsc);
    }
};

// This variant creates a QCoreApplication and needs no display, which is enough here because the
// view and the message boxes are fakes.
QTEST_GUILESS_MAIN(TestUploadEngine)
#include "tst_uploadengine.moc"
