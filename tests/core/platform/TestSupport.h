#pragma once

#include "platform/EventLoop.h"
#include "platform/Process.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vandrel::test {

// Generous: only a test that has already failed ever reaches it.
constexpr int kTimeLimitMs = 30000;

// Runs blocking passes until `done` holds or the time limit has passed; returns done(). The
// limit is a timer on the same loop, so a test that fails ends instead of hanging.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done, int limitMs = kTimeLimitMs);

// The folder of the running test program.
std::string ExecutableDirectory();

// The test child program (TestChild.cpp), which lives beside the tests.
std::string TestChildPath();

// Whether the event loop watches for writability here (POSIX yes, Windows no).
extern const bool kHasWritableWatches;

// ProcessEnd::signal of a child ended by Process::Kill: SIGKILL on POSIX, 0 on Windows.
extern const int kKilledSignal;

// A handle the loop can watch that the test makes ready and not ready: a pipe's read end on
// POSIX, a manual-reset event on Windows.
class Trigger
{
public:
    Trigger();
    ~Trigger();

    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    NativeHandle Handle() const;
    // Any thread.
    void Fire();
    void Clear();
    // POSIX: a pipe's write end with room in it (always writable). Windows: none.
    NativeHandle WritableHandle() const;

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

// A test child run to its end: its output and how it ended.
struct ChildRun
{
    bool started = false;
    std::string startError;
    bool finished = false;
    std::string output;
    std::string errorOutput;
    ProcessEnd end;
};

// Starts the test child with these arguments and runs the loop until it has ended.
ChildRun RunTestChild(EventLoop& loop, const std::vector<std::string>& arguments,
                      const std::string& input = {});

} // namespace vandrel::test
