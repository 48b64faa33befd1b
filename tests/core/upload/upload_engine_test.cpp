// The upload engine against a scripted Pod, on a clock that moves only when the engine idles.
// Time limits are checked exactly (the clock records every wait the engine arms), so a whole
// 25-second version timeout costs nothing.

#include "CaseNames.h"
#include "FakeServices.h"
#include "FirmwareImages.h"
#include "UploadFakes.h"
#include "common/ByteText.h"
#include "common/Errors.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {

// Outcomes in failure messages as their kind and code.
void PrintTo(const UploadOutcome& outcome, std::ostream* os)
{
    *os << "{kind " << int(outcome.Kind()) << ", code " << int(outcome.Code()) << ", address "
        << outcome.expectedAddress << "}";
}

namespace {

using test::Lines;
using test::ScriptedLink;
using test::UploadRig;
using Limits = std::vector<std::uint32_t>;
using Setup = std::function<void(UploadRig&)>;

const std::string kEnd = ":00000001FF";
// Parentheses matter: (1, 27) is one character of code 27, while braces would make a string of the
// two characters 1 and 27. The CR below is built the same way.
const std::string kEsc(1, 27);
const std::string kCr(1, 13);
const std::string kPodError7F = "Pod ERR 7F  \r\n"; // 14 characters, the code at 9 and 10

std::string Record(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    return HexRecord::DataLine(address, data);
}

// One record of two bytes (12 and AB, data sum 00BD) and the end record.
const std::string kRecord = ":0201000012AB40";
// One data record is enough to go through both transfer modes. Its checksum 40 is what brings 02 +
// 01 + 00 + 00 + 12 + AB = C0 up to 100 in hex.
const Lines kSmall = {kRecord, kEnd};

// Gives every chunk the same 30 as its first member. An empty list gives an empty burn, which is
// how the "no reply" row gets a Pod that stays silent after the start command.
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
    const Lines all = link.SentTexts();
    // min keeps the start from moving in front of the first text when fewer than n were sent; the
    // comparison then fails on the contents instead of the test reading outside the vector.
    return Lines(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
}

// The engine's error `code` (0 to 10) as its outcome.
UploadOutcome errorOutcome(int code)
{
    // Relies on the error values of UploadResult following NoCommands without a gap and in the
    // order of their numbers: 9 becomes NoCommands + 9. Error 1 also carries an address, which
    // would be 0 here, so its tests spell the outcome out.
    return {static_cast<UploadResult>(static_cast<int>(UploadResult::NoCommands) + code), 0, 0};
}

// A rig with the platform's services faked, and HEX files of the test's own.
class UploadEngineTest : public ::testing::Test
{
protected:
    std::string hexFile(const Lines& lines, const std::string& folder = {})
    {
        return files_.Write(lines, folder);
    }

    // After an unsuccessful end: the report ran in its order and the box was the one given.
    void expectFailureReport(const std::string& caption) const
    {
        // ASSERT leaves only this helper, not the test that called it. A test that reads
        // messages[0] afterwards therefore checks once more that there is one.
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].caption, caption);
        EXPECT_EQ(rig.view.guidance, std::vector<int>{int(Guidance::Failed)});
        EXPECT_EQ(rig.view.flashes, std::vector<Colour>{kRed});
        EXPECT_EQ(tail(rig.link, 1), Lines{kEsc});
    }

    test::HexFiles files_;
    test::FakeServices platform;
    // Declared after platform, so the faked services are there before the rig is built and until
    // after it is gone.
    UploadRig rig;
};

// The tables' fixture: each row is a test of its own.
template <typename Row>
class UploadEngineTable : public UploadEngineTest, public ::testing::WithParamInterface<Row>
{};

// ---- the whole conversation -------------------------------------------------------------------

struct SuccessRow
{
    const char* name;
    std::string version;
    bool highBoot;
    Lines sent;
    // The limit of each wait in milliseconds, in the order in which the engine armed them, so a
    // wait too many or in the wrong place shows up as well as a wrong limit.
    Limits limits;
    std::uint32_t charsSent;
    friend void PrintTo(const SuccessRow& row, std::ostream* os) { *os << row.name; }
};

using SuccessfulUpload = UploadEngineTable<SuccessRow>;

TEST_P(SuccessfulUpload, SendsTheWholeConversationWithItsLimits)
{
    const SuccessRow& row = GetParam();
    // Regular ticks would wake the loop anyway and could hide a wait that sets up no wake-up of
    // its own; without them idleWithoutWake below has to stay 0.
    rig.link.pollTicks = false;
    rig.pod.versions = {row.version};
    EXPECT_EQ(rig.Upload(hexFile(kSmall), row.highBoot), 1);

    EXPECT_EQ(rig.link.SentTexts(), row.sent);
    EXPECT_EQ(rig.clock.Limits(), row.limits);
    EXPECT_TRUE(platform.messages.empty());
    ASSERT_GE(rig.view.events.size(), 2u);
    EXPECT_EQ(rig.view.events.back(), "guidance 11");
    EXPECT_EQ(rig.view.events[rig.view.events.size() - 2], "flash lime");
    // One step for each of three progress characters, then DONE sends the bar from 3 straight to
    // its end at 122.
    EXPECT_EQ(rig.view.burnBar, (std::vector<int>{0, 1, 2, 3, 122}));
    ASSERT_FALSE(rig.view.uploadBar.empty());
    EXPECT_EQ(rig.view.uploadBar.back(), 100);
    EXPECT_EQ(rig.engine.CharsSent(), row.charsSent);
    // Only the data bytes are added up: 12 + AB = BD in hex. Count, address, type and checksum
    // stay out.
    EXPECT_EQ(rig.engine.DataSum(), 0xBD);
    EXPECT_EQ(rig.pod.startCommand, row.highBoot ? "/1800" : "/0000");
    // The reply text was lent only for the call, and every wait woke the loop by itself.
    EXPECT_EQ(rig.link.capture, nullptr);
    ASSERT_FALSE(rig.link.sent.empty());
    // The reply text has to be lent before the first send, or the answer to the first "|" would
    // have nowhere to go.
    EXPECT_TRUE(rig.link.sent.front().captureSet);
    EXPECT_EQ(rig.link.idleWithoutWake, 0);
}

// The per-byte texts add up to 1 + 1 + 9 + 2 + 2 + 2 + 1 + 11 + 5 + 1 = 35 characters, and the end
// record counted again gives 46. In whole-line mode the record goes out complete and its checksum
// 40 is then sent once more, which makes two characters more: 48. That mode has no 250 ms waits,
// as there are no echoes to wait for.
INSTANTIATE_TEST_SUITE_P(
    Rows, SuccessfulUpload,
    ::testing::Values(
        SuccessRow{"per-byte, /0000", "2F", false,
                   Lines{"|", "V", ":02010000", "12", "AB", "40", kCr, kEnd, "/0000", kCr},
                   // prompt, version, silence, two echoes, silence, final checksum, the long
                   // pause, PROGRAMMING, then one wait per progress character and one for
                   // "DONE".
                   Limits{1000, 3000, 20, 250, 250, 20, 20000, 10000, 10000, 10000, 10000, 10000,
                          10000, 10000},
                   // Every character sent, CRs included, and the end record twice.
                   46},
        SuccessRow{"whole-line, /1800", "30", true,
                   Lines{"|", "V", kRecord, "40", kCr, kEnd, "/1800", kCr},
                   Limits{1000, 3000, 20, 20, 20000, 333, 10000, 10000, 10000, 10000, 10000, 10000},
                   48}),
    test::RowName());

// ---- wake-up ----------------------------------------------------------------------------------

TEST_F(UploadEngineTest, SilentPodGivesError3)
{
    rig.pod.prompts = {""};
    EXPECT_EQ(rig.Upload(hexFile(kSmall)), 0);

    // The whole wake-up: a probe, ESC, a second probe, a bare CR, PROGRAM= with its CR and a third
    // probe. The last ESC isn't part of it but comes from the failure report.
    EXPECT_EQ(rig.link.SentTexts(), (Lines{"|", kEsc, "|", kCr, "PROGRAM=", kCr, "|", kEsc}));
    // The limits belong to the sends in order: 1000 after each of the three probes and after the
    // ESC, 5000 after the bare CR and 200 after PROGRAM=. Together they make the 9200 below.
    EXPECT_EQ(rig.clock.Limits(), (Limits{1000, 1000, 1000, 5000, 200, 1000}));
    // Each limit is exceeded by at least 1 ms before the wait gives up.
    EXPECT_GE(rig.Elapsed(), 9200u);
    expectFailureReport("Fail To Program");
}

struct WakeUpRow
{
    const char* name;
    Lines prompts;
    std::string bareCrReply;
    std::string programReply;
    Lines sent;
    int versionAt; // ms after the start; -1: error 3
    friend void PrintTo(const WakeUpRow& row, std::ostream* os) { *os << row.name; }
};

using WakeUp = UploadEngineTable<WakeUpRow>;

TEST_P(WakeUp, ProbesUntilThePromptOrGivesUp)
{
    const WakeUpRow& row = GetParam();
    rig.pod.prompts = row.prompts;
    rig.pod.bareCrReply = row.bareCrReply;
    rig.pod.programReply = row.programReply;
    const int result = rig.Upload(hexFile(kSmall));

    const Lines all = rig.link.SentTexts();
    // Only the beginning is compared, since a successful upload goes on with the records; min
    // keeps the range inside the vector when fewer texts were sent.
    EXPECT_EQ(Lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(row.sent.size(), all.size()))),
              row.sent);
    if (row.versionAt < 0) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(all.size(), row.sent.size());
        expectFailureReport("Fail To Program");
    } else {
        EXPECT_EQ(result, 1);
        const std::optional<std::uint64_t> version = rig.link.TimeOf("V");
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(*version - rig.startedAt, std::uint64_t(row.versionAt));
    }
}

const Lines kFullWakeUp = {"|", kEsc, "|", kCr, "PROGRAM=", kCr, "|"};

// Takes the list by value, so the shared kFullWakeUp stays as it is. The added text shows how the
// wake-up ended: V when the prompt was found, ESC when it was not.
Lines with(Lines lines, const std::string& last)
{
    lines.push_back(last);
    return lines;
}

// A wait gives up 1 ms after its limit and an answer takes 30 ms, which gives the times. Second
// probe answered: 1001 + 1001 + 30 = 2032. A lone ">" is accepted only once the limit is over: 3 *
// 1001 = 3003. With an answer to the bare CR: 3003 + 30 + 201 + 30 = 3264; without one: 3003 +
// 5001 + 201 + 30 = 8235.
INSTANTIATE_TEST_SUITE_P(
    Rows, WakeUp,
    ::testing::Values(
        WakeUpRow{"prompt and line end at the first probe", {">\r\n"}, "", "", {"|", "V"}, 30},
        WakeUpRow{"prompt at the second probe ends its wait",
                  {"", "> "},
                  "",
                  "",
                  {"|", kEsc, "|", "V"},
                  2032},
        WakeUpRow{"a lone > at the second probe waits out the limit",
                  {"", ">"},
                  "",
                  "",
                  {"|", kEsc, "|", "V"},
                  3003},
        WakeUpRow{"a line after the CR ends that wait",
                  {"", "", ">\r\n"},
                  "OK\r\n",
                  "",
                  with(kFullWakeUp, "V"),
                  3264},
        WakeUpRow{"no line after the CR", {"", "", ">\r\n"}, "", "", with(kFullWakeUp, "V"), 8235},
        WakeUpRow{"blank reply to PROGRAM= leaves the prompt alone",
                  {"", "", ">\r\n"},
                  "",
                  " ",
                  with(kFullWakeUp, "V"),
                  8235},
        // Two characters are there before the probe goes out, so its wait ends at the first
        // test, before the prompt can arrive.
        WakeUpRow{"line end in reply to PROGRAM= ends the last probe at once",
                  {"", "", ">\r\n"},
                  "",
                  "\r\n",
                  with(kFullWakeUp, kEsc),
                  -1},
        WakeUpRow{"visible reply to PROGRAM= spoils the prompt",
                  {"", "", ">\r\n"},
                  "",
                  "OK\r\n",
                  with(kFullWakeUp, kEsc),
                  -1},
        WakeUpRow{
            "another visible character beside >", {"?>"}, "", "", with(kFullWakeUp, kEsc), -1}),
    test::RowName());

// ---- version query ----------------------------------------------------------------------------

enum class VersionEnd
{
    PerByte,
    WholeLine,
    Error5,
    Throws,
};

struct VersionRow
{
    const char* name;
    Lines versions;
    // How many times V goes out; a reply that can't be used costs one more, up to five.
    int queries;
    VersionEnd end;
    int podVersion;
    friend void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.name; }
};

using VersionQuery = UploadEngineTable<VersionRow>;

TEST_P(VersionQuery, ChoosesTheModeFromTheReply)
{
    const VersionRow& row = GetParam();
    rig.pod.versions = row.versions;
    const std::string file = hexFile(kSmall);
    if (row.end == VersionEnd::Throws) {
        EXPECT_THROW(rig.Upload(file), ConversionError);
        EXPECT_EQ(rig.link.Count("V"), row.queries);
        // On the way out through an exception, too, the link must not keep its pointer to the
        // reply text, which was lent only for the call.
        EXPECT_EQ(rig.link.capture, nullptr);
        EXPECT_TRUE(platform.messages.empty());
        return;
    }
    const int result = rig.Upload(file);
    EXPECT_EQ(rig.link.Count("V"), row.queries);
    if (row.end == VersionEnd::Error5) {
        EXPECT_EQ(result, 0);
        expectFailureReport("Error");
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(int(rig.engine.PodVersion()), row.podVersion);
    const bool perByte = row.end == VersionEnd::PerByte;
    EXPECT_EQ(rig.engine.PerByteMode(), perByte);
    // The first text of the record tells the modes apart: per-byte sends the nine-character head
    // alone, whole-line the complete record.
    EXPECT_EQ(rig.link.Count(perByte ? ":02010000" : kRecord), 1);
}

// The first try takes a reply of exactly two characters; a longer one leads to a second V, which
// then uses the text already there. On try 2 the reply 30 alone means whole-line and 30 with a
// line end per-byte, while 31 with a line end means whole-line. A single "1" is kept, and the "F"
// of try 2 completes it to 1F. Two characters that aren't hex throw at once, but a longer text
// that isn't hex only uses up the five tries.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionQuery,
    ::testing::Values(
        VersionRow{"2F", {"2F"}, 1, VersionEnd::PerByte, 0x2F},
        VersionRow{"30", {"30"}, 1, VersionEnd::WholeLine, 0x30},
        VersionRow{"30 alone on try 2", {"", "30"}, 2, VersionEnd::WholeLine, 0x30},
        VersionRow{"30 and a line end on try 2", {"", "30\r\n"}, 2, VersionEnd::PerByte, 0x30},
        VersionRow{"31 and a line end on try 2", {"", "31\r\n"}, 2, VersionEnd::WholeLine, 0x31},
        VersionRow{
            "long first reply reused by try 2 (2F)", {"2F\r\n"}, 2, VersionEnd::PerByte, 0x2F},
        VersionRow{
            "long first reply reused by try 2 (31)", {"31\r\n"}, 2, VersionEnd::WholeLine, 0x31},
        VersionRow{
            "one character, then another on try 2", {"1", "F"}, 2, VersionEnd::PerByte, 0x1F},
        VersionRow{
            "long reply that is not hex counts as none", {"xy\r\n"}, 5, VersionEnd::Error5, 0},
        VersionRow{"two characters that are not hex", {"G1"}, 1, VersionEnd::Throws, 0}),
    test::RowName());

TEST_F(UploadEngineTest, SilentVersionGivesError5)
{
    rig.pod.versions = {};
    EXPECT_EQ(rig.Upload(hexFile(kSmall)), 0);

    EXPECT_EQ(rig.link.SentTexts(), (Lines{"|", "V", "V", "V", "V", "V", kEsc}));
    // After the probe's 1000 the five tries wait 3000, 4000, 5000, 6000 and 7000 ms, one second
    // more each time, which is the 25000 checked below.
    EXPECT_EQ(rig.clock.Limits(), (Limits{1000, 3000, 4000, 5000, 6000, 7000}));
    const std::optional<std::uint64_t> version = rig.link.TimeOf("V");
    ASSERT_TRUE(version.has_value());
    EXPECT_GE(rig.clock.now - *version, 25000u);
    expectFailureReport("Error");
    ASSERT_FALSE(platform.messages.empty());
    EXPECT_EQ(platform.messages[0].text, "Error - Pod did not return version number.");
}

TEST_F(UploadEngineTest, LongFirstVersionReplyIsReusedAtOnce)
{
    rig.pod.versions = {"2F\r\n"};
    EXPECT_EQ(rig.Upload(hexFile(kSmall)), 1);
    // The second try's wait ends at its first test, one pass of the loop (at most a poll tick)
    // later, instead of waiting for a reply.
    std::vector<std::uint64_t> versionTimes;
    for (const ScriptedLink::Sent& s : rig.link.sent) {
        if (s.text == "V")
            versionTimes.push_back(s.at);
    }
    // Exactly two: the reply has four characters, so the first try doesn't accept it, and the
    // second finds it usable without a third.
    ASSERT_EQ(versionTimes.size(), 2u);
    const std::optional<std::uint64_t> record = rig.link.TimeOf(":02010000");
    ASSERT_TRUE(record.has_value());
    EXPECT_LE(*record - versionTimes[1], ScriptedLink::kPollMs);
}

// ---- record transfer --------------------------------------------------------------------------

enum class EchoEnd
{
    Success,
    ConversionError,
    Outcome,
};

struct EchoRow
{
    const char* name;
    std::string echo; // the Pod's answer to the first data byte
    EchoEnd end;
    UploadOutcome outcome;
    std::string message;
    friend void PrintTo(const EchoRow& row, std::ostream* os) { *os << row.name; }
};

using Echoes = UploadEngineTable<EchoRow>;

TEST_P(Echoes, AreJudgedByteByByte)
{
    const EchoRow& row = GetParam();
    // k counts the data bytes of the record from 1. Only the first answer comes from the row and
    // the second is the right echo, so the row alone decides the end. The lambda holds its own
    // copy of the text, as the Pod calls it later, during the upload.
    rig.pod.echo = [echo = row.echo](std::uint16_t address, int k) {
        return k == 1 ? echo : HexDigits(address, 4) + "\r\n";
    };
    const std::string file = hexFile({Record(0xABCD, {0x12, 0x34}), kEnd});
    if (row.end == EchoEnd::ConversionError) {
        EXPECT_THROW(rig.Upload(file), ConversionError);
        EXPECT_EQ(rig.link.capture, nullptr);
        EXPECT_TRUE(platform.messages.empty());
        // Nothing goes out after the byte whose answer failed to convert, not even an ESC, since
        // the exception goes past the report.
        EXPECT_EQ(tail(rig.link, 1), Lines{"12"});
        return;
    }
    const int result = rig.Upload(file);
    if (row.end == EchoEnd::Success) {
        EXPECT_EQ(result, 1);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.engine.Outcome(), row.outcome);
    ASSERT_FALSE(platform.messages.empty());
    EXPECT_EQ(platform.messages[0].text, row.message);
    // The failing byte ends the record: neither the second byte nor the checksum follow.
    EXPECT_EQ(tail(rig.link, 3), (Lines{":02ABCD00", "12", kEsc}));
}

const std::string kBadAddress = "Error - Pod reported bad address; should be ABCD.";
const std::string kGarbled = "Error - Received information not interprable.";
const UploadOutcome kNoOutcome{};
// The address is the expected one, ABCD, not the ABCE that the Pod reported.
const UploadOutcome kBadAddressOutcome{UploadResult::BadAddress, 0, 0xABCD};

// An echo is four hex digits followed by something that is not one. "ABCD" lacks the end and
// "ABCD0" has a fifth digit, so both give error 9. "ABCE:ERR 7F \r\n" has the 14 characters of a
// Pod error report, but its beginning already reads as an echo, so the address is judged and not
// the code. With "Pod ERR ZZ" the report is recognised and the conversion of its code throws.
INSTANTIATE_TEST_SUITE_P(
    Rows, Echoes,
    ::testing::Values(
        EchoRow{"upper case, CR LF", "ABCD\r\n", EchoEnd::Success, kNoOutcome, ""},
        EchoRow{"lower case", "abcd\r\n", EchoEnd::Success, kNoOutcome, ""},
        EchoRow{"LF alone", "ABCD\n", EchoEnd::Success, kNoOutcome, ""},
        EchoRow{"wrong address", "ABCE\r\n", EchoEnd::Outcome, kBadAddressOutcome, kBadAddress},
        EchoRow{"14 characters led by an echo are an echo", "ABCE:ERR 7F \r\n", EchoEnd::Outcome,
                kBadAddressOutcome, kBadAddress},
        EchoRow{"digits without a line end", "ABCD", EchoEnd::Outcome, errorOutcome(9), kGarbled},
        EchoRow{"five hex digits", "ABCD0\r\n", EchoEnd::Outcome, errorOutcome(9), kGarbled},
        EchoRow{"too short", "AB", EchoEnd::Outcome, errorOutcome(9), kGarbled},
        EchoRow{"no answer", "", EchoEnd::Outcome, errorOutcome(9), kGarbled},
        EchoRow{"Pod error report", kPodError7F, EchoEnd::Outcome,
                UploadOutcome{UploadResult::PodError, 0x7F, 0}, "Error - Pod reported error 7F."},
        EchoRow{"Pod error report with a code that is not hex", "Pod ERR ZZ  \r\n",
                EchoEnd::ConversionError, kNoOutcome, ""}),
    test::RowName());

TEST_F(UploadEngineTest, AddressWrapsFromFFFFTo0000)
{
    const std::string file = hexFile({Record(0xFFFF, {0x01, 0x02}), kEnd});
    EXPECT_EQ(rig.Upload(file), 1);
    ASSERT_GE(rig.link.lines.size(), 2u);
    EXPECT_EQ(rig.link.lines[0].substr(rig.link.lines[0].size() - 4), "FFFF");
    // The link cuts its lines at the CR, so the LF of the first echo stands at the front of the
    // second. FFFF + 1 has to wrap to 0000 within the record.
    EXPECT_EQ(rig.link.lines[1], "\n0000");
}

struct PodErrorRow
{
    const char* name;
    std::string version;
    bool afterCr; // false: after the head or line
    // Counts the data records from 1; the Pod gives the reply at this one.
    int record;
    std::string reply;
    int code; // -1: conversion error
    // The last text before the ESC, or the last one of all when the code doesn't convert. It shows
    // that the transfer stops where the report came in.
    std::string lastSent;
    friend void PrintTo(const PodErrorRow& row, std::ostream* os) { *os << row.name; }
};

using PodErrorReports = UploadEngineTable<PodErrorRow>;

TEST_P(PodErrorReports, EndTheTransferWithTheirCode)
{
    const PodErrorRow& row = GetParam();
    rig.pod.versions = {row.version};
    (row.afterCr ? rig.pod.afterCr : rig.pod.afterHead)[row.record] = row.reply;
    const std::string file = hexFile({kRecord, Record(0x0102, {0x01, 0x02}), kEnd});
    if (row.code < 0) {
        EXPECT_THROW(rig.Upload(file), ConversionError);
        EXPECT_EQ(tail(rig.link, 1), Lines{row.lastSent});
        EXPECT_EQ(rig.link.capture, nullptr);
        EXPECT_TRUE(platform.messages.empty());
        return;
    }
    EXPECT_EQ(rig.Upload(file), 0);
    EXPECT_EQ(rig.engine.Outcome(),
              (UploadOutcome{UploadResult::PodError, static_cast<std::uint8_t>(row.code), 0}));
    EXPECT_EQ(tail(rig.link, 2), (Lines{row.lastSent, kEsc}));
    // Any reply within the 20 ms window, then 100 ms for the rest of the report.
    const Limits limits = rig.clock.Limits();
    ASSERT_GE(limits.size(), 2u);
    EXPECT_EQ(Limits(limits.end() - 2, limits.end()), (Limits{20, 100}));
    expectFailureReport("Pod Reported Error");
    ASSERT_FALSE(platform.messages.empty());
    EXPECT_EQ(platform.messages[0].text, "Error - Pod reported error " +
                                             HexDigits(static_cast<std::uint32_t>(row.code), 2) +
                                             ".");
}

// The code is read as a field of two characters at position 9. "Pod ERR 7" has nine characters, so
// the field is cut to "7" and gives 07. "ERR 7F" with its CR LF has only eight: nothing stands at
// position 9 and the conversion fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, PodErrorReports,
    ::testing::Values(
        PodErrorRow{"per-byte, after the head", "2F", false, 1, kPodError7F, 0x7F, ":02010000"},
        PodErrorRow{"whole-line, after the line", "30", false, 1, kPodError7F, 0x7F, kRecord},
        PodErrorRow{"per-byte, after the CR of record 2", "2F", true, 2, kPodError7F, 0x7F, kCr},
        PodErrorRow{"whole-line, after the CR of record 1", "30", true, 1, kPodError7F, 0x7F, kCr},
        PodErrorRow{"nine characters: a one-digit code", "30", false, 1, "Pod ERR 7", 0x07,
                    kRecord},
        PodErrorRow{"eight characters or fewer", "30", false, 1, "ERR 7F\r\n", -1, kRecord},
        PodErrorRow{"code not hex", "2F", true, 1, "Pod ERR xy  \r\n", -1, kCr}),
    test::RowName());

// ---- final checksum ---------------------------------------------------------------------------

struct ChecksumRow
{
    const char* name;
    std::string reply;
    int code; // 0: success; -1: conversion error
    friend void PrintTo(const ChecksumRow& row, std::ostream* os) { *os << row.name; }
};

using FinalChecksum = UploadEngineTable<ChecksumRow>;

TEST_P(FinalChecksum, IsTheDataSumInParentheses)
{
    const ChecksumRow& row = GetParam();
    rig.pod.finalReply = row.reply;
    const std::string file = hexFile(kSmall);
    if (row.code < 0) {
        EXPECT_THROW(rig.Upload(file), ConversionError);
        // The start command isn't sent after a sum that can't be read, so the last text is still
        // the end record.
        EXPECT_EQ(tail(rig.link, 1), Lines{kEnd});
        EXPECT_EQ(rig.link.capture, nullptr);
        return;
    }
    const int result = rig.Upload(file);
    if (row.code == 0) {
        EXPECT_EQ(result, 1);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.engine.Outcome(), errorOutcome(row.code));
    EXPECT_EQ(tail(rig.link, 2), (Lines{kEnd, kEsc}));
    ASSERT_FALSE(rig.clock.waits.empty());
    // The last wait armed is the one for the final checksum; after a bad one the engine doesn't go
    // on to the pause and the burn.
    EXPECT_EQ(rig.clock.Limits().back(), 20000u);
}

// The "(" has to be the first character and four digits must follow, so five characters are enough
// without a line end. Too few characters or something in front gives error 9, nothing at all error
// 8, a readable but different sum error 2, and digits that aren't hex a conversion error.
INSTANTIATE_TEST_SUITE_P(Rows, FinalChecksum,
                         ::testing::Values(ChecksumRow{"right sum", "(00BD\r\n", 0},
                                           ChecksumRow{"lower-case digits", "(00bd\r\n", 0},
                                           ChecksumRow{"five characters, no line end", "(00BD", 0},
                                           ChecksumRow{"wrong sum", "(00BE\r\n", 2},
                                           ChecksumRow{"line end before the (", "\r\n(00BD\r\n", 9},
                                           ChecksumRow{"blank before the (", " (00BD\r\n", 9},
                                           ChecksumRow{"four characters", "(00B", 9},
                                           ChecksumRow{"no reply", "", 8},
                                           ChecksumRow{"sum not hex", "(XYZW\r\n", -1}),
                         test::RowName());

TEST_F(UploadEngineTest, DataSumWraps)
{
    // Sixteen records of sixteen FF bytes and one of FF 1B: 1001A in all.
    Lines lines;
    // The 256 bytes of FF give FF00 and fill the addresses up to 00FF, so the last record goes on
    // at 0100. It adds FF + 1B = 11A, and of the sum 1001A only the low 16 bits, 001A, are kept
    // and expected from the Pod.
    for (int r = 0; r < 16; ++r)
        lines.push_back(
            Record(static_cast<std::uint16_t>(r * 16), std::vector<std::uint8_t>(16, 0xFF)));
    lines.push_back(Record(0x0100, {0xFF, 0x1B}));
    lines.push_back(kEnd);

    rig.pod.versions = {"30"};
    rig.pod.finalReply = "(001A\r\n";
    EXPECT_EQ(rig.Upload(hexFile(lines)), 1);
    EXPECT_EQ(rig.engine.DataSum(), 0x001A);
}

// ---- a slow line ------------------------------------------------------------------------------

// At 300 baud a reply comes a character at a time, so a wait can end and the reply be judged
// and cleared before its CR LF is in. That line end belongs to the reply already judged and
// must not spoil the next one; at the final checksum, though, a line end in front of the "(" is
// still the Pod's own.
struct LateLineEndRow
{
    const char* name;
    Lines prompts;
    std::string bareCrReply;
    Lines versions;
    std::string echoEnd;    // after an echo's four digits
    std::string finalReply; // empty: the right one, with CR LF
    int code;               // 0: success; else error n at the end
    bool perByte;
    friend void PrintTo(const LateLineEndRow& row, std::ostream* os) { *os << row.name; }
};

using LateLineEnds = UploadEngineTable<LateLineEndRow>;

TEST_P(LateLineEnds, BelongToTheReplyAlreadyJudged)
{
    const LateLineEndRow& row = GetParam();
    // Ten bits per character at 300 baud take 33.3 ms, rounded up to 34.
    rig.pod.charMs = 34;
    rig.pod.prompts = row.prompts;
    rig.pod.bareCrReply = row.bareCrReply;
    rig.pod.versions = row.versions;
    rig.pod.echo = [echoEnd = row.echoEnd](std::uint16_t address, int) {
        return HexDigits(address, 4) + echoEnd;
    };
    // An empty text here means that the rig's own answer stays, not that the Pod keeps silent as
    // in the checksum table above.
    if (!row.finalReply.empty())
        rig.pod.finalReply = row.finalReply;
    int result = -1;
    try {
        result = rig.Upload(hexFile(kSmall));
    } catch (const Error& error) {
        // Taking a line end for a reply can end in a conversion error.
        FAIL() << test::Printable(error.what());
    }

    EXPECT_EQ(rig.engine.PerByteMode(), row.perByte);
    // Some rows send the version with CR LF, which takes two queries when it comes in one piece.
    // Here the two digits arrive first and are accepted before the line end follows.
    EXPECT_EQ(rig.link.Count("V"), 1);
    if (row.code == 0) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(rig.pod.startCommand, "/0000");
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.engine.Outcome(), errorOutcome(row.code));
    EXPECT_EQ(tail(rig.link, 2), (Lines{kEnd, kEsc}));
}

const std::string kCrLf = "\r\n";
const std::string kGarbledSum = "\r\n(00BD\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, LateLineEnds,
    ::testing::Values(
        // Without the mend, the CR LF reads as the version: a conversion error.
        LateLineEndRow{"CR LF of > before the version", {">\r\n"}, "", {"30"}, kCrLf, "", 0, false},
        LateLineEndRow{"Pod asleep: the LF of the bare CR's reply, CR LF of >",
                       {"", "", ">\r\n"},
                       kCrLf,
                       {"30"},
                       kCrLf,
                       "",
                       0,
                       false},
        // Without the mend, the first echo reads "\r\n010": error 9 at the first data byte.
        LateLineEndRow{
            "CR LF of the version before the first echo", {">"}, "", {"2F\r\n"}, "\n", "", 0, true},
        // Without the mend, the second echo reads "\n0101": error 9. The last echo's LF comes
        // only after the end record has gone out.
        LateLineEndRow{"LF of an echo", {">"}, "", {"2F"}, kCrLf, "", 0, true},
        // Without the mend, the CR is a Pod error report whose code is not hex.
        LateLineEndRow{"CR LF of the version in the silence after a record",
                       {">"},
                       "",
                       {"31\r\n"},
                       kCrLf,
                       "",
                       0,
                       false},
        LateLineEndRow{"line end before the (", {">"}, "", {"30"}, kCrLf, kGarbledSum, 9, false},
        LateLineEndRow{"line end before the (, after the last echo's late LF",
                       {">"},
                       "",
                       {"2F"},
                       kCrLf,
                       kGarbledSum,
                       9,
                       true}),
    test::RowName());

// ---- start command and burn -------------------------------------------------------------------

struct BurnRow
{
    const char* name;
    Lines chunks;
    int code; // 0: success
    // All ESCs of the upload. With a Pod that answers the first probe the wake-up sends none, so a
    // good burn leaves none and a failed one two.
    int escapes;
    std::optional<std::vector<int>> burnBar; // unset: not checked
    friend void PrintTo(const BurnRow& row, std::ostream* os) { *os << row.name; }
};

using Burn = UploadEngineTable<BurnRow>;

TEST_P(Burn, FollowsTheProgressUntilDone)
{
    const BurnRow& row = GetParam();
    rig.pod.versions = {"30"};
    rig.pod.burn = paced(row.chunks);
    const int result = rig.Upload(hexFile(kSmall));

    EXPECT_EQ(result, row.code == 0 ? 1 : 0);
    if (row.burnBar) {
        EXPECT_EQ(rig.view.burnBar, *row.burnBar);
    }
    EXPECT_EQ(rig.link.Count(kEsc), row.escapes);
    if (row.code == 0)
        return;
    EXPECT_EQ(rig.engine.Outcome(), errorOutcome(row.code));
    // One ESC at once, one after the box.
    const Lines& events = rig.view.events;
    const auto report = std::find(events.begin(), events.end(), "guidance 10");
    ASSERT_NE(report, events.end());
    ASSERT_NE(report, events.begin());
    EXPECT_EQ(*(report - 1), "send <ESC>");
    EXPECT_EQ(events.back(), "send <ESC>");
}

// Each "." or "," moves the bar one step, also when several come in one chunk, and DONE sets it to
// 122. Where the burn fails decides the code: 7 before PROGRAMMING is complete, 6 when the
// progress stops coming, and 9 for a character that is neither progress nor part of DONE, a line
// end included.
INSTANTIATE_TEST_SUITE_P(
    Rows, Burn,
    ::testing::Values(
        BurnRow{"dots, a comma and DONE",
                {"PROGRAMMING", ".", ",", "DONE\r\n"},
                0,
                0,
                std::vector<int>{0, 1, 2, 122}},
        BurnRow{"lower case", {"programming", ".", "done\r\n"}, 0, 0, std::vector<int>{0, 1, 122}},
        BurnRow{"progress in the PROGRAMMING chunk",
                {"PROGRAMMING.,.", "DONE"},
                0,
                0,
                std::vector<int>{0, 1, 2, 3, 122}},
        BurnRow{"DONE in pieces",
                {"PROGRAMMING", ".", "D", "ON", "E"},
                0,
                0,
                std::vector<int>{0, 1, 122}},
        BurnRow{"text after DONE ignored",
                {"PROGRAMMING", "DONE?!\r\nxyz"},
                0,
                0,
                std::vector<int>{0, 122}},
        BurnRow{"line end before the first progress character",
                {"PROGRAMMING\r\n", ".", "DONE\r\n"},
                9,
                2,
                std::vector<int>{0}},
        BurnRow{"line end before DONE",
                {"PROGRAMMING", ".", "\r\nDONE\r\n"},
                9,
                2,
                std::vector<int>{0, 1}},
        BurnRow{"other character", {"PROGRAMMING", ".", "?"}, 9, 2, std::vector<int>{0, 1}},
        BurnRow{"no PROGRAMMING", {"BURN FAILED!\r\n"}, 7, 2, std::nullopt},
        BurnRow{"PROGRAMMING cut short", {"PROGRAM"}, 7, 2, std::nullopt},
        BurnRow{"no reply", {}, 7, 2, std::nullopt},
        BurnRow{"stall", {"PROGRAMMING", ".", "."}, 6, 2, std::vector<int>{0, 1, 2}}),
    test::RowName());

TEST_F(UploadEngineTest, MoreThan122ProgressCharacters)
{
    rig.pod.versions = {"30"};
    rig.pod.burn = paced({"PROGRAMMING", std::string(130, '.')}); // and then nothing
    EXPECT_EQ(rig.Upload(hexFile(kSmall)), 0);
    EXPECT_EQ(rig.engine.Outcome(), (UploadOutcome{UploadResult::BurnStopped, 0, 0}));
    EXPECT_EQ(rig.engine.BurnSteps(), 130);
    // The start position 0 and one entry per progress character, 1 + 130. From the 122nd on the
    // bar stays at 122 while BurnSteps goes on counting.
    ASSERT_EQ(rig.view.burnBar.size(), 131u);
    EXPECT_EQ(*std::max_element(rig.view.burnBar.begin(), rig.view.burnBar.end()), 122);
    EXPECT_EQ(rig.view.burnBar.back(), 122);

    UploadRig done;
    done.pod.versions = {"30"};
    done.pod.burn = paced({"PROGRAMMING", std::string(130, '.'), "DONE"});
    EXPECT_EQ(done.Upload(hexFile(kSmall)), 1);
    // DONE puts the count at 122 too, even down from 130, unlike the stalled upload above, which
    // keeps its 130.
    EXPECT_EQ(done.engine.BurnSteps(), 122);
    ASSERT_FALSE(done.view.burnBar.empty());
    EXPECT_EQ(done.view.burnBar.back(), 122);
}

TEST_F(UploadEngineTest, LinesAfterTheEndRecordGiveWarning1)
{
    const std::string file = hexFile({kRecord, kEnd, Record(0x0200, {0x01})});
    EXPECT_EQ(rig.Upload(file), 0);
    // The whole burn ran: the Pod has the firmware, yet the result is 0.
    EXPECT_EQ(rig.pod.startCommand, "/0000");
    ASSERT_FALSE(rig.view.burnBar.empty());
    EXPECT_EQ(rig.view.burnBar.back(), 122);
    // The one ESC is that of the report; the burn itself ended well, so there is none of the kind
    // that a failed burn sends at once.
    EXPECT_EQ(rig.link.Count(kEsc), 1);
    EXPECT_EQ(rig.engine.Outcome(), (UploadOutcome{UploadResult::ExtraCommands, 0, 0}));
    expectFailureReport("Extra Commands");
}

// ---- the report -------------------------------------------------------------------------------

struct ReportRow
{
    const char* name;
    Lines file;
    // Changes the scripted Pod or the flags before the upload; what it doesn't touch keeps the
    // rig's own behaviour, with which an upload of kSmall succeeds.
    Setup setup;
    std::string text; // {file}: the path as passed
    std::string caption;
    MessageIcon icon;
    int escapes; // all ESCs sent, the wake-up's own included
    friend void PrintTo(const ReportRow& row, std::ostream* os) { *os << row.name; }
};

using OutcomeReport = UploadEngineTable<ReportRow>;

TEST_P(OutcomeReport, ShowsTheBoxBeforeTheLastEsc)
{
    const ReportRow& row = GetParam();
    row.setup(rig);
    // A path with folders and a blank is shown whole.
    const std::string path = hexFile(row.file, "fw dir");
    // No count of ESCs can be -1, so the comparison at the end also fails if the box never opened.
    int escapesWhileOpen = -1;
    // Called while the box is open. The entry goes into the view's own event list, because only
    // one common list can show the box's place between the flash and the ESC.
    platform.onMessage = [&](const MessageBoxRequest& box) {
        escapesWhileOpen = rig.link.Count(kEsc);
        rig.view.events.push_back("box " + box.caption);
    };
    EXPECT_EQ(rig.Upload(path), 0);

    std::string text = row.text;
    // 6 is the length of "{file}". The path is known only now, so the table carries the mark
    // instead; texts without it stay as they are.
    if (const std::size_t at = text.find("{file}"); at != std::string::npos)
        text.replace(at, 6, path);
    ASSERT_EQ(platform.messages.size(), 1u);
    const MessageBoxRequest& box = platform.messages[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, row.caption);
    EXPECT_EQ(box.icon, row.icon);
    EXPECT_EQ(box.owner, BoxOwner::None);
    EXPECT_FALSE(box.topmost);

    // Guidance, flash, box, then the ESC, which the Pod gets only after the box closed.
    ASSERT_GE(rig.view.events.size(), 4u);
    const Lines order(rig.view.events.end() - 4, rig.view.events.end());
    EXPECT_EQ(order, (Lines{"guidance 10", "flash red", "box " + row.caption, "send <ESC>"}));
    EXPECT_EQ(escapesWhileOpen, row.escapes - 1);
    EXPECT_EQ(rig.link.Count(kEsc), row.escapes);
    EXPECT_EQ(rig.view.guidance, std::vector<int>{int(Guidance::Failed)});
    EXPECT_EQ(rig.link.capture, nullptr);
}

const Setup kNoSetup = [](UploadRig&) {};
constexpr MessageIcon kWarning = MessageIcon::Warning;

// The number of ESCs tells where the upload ended. The report sends one; a second comes from the
// wake-up (error 3), from a burn that failed (6, 7 and 9) or from an abort (10). Error 9 therefore
// has two rows, with one ESC at an echo and two in the burn.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutcomeReport,
    ::testing::Values(
        ReportRow{"error 0",
                  {"no records here"},
                  kNoSetup,
                  "Error - File \"{file}\" contains no commands.",
                  "No Commands",
                  kWarning,
                  1},
        ReportRow{"error 1",
                  {Record(0x0012, {0x01, 0x02}), kEnd},
                  [](UploadRig& rig) {
                      rig.pod.echo = [](std::uint16_t, int) { return std::string("0013\r\n"); };
                  },
                  "Error - Pod reported bad address; should be 0012.",
                  "Address Error",
                  kWarning,
                  1},
        ReportRow{"error 2", kSmall, [](UploadRig& rig) { rig.pod.finalReply = "(0000\r\n"; },
                  "Error - Pod returned bad checksum.", "Checksum Error", kWarning, 1},
        ReportRow{"error 3", kSmall, [](UploadRig& rig) { rig.pod.prompts = {""}; },
                  "Error - Could not get program-mode response from pod.", "Fail To Program",
                  kWarning, 2},
        ReportRow{"error 4",
                  {kRecord, ":00000001ff"},
                  kNoSetup,
                  "Error - File \"{file}\" has a bad final line.",
                  "Bad Final Line",
                  kWarning,
                  1},
        ReportRow{"error 5", kSmall, [](UploadRig& rig) { rig.pod.versions = {}; },
                  "Error - Pod did not return version number.", "Error", kWarning, 1},
        ReportRow{"error 6", kSmall, [](UploadRig& rig) { rig.pod.burn = paced({"PROGRAMMING"}); },
                  "Error - Burning was stopped.", "Burning Stopped", kWarning, 2},
        ReportRow{"error 7", kSmall,
                  [](UploadRig& rig) { rig.pod.burn = paced({"BURN FAILED!\r\n"}); },
                  "Error - Burning failed to begin.", "Burning Failed", kWarning, 2},
        ReportRow{"error 8", kSmall, [](UploadRig& rig) { rig.pod.finalReply = ""; },
                  "Error - Did not receive final checksum.", "Error", kWarning, 1},
        ReportRow{"error 9, echo", kSmall,
                  [](UploadRig& rig) {
                      rig.pod.echo = [](std::uint16_t, int) { return std::string("0100"); };
                  },
                  "Error - Received information not interprable.", "Error", kWarning, 1},
        ReportRow{"error 9, burn", kSmall,
                  [](UploadRig& rig) {
                      rig.pod.burn = paced({"PROGRAMMING", "?"});
                  },
                  "Error - Received information not interprable.", "Error", kWarning, 2},
        ReportRow{"error 10", kSmall,
                  [](UploadRig& rig) {
                      // Sets the request in the middle of the version query. The lambda is kept in
                      // the same rig that it refers to, so the reference stays good as long as it
                      // can be called.
                      rig.pod.onText = [&rig](const std::string& text) {
                          if (text == "V")
                              rig.flags.abortRequested = true;
                      };
                  },
                  "Programming aborted.", "Abort", MessageIcon::Information, 2},
        ReportRow{"warning 1",
                  {kRecord, kEnd, kRecord},
                  kNoSetup,
                  "Warning - File \"{file}\" contains commands after final command.",
                  "Extra Commands",
                  kWarning,
                  1},
        ReportRow{"Pod error 07", kSmall,
                  [](UploadRig& rig) { rig.pod.afterHead[1] = "Pod ERR 07  \r\n"; },
                  "Error - Pod reported error 07.", "Pod Reported Error", kWarning, 1},
        ReportRow{
            "Pod error 7F", kSmall,
            [](UploadRig& rig) { rig.pod.echo = [](std::uint16_t, int) { return kPodError7F; }; },
            "Error - Pod reported error 7F.", "Pod Reported Error", kWarning, 1}),
    test::RowName());

TEST_F(UploadEngineTest, Error0LeavesTheBarsAndPanesAlone)
{
    // Both are set so that it would show if the engine got as far as set-up: it would read the
    // first and clear the second.
    rig.view.detailsShown = true;
    rig.flags.abortRequested = true;
    EXPECT_EQ(rig.Upload(hexFile({"", "   ", "; not a record"})), 0);

    EXPECT_EQ(rig.link.SentTexts(), Lines{kEsc});
    EXPECT_TRUE(rig.view.uploadBar.empty());
    EXPECT_TRUE(rig.view.burnBar.empty());
    EXPECT_EQ(rig.view.sent, Lines{""});
    EXPECT_EQ(rig.view.detailsReads, 0);
    EXPECT_TRUE(rig.link.captures.empty());
    // Set-up never got as far as clearing the abort request.
    EXPECT_TRUE(rig.flags.abortRequested);
    expectFailureReport("No Commands");
}

struct AbortRow
{
    const char* name;
    std::string when; // "before" the call, or the text whose sending presses Abort
    bool aborted;
    Lines sentTail;
    // Whether the flag is still set when Upload has returned. A request that was taken is cleared,
    // one that came too late stays.
    bool stillRequested;
    friend void PrintTo(const AbortRow& row, std::ostream* os) { *os << row.name; }
};

using Abort = UploadEngineTable<AbortRow>;

TEST_P(Abort, IsTakenBeforeEachRecord)
{
    const AbortRow& row = GetParam();
    if (row.when == "before")
        rig.flags.abortRequested = true;
    rig.pod.onText = [&](const std::string& text) {
        if (text == row.when)
            rig.flags.abortRequested = true;
    };
    // Two data records, so that the request can come during the last one and still be taken before
    // the end record.
    const int result = rig.Upload(hexFile({kRecord, Record(0x0102, {0x01, 0x02}), kEnd}));

    EXPECT_EQ(result, row.aborted ? 0 : 1);
    EXPECT_EQ(tail(rig.link, row.sentTail.size()), row.sentTail);
    EXPECT_EQ(rig.flags.abortRequested, row.stillRequested);
    if (row.aborted) {
        EXPECT_EQ(rig.engine.Outcome(), (UploadOutcome{UploadResult::Aborted, 0, 0}));
        EXPECT_EQ(rig.link.Count(kEnd), 0);
    }
}

// A request doesn't cut off what is running: during the wake-up V still goes out, and during the
// last data record the byte 02, the checksum F8 and the CR still follow before the two ESCs. Once
// the end record goes out no further check comes, so the upload ends well and the flag stays set.
INSTANTIATE_TEST_SUITE_P(
    Rows, Abort,
    ::testing::Values(
        AbortRow{"before the call: cleared by set-up", "before", false, {"/0000", kCr}, false},
        AbortRow{"during the wake-up", "|", true, {"|", "V", kEsc, kEsc}, false},
        AbortRow{
            "during the last data record", ":02010200", true, {"02", "F8", kCr, kEsc, kEsc}, false},
        AbortRow{"after the end record was reached", ":00000001FF", false, {"/0000", kCr}, true}),
    test::RowName());

// ---- progress ---------------------------------------------------------------------------------

struct BarRow
{
    const char* name;
    Lines versions;
    // Position 0 and then one entry per send. With the version on try 4, "|" and four V make 1 to
    // 5 of 40 characters, so 2, 5, 8, 10 and 12, and the nine-character head brings it to 14 of
    // 40, which is 35. On try 3 the head makes 13 of 40, 32.5 to 32, and the first data byte 15 of
    // 40, 37.5 to 38.
    std::vector<int> firstPositions;
    friend void PrintTo(const BarRow& row, std::ostream* os) { *os << row.name; }
};

using UploadBarRounding = UploadEngineTable<BarRow>;

TEST_P(UploadBarRounding, RoundsHalvesToEven)
{
    const BarRow& row = GetParam();
    rig.pod.versions = row.versions;
    EXPECT_EQ(rig.Upload(hexFile({Record(0, {1, 2, 3, 4, 5, 6, 7, 8}), kEnd})), 1);
    const std::vector<int>& bar = rig.view.uploadBar;
    ASSERT_GE(bar.size(), 7u);
    EXPECT_EQ(std::vector<int>(bar.begin(), bar.begin() + 7), row.firstPositions);
    // The end record counts twice, so more than the total is sent; the bar stops at 100.
    EXPECT_EQ(*std::max_element(bar.begin(), bar.end()), 100);
    EXPECT_GT(rig.engine.CharsSent(), 40u);
}

// 40 characters in all: a record of 8 bytes (27 + 1) and the end record (11 + 1). "|" and each
// "V" count one; 2.5 -> 2, 7.5 -> 8, 12.5 -> 12, 32.5 -> 32, 37.5 -> 38.
INSTANTIATE_TEST_SUITE_P(
    Rows, UploadBarRounding,
    ::testing::Values(
        BarRow{"version on try 4: 5 of 40", {"", "", "", "2F"}, {0, 2, 5, 8, 10, 12, 35}},
        BarRow{"version on try 3: 15 of 40", {"", "", "2F"}, {0, 2, 5, 8, 10, 32, 38}}),
    test::RowName());

// ---- errors passed on to the caller -----------------------------------------------------------

struct PassedOnRow
{
    const char* name;
    Lines file;
    Setup setup;
    bool range; // RangeError, else ConversionError
    // Where the conversation stood when the error came up; nothing, not even an ESC, goes out
    // after it.
    std::string lastSent;
    friend void PrintTo(const PassedOnRow& row, std::ostream* os) { *os << row.name; }
};

using ErrorsPassedOn = UploadEngineTable<PassedOnRow>;

TEST_P(ErrorsPassedOn, BypassTheReport)
{
    const PassedOnRow& row = GetParam();
    row.setup(rig);
    const std::string path = hexFile(row.file);
    try {
        rig.Upload(path);
        ADD_FAILURE() << "no error passed on";
    } catch (const RangeError& error) {
        EXPECT_TRUE(row.range);
        EXPECT_NE(std::string(error.what()).find("no end record"), std::string::npos)
            << error.what();
    } catch (const ConversionError&) {
        EXPECT_FALSE(row.range);
    }
    EXPECT_EQ(tail(rig.link, 1), Lines{row.lastSent});
    EXPECT_EQ(rig.link.Count(kEsc), 0);
    EXPECT_EQ(rig.link.capture, nullptr);
    // One entry for lending the reply text and one for taking it back, once each even when an
    // exception ends the call.
    EXPECT_EQ(rig.link.captures.size(), 2u);
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_TRUE(rig.view.guidance.empty());
    EXPECT_TRUE(rig.view.flashes.empty());

    // The engine is usable again afterwards.
    UploadRig again;
    // A second upload is refused while one runs, even from another rig, so this also shows that
    // the exception has released that mark.
    EXPECT_EQ(again.Upload(hexFile(kSmall)), 1);
}

const Setup kWholeLine = [](UploadRig& rig) { rig.pod.versions = {"30"}; };

// The last text shows when each field is converted. The byte count is read before the head goes
// out, so "V" is last. Per-byte mode converts a data byte before sending it, so ZZ never goes out;
// whole-line mode sends the line first and converts afterwards. Without an end record the error
// comes when the next line is asked for after the record's CR. "ERR" with CR LF has five
// characters and none at position 9, where the code would be.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorsPassedOn,
    ::testing::Values(
        PassedOnRow{"byte count not hex", {":G201000012AB40", kEnd}, kNoSetup, false, "V"},
        PassedOnRow{
            "data byte 2 not hex, per-byte", {":0201000012ZZ40", kEnd}, kNoSetup, false, "12"},
        PassedOnRow{"data byte 2 not hex, whole-line",
                    {":0201000012ZZ40", kEnd},
                    kWholeLine,
                    false,
                    ":0201000012ZZ40"},
        PassedOnRow{"record cut short", {":02010000", kEnd}, kNoSetup, false, ":02010000"},
        PassedOnRow{"checksum missing", {":0201000012AB", kEnd}, kNoSetup, false, "AB"},
        PassedOnRow{"no end record", {kRecord}, kNoSetup, true, kCr},
        PassedOnRow{"short report in the silence window", kSmall,
                    [](UploadRig& rig) { rig.pod.afterHead[1] = "ERR\r\n"; }, false, ":02010000"}),
    test::RowName());

TEST_F(UploadEngineTest, SecondUploadWhileOneRunsIsRefused)
{
    // A rig of its own with its own engine and link, so the refusal has to hold across engines and
    // not just within one.
    UploadRig other;
    const std::string file = hexFile(kSmall);
    std::string refusal;
    rig.pod.onText = [&](const std::string& text) {
        if (text != "V")
            return;
        try {
            // Runs inside the first upload's send of V, so the first is surely under way. The
            // exception has to be caught here, or it would go up through the first upload.
            other.Upload(file);
        } catch (const Error& error) {
            refusal = error.what();
        }
    };
    EXPECT_EQ(rig.Upload(file), 1);
    EXPECT_EQ(refusal, "An upload is already running");
    EXPECT_TRUE(other.link.sent.empty());
    // Free again once the first has ended.
    EXPECT_EQ(other.Upload(file), 1);
}

TEST_F(UploadEngineTest, UnreadableFileSendsNothing)
{
    EXPECT_THROW(rig.Upload(files_.Folder() + "/missing.hex"), FileError);
    // Unlike a file without records, which still gets a report and an ESC, an unreadable one ends
    // in an exception before the link is used at all.
    EXPECT_TRUE(rig.link.sent.empty());
    EXPECT_TRUE(rig.link.captures.empty());
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_TRUE(rig.view.uploadBar.empty());
}

// ---- the Sent and Received panes --------------------------------------------------------------

struct PanesRow
{
    const char* name;
    bool shown;
    bool showLater;
    std::string prompt;
    Lines sent;
    Lines received;
    friend void PrintTo(const PanesRow& row, std::ostream* os) { *os << row.name; }
};

using Panes = UploadEngineTable<PanesRow>;

TEST_P(Panes, ShowTheConversationWhenTheDetailsAreShownAtTheStart)
{
    const PanesRow& row = GetParam();
    rig.view.detailsShown = row.shown;
    rig.pod.prompts = {row.prompt};
    rig.pod.echo = [](std::uint16_t address, int) { return HexDigits(address, 4) + "\n"; };
    rig.pod.burn = paced({"PROGRAMMING", ".", ".", "DONE\r\n"});
    if (row.showLater) {
        // Turns the details on at the first send, after the engine has looked. The row expects the
        // same panes as with hidden details, since the setting is read once per upload.
        rig.pod.onText = [&](const std::string&) { rig.view.detailsShown = true; };
    }
    EXPECT_EQ(rig.Upload(hexFile(kSmall)), 1);

    EXPECT_EQ(rig.view.sent, row.sent);
    EXPECT_EQ(rig.view.received, row.received);
    EXPECT_EQ(rig.view.detailsReads, 1);
    EXPECT_FALSE(rig.view.transcript.awaitingReply);
}

// The first Sent row grows from "|", "V", ":02010000", "12", "AB" and "40" to "|V:0201000012AB40";
// a sent CR begins a new row and so stands in none. On the Received side the CR ends a row, so the
// LF after "(00BD" leads the next one: "\nPROGRAMMING..DONE".
INSTANTIATE_TEST_SUITE_P(
    Rows, Panes,
    ::testing::Values(
        // The echoes end in LF alone here, so no line arrives during the record and it is built
        // up on one Sent line: head, two digits per byte, checksum.
        PanesRow{"shown",
                 true,
                 false,
                 ">",
                 {"|V:0201000012AB40", ":00000001FF/0000", ""},
                 {"", ">2F0100\n0101\n(00BD", "\nPROGRAMMING..DONE"}},
        // A line that arrives while nothing is awaited gets a row with "..." on the Sent side,
        // and the next send is appended to that "...".
        PanesRow{"shown, unawaited line",
                 true,
                 false,
                 ">\r\n",
                 {"|", "...V:0201000012AB40", ":00000001FF/0000", ""},
                 {"", ">", "\n2F0100\n0101\n(00BD", "\nPROGRAMMING..DONE"}},
        // Hidden: the engine writes nothing; received lines still pair up with its CRs.
        PanesRow{"hidden", false, false, ">", {""}, {"\nPROGRAMMING..DONE"}},
        PanesRow{"shown only after set-up", false, true, ">", {""}, {"\nPROGRAMMING..DONE"}}),
    test::RowName());

TEST_F(UploadEngineTest, EscAppearsOnTheSentPane)
{
    rig.view.detailsShown = true;
    // Silence at the final checksum gives error 8, whose ESC comes right after the end record and
    // joins its row, as no CR has gone out in between.
    rig.pod.finalReply = "";
    EXPECT_EQ(rig.Upload(hexFile(kSmall)), 0);
    ASSERT_FALSE(rig.view.sent.empty());
    EXPECT_EQ(rig.view.sent.back(), ":00000001FF" + kEsc);
}

// ---- slow lines --------------------------------------------------------------------------------

struct SlowLineRow
{
    const char* name;
    std::int32_t baud;
    std::string version;
    int records;
    friend void PrintTo(const SlowLineRow& row, std::ostream* os) { *os << row.name; }
};

using SlowLines = UploadEngineTable<SlowLineRow>;

// The Pod reads at the speed of the wire and answers over it. A whole-line record takes longer
// on a slow line than its two silence windows; an engine that sent the next one regardless
// would run further ahead of the line with every record, until the Pod was still receiving
// when the wait for its final checksum ended.
TEST_P(SlowLines, UploadWithoutRunningAheadOfTheLine)
{
    const SlowLineRow& row = GetParam();
    rig.link.baud = row.baud;
    // Milliseconds for ten bits, rounded up by adding baud - 1 before the division: 11199 / 1200
    // gives 9 at 1200 baud and 19599 / 9600 gives 2 at 9600. The Pod's characters thus come no
    // faster than the line could carry them.
    rig.pod.charMs = static_cast<std::uint32_t>((10'000 + row.baud - 1) / row.baud);
    rig.pod.versions = {row.version};
    const Lines lines = test::Image(row.records);

    EXPECT_EQ(rig.Upload(hexFile(lines)), 1);
    EXPECT_EQ(rig.engine.Outcome(), UploadOutcome{});
    EXPECT_EQ(rig.pod.dataRecords, row.records);
    EXPECT_EQ(rig.pod.dataSum, rig.engine.DataSum());
    EXPECT_EQ(rig.pod.startCommand, "/0000");
    if (!rig.engine.PerByteMode()) {
        std::string sent;
        for (const std::string& text : rig.link.SentTexts())
            sent += text;
        // Not EXPECT_EQ: a mismatch would print some 100 KB twice.
        EXPECT_TRUE(sent == test::WholeLineBytes(lines, false)) << sent.size() << " bytes sent";
    }
    // No more than one record on the wire: each record, the end record and the start command
    // go out once everything before them has reached the Pod.
    int starts = 0;
    Lines ahead;
    for (const ScriptedLink::Sent& s : rig.link.sent) {
        // Leaves out the probes, V, data digits, checksums and CRs. Of a record only the first
        // text, which begins with the colon, has to find the line empty.
        if (s.text.front() != ':' && s.text != "/0000")
            continue;
        ++starts;
        if (s.onTheWire > 0) {
            ahead.push_back(s.text.substr(0, 9) + " at " + std::to_string(s.at) + " ms, " +
                            std::to_string(s.onTheWire) + " characters still on the wire");
        }
    }
    // The message is built only when the check fails, and then ahead has at least one entry, so
    // front() isn't called on an empty list.
    EXPECT_TRUE(ahead.empty()) << ahead.size() << " sent early, the first " << ahead.front();
    // The data records, the end record and the start command. Without this count the check above
    // would also pass if no text had been looked at.
    EXPECT_EQ(starts, row.records + 2);
}

// A 16-byte record in whole-line mode is 43 characters, the checksum again and a CR, 46 in all. At
// 9600 baud that takes about 48 ms, already more than the two silence windows of 20 ms; at 1200
// baud it is some 383 ms.
INSTANTIATE_TEST_SUITE_P(
    Rows, SlowLines,
    ::testing::Values(SlowLineRow{"whole-line 32 KiB at 1200", 1200, "30", 2048},
                      SlowLineRow{"whole-line 32 KiB at 2400", 2400, "30", 2048},
                      SlowLineRow{"whole-line 32 KiB at 4800", 4800, "30", 2048},
                      SlowLineRow{"whole-line 32 KiB at 9600", 9600, "30", 2048},
                      SlowLineRow{"per-byte 1 KiB at 1200", 1200, "2F", 64}),
    test::RowName());

struct KeepingUpRow
{
    const char* name;
    std::int32_t baud;
    std::string version;
    friend void PrintTo(const KeepingUpRow& row, std::ostream* os) { *os << row.name; }
};

using LineKeepsUp = UploadEngineTable<KeepingUpRow>;

// A line that carries a record within its silence windows, and per-byte mode, whose bytes wait
// for their echoes anyway: the engine waits exactly as it does on a line without speed.
TEST_P(LineKeepsUp, AddsNoWait)
{
    const KeepingUpRow& row = GetParam();
    const std::string file = hexFile(test::Image(64));
    UploadRig unpaced;
    unpaced.pod.versions = {row.version};
    // ASSERT, because the limits and texts of this upload are the measure for the second one and
    // say nothing if it failed. It also has to end before the other starts, as only one may run at
    // a time.
    ASSERT_EQ(unpaced.Upload(file), 1);

    // Only the link gets a speed; the Pod's timing stays that of the other rig, so a difference in
    // the waits can only come from the pacing.
    rig.link.baud = row.baud;
    rig.pod.versions = {row.version};
    EXPECT_EQ(rig.Upload(file), 1);
    EXPECT_EQ(rig.clock.Limits(), unpaced.clock.Limits());
    EXPECT_EQ(rig.link.SentTexts(), unpaced.link.SentTexts());
}

// At 57600 baud the 46 characters of a 16-byte record take about 8 ms and fit into one 20 ms
// window. In per-byte mode at 9600 the nine-character head takes about 9 ms, which fits as well.
INSTANTIATE_TEST_SUITE_P(Rows, LineKeepsUp,
                         ::testing::Values(KeepingUpRow{"whole-line at 57600", 57600, "30"},
                                           KeepingUpRow{"whole-line at 115200", 115200, "30"},
                                           KeepingUpRow{"per-byte at 9600", 9600, "2F"},
                                           KeepingUpRow{"per-byte at 57600", 57600, "2F"}),
                         test::RowName());

} // namespace
} // namespace vandrel
