#pragma once

// What the link tests share: links and a loop that record what they do, and the fixture that
// connects them to a line whose far end the test plays (FarEnd.h).

#include "FakeServices.h"
#include "FarEnd.h"
#include "ScopedVariable.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "link/PodLink.h"
#include "link/TerminalLink.h"
#include "platform/PollEventLoop.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vandrel {

// The COM number the link under test connects to.
inline const unsigned kPort = test::LinkPort();

// A PodLink that also keeps each collected chunk on its own, so tests can see where reads
// ended.
class ChunkRecordingLink : public PodLink
{
public:
    std::vector<std::string> chunks;

protected:
    void chunkCollected(const std::string& chunk) override
    {
        chunks.push_back(chunk);
        PodLink::chunkCollected(chunk);
    }
};

// The core's loop, as vandrel-upload runs it, with a record of what the links do with their
// timers.
class RecordingLoop final : public EventLoop
{
public:
    struct TimerStart
    {
        std::int64_t atMs;
        int firstMs;
        int intervalMs;
    };

    std::unique_ptr<EventTimer> CreateTimer(std::function<void()> onTimeout) override
    {
        return std::make_unique<RecordingTimer>(
            *this, inner_.CreateTimer([this, onTimeout = std::move(onTimeout)] {
                ++timerRuns;
                onTimeout();
            }));
    }
    std::unique_ptr<EventWatch> WatchReadable(NativeHandle handle,
                                              std::function<void()> onReady) override
    {
        return inner_.WatchReadable(handle, std::move(onReady));
    }
    std::unique_ptr<EventWatch> WatchWritable(NativeHandle handle,
                                              std::function<void()> onReady) override
    {
        return inner_.WatchWritable(handle, std::move(onReady));
    }
    void Post(std::function<void()> call) override { inner_.Post(std::move(call)); }
    void ProcessEvents(bool mayBlock) override { inner_.ProcessEvents(mayBlock); }
    void Run() override { inner_.Run(); }
    void Quit() override { inner_.Quit(); }

    int timerRuns = 0;
    std::vector<TimerStart> starts;

    // The loop itself, for the test's own waits: their timers are not the links'.
    EventLoop& Unrecorded() { return inner_; }

private:
    class RecordingTimer final : public EventTimer
    {
    public:
        RecordingTimer(RecordingLoop& loop, std::unique_ptr<EventTimer> inner)
            : loop_(loop), inner_(std::move(inner))
        {}
        void StartAfter(int firstMs, int intervalMs) override
        {
            loop_.starts.push_back({MonotonicMs(), firstMs, intervalMs});
            inner_->StartAfter(firstMs, intervalMs);
        }
        void SetSingleShot(bool singleShot) override { inner_->SetSingleShot(singleShot); }
        void Stop() override { inner_->Stop(); }
        bool IsActive() const override { return inner_->IsActive(); }

    private:
        RecordingLoop& loop_;
        std::unique_ptr<EventTimer> inner_;
    };

    PollEventLoop inner_;
};

class RecordingPlatform final : public test::FakeServices
{
public:
    EventLoop& Loop() override { return loop_; }
    RecordingLoop loop_;
};

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef _WIN32
        if (kPort == 0)
            GTEST_SKIP() << "no pair of joined COM ports (run through with-pty-pair.sh)";
        far_ = std::make_unique<test::FarEnd>();
#else
        ASSERT_TRUE(pty_->IsOpen()) << pty_->ErrorText();
        MapPort(kPort, pty_->SlavePath());
        far_ = std::make_unique<test::FarEnd>(*pty_);
#endif
        ASSERT_TRUE(far_->IsOpen()) << far_->ErrorText();
    }

    // COM `port` leads to `device` in the test's own port map.
    void MapPort(unsigned port, const std::string& device)
    {
        ports_ += std::to_string(port) + "=" + device + "\n";
        folder_.WriteFile("config/vandrel/devices.ini", "[ports]\n" + ports_);
    }

    // Runs the loop, sleeping in it between events, until `done` holds or `timeoutMs` have
    // passed; returns done(). `peerFd`, a descriptor the predicate reads, wakes it too.
    template <typename Done> bool waitFor(Done done, int timeoutMs = 3000, int peerFd = -1)
    {
        std::unique_ptr<EventWatch> peer;
        if (peerFd >= 0)
            peer = platform_->loop_.Unrecorded().WatchReadable(peerFd, [] {});
        return test::RunUntil(platform_->loop_.Unrecorded(), done, timeoutMs);
    }
    // Lets the loop run for `ms`, as the program would meanwhile.
    void idle(int ms)
    {
        bool over = false;
        EventLoop& loop = platform_->loop_.Unrecorded();
        const auto timer = loop.CreateTimer([&over] { over = true; });
        timer->SetSingleShot(true);
        timer->Start(ms);
        test::RunUntil(loop, [&over] { return over; });
    }

    test::TempFolder folder_;
    test::ScopedVariable configHome_{"XDG_CONFIG_HOME", folder_.Path() + "/config"};
    std::string ports_;
    std::unique_ptr<RecordingPlatform> platform_ = std::make_unique<RecordingPlatform>();
#ifndef _WIN32
    std::unique_ptr<podsim::Pty> pty_ = std::make_unique<podsim::Pty>();
#endif
    std::unique_ptr<test::FarEnd> far_;
};

} // namespace vandrel
