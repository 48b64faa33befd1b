#pragma once

#include "upload/Transcript.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vandrel::uploader {

// The conversation written to a file as it happens, one line per row of the transcript:
//
//     1234 TX V:10010000214601360121470136007EFE09D2190140E3␍
//     1290 RX (1A2B
//
// milliseconds since connect, TX for what was sent and RX for a line received, then the text
// with control characters shown as their pictures (ESC as ␛). A sent row is written as its
// parts go out; it ends with ␍ when the CR that closes it has been sent. A line received while
// a sent row is still growing ends that line of the file, and what is sent afterwards goes on
// in a line of its own, so that the file stays in the order of time. The "..." that the panes
// hold opposite a row without answer never went over the line and is not written.
//
// Every write is flushed at once: a crash or a pulled cable leaves the file up to the moment.
// Lines beginning with "#" are the command's own notes.
class TranscriptLog : public TranscriptSink
{
public:
    explicit TranscriptLog(const Transcript& transcript) : transcript_(transcript) {}
    ~TranscriptLog() override;

    TranscriptLog(const TranscriptLog&) = delete;
    TranscriptLog& operator=(const TranscriptLog&) = delete;

    // Creates or truncates the file; false with `error` set when it cannot.
    bool Open(const std::string& path, std::string& error);
    void Note(const std::string& text);
    void Close();

    void RowAppended(const TranscriptRow& row) override;
    void LastRowReplaced(const TranscriptRow& row) override;
    void LastRowExtended(const TranscriptRow& row, const std::string& added) override;

private:
    void sentText(const std::string& text, std::int64_t timeMs);
    void received(const TranscriptRow& row);
    void endSentLine(bool withCr);
    void write(const std::string& text);

    const Transcript& transcript_;
    std::FILE* file_ = nullptr;
    bool sentLineOpen_ = false;
    bool anySentRow_ = false;
};

} // namespace vandrel::uploader
