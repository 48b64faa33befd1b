#pragma once

#include "upload/PodProtocol.h"

#include <algorithm>

namespace vandrel::bench {

// --- the floor -----------------------------------------------------------------------------
//
// What no implementation of this protocol can beat on this line, in ms:
//
//   floor = read(3) + read(2)                     the Pod's ">" CR LF and its version reply
//         + records x 2 x 21                      two silence windows per data record; each
//                                                 ends only when more than 20 ms have passed,
//                                                 21 ms on the 1 ms clock the waits run on
//         + [per-byte] records x (read(6) + (n - 1) x 25)
//                                                 the echoes: the first one of a record needs
//                                                 only its wire time and the 5 ms read-interval
//                                                 timeout (a poll tick may fall right then),
//                                                 every further one a whole 25 ms poll tick:
//                                                 an echo reaches the engine only at a tick,
//                                                 the next byte goes out only then, and the
//                                                 poll timer restarts with every chunk
//         + read(7)                               the final checksum reply "(" + 4 + CR LF
//         + 10001 (per-byte) or 334 (whole-line)  the pause after it (limit + 1 ms)
//         + burn + 5                              the Pod's own pacing: "PROGRAMMING", the
//                                                 progress dots one interval apart and "DONE"
//                                                 CR LF, or their wire time if that is longer
//
//   read(n) = wire(n) + 5 ms: a read completes 5 ms after the last byte of a burst.
//   wire(n) = n characters x 10 bits (start, 7 data, parity, stop) / baud.
//
// Only the Pod's side of a pseudo-terminal is paced at the baud rate (the simulator does that);
// what the program writes arrives at once. On a real line the program's own bytes would take
// their wire time too; this setup cannot show it, so the floor leaves it out.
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

inline double FloorMs(const FloorInput& in)
{
    using namespace PodProtocol;
    // A limit of n ms ends at the first test after more than n ms: n + 1 on the 1 ms clock.
    constexpr double kWindowMs = kSilenceWindowMs + 1;
    const auto records = static_cast<double>(in.records);
    double floor = ReadMs(3, in.baud) + ReadMs(in.versionChars, in.baud);
    floor += records * 2 * kWindowMs;
    if (in.perByte)
        floor += records * (ReadMs(6, in.baud) + (in.recordBytes - 1) * double(kPollIntervalMs));
    floor += ReadMs(7, in.baud);
    floor += (in.perByte ? kPerBytePauseMs : kWholeLinePauseMs) + 1.0;
    const double burnChars =
        static_cast<double>(kBurnStarted.size() + kBurnDone.size()) + 2 + in.burnDots;
    floor +=
        std::max(static_cast<double>(in.burnDots) * in.burnIntervalMs, WireMs(burnChars, in.baud)) +
        5.0;
    return floor;
}

} // namespace vandrel::bench
