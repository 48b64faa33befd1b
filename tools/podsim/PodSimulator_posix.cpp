#include "PodSimulator.h"

#include "Pty.h"

namespace podsim {

PodSimulator::PodSimulator(vandrel::EventLoop& loop, Pty& pty, PodOptions options)
    : PodSimulator(loop, pty.MasterFd(), std::move(options))
{}

} // namespace podsim
