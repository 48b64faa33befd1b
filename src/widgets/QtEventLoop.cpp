#include "widgets/QtEventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <memory>
#if defined(__linux__)
#include "platform/UniqueFd_posix.h"

#include <cerrno>
#include <ctime>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>
#endif

namespace vandrel {

namespace {

// A socket notifier whose callback may pump the loop and may destroy its owner. A nested pass
// of the loop while the callback runs (the upload's waits pump events from inside a tick or a
// read) would find the handle still ready until the callback has consumed what made it so: the
// notifier is turned off then, and on again once the callback has returned. Only then: turning
// it off and on around every callback would cost the loop a wake-up each.
class GuardedNotifier
{
public:
    GuardedNotifier(qintptr handle, QSocketNotifier::Type type, std::function<void()> onReady)
        : notifier_(new QSocketNotifier(handle, type)), onReady_(std::move(onReady))
    {
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { activated(); });
    }

    ~GuardedNotifier()
    {
        notifier_->setEnabled(false);
        *alive_ = false;
        if (running_) {
            // Destroyed from inside its own callback: the notifier is still emitting, and goes
            // once that has returned.
            QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
            notifier_->deleteLater();
        } else {
            delete notifier_;
        }
    }

    GuardedNotifier(const GuardedNotifier&) = delete;
    GuardedNotifier& operator=(const GuardedNotifier&) = delete;

    void SetEnabled(bool enabled)
    {
        enabled_ = enabled;
        if (!deferred_)
            notifier_->setEnabled(enabled);
    }

private:
    void activated()
    {
        if (running_) {
            notifier_->setEnabled(false);
            deferred_ = true;
            return;
        }
        running_ = true;
        const std::shared_ptr<bool> alive = alive_;
        onReady_();
        if (!*alive)
            return;
        running_ = false;
        if (deferred_) {
            deferred_ = false;
            notifier_->setEnabled(enabled_);
        }
    }

    QSocketNotifier* notifier_;
    std::function<void()> onReady_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool enabled_ = true;
    bool running_ = false;
    bool deferred_ = false;
};

#if defined(__linux__)

// Qt's own timers wake its loop through a poll with a timeout in whole milliseconds, rounded
// up from whenever the loop last went to sleep: a wake-up that another event interrupted comes
// back up to a millisecond late. A timer of the system's (timerfd) set for the very
// nanosecond at which the MonotonicMs clock reaches the due millisecond makes its descriptor
// readable on time, and the loop wakes for that at once.
class QtTimer : public EventTimer
{
public:
    explicit QtTimer(std::function<void()> onTimeout) : onTimeout_(std::move(onTimeout))
    {
        fd_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (fd_.Get() < 0)
            throw std::system_error(errno, std::generic_category(), "timerfd_create");
        // Enabled for good: the descriptor is readable only while an expiry waits.
        notifier_ = std::make_unique<GuardedNotifier>(fd_.Get(), QSocketNotifier::Read,
                                                      [this] { expired(); });
    }

    QtTimer(const QtTimer&) = delete;
    QtTimer& operator=(const QtTimer&) = delete;

    void StartAfter(int firstMs, int intervalMs) override
    {
        intervalMs_ = std::max(intervalMs, 0);
        due_ = MonotonicMs() + std::max(firstMs, 0);
        active_ = true;
        arm();
    }
    void SetSingleShot(bool singleShot) override { singleShot_ = singleShot; }
    void Stop() override
    {
        active_ = false;
        // Setting the timer, to nothing here, also drops an expiry that has not been read.
        const itimerspec disarm{};
        ::timerfd_settime(fd_.Get(), TFD_TIMER_ABSTIME, &disarm, nullptr);
    }
    bool IsActive() const override { return active_; }

private:
    void arm()
    {
        // Setting the timer drops an expiry of the previous start that has not been read.
        itimerspec expiry{};
        const std::int64_t dueNs = due_ * 1'000'000;
        expiry.it_value.tv_sec = static_cast<time_t>(dueNs / 1'000'000'000);
        expiry.it_value.tv_nsec = static_cast<long>(dueNs % 1'000'000'000);
        // An all-zero time would disarm; a time in the past expires at once.
        if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0)
            expiry.it_value.tv_nsec = 1;
        ::timerfd_settime(fd_.Get(), TFD_TIMER_ABSTIME, &expiry, nullptr);
    }

    // Returns whether the timer had expired.
    bool drain()
    {
        std::uint64_t expirations = 0;
        return ::read(fd_.Get(), &expirations, sizeof expirations) == sizeof expirations;
    }

    void expired()
    {
        if (!drain() || !active_)
            return;
        if (singleShot_) {
            active_ = false;
        } else {
            // Keep the beat of the start time; periods that passed while the loop was busy are
            // skipped, so a late timer runs once, not once for each missed period.
            const std::int64_t now = MonotonicMs();
            if (intervalMs_ == 0) {
                due_ = now;
            } else {
                due_ += intervalMs_;
                if (due_ <= now)
                    due_ += ((now - due_) / intervalMs_ + 1) * intervalMs_;
            }
            arm();
        }
        // May destroy the timer: nothing of it is touched after this.
        onTimeout_();
    }

    std::function<void()> onTimeout_;
    UniqueFd fd_;
    // After the descriptor: it goes first.
    std::unique_ptr<GuardedNotifier> notifier_;
    std::int64_t due_ = 0;
    int intervalMs_ = 0;
    bool singleShot_ = false;
    bool active_ = false;
};

#else

class QtTimer : public EventTimer
{
public:
    explicit QtTimer(std::function<void()> onTimeout)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this, onTimeout = std::move(onTimeout)] {
            // After a shorter first period, the rest run at the interval.
            if (timer_.interval() != intervalMs_ && timer_.isActive())
                timer_.setInterval(intervalMs_);
            onTimeout();
        });
    }

    void StartAfter(int firstMs, int intervalMs) override
    {
        intervalMs_ = std::max(intervalMs, 0);
        timer_.start(std::max(firstMs, 0));
    }
    void SetSingleShot(bool singleShot) override { timer_.setSingleShot(singleShot); }
    void Stop() override { timer_.stop(); }
    bool IsActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    int intervalMs_ = 0;
};

#endif

class QtWatch : public EventWatch
{
public:
    QtWatch(NativeHandle handle, QSocketNotifier::Type type, std::function<void()> onReady)
        : notifier_(static_cast<qintptr>(handle), type, std::move(onReady))
    {}

    void SetEnabled(bool enabled) override { notifier_.SetEnabled(enabled); }

private:
    GuardedNotifier notifier_;
};

} // namespace

std::unique_ptr<EventTimer> QtEventLoop::CreateTimer(std::function<void()> onTimeout)
{
    return std::make_unique<QtTimer>(std::move(onTimeout));
}

std::unique_ptr<EventWatch> QtEventLoop::WatchReadable(NativeHandle handle,
                                                       std::function<void()> onReady)
{
    return std::make_unique<QtWatch>(handle, QSocketNotifier::Read, std::move(onReady));
}

std::unique_ptr<EventWatch> QtEventLoop::WatchWritable(NativeHandle handle,
                                                       std::function<void()> onReady)
{
    return std::make_unique<QtWatch>(handle, QSocketNotifier::Write, std::move(onReady));
}

void QtEventLoop::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void QtEventLoop::ProcessEvents(bool mayBlock)
{
    QCoreApplication::processEvents(mayBlock ? QEventLoop::WaitForMoreEvents
                                             : QEventLoop::AllEvents);
}

void QtEventLoop::Run()
{
    if (quitsPending_ > 0) {
        --quitsPending_;
        return;
    }
    QEventLoop loop;
    loops_.push_back(&loop);
    loop.exec();
    loops_.pop_back();
}

void QtEventLoop::Quit()
{
    // From any thread: the quit itself happens on the loop's own.
    Post([this] { quitInnermost(); });
}

void QtEventLoop::quitInnermost()
{
    if (loops_.empty())
        ++quitsPending_;
    else
        loops_.back()->quit();
}

} // namespace vandrel
