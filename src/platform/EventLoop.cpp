/*
 * Reads the steady clock in milliseconds, for measuring intervals rather than dates.
 */
#include "platform/EventLoop.h"

#include <chrono>

namespace vandrel {

std::int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace vandrel
