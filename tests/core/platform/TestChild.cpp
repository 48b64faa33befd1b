// The child the process and end-request tests start. The first argument picks what it does:
//   args ...          prints each further argument as hexadecimal, one a line
//   cat               copies standard input to standard output until its end
//   exit N            writes "out" and "err" lines, then exits with status N
//   flood N           writes N bytes to standard output and exits at once
//   wait              writes "ready", then waits for the end of standard input
//   close-input       closes standard input, writes "closed", then waits to be killed
//   raise N           raises signal N
//   signal-state      how it started: dispositions and mask (POSIX)
//   interrupt         whether it started with Ctrl+C / SIGINT ignored
//   end-requests      sends itself end requests before an event loop exists, then reports
//                     what the loop's first pass delivers
//   console           what the console functions say about its standard streams

#include "TestChild.h"

#include "platform/Console.h"
#include "platform/PollEventLoop.h"
#include "platform/Process.h"
#include "platform/Signals.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vandrel;

// The arguments after the mode, each as hex digits of its bytes on a line of its own: read the
// way the programs read theirs (ProgramArguments).
int printArguments(int argc, char* argv[])
{
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        for (const char c : arguments[i])
            std::printf("%02x", static_cast<unsigned char>(c));
        std::printf("\n");
    }
    return 0;
}

int copyInput()
{
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        std::fwrite(buffer, 1, n, stdout);
    return 0;
}

int flood(long count)
{
    const std::string block(4096, 'x');
    for (long left = count; left > 0; left -= static_cast<long>(block.size()))
        std::fwrite(block.data(), 1, std::min(block.size(), static_cast<std::size_t>(left)),
                    stdout);
    return 0;
}

int waitForInputEnd()
{
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

std::string joined(const std::vector<int>& numbers)
{
    std::string text;
    for (const int number : numbers)
        text += (text.empty() ? "" : ",") + std::to_string(number);
    return text;
}

int reportEndRequests()
{
    // As the first statement of main would.
    InstallEndRequestCapture({EndSignal::Hangup, EndSignal::Interrupt, EndSignal::Terminate});
    std::string why;
    const std::vector<int> sent = test::SendOwnEndRequests(why);
    if (sent.empty()) {
        std::printf("skip %s\n", why.c_str());
        return 0;
    }

    PollEventLoop loop;
    std::vector<int> delivered;
    const auto watch = WatchEndRequests(loop, [&](int request) { delivered.push_back(request); });
    // POSIX handlers ran before the loop existed, so the first pass must deliver them all.
    // Windows calls its handler on a thread of its own, whenever it gets to it: there the
    // blocking passes wait for it.
    loop.ProcessEvents(true);
    std::printf("first-pass %s\n", joined(delivered).c_str());
    while (delivered.size() < sent.size())
        loop.ProcessEvents(true);
    std::printf("sent %s\ndelivered %s\n", joined(sent).c_str(), joined(delivered).c_str());
    return 0;
}

int reportConsole()
{
    const auto columns = TerminalColumns(ConsoleStream::Output);
    std::printf("terminal %d %d columns %s redraw %d\n", IsTerminal(ConsoleStream::Output),
                IsTerminal(ConsoleStream::Error),
                columns ? std::to_string(*columns).c_str() : "none",
                EnableInPlaceRedraw(ConsoleStream::Output));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    test::UseBinaryStandardStreams();
    const std::string mode = argc > 1 ? argv[1] : "";
    const long number = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (mode == "args")
        return printArguments(argc, argv);
    if (mode == "cat")
        return copyInput();
    if (mode == "exit") {
        std::printf("out\n");
        std::fprintf(stderr, "err\n");
        return static_cast<int>(number);
    }
    if (mode == "flood")
        return flood(number);
    if (mode == "wait")
        return waitForInputEnd();
    if (mode == "close-input") {
        std::fclose(stdin);
        std::printf("closed\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "raise")
        return std::raise(static_cast<int>(number));
    if (mode == "interrupt") {
        std::printf("%s\n", test::InterruptState().c_str());
        return 0;
    }
    if (mode == "signal-state")
        return test::PrintSignalState() ? 0 : 1;
    if (mode == "end-requests")
        return reportEndRequests();
    if (mode == "console")
        return reportConsole();
    std::fprintf(stderr, "unknown mode\n");
    return 64;
}
