#include "session/PortArbiter.h"

#include <algorithm>

namespace vandrel {

void PortArbiter::Join(PortHolder& holder)
{
    if (std::find(holders_.begin(), holders_.end(), &holder) == holders_.end())
        holders_.push_back(&holder);
}

void PortArbiter::Leave(PortHolder& holder)
{
    holders_.erase(std::remove(holders_.begin(), holders_.end(), &holder), holders_.end());
}

void PortArbiter::MakeWayFor(const PortHolder& holder)
{
    // A copy: a holder that lets go may leave or join meanwhile.
    const std::vector<PortHolder*> holders = holders_;
    for (PortHolder* other : holders) {
        if (other != &holder && other->HoldsPort())
            other->ReleasePort();
    }
}

} // namespace vandrel
