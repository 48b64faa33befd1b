#pragma once

#include "platform/EventLoop.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// How a child process ended.
struct ProcessEnd
{
    // Its exit status: 0-255 on POSIX, the whole 32-bit code on Windows.
    int exitCode = 0;
    // POSIX: the signal that ended it (exitCode is then 0). Always 0 on Windows.
    int signal = 0;
    // It did not end by itself: a signal (POSIX), Kill(), or an exception code such as an access
    // violation (Windows, where the code is an NTSTATUS error, 0xC0000000 and up).
    bool crashed = false;
};

// A child program whose standard input, output and error are pipes held by this process, read
// and written through an event loop: nothing here blocks.
//
// Texts are bytes. POSIX passes the arguments to execv as they are. Windows builds one command
// line with the quoting that the C runtime's argument parser undoes (WindowsCommandLine below),
// takes it as UTF-8 and starts it with CreateProcessW; a child of ours reads its arguments back
// with ProgramArguments, so it gets the very bytes that were given.
//
// Output arrives in chunks as it comes; line assembly is the caller's. The end is reported
// once, after all the output the child wrote (at the end of its output pipes, or two seconds
// after it exited should a grandchild hold them open), and never inside an output handler.
// Callbacks may destroy the Process.
//
// POSIX: the end is learnt from a pidfd (Linux 5.3 and later), so no SIGCHLD handler is
// installed and none is needed. Windows: the parent's ends are overlapped named pipes watched by
// the loop through their events; nothing runs on other threads.
class Process
{
public:
    struct Options
    {
        // A path, or a name looked up in PATH.
        std::string program{};
        // The arguments after the program's own name.
        std::vector<std::string> arguments{};
        // Signals the child starts with ignored (SIG_IGN survives exec). Windows: SIGINT here
        // starts it in a new process group, which is Windows' way of ignoring Ctrl+C.
        std::vector<int> ignoredSignals{};
        // POSIX: signals blocked in this process from just before the fork until the child has
        // set its dispositions (the default, or ignored as above). Until then the child runs
        // this process's handlers: one that writes into this process's signal pipe would count
        // a signal twice. One that comes meanwhile waits and reaches each process once.
        std::vector<int> blockedDuringStart{};
        // POSIX: the child starts with no signal blocked, whatever this thread blocks.
        bool unblockAllSignals = true;
    };

    explicit Process(EventLoop& loop);
    // A child still running is killed and reaped; nothing is reported any more.
    ~Process();

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void OnOutput(std::function<void(std::string_view bytes)> handler);
    void OnErrorOutput(std::function<void(std::string_view bytes)> handler);
    void OnFinished(std::function<void(const ProcessEnd&)> handler);

    // Starts the child. On failure returns false with the reason in `error` (the program does
    // not exist, is not executable, ...), and OnFinished is not called.
    bool Start(const Options& options, std::string& error);

    // Started and not yet reported as finished.
    bool IsRunning() const;
    // The last child's, from its start until the next: POSIX its process id, Windows its
    // process HANDLE (open until this object goes or starts another).
    NativeHandle Handle() const;
    // Its process id, on both.
    long Id() const;

    // Queued and written as the child reads; what is left when it ends is dropped.
    void Write(std::string_view bytes);
    // The same, for a block that is written to several children: it is held once for all.
    void Write(std::shared_ptr<const std::string> bytes);
    // Closes the child's standard input once everything written so far has gone out.
    void CloseInput();
    // Ends the child at once: SIGKILL on POSIX, TerminateProcess on Windows.
    void Kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The running program's arguments after its own name, as bytes: POSIX as given; Windows from
// the UTF-16 command line, as UTF-8 (argv would hold them in the ANSI code page, which cannot
// hold every file name).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The running program's own file, for starting it again as a child.
std::string ProgramPath();

// The command line that CreateProcess passes on and the C runtime's parser splits back into
// exactly these arguments (spaces, tabs, quotes and backslashes before quotes escaped). Any
// system: it is plain text work.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

} // namespace vandrel
