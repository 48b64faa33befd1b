// What crosses between vandrel-upload and the process that uploads to one port: a port's
// result and a job, each through its one line, read back as they were sent.

#include "CaseNames.h"
#include "uploader/ExitStatus.h"
#include "uploader/WorkerProtocol.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vandrel::uploader {
namespace {

using namespace std::string_literals;

// Every byte once, so that none is lost, merged or taken for the line's end on the way.
std::string everyByte()
{
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int code = 0; code < 256; ++code)
        bytes += static_cast<char>(code);
    return bytes;
}

// Texts a port, a file name or a Pod can bring: not UTF-8, control characters, what reads like
// JSON or like the protocol's own lines and commands.
const std::string kHostile[] = {
    "",
    everyByte(),
    "\xC3\x28 \xFF\xFE \xE2\x82 \xF0\x9F\x98",
    "Lost the connection: \n{\"event\":\"result\",\"status\":0}\nabort\n",
    "quote \" backslash \\ \\u0000 \r\n\x1b[2J\x07",
    "\xE2\x80\xA8 line separator, \xEF\xBB\xBF BOM, \xC2\x85 NEL",
    std::string(4096, '\n'),
};

// Fills the phases from 0 up to and including `reached` and leaves later ones as constructed. Each
// value differs, so a phase read back in another's place fails the comparison: `reached` 2 gives
// 7, 1007 and 2007.
PhaseDurations someDurations(bool withConnect, int reached)
{
    PhaseDurations phases;
    if (withConnect)
        phases.connect = 12;
    // The second bound keeps a `reached` beyond the last phase from writing outside the array.
    for (int i = 0; i <= reached && i < static_cast<int>(phases.phases.size()); ++i)
        phases.phases[static_cast<std::size_t>(i)] = 1000LL * i + 7;
    return phases;
}

struct ResultRow
{
    const char* name;
    PortResult result;
    // GoogleTest finds this by its name and shows a failing row by its label; otherwise it would
    // print the struct's raw bytes.
    friend void PrintTo(const ResultRow& row, std::ostream* os) { *os << row.name; }
};

// Puts the same text into the port, device, message and a file name, so that one row tries it in
// each of these fields. What depends on the ending is passed in, and callers set further fields on
// the returned row.
ResultRow row(const char* name, PortEnding ending, int status, std::optional<UploadOutcome> outcome,
              const std::string& text)
{
    ResultRow made{name, {}};
    PortResult& result = made.result;
    // The text ends the port but begins the device, so the two differ even for an empty text and
    // cannot be swapped unnoticed.
    result.port = "/dev/pts/" + text;
    result.device = text + "/dev/ttyUSB0";
    result.status = status;
    result.ending = ending;
    result.outcome = outcome;
    result.message = text;
    result.elapsedMs = 123456;
    result.startedAt = "2027-01-02T22:07:43.125Z";
    // The second size, 2 to the power of 40, does not fit in 32 bits, and neither does the byte
    // count below; a reader that narrows them returns other numbers.
    result.files = {{text, true, 3, std::string(64, 'a')},
                    {"firmware.hex", false, 1ULL << 40, std::string(64, 'f')}};
    result.bytesSent = 9876543210LL;
    return made;
}

std::vector<ResultRow> resultRows()
{
    std::vector<ResultRow> rows;
    rows.push_back(row("success", PortEnding::Outcome, 0, UploadOutcome{}, ""));
    rows.push_back(row("no connection", PortEnding::NoConnection, 5, std::nullopt, kHostile[1]));
    rows.push_back(
        row("connection lost", PortEnding::ConnectionLost, 2, std::nullopt, kHostile[3]));
    rows.push_back(row("flooded", PortEnding::Flooded, 2, std::nullopt, kHostile[2]));
    rows.push_back(row("file problem", PortEnding::FileProblem, 6, std::nullopt, kHostile[4]));
    rows.push_back(row("program error", PortEnding::ProgramError, 2, std::nullopt, kHostile[5]));
    rows.push_back(row("interrupted", PortEnding::Interrupted, 130, std::nullopt, kHostile[6]));
    rows.push_back(row("not started", PortEnding::NotStarted, 4, std::nullopt, "Not started."));
    {
        ResultRow lost =
            row("process killed", PortEnding::ProcessLost, 2, std::nullopt, kHostile[1]);
        // The other rows leave the signal as constructed, so this row alone shows that it crosses.
        lost.result.signal = 9;
        rows.push_back(lost);
    }
    // Every outcome the engine reports, each with a whole port's fields around it.
    const UploadResult results[] = {
        UploadResult::ExtraCommands,   UploadResult::NoCommands,       UploadResult::BadAddress,
        UploadResult::BadChecksum,     UploadResult::NoProgramMode,    UploadResult::BadFinalLine,
        UploadResult::NoVersion,       UploadResult::BurnStopped,      UploadResult::BurnNotStarted,
        UploadResult::NoFinalChecksum, UploadResult::NotInterpretable, UploadResult::LinkLost,
        UploadResult::Aborted,
    };
    // Counts the outcomes and picks which optional fields a row has. Row 0 has both baud and data
    // sum, row 1 neither, row 2 only the baud and row 3 only the sum, so neither field can depend
    // on the other being there.
    int n = 0;
    for (const UploadResult result : results) {
        ResultRow made =
            row("outcome", PortEnding::Outcome, StatusOf({result}), UploadOutcome{result},
                kHostile[static_cast<std::size_t>(n) % std::size(kHostile)]);
        made.name = "an outcome of the engine's";
        PortResult& port = made.result;
        port.baud = n % 2 == 0 ? std::optional<int>(115200) : std::nullopt;
        port.dataSum = n % 3 == 0 ? std::optional<std::uint16_t>(0xBEEF) : std::nullopt;
        port.phases = someDurations(true, n % 6);
        // The hint takes the text after the message's and the upload's file the one after that,
        // wrapping at the end of the list. In row 6 the message is the run of line ends, the hint
        // is empty and the file name holds every byte.
        port.hint = kHostile[(static_cast<std::size_t>(n) + 1) % std::size(kHostile)];
        port.logProblem = n % 2 == 0 ? kHostile[1] : "";
        port.serverWarning = n % 3 == 1 ? kHostile[3] : "";
        UploadSummary upload;
        upload.file = kHostile[(static_cast<std::size_t>(n) + 2) % std::size(kHostile)];
        upload.highBoot = n % 2 == 1;
        upload.status = port.status;
        upload.outcome = port.outcome;
        upload.message = port.message;
        // Odd rows leave these three fields as constructed. Among the even ones perByte
        // alternates, true in row 0 and false in row 2, and row 0 also sends a data sum of 0.
        if (n % 2 == 0) {
            upload.perByte = n % 4 == 0;
            upload.podVersion = static_cast<std::uint8_t>(0xF0 + n);
            upload.dataSum = static_cast<std::uint16_t>(0x0100 * n);
        }
        upload.bytesSent = 42 + n;
        upload.elapsedMs = 4200 + n;
        upload.phases = someDurations(false, n % 6);
        // Two equal entries show that the list keeps its length and that repeated uploads are not
        // merged.
        port.uploads = {upload, upload};
        rows.push_back(made);
        ++n;
    }
    // The ends of the byte's range and the largest value with the top bit clear: 0xFF would come
    // back as another number if it were read as signed.
    for (const int code : {0x00, 0x7F, 0xFF}) {
        UploadOutcome pod{UploadResult::PodError};
        pod.podCode = static_cast<std::uint8_t>(code);
        ResultRow made = row("Pod error", PortEnding::Outcome, 3, pod, "Pod error");
        // A sum of 0 is a value and has to stay apart from an absent one.
        made.result.dataSum = 0;
        rows.push_back(made);
    }
    return rows;
}

class ResultLine : public ::testing::TestWithParam<ResultRow>
{};

TEST_P(ResultLine, ReadsBackAsItWasSentOnOneLine)
{
    const PortResult& sent = GetParam().result;
    // The found line end is the first one, so its being the last character proves there is no
    // other. The text of every byte contains a raw line feed, which must therefore travel escaped.
    const std::string line = EventLine(EncodeResult(sent));
    // One line, whatever the texts hold: the reader splits the child's output at line ends.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    // The parser gets the line without its end, as a reader that splits at line ends would pass it
    // on.
    const std::optional<Json> event = ParseEventLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(event);
    const std::optional<PortResult> received = DecodeResult(*event);
    ASSERT_TRUE(received);
    // A field that is lost on the way goes unnoticed here if the row left it at its default, so a
    // new field of PortResult needs another value in at least one row.
    EXPECT_EQ(*received, sent);
}

INSTANTIATE_TEST_SUITE_P(Results, ResultLine, ::testing::ValuesIn(resultRows()),
                         [](const ::testing::TestParamInfo<ResultRow>& info) {
                             // GoogleTest requires unique names within a suite, and several rows
                             // share one. The index tells them apart: the three Pod errors end in
                             // _22, _23 and _24.
                             return test::CaseName(info.param.name) + "_" +
                                    std::to_string(info.index);
                         });

TEST(ResultLine, WhatIsNoResultIsRefused)
{
    const PortResult result;
    Json event = EncodeResult(result);
    // The untouched event has to be accepted first; only then does a refusal below come from the
    // one change made to a copy of it.
    EXPECT_TRUE(DecodeResult(event));
    for (const char* key : {"event", "status", "ending"}) {
        Json without = event;
        without.erase(key);
        EXPECT_FALSE(DecodeResult(without)) << key;
    }
    Json unknown = event;
    unknown["ending"] = "lost the connection";
    EXPECT_FALSE(DecodeResult(unknown));
    Json progress = event;
    // The fields are still those of a complete result, so the refusal rests on the event's kind
    // alone.
    progress[Event::Key] = Event::Phase;
    EXPECT_FALSE(DecodeResult(progress));
    EXPECT_FALSE(DecodeResult(Json::array()));
}

TEST(ResultLine, DisplayedAsUtf8WithTheBytesThatAreNotReplaced)
{
    PortResult result;
    // C3 A9 is a valid two-byte character and must survive, while FF never occurs in UTF-8 and
    // becomes U+FFFD, the bytes EF BF BD.
    result.message = "caf\xC3\xA9 \xFF";
    const Json shown = ForDisplay(EncodeResult(result));
    EXPECT_EQ(shown.at("message").get<std::string>(), "caf\xC3\xA9 \xEF\xBF\xBD");
    EXPECT_EQ(shown.at("ending").get<std::string>(), "outcome");
    // `at` throws for a missing key, so this also requires that the key is there, holding null.
    EXPECT_TRUE(shown.at("kind").is_null());
}

struct JobRow
{
    const char* name;
    PortTarget port;
    friend void PrintTo(const JobRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<JobRow> jobRows()
{
    std::vector<JobRow> rows;
    PortTarget com;
    com.comNumber = 255;
    rows.push_back({"COM number", com});
    PortTarget usb;
    usb.usb = UsbIdentity{0x0403, 0x6001, std::nullopt};
    rows.push_back({"USB adapter", usb});
    PortTarget usbSerial;
    // The identifiers are the two ends of the 16-bit range, so a zero product must not be taken
    // for a missing one.
    usbSerial.usb = UsbIdentity{0xFFFF, 0x0000, kHostile[1]};
    rows.push_back({"USB adapter with a serial number of every byte", usbSerial});
    for (const std::string& text : kHostile) {
        if (text.empty())
            continue;
        PortTarget path;
        path.path = "/dev/" + text;
        rows.push_back({"a path", path});
    }
    PortTarget network;
    network.path = "rfc2217://[::1]:2000";
    rows.push_back({"a server", network});
    // A path that reads like a COM number stays a path: the parent parsed it once.
    PortTarget lookalike;
    lookalike.path = "5";
    rows.push_back({"a path that reads like a COM number", lookalike});
    return rows;
}

class JobLine : public ::testing::TestWithParam<JobRow>
{};

TEST_P(JobLine, HandsThePortOnAsParsed)
{
    WorkerJob job;
    job.port = GetParam().port;
    job.baud = 57600;
    job.retries = 2;
    job.logFile = kHostile[1];
    // The contents are 3 and 0 bytes long, which is what the sizes checked at the end come from.
    // The digests are shortened texts, enough to show that they are handed on as they stand.
    job.steps = {{kHostile[2], true, std::make_shared<const std::string>("abc"), "ba7816bf"},
                 {"firmware.hex", false, std::make_shared<const std::string>(), "e3b0c442"}};
    const std::string line = EncodeJob(job);
    // Unlike EventLine, EncodeJob returns its line without a line end, so no line feed at all may
    // appear in it.
    ASSERT_EQ(line.find('\n'), std::string::npos);
    std::vector<std::size_t> sizes;
    const std::optional<WorkerJob> received = DecodeJob(line, sizes);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->port, job.port);
    EXPECT_EQ(received->baud, 57600);
    EXPECT_EQ(received->retries, 2);
    EXPECT_EQ(received->logFile, job.logFile);
    // This stops the test before the indexing below could reach past a shorter list.
    ASSERT_EQ(received->steps.size(), 2U);
    EXPECT_EQ(received->steps[0].file, kHostile[2]);
    EXPECT_TRUE(received->steps[0].highBoot);
    EXPECT_EQ(received->steps[1].file, "firmware.hex");
    EXPECT_EQ(received->steps[0].sha256, "ba7816bf");
    EXPECT_EQ(received->steps[1].sha256, "e3b0c442");
    // One size for each step, in the steps' order; the empty file keeps its place with a 0.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 0}));
}

INSTANTIATE_TEST_SUITE_P(Ports, JobLine, ::testing::ValuesIn(jobRows()),
                         [](const ::testing::TestParamInfo<JobRow>& info) {
                             return test::CaseName(info.param.name) + "_" +
                                    std::to_string(info.index);
                         });

TEST(JobLine, APortThatNamesNothingIsRefused)
{
    WorkerJob job;
    job.port.path = "/dev/ttyS0";
    job.steps = {{"f.hex", false, std::make_shared<const std::string>(), {}}};
    // Starting from an encoded job and replacing only its port keeps the other fields as EncodeJob
    // wrote them.
    Json object = Json::parse(EncodeJob(job));
    std::vector<std::size_t> sizes;
    // In turn: no way of naming a port, a COM number one above the 255 that is handed on
    // elsewhere, a negative one, a vendor one above 16 bits, an empty path, and a bare text where
    // an object belongs.
    for (const Json& port : {Json::object(), Json{{"com", 256}}, Json{{"com", -1}},
                             Json{{"usb", {{"vendor", 65536}, {"product", 1}}}}, Json{{"path", ""}},
                             Json("/dev/ttyS0")}) {
        object["port"] = port;
        EXPECT_FALSE(DecodeJob(object.dump(), sizes)) << port.dump();
    }
}

} // namespace
} // namespace vandrel::uploader
