#pragma once

#include "upload/PodProtocol.h"

#include <algorithm>
#include <cmath>

namespace vandrel::bench {

// --- the floor -----------------------------------------------------------------------------
//
// What no implementation of this protocol can beat on this line, in ms:
//
//   floor = read(3)                               the Pod's ">" CR LF
//         + max(25, read(2))                      its version reply: the prompt's chunk
//                                                 restarted the poll timer, so the reply is
//                                                 collected one whole tick later at the soonest
//         + records x 2 x 21                      two silence windows per data record; each
//                                                 ends only when more than 20 ms have passed,
//                                                 21 ms on the 1 ms clock the waits run on
//           [whole-line] or, where more, records x wire(line + 3)
//                                                 a record goes out only once the one before
//                                                 (its line, checksum again and CR) can have
//                                                 left the line: at 9600 baud 48 ms, not 42
//         + [per-byte] the echoes, which reach the engine only at a poll tick, and the poll
//                      timer restarts with every chunk:
//             first record: tick(21 + read(6)) - 21
//                                                 its first echo, after one silence window
//                                                 from the version reply's tick
//             each further record: tick(42 + read(6)) - 42
//                                                 its first echo, after two silence windows
//                                                 from the tick of the previous record's last
//                                                 echo: 8 ms at the least, not read(6)
//             every record: (n - 1) x tick(read(6))
//                                                 each further echo: the next byte goes out
//                                                 at the tick that brought the one before
//         + read(7), or in per-byte mode tick(21 + read(7)) - 21
//                                                 the final checksum reply "(" + 4 + CR LF
//                                                 (per-byte: one silence window after the
//                                                 tick of the last echo)
//         + 10001 (per-byte) or 334 (whole-line)  the pause after it (limit + 1 ms)
//         + burn                                  the Pod's own pacing: "PROGRAMMING", the
//                                                 progress dots and "DONE" CR LF, as the
//                                                 simulator sends them (below)
//
//   tick(t)   = t rounded up to a whole number of poll intervals (25 ms)
//   read(n)   = wire(n) + 5 ms: a read completes 5 ms after the last byte of a burst.
//   wire(n)   = n characters x 10 bits (start, 7 data, parity, stop) / baud.
//   burn      = wire(16) + dots x (interval + wire(1)) + 5: the first dot follows the 11
//               characters of "PROGRAMMING" at once; every further dot, and "DONE", comes one
//               interval after the previous piece has gone out, and "DONE" CR LF ends 5
//               characters after it begins.
//
// Only the Pod's side of a pseudo-terminal is paced at the baud rate (the simulator does that);
// what the program writes arrives at once. The program paces its records by their time on the
// wire all the same, as it must on a real line, so that time is in the floor where it is longer
// than the silence windows; the rest of the program's own wire time is not.
struct FloorInput
{
    bool perByte = false;
    int baud = 9600;
    int records = 0;
    int recordBytes = 16;
    int versionChars = 2;
    int burnDots = 20;
    int burnIntervalMs = 4;
};

inline double WireMs(double chars, int baud)
{
    return chars * 10.0 * 1000.0 / baud;
}

inline double ReadMs(double chars, int baud)
{
    return WireMs(chars, baud) + PodProtocol::kReadQuietMs;
}

// The first poll tick at or after `ms`, counted from a tick.
inline double TickMs(double ms)
{
    constexpr double kTick = PodProtocol::kPollIntervalMs;
    return std::ceil(ms / kTick) * kTick;
}

inline double FloorMs(const FloorInput& in)
{
    using namespace PodProtocol;
    // A limit of n ms ends at the first test after more than n ms: n + 1 on the 1 ms clock.
    constexpr double kWindowMs = kSilenceWindowMs + 1;
    const auto records = static_cast<double>(in.records);
    double floor =
        ReadMs(3, in.baud) + std::max<double>(kPollIntervalMs, ReadMs(in.versionChars, in.baud));
    const double recordWire = WireMs(2.0 * in.recordBytes + 11 + 3, in.baud);
    floor += records * (in.perByte ? 2 * kWindowMs : std::max(2 * kWindowMs, recordWire));
    if (in.perByte && in.records > 0) {
        const double echo = ReadMs(6, in.baud);
        floor += TickMs(kWindowMs + echo) - kWindowMs;
        floor += (records - 1) * (TickMs(2 * kWindowMs + echo) - 2 * kWindowMs);
        floor += records * (in.recordBytes - 1) * TickMs(echo);
    }
    const double checksum = ReadMs(7, in.baud);
    floor += in.perByte && in.records > 0 ? TickMs(kWindowMs + checksum) - kWindowMs : checksum;
    floor += (in.perByte ? kPerBytePauseMs : kWholeLinePauseMs) + 1.0;
    floor += WireMs(16, in.baud) +
             static_cast<double>(in.burnDots) * (in.burnIntervalMs + WireMs(1, in.baud)) + 5.0;
    return floor;
}

} // namespace vandrel::bench
