#pragma once

#include "platform/EventLoop.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vandrel {

// The conversation with the Pod as two columns of rows, Sent and Received, kept side by side:
// row n of one column answers row n of the other. Where one side has nothing to put opposite,
// it gets a "..." placeholder, which never went over the line.
enum class TranscriptSide
{
    Sent,
    Received,
};

struct TranscriptRow
{
    TranscriptSide side = TranscriptSide::Sent;
    // The bytes as sent or received, without the line's CR.
    std::string text;
    // When the row began (or, for a placeholder replaced by a reply, when the reply came), in
    // milliseconds since the link was connected.
    std::int64_t timeMs = 0;
    bool placeholder = false;
};

// Where rows are shown or kept: the main window's two panes, a log file.
class TranscriptSink
{
public:
    virtual ~TranscriptSink() = default;

    virtual void RowAppended(const TranscriptRow& row) = 0;
    // The last row of row.side now reads row.text (a placeholder answered by a reply).
    virtual void LastRowReplaced(const TranscriptRow& row) = 0;
    // `added` was appended to the last row of row.side, which now reads row.text.
    virtual void LastRowExtended(const TranscriptRow& row, const std::string& added) = 0;
    // The first `count` rows of `side` are gone (Transcript's row and byte limits). A sink that
    // only writes rows out, as they come, has nothing to drop.
    virtual void FirstRowsDropped(TranscriptSide /*side*/, std::size_t /*count*/) {}
};

// The model of the conversation that the window's panes and the uploader's log both show: the
// rows, the pairing of what is received with what was sent, and the awaitingReply flag that
// the pairing and the upload's wake-up share.
//
// Only the newest rows are kept: at most kRowLimit in each column and kByteLimit bytes of text
// in both together. Past either, the oldest rows go from the top, the same number from both
// columns so that the rows stay paired, and the sinks hear FirstRowsDropped. Each drop takes an
// eighth of the limit more than it must, so that drops are rare; the last row of a column
// always stays. A device that talks without end (a flood, a port left open for days) thus
// costs the window the same memory after an hour as after a minute.
class Transcript
{
public:
    static constexpr const char* kPlaceholder = "...";
    // Ten thousand rows are some hours of an upload's or a conversation's replies, and as many
    // as anyone scrolls back through. The bytes stand for what a row can hold at most (a line
    // the link cut at PolledLink::kLongestLine): 2 MiB keep 500 of those.
    static constexpr std::size_t kRowLimit = 10000;
    static constexpr std::size_t kByteLimit = 2 * 1024 * 1024;

    Transcript();

    // Rows go to `sink` from now on (not owned; remove it before it goes).
    void AddSink(TranscriptSink* sink);
    void RemoveSink(TranscriptSink* sink);

    // Times count from here: called when the link connects.
    void RestartClock();
    std::int64_t ElapsedMs() const;

    // A send made by hand: its own row, "..." opposite, and a reply is awaited.
    void Sent(const std::string& text);
    // A complete line from the Pod: the answer to the latest send, replacing its "...", or
    // else a row of its own with "..." opposite.
    void LineReceived(const std::string& line);

    // The upload's line operations. An empty column gets appended text as its first row.
    void AppendToLastSent(const std::string& text);
    void AppendSent(const std::string& line);
    void AppendReceived(const std::string& line);
    // A "..." row on the Received side, held for the reply to come.
    void AppendReceivedPlaceholder();

    const std::vector<TranscriptRow>& Rows(TranscriptSide side) const;
    // The paired rows as UTF-8 text, one row a line, under the headings "Sent" and "Received",
    // in two columns, as the panes show them: line breaks left out, other control characters
    // shown visibly (VisibleText).
    std::string AsText() const;

    // Set by every logged send and every CR of an upload; cleared by the next received line.
    bool awaitingReply = false;

private:
    void append(TranscriptSide side, const std::string& text, bool placeholder = false);
    std::vector<TranscriptRow>& rows(TranscriptSide side);
    // Drops the oldest rows while the columns hold more than the limits allow.
    void dropOldest();

    std::vector<TranscriptRow> sent_;
    std::vector<TranscriptRow> received_;
    std::vector<TranscriptSink*> sinks_;
    // The bytes of text in both columns.
    std::size_t bytes_ = 0;
    // When the clock was last restarted (MonotonicMs).
    std::int64_t start_ = MonotonicMs();
};

} // namespace vandrel
