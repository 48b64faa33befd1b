// The conversation model that the window's panes and the uploader's log share: the pairing of
// received lines with sends, the upload's line operations, the rows' times and flags, and the
// guidance steps' details bit.

#include "CaseNames.h"
#include "common/ByteText.h"
#include "session/Guidance.h"
#include "upload/Transcript.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using Lines = std::vector<std::string>;

// A sink that keeps the two columns as the panes show them, and every call it got.
struct Columns : TranscriptSink
{
    void RowAppended(const TranscriptRow& row) override
    {
        column(row.side).push_back(row.text);
        calls.push_back("append");
    }
    void LastRowReplaced(const TranscriptRow& row) override
    {
        // back() needs a row to be there, so the transcript must have appended one to this column
        // before it reports a replacement.
        column(row.side).back() = row.text;
        calls.push_back("replace");
    }
    void LastRowExtended(const TranscriptRow& row, const std::string& added) override
    {
        column(row.side).back() += added;
        // The sink is told both the added piece and the whole row. Growing its own copy by the
        // piece and comparing it with the row checks that the two agree.
        EXPECT_EQ(column(row.side).back(), row.text);
        calls.push_back("extend");
    }
    Lines& column(TranscriptSide side) { return side == TranscriptSide::Sent ? sent : received; }

    Lines sent;
    Lines received;
    Lines calls;
};

Lines texts(const std::vector<TranscriptRow>& rows)
{
    Lines out;
    for (const TranscriptRow& row : rows)
        out.push_back(row.text);
    return out;
}

struct PairingRow
{
    const char* name;
    // Runs after both columns have got their empty first row, which is why the expected columns
    // begin with "" as well.
    std::function<void(Transcript&)> script;
    Lines sent;
    Lines received;
    bool awaiting;
    friend void PrintTo(const PairingRow& row, std::ostream* os) { *os << row.name; }
};

class TranscriptPairing : public ::testing::TestWithParam<PairingRow>
{};

TEST_P(TranscriptPairing, KeepsTheColumnsSideBySide)
{
    const PairingRow& row = GetParam();
    Transcript transcript;
    Columns panes;
    transcript.AddSink(&panes);
    transcript.AppendSent("");
    transcript.AppendReceived("");
    row.script(transcript);

    EXPECT_EQ(panes.sent, row.sent);
    EXPECT_EQ(panes.received, row.received);
    // The transcript's own rows must say the same as what the sink built up from the calls, or a
    // pane filled by calls would drift away from the model.
    EXPECT_EQ(texts(transcript.Rows(TranscriptSide::Sent)), row.sent);
    EXPECT_EQ(texts(transcript.Rows(TranscriptSide::Received)), row.received);
    EXPECT_EQ(transcript.awaitingReply, row.awaiting);
    // panes was declared last and so is destroyed first; taking it out here keeps the transcript
    // from holding a pointer to a dead sink.
    transcript.RemoveSink(&panes);
}

// The window starts both columns with one empty row.
INSTANTIATE_TEST_SUITE_P(
    Rows, TranscriptPairing,
    ::testing::Values(
        PairingRow{"a reply answers the send",
                   [](Transcript& t) {
                       // Sent puts a "..." on the other side, as the "no reply yet" row shows, and
                       // the reply replaces it, so both columns end with two rows.
                       t.Sent("V");
                       t.LineReceived("31");
                   },
                   {"", "V"},
                   {"", "31"},
                   false},
        PairingRow{"an unasked line gets a row of its own",
                   [](Transcript& t) { t.LineReceived(">"); },
                   {"", "..."},
                   {"", ">"},
                   false},
        PairingRow{"the second line after one send is unasked",
                   [](Transcript& t) {
                       t.Sent("H");
                       t.LineReceived("Hello");
                       // The first line has used up the awaited reply, so this one gets a new row
                       // on both sides, with "..." below the "H".
                       t.LineReceived("Pod 7");
                   },
                   {"", "H", "..."},
                   {"", "Hello", "Pod 7"},
                   false},
        PairingRow{
            "no reply yet", [](Transcript& t) { t.Sent("?"); }, {"", "?"}, {"", "..."}, true},
        // The upload builds a record on one Sent row; its CR opens the next row and holds a
        // "..." for the reply, and the reply's line replaces it.
        PairingRow{"upload's record",
                   [](Transcript& t) {
                       t.AppendToLastSent(":0301000012");
                       t.AppendToLastSent("34");
                       t.AppendSent("");
                       t.AppendReceivedPlaceholder();
                       t.awaitingReply = true;
                       // Even an empty line counts as the reply: it replaces the "..." with "" and
                       // clears awaitingReply.
                       t.LineReceived("");
                   },
                   {":030100001234", ""},
                   {"", ""},
                   false}),
    test::RowName());

TEST(Transcript, AnEmptyColumnTakesTheFirstTextAsARow)
{
    Transcript transcript;
    Columns log;
    transcript.AddSink(&log);
    // No row exists yet, so the first text becomes an append and only the second an extend; a sink
    // can tell the two apart by the call it gets.
    transcript.AppendToLastSent("|");
    transcript.AppendToLastSent("V");
    EXPECT_EQ(log.sent, Lines{"|V"});
    EXPECT_EQ(log.calls, (Lines{"append", "extend"}));

    // A reply while one is awaited but no row holds its place gets a row of its own.
    transcript.awaitingReply = true;
    transcript.LineReceived(">");
    EXPECT_EQ(log.received, Lines{">"});
    EXPECT_FALSE(transcript.awaitingReply);
    transcript.RemoveSink(&log);
}

TEST(Transcript, RowsKnowTheirTimeAndWhetherTheyWentOverTheLine)
{
    Transcript transcript;
    transcript.RestartClock();
    transcript.Sent("V");
    transcript.LineReceived("31");
    transcript.LineReceived("?");

    const auto& sent = transcript.Rows(TranscriptSide::Sent);
    const auto& received = transcript.Rows(TranscriptSide::Received);
    // ASSERT stops the test here, as the index reads below would run past a shorter column. "V"
    // and the "..." for the unasked "?" make two rows on the Sent side, "31" and "?" two on the
    // other.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(sent[0].placeholder);
    EXPECT_TRUE(sent[1].placeholder);
    // The answered placeholder is a real row now, timed when the reply came.
    EXPECT_FALSE(received[0].placeholder);
    // Not strictly later, since the calls can fall into the same millisecond.
    EXPECT_GE(received[0].timeMs, sent[0].timeMs);
    EXPECT_GE(received[1].timeMs, received[0].timeMs);
}

struct VisibleRow
{
    const char* name;
    std::string bytes;
    std::string shown; // UTF-8
    friend void PrintTo(const VisibleRow& row, std::ostream* os) { *os << row.name; }
};

class TranscriptVisibleText : public ::testing::TestWithParam<VisibleRow>
{};

TEST_P(TranscriptVisibleText, ShowsControlCharactersAsPicturesAndHighBytesAsLatin1)
{
    EXPECT_EQ(VisibleText(GetParam().bytes), GetParam().shown);
}

// The length 6 is given because the text holds a NUL, at which a plain literal would end. The
// expected side is UTF-8, so the single byte B0 comes back as the two bytes of the degree sign.
INSTANTIATE_TEST_SUITE_P(Rows, TranscriptVisibleText,
                         ::testing::Values(VisibleRow{"plain", ":00000001FF", ":00000001FF"},
                                           VisibleRow{"ESC, CR, LF, NUL",
                                                      std::string("\x1b|\r\n\0x", 6), "␛|␍␊␀x"},
                                           VisibleRow{"DEL and Latin-1", "\x7f\xb0\xff", "␡°ÿ"}),
                         test::RowName());

struct GuidanceRow
{
    // A std::string, because the names of the simple steps are put together at run time; the other
    // tables of these tests get by with literals.
    std::string name;
    int step;
    int detailsHidden;
    int detailsShown;
    friend void PrintTo(const GuidanceRow& row, std::ostream* os) { *os << row.name; }
};

std::vector<GuidanceRow> guidanceRows()
{
    std::vector<GuidanceRow> rows;
    for (const int step : {0, 1, 2, 3, 8, 9, 10, 11})
        rows.push_back({"step " + std::to_string(step) + " is its own", step, step, step});
    // Steps 4 and 6 are the forms for hidden details, 5 and 7 those for shown ones. Each pair is
    // entered from both sides, so WithDetails has to clear the bit as well as set it: step 5 with
    // false gives 4.
    rows.push_back({"select file", 4, 4, 5});
    rows.push_back({"select file, details shown", 5, 4, 5});
    rows.push_back({"start", 6, 6, 7});
    rows.push_back({"start, details shown", 7, 6, 7});
    return rows;
}

class GuidanceDetails : public ::testing::TestWithParam<GuidanceRow>
{};

TEST_P(GuidanceDetails, OnlyTheStepsThatPointAtThePanesHaveTwoForms)
{
    const GuidanceRow& row = GetParam();
    const auto guidance = static_cast<Guidance>(row.step);
    EXPECT_EQ(static_cast<int>(WithDetails(guidance, false)), row.detailsHidden);
    EXPECT_EQ(static_cast<int>(WithDetails(guidance, true)), row.detailsShown);
}

INSTANTIATE_TEST_SUITE_P(Rows, GuidanceDetails, ::testing::ValuesIn(guidanceRows()),
                         test::RowName());

} // namespace
} // namespace vandrel
