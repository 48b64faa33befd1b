#pragma once

#include "platform/SerialDevice.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace vandrel {

// Takes an RS-485 adapter's echo of our own bytes off what is received. An adapter whose
// receiver stays on while it sends hears every byte it puts on the line, before anything the
// Pod says in answer; the Pod's replies would otherwise arrive behind our own bytes.
//
// What the system has transmitted is expected back in order. Received bytes that repeat it are
// the echo; the first byte that differs is a reply (or a fault) and ends the expectation of the
// send it fell into: the rest of that send is no longer looked for, and the byte and what follows
// are kept for the engine to judge. The next send is expected afresh.
//
// An echo comes back within a character's time or two of leaving (a USB adapter hands it over a
// few milliseconds later). What has not come back by kEchoLatencyMs after its time on the wire is
// no longer expected: an adapter that does not echo after all must not have a later reply's bytes
// taken for the echo of sends long gone.
class EchoFilter
{
public:
    // A send of `count` bytes was handed to the device: its bytes are one send's echo.
    void Sent(std::size_t count);
    static constexpr std::int64_t kEchoLatencyMs = 250;

    // Bytes the system took from the device at `nowMs`, in order; each takes `charUs` on the wire.
    void Transmitted(std::string_view bytes, std::int64_t nowMs, std::int64_t charUs);
    // `received` (handed out by the device at `nowMs`) without the echo in it. Every piece goes
    // to `tap` (when set) in order: echoes as Echoed, the rest as Received.
    std::string Strip(std::string_view received, std::int64_t nowMs, WireTap* tap);
    // Nothing expected any more (a new connection).
    void Clear();

    // Transmitted bytes whose echo has not come yet.
    std::size_t Expected() const { return expected_.size() - expectedFrom_; }

private:
    // Gives up the rest of the send being echoed.
    void endSend();
    void consumeExpected();
    // Forgets what was expected once the oldest of it is overdue.
    void expire(std::int64_t nowMs);

    // Transmitted bytes not yet echoed: expected_ from expectedFrom_ on.
    std::string expected_;
    std::size_t expectedFrom_ = 0;
    // The sizes of the sends whose echo is (at least partly) still to come, oldest first; the
    // first one's count goes down as its echo comes.
    std::deque<std::size_t> sends_;
    // Bytes of given-up sends that have not been transmitted yet: they are not expected when
    // they are.
    std::size_t skip_ = 0;
    // Transmitted bytes in all (the end of expected_ in that count), and by when those up to
    // each count must have come back, oldest first.
    std::uint64_t transmitted_ = 0;
    std::deque<std::pair<std::uint64_t, std::int64_t>> deadlines_;
};

} // namespace vandrel
