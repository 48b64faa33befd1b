#include "platform/SignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vandrel {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds enough to wake the loop.
    if (::write(signalPipe[1], &byte, 1) < 0) {
    }
    errno = savedErrno;
}

// Installs the handler for the signals; false when there is no pipe to write to.
bool capture(std::initializer_list<int> signalNumbers)
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signalNumber : signalNumbers) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
        sigaddset(&watched, signalNumber);
    }
    // A process inherits its parent's blocked signals: unblocked, they reach the handler, one
    // that has been waiting included (it is read with the loop's first pass).
    ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    return true;
}

} // namespace

void SignalWatcher::CaptureEarly(std::initializer_list<int> signalNumbers)
{
    capture(signalNumbers);
}

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
{
    if (!capture(signalNumbers))
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
}

SignalWatcher::~SignalWatcher() = default;

void SignalWatcher::readPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(signalPipe[0], bytes, sizeof bytes);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT caught(bytes[i]);
    }
}

} // namespace vandrel
