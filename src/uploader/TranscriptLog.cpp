/*
 * Writes the transcript's rows to a file as they come, through the sink's three callbacks. The
 * state they share is sentLineOpen_, which tells whether the file's last line is a sent one still
 * without its newline. Received lines, notes and Close() end such a line first, so that nothing is
 * joined to it.
 */
#include "uploader/TranscriptLog.h"

#include "common/ByteText.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace vandrel::uploader {

namespace {

// Pads the time to 8 columns: 1234 with "TX" gives four spaces, then "1234 TX ". A longer time
// widens the column and still fits the buffer.
std::string stamped(std::int64_t timeMs, const char* direction)
{
    char head[32];
    std::snprintf(head, sizeof head, "%8" PRId64 " %s ", timeMs, direction);
    return head;
}

} // namespace

TranscriptLog::~TranscriptLog()
{
    Close();
}

bool TranscriptLog::Open(const std::string& path, std::string& error)
{
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "Cannot write log \"" + path + "\". " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}

void TranscriptLog::Close()
{
    if (file_ == nullptr)
        return;
    endSentLine(false);
    std::fclose(file_);
    file_ = nullptr;
}

void TranscriptLog::Note(const std::string& text)
{
    endSentLine(false);
    write("# " + text + "\n");
}

void TranscriptLog::RowAppended(const TranscriptRow& row)
{
    if (row.side == TranscriptSide::Received) {
        if (!row.placeholder)
            received(row);
        return;
    }
    // A new sent row other than a placeholder opposite an unasked line is opened by the CR
    // that ends the one before it.
    endSentLine(!row.placeholder && anySentRow_);
    // The first sent row has none before it, so no CR is written for it.
    anySentRow_ = true;
    if (!row.placeholder && !row.text.empty())
        sentText(row.text, row.timeMs);
}

void TranscriptLog::LastRowReplaced(const TranscriptRow& row)
{
    if (row.side == TranscriptSide::Received)
        received(row);
}

void TranscriptLog::LastRowExtended(const TranscriptRow& row, const std::string& added)
{
    // The row's own time is that of its beginning; a part sent after a received line opens a new
    // line of the file and needs the present time.
    if (row.side == TranscriptSide::Sent)
        sentText(added, transcript_.ElapsedMs());
}

void TranscriptLog::sentText(const std::string& text, std::int64_t timeMs)
{
    if (!sentLineOpen_) {
        write(stamped(timeMs, "TX"));
        sentLineOpen_ = true;
    }
    write(VisibleText(text));
}

void TranscriptLog::received(const TranscriptRow& row)
{
    endSentLine(false);
    write(stamped(row.timeMs, "RX") + VisibleText(row.text) + "\n");
}

void TranscriptLog::endSentLine(bool withCr)
{
    if (withCr) {
        // A received line may have ended the sent one already; the CR then gets a stamped line of
        // its own.
        if (!sentLineOpen_)
            write(stamped(transcript_.ElapsedMs(), "TX"));
        write(VisibleText("\r") + "\n");
        sentLineOpen_ = false;
        return;
    }
    if (sentLineOpen_) {
        write("\n");
        sentLineOpen_ = false;
    }
}

void TranscriptLog::write(const std::string& text)
{
    // Without an open file the text is dropped, so the callbacks need no check of their own.
    if (file_ == nullptr)
        return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

} // namespace vandrel::uploader
