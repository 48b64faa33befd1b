#include "platform/WaitStop.h"

#include <algorithm>

namespace vandrel {

namespace {

thread_local WaitStop* current = nullptr;

} // namespace

WaitStop::WaitStop(std::function<bool()> stop) : stop_(std::move(stop)), previous_(current)
{
    current = this;
}

WaitStop::~WaitStop()
{
    current = previous_;
}

bool WaitStop::Requested()
{
    return current != nullptr && current->stop_ && current->stop_();
}

int WaitSlice(long long leftMs)
{
    return static_cast<int>(std::clamp<long long>(leftMs, 0, kWaitSliceMs));
}

} // namespace vandrel
