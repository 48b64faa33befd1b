#include "upload/Transcript.h"

#include <algorithm>

namespace vandrel {

Transcript::Transcript()
{
    clock_.start();
}

void Transcript::AddSink(TranscriptSink* sink)
{
    sinks_.push_back(sink);
}

void Transcript::RemoveSink(TranscriptSink* sink)
{
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void Transcript::RestartClock()
{
    clock_.restart();
}

std::int64_t Transcript::ElapsedMs() const
{
    return clock_.elapsed();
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
    for (TranscriptSink* sink : sinks_)
        sink->RowAppended(row);
}

void Transcript::Sent(const std::string& text)
{
    append(TranscriptSide::Sent, text);
    AppendReceivedPlaceholder();
    AwaitingReply = true;
}

void Transcript::LineReceived(const std::string& line)
{
    if (!AwaitingReply) {
        append(TranscriptSide::Received, line);
        append(TranscriptSide::Sent, kPlaceholder, true);
        return;
    }
    AwaitingReply = false;
    if (received_.empty()) {
        append(TranscriptSide::Received, line);
        return;
    }
    TranscriptRow& row = received_.back();
    row.text = line;
    row.timeMs = ElapsedMs();
    row.placeholder = false;
    for (TranscriptSink* sink : sinks_)
        sink->LastRowReplaced(row);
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
    for (TranscriptSink* sink : sinks_)
        sink->LastRowExtended(row, text);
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

} // namespace vandrel
