/*
 * Turns the simulator's callbacks into Qt signals: both constructors end in the one that puts the
 * simulator on a shared Qt loop and then installs a lambda per event.
 */
#include "QtPodSimulator.h"

#include "Pty.h"
#include "widgets/QtEventLoop.h"

namespace podsim {

namespace {

// One adapter serves every simulator: it holds nothing but the state of nested Run calls.
vandrel::QtEventLoop& qtLoop()
{
    // Built at the first call and kept until the program exits, so it outlasts simulators that the
    // tests destroy before then.
    static vandrel::QtEventLoop loop;
    return loop;
}

} // namespace

QtPodSimulator::QtPodSimulator(int fd, PodOptions options, QObject* parent)
    : QObject(parent), PodSimulator(qtLoop(), fd, std::move(options))
{
    forwardEvents();
}

QtPodSimulator::QtPodSimulator(Pty& pty, PodOptions options, QObject* parent)
    : QtPodSimulator(pty.MasterFd(), std::move(options), parent)
{}

// The lambdas hold a bare `this`, so they must not be called once this object is gone. A directly
// connected slot runs inside the simulator's own call.
void QtPodSimulator::forwardEvents()
{
    PodEvents events;
    events.bytesReceived = [this] { Q_EMIT bytesReceived(); };
    events.programModeChanged = [this](bool on) { Q_EMIT programModeChanged(on); };
    events.versionQueried = [this] { Q_EMIT versionQueried(); };
    events.recordReceived = [this](int record) { Q_EMIT recordReceived(record); };
    events.startCommandReceived = [this] { Q_EMIT startCommandReceived(); };
    events.errorReportSent = [this] { Q_EMIT errorReportSent(); };
    events.finalChecksumSent = [this] { Q_EMIT finalChecksumSent(); };
    events.burnFinished = [this] { Q_EMIT burnFinished(); };
    events.hungUp = [this] { Q_EMIT hungUp(); };
    SetEvents(std::move(events));
}

} // namespace podsim
