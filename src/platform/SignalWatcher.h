#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <initializer_list>
#include <memory>

namespace vandrel {

// Turns signals into a Qt signal on the event loop. The handler only writes the signal's
// number into a pipe; everything else happens when the loop reads it, so no work is done in
// the handler itself. One watcher per process.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    // Catches the signals from now on; what arrives before a watcher exists waits in the pipe
    // and is reported at the watcher's first pass. For the first statement of main(): a signal
    // that comes while the program is still starting must not kill it half-way.
    static void CaptureEarly(std::initializer_list<int> signalNumbers);

    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;

    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

Q_SIGNALS:
    void caught(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vandrel
