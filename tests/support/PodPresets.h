#pragma once

#include "PodSimulator.h"

namespace vandrel::test {

// A whole-line Pod that is already in program mode, answers at once and finishes its burn in a
// few milliseconds: the quickest Pod a whole upload can be run against.
inline podsim::PodOptions WholeLinePod()
{
    podsim::PodOptions options;
    options.versionReply = "30";
    options.startInProgramMode = true;
    options.stayInProgramMode = true;
    options.burnDots = 8;
    options.burnIntervalMs = 1;
    return options;
}

// The same Pod on a slow line: it sends at `baud` and takes in what it receives no faster, as a
// UART does.
inline podsim::PodOptions PacedWholeLinePod(int baud)
{
    podsim::PodOptions options = WholeLinePod();
    options.baud = baud;
    options.pacedInput = true;
    return options;
}

// Slow lines, each with a count of 16-byte records that an upload fails on when it sends the
// records at the pace of its silence windows, ahead of the wire: the Pod is then still
// receiving when the wait for the final checksum ends. Such an upload failed with 59, 134 and
// 375 records (58, 132 and 370 still passed); these counts leave a margin of some 5 %.
struct SlowLine
{
    int baud;
    int records;
};
inline constexpr SlowLine kSlowLines[] = {{1200, 64}, {2400, 140}, {4800, 390}};

} // namespace vandrel::test
