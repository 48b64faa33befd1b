#pragma once

#include "platform/EventLoop.h"
#include "platform/SerialDevice.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vandrel::uploader {

// Every byte that crosses the line, written to a file as it goes, in the order of the wire:
//
//        0 TX |
//       31 RX >␍␊
//       32 TX V
//       81 RX 30␍␊
//      105 TX :10010000214601360121470136007EFE09D2190140E3␍
//
// milliseconds since connect, TX for what the device took from us and RX for what it delivered,
// then the bytes with control characters shown as their pictures (CR as ␍, ESC as ␛) and bytes
// 128 to 255 as the Latin-1 characters they are. Joined, the RX rows are exactly what the Pod
// sent, and the TX rows exactly what went to it. With the echo suppressed (--echo suppress), what
// the line echoed of our own bytes is taken off the input and shown in EC rows instead, a row per
// echoed piece (ending after a CR, as a TX row does); RX and EC rows joined are then what the
// adapter delivered.
//
// A TX row ends with the CR that ends a line of the conversation. An RX row ends after LF (or a
// CR not followed by LF); text without a line end waits, stamped with the time it was collected
// from the device, until the line ends, something is sent, or it has waited kHoldMs: it is then
// written as a row of its own, so a stalled burn's "PROGRAMMING....." reaches the file while
// the Pod is silent. A line that has gone quiet for kHoldMs has its text written by a timer of
// the platform's event loop: a link that has nothing to poll for wakes the loop for nothing
// else, and a silent Pod would otherwise leave the text waiting until the upload's next limit.
// Every write is flushed at once: a crash or a pulled cable leaves the file up to the moment.
// Lines beginning with "#" are the command's own notes.
//
// A file that cannot be written (at open, or at any later write or flush: a full disk, a
// vanished folder) is given up and the problem kept for the caller to report; the upload does
// not depend on it.
class WireLog : public WireTap
{
public:
    // Received text without a line end is written after waiting this long: a poll tick or two.
    static constexpr std::int64_t kHoldMs = 50;

    explicit WireLog(std::string path);
    ~WireLog() override;

    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // Creates the file (and a missing folder), replacing an old one. False, with Problem()
    // set, when it cannot.
    bool Open();
    // Writes to `stream` instead (-v: standard error), which Close leaves open.
    void OpenStream(std::FILE* stream);
    // Times count from here: called when the port is connected.
    void RestartClock();
    void Note(const std::string& text);
    // Writes received text that has waited kHoldMs without a line end; called as time passes
    // (the hold's own timer does it too).
    void Tick();
    // Writes what is still held and closes the file.
    void Close();

    // "Cannot write log "path": reason" after the first failure; empty while all goes well.
    const std::string& Problem() const { return problem_; }
    const std::string& Path() const { return path_; }
    // Every byte received so far, for a caller that waits until the line is quiet.
    std::uint64_t ReceivedBytes() const { return receivedBytes_; }

    void Transmitted(std::string_view bytes) override;
    void Received(std::string_view bytes) override;
    void Echoed(std::string_view bytes) override;

private:
    std::int64_t now() const;
    void flushReceived();
    // Received text is held: the quiet timer starts again.
    void startHold();
    void endSentRow();
    void write(const std::string& text);
    void fail(const char* verb, int error);

    std::string path_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = true;
    std::string problem_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool sentRowOpen_ = false;
    // Received bytes whose row has not been written yet, and when the first of them came.
    std::string received_;
    std::int64_t receivedAt_ = 0;
    // Runs out kHoldMs after the last of them came; made at the first hold.
    std::unique_ptr<EventTimer> holdTimer_;
    std::uint64_t receivedBytes_ = 0;
};

} // namespace vandrel::uploader
