/*
 * Matches received bytes one at a time against a queue of transmitted ones and returns those that
 * are no echo. Sent records where each send ends and Transmitted queues the bytes with a deadline;
 * Strip first drops overdue expectations, then consumes matches or gives up a send at a mismatch.
 * Sent comes before Transmitted for the same bytes, so that a mismatch can tell how much of the
 * send is still to leave.
 */
#include "link/EchoFilter.h"

#include <algorithm>

namespace vandrel {

void EchoFilter::Sent(std::size_t count)
{
    // A zero entry would wrap around when consumeExpected counts it down.
    if (count > 0)
        sends_.push_back(count);
}

void EchoFilter::Transmitted(std::string_view bytes, std::int64_t nowMs, std::int64_t charUs)
{
    const std::size_t skipped = std::min(skip_, bytes.size());
    skip_ -= skipped;
    const std::string_view expected = bytes.substr(skipped);
    if (expected.empty())
        return;
    expected_.append(expected);
    transmitted_ += expected.size();
    // The system sends what it took after what it holds already.
    const auto onWireUs = static_cast<std::int64_t>(Expected()) * charUs;
    // Rounded up to whole milliseconds: 10 bytes at 1042 us take 10420 us, so 11 ms plus the
    // latency.
    deadlines_.emplace_back(transmitted_, nowMs + (onWireUs + 999) / 1000 + kEchoLatencyMs);
}

void EchoFilter::expire(std::int64_t nowMs)
{
    // Given-up bytes count as echoed here too, so their deadlines lapse without effect.
    const std::uint64_t echoed = transmitted_ - Expected();
    while (!deadlines_.empty() && deadlines_.front().first <= echoed)
        deadlines_.pop_front();
    if (!deadlines_.empty() && deadlines_.front().second < nowMs) {
        // Sends not transmitted completely yet stay given up as they were.
        const std::size_t skip = skip_;
        Clear();
        skip_ = skip;
    }
}

void EchoFilter::Clear()
{
    // transmitted_ runs on, as only its differences from the deadlines' counts matter.
    expected_.clear();
    expectedFrom_ = 0;
    sends_.clear();
    skip_ = 0;
    deadlines_.clear();
}

void EchoFilter::consumeExpected()
{
    ++expectedFrom_;
    if (!sends_.empty() && --sends_.front() == 0)
        sends_.pop_front();
    if (expectedFrom_ == expected_.size()) {
        expected_.clear();
        expectedFrom_ = 0;
    }
}

void EchoFilter::endSend()
{
    // Bytes that reached the system without a send of their own count as one.
    const std::size_t rest = sends_.empty() ? Expected() : sends_.front();
    if (!sends_.empty())
        sends_.pop_front();
    const std::size_t transmitted = std::min(rest, Expected());
    expectedFrom_ += transmitted;
    // For a send of 10 with 4 transmitted and none echoed, 4 are dropped here and 6 skipped later.
    skip_ += rest - transmitted;
    if (expectedFrom_ == expected_.size()) {
        expected_.clear();
        expectedFrom_ = 0;
    }
}

std::string EchoFilter::Strip(std::string_view received, std::int64_t nowMs, WireTap* tap)
{
    expire(nowMs);
    std::string kept;
    std::size_t pieceStart = 0;
    bool pieceIsEcho = false;
    const auto report = [&](std::size_t end) {
        if (tap != nullptr && end > pieceStart) {
            const std::string_view piece = received.substr(pieceStart, end - pieceStart);
            if (pieceIsEcho)
                tap->Echoed(piece);
            else
                tap->Received(piece);
        }
        pieceStart = end;
    };
    for (std::size_t i = 0; i < received.size(); ++i) {
        bool echo = false;
        if (Expected() > 0) {
            if (received[i] == expected_[expectedFrom_]) {
                consumeExpected();
                echo = true;
            } else {
                // The differing byte is kept without being compared with the next send.
                endSend();
            }
        }
        if (echo != pieceIsEcho) {
            // Reports the finished run before the kind changes, so the tap sees wire order.
            report(i);
            pieceIsEcho = echo;
        }
        if (!echo)
            kept += received[i];
    }
    report(received.size());
    return kept;
}

} // namespace vandrel
