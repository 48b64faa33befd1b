// The history's bounds, where they live: the lines the session keeps, and the rule that both
// windows' boxes apply to what they hold.

#include "CaseNames.h"
#include "session/TerminalHistory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

HistoryEntry lineOf(const std::string& bytes, DisplayFormat format)
{
    HistoryEntry entry;
    entry.bytes = bytes;
    entry.format = format;
    entry.shown = FormatForHistory(bytes, format);
    return entry;
}

// The history's text as the bounds count it: each line's text, the front it lost left out,
// and its end.
std::string keptText(const TerminalHistory& history)
{
    std::string text;
    for (std::uint64_t n = history.FirstNumber(); n < history.EndNumber(); ++n) {
        const std::string& shown = history.Line(n).shown;
        text += shown.substr(n == history.FirstNumber() ? history.FrontCut() : 0) + '\n';
    }
    return text;
}

std::vector<std::string> repeated(const std::string& line, int times)
{
    return std::vector<std::string>(static_cast<std::size_t>(times), line);
}

struct BoundsRow
{
    const char* name;
    HistoryBounds bounds;
    DisplayFormat format;
    std::vector<std::string> deliveries;
    // The text kept, and the number of its oldest line.
    std::string kept;
    std::uint64_t first;
};

void PrintTo(const BoundsRow& row, std::ostream* out)
{
    *out << row.name;
}

class HistoryBoundsTable : public ::testing::TestWithParam<BoundsRow>
{};

TEST_P(HistoryBoundsTable, KeepTheNewestTextWithinBoth)
{
    const BoundsRow& row = GetParam();
    TerminalHistory history(row.bounds);
    for (const std::string& delivery : row.deliveries) {
        history.Append(lineOf(delivery, row.format));
        // Within both bounds after every line, but for a line that alone is longer.
        const std::string kept = keptText(history);
        EXPECT_EQ(history.Characters(), kept.size());
        EXPECT_EQ(history.Lines(),
                  static_cast<std::size_t>(std::count(kept.begin(), kept.end(), '\n') +
                                           std::count(kept.begin(), kept.end(), '\r')));
        EXPECT_LE(history.Lines(), row.bounds.lines);
    }
    EXPECT_EQ(keptText(history), row.kept);
    EXPECT_EQ(history.FirstNumber(), row.first);
    EXPECT_EQ(history.EndNumber(), row.deliveries.size());
    EXPECT_LE(history.Characters(), row.bounds.characters);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, HistoryBoundsTable,
    ::testing::Values(
        BoundsRow{
            "within both bounds, untouched", {100, 10}, kAscii8, {"abc", "de"}, "abc\nde\n", 0},
        BoundsRow{
            "exactly at both bounds, untouched", {7, 2}, kAscii8, {"abc", "de"}, "abc\nde\n", 0},
        // 84 characters past a bound of 80: down to 70, four whole lines where one would do.
        BoundsRow{"characters' bound passed, whole lines go and an eighth more",
                  {80, 100},
                  kAscii8,
                  repeated("abc", 21),
                  [] {
                      std::string text;
                      for (int i = 0; i < 17; ++i)
                          text += "abc\n";
                      return text;
                  }(),
                  4},
        BoundsRow{"lines' bound passed, whole lines go",
                  {1000, 8},
                  kAscii8,
                  {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
                  "3\n4\n5\n6\n7\n8\n9\n",
                  2},
        // A CR ends a line of the history: the oldest delivery loses only its first line.
        BoundsRow{"lines within a delivery go one by one",
                  {1000, 4},
                  kAscii8,
                  {"a\rb\rc", "d\re"},
                  "b\rc\nd\re\n",
                  0},
        BoundsRow{"short lines only, CRs alone",
                  {1000, 16},
                  kAscii8,
                  repeated("", 40),
                  std::string(16, '\n'),
                  24},
        BoundsRow{"one line longer than the bound keeps its end",
                  {16, 100},
                  kAscii8,
                  {std::string(40, 'x') + "END"},
                  "xxxxxxxxxxEND\n",
                  0},
        BoundsRow{"in hexadecimal a long line loses whole bytes only",
                  {16, 100},
                  kHex8,
                  {"ABCDEFGH"},
                  "45 46 47 48 \n",
                  0},
        BoundsRow{"before a long line the short ones go whole",
                  {16, 100},
                  kAscii8,
                  {"ab", std::string(30, 'y')},
                  std::string(13, 'y') + '\n',
                  1},
        BoundsRow{"a newer line drops what is left of a long one",
                  {16, 100},
                  kAscii8,
                  {std::string(40, 'x'), "ok"},
                  "ok\n",
                  1}),
    test::RowName());

TEST(TerminalHistory, ClearingEmptiesItAndTheNumbersGoOn)
{
    TerminalHistory history({100, 10});
    history.Append(lineOf("one", kAscii8));
    history.Append(lineOf("two", kAscii8));
    EXPECT_EQ(history.Clears(), 0u);

    history.Clear();
    EXPECT_EQ(history.Clears(), 1u);
    EXPECT_EQ(history.FirstNumber(), 2u);
    EXPECT_EQ(history.EndNumber(), 2u);
    EXPECT_EQ(history.Characters(), 0u);
    EXPECT_EQ(history.Lines(), 0u);

    // A view that has drawn lines 0 and 1 draws the next one as line 2.
    history.Append(lineOf("three", kAscii8));
    EXPECT_EQ(history.FirstNumber(), 2u);
    EXPECT_EQ(keptText(history), "three\n");
}

// The rule as a box applies it to a text it holds in its own way: lines separated by "\r", no
// end after the last (as the Win32 box holds them).
class SeparatedLines final : public HistoryLines
{
public:
    explicit SeparatedLines(std::string text) : text_(std::move(text)) {}

    std::size_t Characters() const override { return text_.size(); }
    std::size_t Lines() const override
    {
        return static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\r')) + 1;
    }
    std::size_t LineStart(std::size_t line) const override
    {
        std::size_t position = 0;
        for (; line > 0; --line)
            position = text_.find('\r', position) + 1;
        return position;
    }
    std::optional<std::size_t> LineStartFrom(std::size_t position) const override
    {
        const std::size_t end = text_.find('\r', position > 0 ? position - 1 : 0);
        if (end == std::string::npos || end + 1 >= text_.size())
            return std::nullopt;
        return end + 1;
    }

private:
    std::string text_;
};

struct CutRow
{
    const char* name;
    HistoryBounds bounds;
    std::string text;
    HistoryCut cut;
};

void PrintTo(const CutRow& row, std::ostream* out)
{
    *out << row.name;
}

class HistoryCutTable : public ::testing::TestWithParam<CutRow>
{};

TEST_P(HistoryCutTable, IsAtALineStartUnlessOneLineIsTooLong)
{
    const CutRow& row = GetParam();
    EXPECT_EQ(CutForBounds(row.bounds, SeparatedLines(row.text)), row.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, HistoryCutTable,
    ::testing::Values(CutRow{"within the bounds, nothing", {11, 3}, "abc\rdef\rgh", {0, true}},
                      // 11 characters past 10: at least 2 go, and the next line starts at 4.
                      CutRow{"one character past", {10, 3}, "abc\rdef\rghi", {4, true}},
                      CutRow{"one line past", {100, 2}, "abc\rdef\rghi", {4, true}},
                      CutRow{"both past, the later cut counts", {6, 2}, "a\rb\rc\rd", {4, true}},
                      CutRow{"one line alone, too long", {8, 3}, "abcdefghijkl", {5, false}},
                      CutRow{"the last line too long", {8, 3}, "ab\rcdefghijkl", {6, false}}),
    test::RowName());

} // namespace
} // namespace vandrel
