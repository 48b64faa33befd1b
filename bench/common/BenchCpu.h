#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace vandrel::bench {

// The CPU time, user and system, in ms, that getrusage reports for `who`: RUSAGE_SELF for this
// process, RUSAGE_CHILDREN for the children it has waited for (and theirs, that they waited
// for).
inline double CpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace vandrel::bench
