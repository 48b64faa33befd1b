#include "uploader/WireLog.h"

#include "common/ByteText.h"
#include "platform/PlatformServices.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vandrel::uploader {

namespace {

std::string stamped(std::int64_t timeMs, const char* direction)
{
    char head[32];
    std::snprintf(head, sizeof head, "%8" PRId64 " %s ", timeMs, direction);
    return head;
}

} // namespace

WireLog::WireLog(std::string path) : path_(std::move(path)) {}

WireLog::~WireLog()
{
    Close();
}

bool WireLog::Open()
{
    Close();
    problem_.clear();
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            problem_ = "Cannot create the folder of log \"" + path_ + "\": " + error.message();
            return false;
        }
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
        fail("create", errno);
        return false;
    }
    return true;
}

void WireLog::OpenStream(std::FILE* stream)
{
    Close();
    file_ = stream;
    ownsFile_ = false;
}

void WireLog::RestartClock()
{
    start_ = std::chrono::steady_clock::now();
}

std::int64_t WireLog::now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

void WireLog::Close()
{
    if (file_ == nullptr)
        return;
    flushReceived();
    endSentRow();
    if (!ownsFile_) {
        file_ = nullptr;
        return;
    }
    if (std::fclose(file_) != 0 && problem_.empty())
        problem_ = "Cannot write log \"" + path_ + "\": " + std::strerror(errno);
    file_ = nullptr;
}

void WireLog::Note(const std::string& text)
{
    flushReceived();
    endSentRow();
    write("# " + text + "\n");
}

void WireLog::Tick()
{
    if (!received_.empty() && now() - receivedAt_ >= kHoldMs)
        flushReceived();
}

void WireLog::Transmitted(std::string_view bytes)
{
    // Whatever was received before these bytes left came first on the wire.
    flushReceived();
    std::string text;
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        if (!sentRowOpen_) {
            text += stamped(now(), "TX");
            sentRowOpen_ = true;
        }
        const std::size_t cr = bytes.find('\r', begin);
        const std::size_t end = cr == std::string_view::npos ? bytes.size() : cr + 1;
        text += VisibleText(bytes.substr(begin, end - begin));
        if (cr != std::string_view::npos) {
            text += "\n";
            sentRowOpen_ = false;
        }
        begin = end;
    }
    write(text);
}

void WireLog::Received(std::string_view bytes)
{
    receivedBytes_ += bytes.size();
    for (const char c : bytes) {
        // A CR that no LF follows ends its row on its own.
        if (!received_.empty() && received_.back() == '\r' && c != '\n')
            flushReceived();
        if (received_.empty())
            receivedAt_ = now();
        received_ += c;
        if (c == '\n')
            flushReceived();
    }
    if (!received_.empty())
        startHold();
}

void WireLog::Echoed(std::string_view bytes)
{
    receivedBytes_ += bytes.size();
    flushReceived();
    endSentRow();
    std::string text;
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        const std::size_t cr = bytes.find('\r', begin);
        const std::size_t end = cr == std::string_view::npos ? bytes.size() : cr + 1;
        text += stamped(now(), "EC") + VisibleText(bytes.substr(begin, end - begin)) + "\n";
        begin = end;
    }
    write(text);
}

void WireLog::startHold()
{
    // Once the line has been quiet this long, what it held is written: the loop may have
    // nothing else to wake for (a silent Pod), and the row is whole by then.
    if (!holdTimer_) {
        holdTimer_ = Platform().Loop().CreateTimer([this] { flushReceived(); });
        holdTimer_->SetSingleShot(true);
    }
    holdTimer_->Start(static_cast<int>(kHoldMs));
}

void WireLog::flushReceived()
{
    if (received_.empty())
        return;
    if (holdTimer_)
        holdTimer_->Stop();
    endSentRow();
    write(stamped(receivedAt_, "RX") + VisibleText(received_) + "\n");
    received_.clear();
}

void WireLog::endSentRow()
{
    // A row cut short by what was received meanwhile: what is sent next goes on in a row of
    // its own, so that the file stays in the order of time.
    if (sentRowOpen_) {
        sentRowOpen_ = false;
        write("\n");
    }
}

void WireLog::write(const std::string& text)
{
    if (file_ == nullptr || text.empty())
        return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        fail("write", errno);
        return;
    }
    if (std::fflush(file_) != 0)
        fail("write", errno);
}

void WireLog::fail(const char* verb, int error)
{
    if (problem_.empty())
        problem_ =
            std::string("Cannot ") + verb + " log \"" + path_ + "\": " + std::strerror(error);
    if (file_ != nullptr) {
        // What could not be written stays behind in the stream's buffer; closing must not try
        // again, and nothing more is written after a gap.
        if (ownsFile_)
            std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace vandrel::uploader
