/*
 * Pumps an event loop until a condition holds, and uses that to run a child process to its end
 * while callbacks collect what it writes.
 */
#include "TestSupport.h"

namespace vandrel::test {

bool RunUntil(EventLoop& loop, const std::function<bool()>& done, int limitMs)
{
    bool expired = false;
    const auto limit = loop.CreateTimer([&expired] { expired = true; });
    limit->SetSingleShot(true);
    limit->Start(limitMs);
    while (!done() && !expired)
        loop.ProcessEvents(true);
    // Asked once more, so a condition met in the same pass as the time limit still counts.
    return done();
}

ChildRun RunTestChild(EventLoop& loop, const std::vector<std::string>& arguments,
                      const std::string& input)
{
    ChildRun run;
    Process child(loop);
    child.OnOutput([&run](std::string_view bytes) { run.output += bytes; });
    child.OnErrorOutput([&run](std::string_view bytes) { run.errorOutput += bytes; });
    child.OnFinished([&run](const ProcessEnd& end) {
        run.finished = true;
        run.end = end;
    });
    run.started = child.Start({TestChildPath(), arguments}, run.startError);
    if (!run.started)
        return run;
    child.Write(input);
    child.CloseInput();
    // The result is not needed: after a time-out, run.finished is still false.
    RunUntil(loop, [&run] { return run.finished; });
    return run;
}

} // namespace vandrel::test
