#include "widgets/QtEventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace vandrel {

namespace {

class QtTimer : public EventTimer
{
public:
    explicit QtTimer(std::function<void()> onTimeout)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
    }

    void Start(int intervalMs) override { timer_.start(intervalMs); }
    void SetSingleShot(bool singleShot) override { timer_.setSingleShot(singleShot); }
    void Stop() override { timer_.stop(); }
    bool IsActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class QtWatch : public EventWatch
{
public:
    QtWatch(NativeHandle handle, QSocketNotifier::Type type, std::function<void()> onReady)
        : notifier_(new QSocketNotifier(static_cast<qintptr>(handle), type)),
          onReady_(std::move(onReady))
    {
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { ready(); });
    }

    ~QtWatch() override
    {
        notifier_->setEnabled(false);
        // A watch may go from inside its own callback: the notifier is then still emitting,
        // and goes once that has returned.
        *alive_ = false;
        if (running_) {
            QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
            notifier_->deleteLater();
        } else {
            delete notifier_;
        }
    }

    QtWatch(const QtWatch&) = delete;
    QtWatch& operator=(const QtWatch&) = delete;

    void SetEnabled(bool enabled) override
    {
        enabled_ = enabled;
        notifier_->setEnabled(enabled && !running_);
    }

private:
    void ready()
    {
        // Not again from a nested pass of the loop while this callback runs (a callback that
        // pumps events, as the upload's waits do): the handle is still ready until the callback
        // has consumed what made it so.
        running_ = true;
        notifier_->setEnabled(false);
        const std::shared_ptr<bool> alive = alive_;
        onReady_();
        if (!*alive)
            return;
        running_ = false;
        notifier_->setEnabled(enabled_);
    }

    QSocketNotifier* notifier_;
    std::function<void()> onReady_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool enabled_ = true;
    bool running_ = false;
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
