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

} // namespace vandrel::test
