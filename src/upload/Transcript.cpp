#include "upload/Transcript.h"

#include "common/ByteText.h"

#include <algorithm>

namespace vandrel {

Transcript::Transcript() = default;

void Transcript::AddSink(TranscriptSink* sink)
{
    sinks_.push_back(sink);
}

void Transcript::RemoveSink(TranscriptSink* sink)
{
    // Takes out every entry for this sink; one added twice would hear of each row twice until
    // then.
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void Transcript::RestartClock()
{
    start_ = MonotonicMs();
}

std::int64_t Transcript::ElapsedMs() const
{
    return MonotonicMs() - start_;
}

const std::vector<TranscriptRow>& Transcript::Rows(TranscriptSide side) const
{
    return side == TranscriptSide::Sent ? sent_ : received_;
}

std::vector<TranscriptRow>& Transcript::rows(TranscriptSide side)
{
    return side == TranscriptSide::Sent ? sent_ : received_;
}

void Transcript::append(TranscriptSide side, const std::string& text, bool placeholder)
{
    TranscriptRow& row = rows(side).emplace_back();
    row.side = side;
    row.text = text;
    row.timeMs = ElapsedMs();
    row.placeholder = placeholder;
    bytes_ += text.size();
    for (TranscriptSink* sink : sinks_)
        sink->RowAppended(row);
    dropOldest();
}

void Transcript::dropOldest()
{
    const std::size_t longest = std::max(sent_.size(), received_.size());
    if (longest <= kRowLimit && bytes_ <= kByteLimit)
        return;
    // The paired rows from the top, until both limits are met with an eighth to spare.
    std::size_t count =
        longest > kRowLimit - kRowLimit / 8 ? longest - (kRowLimit - kRowLimit / 8) : 0;
    const auto textOf = [](const std::vector<TranscriptRow>& column, std::size_t i) {
        return i < column.size() ? column[i].text.size() : 0;
    };
    std::size_t left = bytes_;
    for (std::size_t i = 0; i < count; ++i)
        left -= textOf(sent_, i) + textOf(received_, i);
    for (; left > kByteLimit - kByteLimit / 8 && count < longest; ++count)
        left -= textOf(sent_, count) + textOf(received_, count);
    bytes_ = left;
    for (const TranscriptSide side : {TranscriptSide::Sent, TranscriptSide::Received}) {
        std::vector<TranscriptRow>& column = rows(side);
        // The last row stays: it may still be replaced or extended. What it held is counted
        // as kept again.
        const std::size_t dropped = std::min(count, column.empty() ? 0 : column.size() - 1);
        for (std::size_t i = dropped; i < std::min(count, column.size()); ++i)
            bytes_ += column[i].text.size();
        if (dropped == 0)
            continue;
        column.erase(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(dropped));
        for (TranscriptSink* sink : sinks_)
            sink->FirstRowsDropped(side, dropped);
    }
}

void Transcript::Sent(const std::string& text)
{
    append(TranscriptSide::Sent, text);
    AppendReceivedPlaceholder();
    awaitingReply = true;
}

void Transcript::LineReceived(const std::string& line)
{
    if (!awaitingReply) {
        append(TranscriptSide::Received, line);
        append(TranscriptSide::Sent, kPlaceholder, true);
        return;
    }
    awaitingReply = false;
    if (received_.empty()) {
        append(TranscriptSide::Received, line);
        return;
    }
    TranscriptRow& row = received_.back();
    bytes_ = bytes_ - row.text.size() + line.size();
    row.text = line;
    row.timeMs = ElapsedMs();
    row.placeholder = false;
    for (TranscriptSink* sink : sinks_)
        sink->LastRowReplaced(row);
    dropOldest();
}

void Transcript::AppendToLastSent(const std::string& text)
{
    if (sent_.empty()) {
        append(TranscriptSide::Sent, text);
        return;
    }
    TranscriptRow& row = sent_.back();
    row.text += text;
    row.placeholder = false;
    bytes_ += text.size();
    for (TranscriptSink* sink : sinks_)
        sink->LastRowExtended(row, text);
    dropOldest();
}

void Transcript::AppendSent(const std::string& line)
{
    append(TranscriptSide::Sent, line);
}

void Transcript::AppendReceived(const std::string& line)
{
    append(TranscriptSide::Received, line);
}

void Transcript::AppendReceivedPlaceholder()
{
    append(TranscriptSide::Received, kPlaceholder, true);
}

std::string Transcript::AsText() const
{
    // Width in characters: UTF-8 continuation bytes start no character.
    const auto width = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    // A row reads as the panes show it: a line break inside it (the LF that a Pod's CR LF
    // leaves in front of its next line) is not shown, so one row stays one line. Only DEL
    // differs: the panes leave it as it is, the file shows it as its picture.
    const auto shown = [](const std::vector<TranscriptRow>& column, std::size_t i) {
        if (i >= column.size())
            return std::string();
        return VisibleText(column[i].text, LineBreaks::Drop);
    };
    const std::size_t rows = std::max(sent_.size(), received_.size());
    std::vector<std::string> sentColumn{"Sent"};
    std::vector<std::string> receivedColumn{"Received"};
    for (std::size_t i = 0; i < rows; ++i) {
        sentColumn.push_back(shown(sent_, i));
        receivedColumn.push_back(shown(received_, i));
    }
    std::size_t sentWidth = 0;
    for (const std::string& text : sentColumn)
        sentWidth = std::max(sentWidth, width(text));

    std::string out;
    for (std::size_t i = 0; i < sentColumn.size(); ++i) {
        std::string line = sentColumn[i];
        // With a widest Sent text of 8 characters, a 1-character row gets 8 - 1 + 2 = 9 spaces, so
        // Received starts after 10 characters on each line. The subtraction cannot wrap, as
        // sentWidth is the maximum over these same rows.
        if (!receivedColumn[i].empty())
            line += std::string(sentWidth - width(sentColumn[i]) + 2, ' ') + receivedColumn[i];
        out += line + "\n";
    }
    return out;
}

} // namespace vandrel
