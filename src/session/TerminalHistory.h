#pragma once

#include "common/Colour.h"
#include "session/TerminalText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// How much a terminal's history keeps: at most `characters` characters (line ends included) in
// at most `lines` lines. Every line costs its box some bookkeeping however short it is, so a
// device that sends short lines, or CRs alone, is bounded by their number as well.
struct HistoryBounds
{
    std::size_t characters = 0;
    std::size_t lines = 0;

    friend bool operator==(const HistoryBounds&, const HistoryBounds&) = default;
};

// What is left of `bound` once a history that went past it has dropped its oldest part: an
// eighth of the bound more than needed goes, so that drops (and the moves of the text behind
// them) are rare.
constexpr std::size_t KeptAfterDrop(std::size_t bound)
{
    return bound - bound / 8;
}

// A history's text as the bounds' rule needs to see it, whatever holds the text: positions
// count characters from the top, line ends included as the holder counts them.
class HistoryLines
{
public:
    virtual std::size_t Characters() const = 0;
    virtual std::size_t Lines() const = 0;
    // Where line `line` (from 0, below Lines()) starts.
    virtual std::size_t LineStart(std::size_t line) const = 0;
    // The first line start at or after `position` that still has text after it, if any.
    virtual std::optional<std::size_t> LineStartFrom(std::size_t position) const = 0;

protected:
    ~HistoryLines() = default;
};

// What goes from the top of a history: the characters before `position`.
struct HistoryCut
{
    std::size_t position = 0;
    // True when the cut is at a line start. False when the newest line alone is longer than what
    // may stay: it loses its front instead, and `position` is the earliest character that may
    // stay (a holder that splits its lines may cut at its next split from there).
    bool wholeLines = true;

    friend bool operator==(const HistoryCut&, const HistoryCut&) = default;
};

// The rule of the history's bounds. Within both bounds nothing goes (position 0). Past one of
// them the oldest text goes until the history is within KeptAfterDrop of both, whole lines
// first; when that would leave nothing, the newest line keeps its end.
HistoryCut CutForBounds(const HistoryBounds& bounds, const HistoryLines& history);

// One line of the terminal's history: what the user sent or what came in, as the history shows
// it.
struct HistoryEntry
{
    enum class Direction
    {
        Sent,
        Received,
    };

    Direction direction = Direction::Received;
    // As sent (the typed line, without the CR the link adds) or as received, CRs included.
    std::string bytes;
    // The format chosen when the line was made. It stays the line's: choosing another one later
    // does not redraw it.
    DisplayFormat format = kHex8;
    // Blue for what the user sent, black for what came in.
    Colour colour = kBlack;
    // `bytes` in `format` (FormatForHistory): CharsPerByte(format) characters per byte, every
    // control character but CR marked. The history draws it through HistoryDisplayText, where
    // each CR breaks the line, and ends the line after it.
    std::string shown;
};

// The terminal's history as the session keeps it: the lines in the order they came, each with a
// number that stays its own, within bounds. A line ends after its text, and each CR in its text
// ends a line of the history as well.
//
// Past a bound the oldest lines go by the bounds' rule (CutForBounds). A line that alone is
// longer than the characters' bound stays whole here until a newer one comes: FrontCut() says
// how much of its front the boxes that show it drop.
class TerminalHistory
{
public:
    explicit TerminalHistory(HistoryBounds bounds) : bounds_(bounds) {}

    const HistoryBounds& Bounds() const { return bounds_; }
    // Applies from the next line on.
    void SetBounds(HistoryBounds bounds) { bounds_ = bounds; }

    void Append(HistoryEntry entry);
    // Empties the history; the lines' numbers go on counting.
    void Clear();

    // The number of the oldest line kept, and the number the next line will get. Equal when
    // the history is empty.
    std::uint64_t FirstNumber() const { return first_; }
    std::uint64_t EndNumber() const { return first_ + entries_.size(); }
    // A line kept: FirstNumber() <= number < EndNumber().
    const HistoryEntry& Line(std::uint64_t number) const;
    // The characters of the oldest line's text that are no longer in the history.
    std::size_t FrontCut() const { return frontCut_; }
    // How often the history was cleared: a view that saw another count starts afresh.
    std::uint64_t Clears() const { return clears_; }

    // As the bounds count them: the text and line ends, the lines.
    std::size_t Characters() const { return characters_; }
    std::size_t Lines() const { return lines_; }

private:
    struct Kept
    {
        HistoryEntry entry;
        // The line ends the entry's text holds: its CRs, and the end after it.
        std::size_t lines = 1;
    };

    void dropBefore(std::size_t position);

    HistoryBounds bounds_;
    std::deque<Kept> entries_;
    std::uint64_t first_ = 0;
    std::uint64_t clears_ = 0;
    std::size_t frontCut_ = 0;
    std::size_t characters_ = 0;
    std::size_t lines_ = 0;
};

// How far a view has followed a history: on every change it hands on what came since.
class HistoryFollower
{
public:
    // Calls `cleared()` when the history was cleared since the last call, then `line(entry)` for
    // each line appended since (those the bounds have dropped meanwhile left out).
    template <typename Cleared, typename Line>
    void Follow(const TerminalHistory& history, Cleared&& cleared, Line&& line)
    {
        if (history.Clears() != clears_) {
            clears_ = history.Clears();
            cleared();
        }
        for (next_ = std::max(next_, history.FirstNumber()); next_ < history.EndNumber(); ++next_)
            line(history.Line(next_));
    }

private:
    std::uint64_t clears_ = 0;
    std::uint64_t next_ = 0;
};

} // namespace vandrel
