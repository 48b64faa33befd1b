/*
 * Applies a history's size limits in two steps: one function works out how much text must go from
 * the top, and the class then removes it from its queue of entries. Append adds an entry, updates
 * the running totals, shows the queue to the rule through a small adapter and passes any cut to
 * dropBefore. Positions count each entry's visible text plus one line end, so the totals, the
 * adapter and dropBefore must count alike.
 */
#include "session/TerminalHistory.h"

#include <algorithm>

namespace vandrel {

HistoryCut CutForBounds(const HistoryBounds& bounds, const HistoryLines& history)
{
    const std::size_t size = history.Characters();
    const std::size_t lines = history.Lines();
    if (size <= bounds.characters && lines <= bounds.lines)
        return {};
    // What stays starts here or later.
    std::size_t earliest = 0;
    // With a bound of 800 and 801 characters held, 801 - 700 puts the earliest start at 101.
    if (size > bounds.characters)
        earliest = size - KeptAfterDrop(bounds.characters);
    // The later of the two positions wins, so that one cut satisfies both bounds.
    if (lines > bounds.lines)
        earliest = std::max(earliest, history.LineStart(lines - KeptAfterDrop(bounds.lines)));
    if (const std::optional<std::size_t> start = history.LineStartFrom(earliest))
        return {*start, true};
    // No line starts late enough, so the cut falls inside the newest line.
    return {earliest, false};
}

namespace {

constexpr char kCr = '\r';

// The kept lines as one text from the top, each entry's text followed by its line end, the
// front of the oldest one left out.
template <typename Entries> class EntryLines final : public HistoryLines
{
public:
    EntryLines(const Entries& entries, std::size_t frontCut, std::size_t characters,
               std::size_t lines)
        : entries_(entries), frontCut_(frontCut), characters_(characters), lines_(lines)
    {}

    std::size_t Characters() const override { return characters_; }
    std::size_t Lines() const override { return lines_; }

    std::size_t LineStart(std::size_t line) const override
    {
        // Just after the line's-th line end.
        std::size_t position = 0;
        bool first = true;
        for (const auto& kept : entries_) {
            const std::string& text = kept.entry.shown;
            const std::size_t skip = first ? frontCut_ : 0;
            first = false;
            const std::size_t visible = text.size() - skip;
            if (line == 0)
                return position;
            if (line > kept.lines) {
                line -= kept.lines;
                position += visible + 1;
                continue;
            }
            for (std::size_t i = skip; i < text.size(); ++i) {
                if (text[i] == kCr && --line == 0)
                    return position + (i - skip) + 1;
            }
            return position + visible + 1;
        }
        return position;
    }

    std::optional<std::size_t> LineStartFrom(std::size_t from) const override
    {
        std::size_t position = 0;
        bool first = true;
        for (const auto& kept : entries_) {
            if (position >= characters_)
                break;
            const std::string& text = kept.entry.shown;
            const std::size_t skip = first ? frontCut_ : 0;
            // The top of a line that lost its front is no line start, unless it lost it at a CR.
            if (from <= position && (skip == 0 || text[skip - 1] == kCr))
                return position;
            first = false;
            const std::size_t visible = text.size() - skip;
            const std::size_t end = position + visible + 1;
            // A start inside this entry lies before its end; the end itself is tested as the next
            // entry's top.
            if (from < end) {
                for (std::size_t i = skip; i < text.size(); ++i) {
                    const std::size_t start = position + (i - skip) + 1;
                    if (text[i] == kCr && start >= from)
                        return start < characters_ ? std::optional(start) : std::nullopt;
                }
            }
            position = end;
        }
        return std::nullopt;
    }

private:
    const Entries& entries_;
    std::size_t frontCut_;
    std::size_t characters_;
    std::size_t lines_;
};

} // namespace

void TerminalHistory::Append(HistoryEntry entry)
{
    Kept kept;
    kept.lines =
        1 + static_cast<std::size_t>(std::count(entry.shown.begin(), entry.shown.end(), kCr));
    // Both totals are taken before the entry is moved from, as its text is gone afterwards.
    characters_ += entry.shown.size() + 1;
    lines_ += kept.lines;
    kept.entry = std::move(entry);
    entries_.push_back(std::move(kept));

    const EntryLines lines(entries_, frontCut_, characters_, lines_);
    const HistoryCut cut = CutForBounds(bounds_, lines);
    if (cut.position > 0)
        dropBefore(cut.position);
}

// With "ab" and "c\rd" held, position 5 removes the first entry (3 characters) and then 2 from the
// second, leaving "d" and its line end: 2 characters, 1 line.
void TerminalHistory::dropBefore(std::size_t position)
{
    // Whole entries first.
    while (entries_.size() > 1) {
        const Kept& oldest = entries_.front();
        const std::size_t size = oldest.entry.shown.size() - frontCut_ + 1;
        if (size > position)
            break;
        position -= size;
        characters_ -= size;
        lines_ -= oldest.lines;
        entries_.pop_front();
        // The cut belonged to the entry just removed; the next one is still whole.
        frontCut_ = 0;
        ++first_;
    }
    if (position == 0)
        return;
    // Then the front of the oldest one left, in whole bytes: at a CR, or where the newest line
    // alone is too long to be kept whole.
    Kept& oldest = entries_.front();
    const std::string& text = oldest.entry.shown;
    const std::size_t perByte = CharsPerByte(oldest.entry.format);
    std::size_t cut = frontCut_ + position;
    // Rounds up so that no hexadecimal group is split: at three characters per byte, 7 becomes 9.
    // The line end always stays.
    cut = std::min(text.size(), (cut + perByte - 1) / perByte * perByte);
    const auto crs =
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(frontCut_),
                                            text.begin() + static_cast<std::ptrdiff_t>(cut), kCr));
    characters_ -= cut - frontCut_;
    lines_ -= crs;
    // Keeps the entry's count in step with lines_, since LineStart and a later removal rely on it.
    oldest.lines -= crs;
    // The text is only hidden, not erased, so Line still returns the entry in full.
    frontCut_ = cut;
}

void TerminalHistory::Clear()
{
    // Moves past the removed entries so that EndNumber stays the same and no number is reused.
    first_ += entries_.size();
    entries_.clear();
    frontCut_ = 0;
    characters_ = 0;
    lines_ = 0;
    ++clears_;
}

const HistoryEntry& TerminalHistory::Line(std::uint64_t number) const
{
    // at() throws std::out_of_range for an index outside the queue.
    return entries_.at(static_cast<std::size_t>(number - first_)).entry;
}

} // namespace vandrel
