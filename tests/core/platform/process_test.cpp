#include "TestSupport.h"
#include "platform/PollEventLoop.h"
#include "platform/Process.h"
#include "platform/Signals.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

using test::RunTestChild;
using test::RunUntil;

std::string hexLines(const std::vector<std::string>& texts)
{
    std::string lines;
    for (const std::string& text : texts) {
        for (const unsigned char c : text) {
            static const char digits[] = "0123456789abcdef";
            lines += digits[c >> 4];
            lines += digits[c & 15];
        }
        lines += '\n';
    }
    return lines;
}

TEST(Process, ReportsBothOutputsAndTheExitCode)
{
    for (const int code : {0, 3, 255}) {
        SCOPED_TRACE(code);
        PollEventLoop loop;
        const test::ChildRun run = RunTestChild(loop, {"exit", std::to_string(code)});
        ASSERT_TRUE(run.started) << run.startError;
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.output, "out\n");
        EXPECT_EQ(run.errorOutput, "err\n");
        EXPECT_EQ(run.end.exitCode, code);
        EXPECT_EQ(run.end.signal, 0);
        EXPECT_FALSE(run.end.crashed);
    }
}

TEST(Process, WritesReachTheChildAndCloseInputEndsThem)
{
    // Far more than a pipe holds: the writes must wait for the child to read, without
    // blocking the loop that reads what the child sends back.
    std::string input = "first line\n";
    for (int i = 0; input.size() < 3 * 1024 * 1024; ++i)
        input += std::to_string(i) + (i % 13 == 0 ? "\n" : " ");
    PollEventLoop loop;
    const test::ChildRun run = RunTestChild(loop, {"cat"}, input);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.output.size(), input.size());
    EXPECT_TRUE(run.output == input);
    EXPECT_EQ(run.end.exitCode, 0);
}

TEST(Process, AllOutputArrivesBeforeTheEnd)
{
    // The child writes and exits at once: the end must not be reported before the last byte.
    PollEventLoop loop;
    const test::ChildRun run = RunTestChild(loop, {"flood", "300000"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.output.size(), 300000u);
}

// The upload engine pumps the loop from inside callbacks. An output handler that does so must
// not have the end reported inside itself, ahead of the output still to come.
TEST(Process, TheEndWaitsForAnOutputHandlerThatPumpsTheLoop)
{
    PollEventLoop loop;
    Process child(loop);
    bool finished = false;
    bool finishedInsideHandler = false;
    int handlerRuns = 0;
    child.OnOutput([&](std::string_view) {
        if (++handlerRuns > 1)
            return;
        // Ample time for the child to write the rest and exit meanwhile.
        bool waited = false;
        const auto wait = loop.CreateTimer([&] { waited = true; });
        wait->SetSingleShot(true);
        wait->Start(300);
        while (!waited && !finished)
            loop.ProcessEvents(true);
        finishedInsideHandler = finished;
    });
    child.OnFinished([&](const ProcessEnd&) { finished = true; });
    std::string error;
    ASSERT_TRUE(child.Start({test::TestChildPath(), {"exit", "0"}}, error)) << error;
    ASSERT_TRUE(RunUntil(loop, [&] { return finished; }));
    EXPECT_FALSE(finishedInsideHandler);
}

TEST(Process, ArgumentsArriveAsTheyWereGiven)
{
    const std::vector<std::string> arguments = {
        "plain",      "two words",   "",           "tab\there",        "quote\"inside",
        "\"quoted\"", "back\\slash", "trailing\\", "trailing space\\", "\\\\\"",
        "*",          "caf\xC3\xA9",
    };
    std::vector<std::string> command{"args"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    PollEventLoop loop;
    const test::ChildRun run = RunTestChild(loop, command);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.output, hexLines(arguments));
}

TEST(Process, StartsTheChildWithInterruptIgnoredWhenAsked)
{
    // What a worker needs: the terminal's Ctrl+C reaches the whole group, and only the parent
    // may act on it. Windows starts such a child in a process group of its own.
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        PollEventLoop loop;
        Process child(loop);
        std::string output;
        bool finished = false;
        child.OnOutput([&](std::string_view bytes) { output += bytes; });
        child.OnFinished([&](const ProcessEnd&) { finished = true; });
        Process::Options options{test::TestChildPath(), {"interrupt"}};
        if (ignore)
            options.ignoredSignals = {EndSignal::Interrupt};
        std::string error;
        ASSERT_TRUE(child.Start(options, error)) << error;
        ASSERT_TRUE(RunUntil(loop, [&] { return finished; }));
        if (output.rfind("skip ", 0) == 0)
            GTEST_SKIP() << output.substr(5);
        EXPECT_EQ(output, ignore ? "ignored\n" : "caught\n");
    }
}

TEST(Process, KillEndsTheChild)
{
    PollEventLoop loop;
    Process child(loop);
    std::string output;
    bool finished = false;
    ProcessEnd end;
    child.OnOutput([&](std::string_view bytes) {
        output += bytes;
        if (output == "ready\n")
            child.Kill();
    });
    child.OnFinished([&](const ProcessEnd& ended) {
        finished = true;
        end = ended;
    });
    std::string error;
    ASSERT_TRUE(child.Start({test::TestChildPath(), {"wait"}}, error)) << error;
    EXPECT_TRUE(child.IsRunning());
    EXPECT_GT(child.Id(), 0);

    ASSERT_TRUE(RunUntil(loop, [&] { return finished; }));
    EXPECT_FALSE(child.IsRunning());
    EXPECT_TRUE(end.crashed);
    EXPECT_EQ(end.signal, test::kKilledSignal);
}

TEST(Process, AProgramThatDoesNotExistDoesNotStart)
{
    PollEventLoop loop;
    Process child(loop);
    bool finished = false;
    child.OnFinished([&](const ProcessEnd&) { finished = true; });
    std::string error;
    EXPECT_FALSE(child.Start({test::ExecutableDirectory() + "/no-such-program-here", {}}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(child.IsRunning());
    loop.ProcessEvents(false);
    EXPECT_FALSE(finished);
}

TEST(Process, MayBeDestroyedFromItsOwnCallbacks)
{
    PollEventLoop loop;
    {
        // Plenty of output still to come when the first chunk ends it.
        auto child = std::make_unique<Process>(loop);
        child->OnOutput([&](std::string_view) { child.reset(); });
        std::string error;
        ASSERT_TRUE(child->Start({test::TestChildPath(), {"flood", "1000000"}}, error));
        ASSERT_TRUE(RunUntil(loop, [&] { return child == nullptr; }));
    }
    {
        auto child = std::make_unique<Process>(loop);
        child->OnFinished([&](const ProcessEnd&) { child.reset(); });
        std::string error;
        ASSERT_TRUE(child->Start({test::TestChildPath(), {"exit", "0"}}, error));
        ASSERT_TRUE(RunUntil(loop, [&] { return child == nullptr; }));
    }
    loop.ProcessEvents(false);
}

TEST(WindowsCommandLine, QuotesWhatTheRuntimeParserWouldSplitOrUnescape)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"program", "plain"}, "program plain"},
        {{"C:\\Program Files\\p.exe", "a b"}, "\"C:\\Program Files\\p.exe\" \"a b\""},
        {{"p", ""}, "p \"\""},
        {{"p", "tab\tin"}, "p \"tab\tin\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "a\"b"}, "p \"a\\\"b\""},
        // Backslashes are literal unless a quote follows them.
        {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
        {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowsCommandLine(c.arguments), c.line);
}

} // namespace
} // namespace vandrel
