#include "platform/PendingBytes.h"
#include "platform/Process.h"
#include "platform/UniqueFd_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace vandrel {

namespace {

// A child's end is reported once its output pipes have ended too, which they do as it exits.
// One that left a grandchild holding them open would keep the end from being reported: after
// this long it is reported without the rest of the output.
constexpr int kOutputGraceMs = 2000;

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

struct Pipe
{
    UniqueFd read;
    UniqueFd write;
};

bool makePipe(Pipe& pipe, std::string& error)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errorText(errno);
        return false;
    }
    pipe.read.Reset(fds[0]);
    pipe.write.Reset(fds[1]);
    return true;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool isExecutableFile(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program's path, looked up in PATH when it has no slash. Done here rather than by execvp
// in the child, which must only make async-signal-safe calls between fork and exec.
std::string findProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > begin ? folders.substr(begin, end - begin) : ".";
        const std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
        begin = end + 1;
    }
    return {};
}

sigset_t signalSet(const std::vector<int>& signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : signals)
        sigaddset(&set, number);
    return set;
}

// A write to a pipe whose reader has gone raises SIGPIPE, whose default ends this whole
// program. Blocked for the write and, when it was raised, taken back before the mask is
// restored, so the caller only sees EPIPE whatever the program's disposition.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    const ssize_t written = ::write(fd, data, size);
    const int writeErrno = errno;
    if (written < 0 && writeErrno == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec noWait{};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeErrno;
    return written;
}

// Everything the child needs between fork and exec, prepared before the fork: the child may
// then only make async-signal-safe calls (no allocation: another thread may hold malloc's lock).
struct ChildSetup
{
    const char* path = nullptr;
    std::vector<char*> argv;
    std::vector<int> ignored;
    std::vector<int> defaulted;
    sigset_t mask{};
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    int execErrorFd = -1;
};

[[noreturn]] void runChild(const ChildSetup& setup)
{
    struct sigaction action
    {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (const int number : setup.defaulted)
        ::sigaction(number, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (const int number : setup.ignored)
        ::sigaction(number, &action, nullptr);
    ::sigprocmask(SIG_SETMASK, &setup.mask, nullptr);

    // First above 2, then onto 0, 1 and 2: a pipe end that happens to be 0, 1 or 2 itself (the
    // parent had one of them closed) is not overwritten before it is used. dup2 clears
    // FD_CLOEXEC on the copies; everything else closes at exec.
    const int in = ::fcntl(setup.stdinFd, F_DUPFD_CLOEXEC, 3);
    const int out = ::fcntl(setup.stdoutFd, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(setup.stderrFd, F_DUPFD_CLOEXEC, 3);
    if (in >= 0 && out >= 0 && err >= 0 && ::dup2(in, STDIN_FILENO) >= 0 &&
        ::dup2(out, STDOUT_FILENO) >= 0 && ::dup2(err, STDERR_FILENO) >= 0) {
        ::execv(setup.path, setup.argv.data());
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(setup.execErrorFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

struct Process::Impl
{
    explicit Impl(EventLoop& eventLoop) : loop(eventLoop) {}

    ~Impl()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    struct Output
    {
        UniqueFd fd;
        std::unique_ptr<EventWatch> watch;
    };

    bool Start(const Options& options, std::string& error);
    template <typename Bytes> void Write(Bytes bytes);
    void CloseInput();

    // The handlers are taken by value: the copy lives on should the call destroy this object.
    void read(Output& output, std::function<void(std::string_view)> handler);
    void childEnded();
    void outputEnded();
    void finish();
    void flushInput();
    void closeInput();

    EventLoop& loop;
    std::function<void(std::string_view)> onOutput;
    std::function<void(std::string_view)> onErrorOutput;
    std::function<void(const ProcessEnd&)> onFinished;

    // From Start until the end is reported.
    bool running = false;
    // The last child's process id, from its start on.
    pid_t id = -1;
    // Set while the child exists and is not reaped.
    pid_t pid = -1;
    UniqueFd pidFd;
    std::unique_ptr<EventWatch> endWatch;
    // Set once it is reaped.
    std::optional<ProcessEnd> end;
    std::unique_ptr<EventTimer> outputGrace;
    Output output;
    Output errorOutput;
    UniqueFd input;
    std::unique_ptr<EventWatch> inputWatch;
    PendingBytes pendingInput;
    bool closeInputWhenWritten = false;
};

bool Process::Impl::Start(const Options& options, std::string& error)
{
    if (running) {
        error = "the process is already running";
        return false;
    }
    const std::string path = findProgram(options.program);
    if (path.empty()) {
        error = errorText(ENOENT);
        return false;
    }

    Pipe stdinPipe;
    Pipe stdoutPipe;
    Pipe stderrPipe;
    Pipe execError;
    if (!makePipe(stdinPipe, error) || !makePipe(stdoutPipe, error) ||
        !makePipe(stderrPipe, error) || !makePipe(execError, error))
        return false;

    std::vector<std::string> arguments{options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    ChildSetup setup;
    setup.path = path.c_str();
    for (std::string& argument : arguments)
        setup.argv.push_back(argument.data());
    setup.argv.push_back(nullptr);
    setup.ignored = options.ignoredSignals;
    for (const int number : options.blockedDuringStart) {
        if (std::find(setup.ignored.begin(), setup.ignored.end(), number) == setup.ignored.end())
            setup.defaulted.push_back(number);
    }
    setup.stdinFd = stdinPipe.read.Get();
    setup.stdoutFd = stdoutPipe.write.Get();
    setup.stderrFd = stderrPipe.write.Get();
    setup.execErrorFd = execError.write.Get();

    const sigset_t blocked = signalSet(options.blockedDuringStart);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    setup.mask = previous;
    if (options.unblockAllSignals)
        sigemptyset(&setup.mask);

    const pid_t child = ::fork();
    if (child == 0)
        runChild(setup);
    const int forkErrno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        error = errorText(forkErrno);
        return false;
    }

    // The child's ends belong to the child now; closing ours is what lets its output end.
    stdinPipe.read.Reset();
    stdoutPipe.write.Reset();
    stderrPipe.write.Reset();
    execError.write.Reset();

    // A successful exec closes the error pipe (O_CLOEXEC) without a word; a failed one writes
    // its errno first.
    int execErrno = 0;
    ssize_t n = 0;
    do {
        n = ::read(execError.read.Get(), &execErrno, sizeof execErrno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof execErrno)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = errorText(execErrno);
        return false;
    }

    const int childFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (childFd < 0) {
        const int pidfdErrno = errno;
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = "cannot watch the child process: " + errorText(pidfdErrno);
        return false;
    }
    running = true;
    id = child;
    pid = child;
    pidFd.Reset(childFd); // close-on-exec already
    end.reset();

    setNonBlocking(stdinPipe.write.Get());
    setNonBlocking(stdoutPipe.read.Get());
    setNonBlocking(stderrPipe.read.Get());
    input = std::move(stdinPipe.write);
    pendingInput.Clear();
    closeInputWhenWritten = false;
    output.fd = std::move(stdoutPipe.read);
    errorOutput.fd = std::move(stderrPipe.read);
    output.watch = loop.WatchReadable(output.fd.Get(), [this] { read(output, onOutput); });
    errorOutput.watch =
        loop.WatchReadable(errorOutput.fd.Get(), [this] { read(errorOutput, onErrorOutput); });
    endWatch = loop.WatchReadable(pidFd.Get(), [this] { childEnded(); });
    return true;
}

void Process::Impl::read(Output& stream, std::function<void(std::string_view)> handler)
{
    char buffer[65536];
    const ssize_t n = ::read(stream.fd.Get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        stream.watch.reset();
        stream.fd.Reset();
        outputEnded();
        return;
    }
    if (handler)
        handler(std::string_view(buffer, static_cast<std::size_t>(n)));
}

void Process::Impl::childEnded()
{
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return;

    ProcessEnd ended;
    if (reaped < 0) {
        // Reaped elsewhere (SIGCHLD ignored reaps children by itself): the status is lost.
        ended.exitCode = -1;
    } else if (WIFSIGNALED(status)) {
        ended.signal = WTERMSIG(status);
        ended.crashed = true;
    } else {
        ended.exitCode = WEXITSTATUS(status);
    }
    end = ended;
    pid = -1;
    endWatch.reset();
    pidFd.Reset();

    // What the child wrote last is still in the pipes, and comes through their watches like
    // the rest; the end is reported after it, at their end of file. Not from here: an output
    // handler that pumps the loop may be running, and must not be called again inside itself.
    outputGrace = loop.CreateTimer([this] { finish(); });
    outputGrace->SetSingleShot(true);
    outputGrace->Start(kOutputGraceMs);
    outputEnded();
}

void Process::Impl::outputEnded()
{
    if (end && !output.fd.IsValid() && !errorOutput.fd.IsValid())
        finish();
}

void Process::Impl::finish()
{
    if (!running)
        return;
    running = false;
    // This may run inside the grace timer's or a watch's own callback, which touch nothing
    // after calling out.
    outputGrace.reset();
    output = {};
    errorOutput = {};
    closeInput();
    if (const auto finished = onFinished)
        finished(*end);
}

template <typename Bytes> void Process::Impl::Write(Bytes bytes)
{
    if (!input.IsValid() || closeInputWhenWritten)
        return;
    pendingInput.Append(std::move(bytes));
    flushInput();
}

void Process::Impl::CloseInput()
{
    closeInputWhenWritten = true;
    if (pendingInput.Empty())
        closeInput();
}

void Process::Impl::flushInput()
{
    while (!pendingInput.Empty()) {
        const std::string_view next = pendingInput.Front();
        const ssize_t n = writeWithoutSigpipe(input.Get(), next.data(), next.size());
        if (n > 0) {
            pendingInput.Consume(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The pipe is full: go on when the child has read some.
            if (!inputWatch)
                inputWatch = loop.WatchWritable(input.Get(), [this] { flushInput(); });
            return;
        } else {
            // The child no longer reads (EPIPE): what it would have got is dropped.
            pendingInput.Clear();
            closeInput();
            return;
        }
    }
    inputWatch.reset();
    if (closeInputWhenWritten)
        closeInput();
}

void Process::Impl::closeInput()
{
    inputWatch.reset();
    input.Reset();
    pendingInput.Clear();
}

// ---- Process

Process::Process(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}

Process::~Process() = default;

void Process::OnOutput(std::function<void(std::string_view)> handler)
{
    impl_->onOutput = std::move(handler);
}

void Process::OnErrorOutput(std::function<void(std::string_view)> handler)
{
    impl_->onErrorOutput = std::move(handler);
}

void Process::OnFinished(std::function<void(const ProcessEnd&)> handler)
{
    impl_->onFinished = std::move(handler);
}

bool Process::Start(const Options& options, std::string& error)
{
    return impl_->Start(options, error);
}

bool Process::IsRunning() const
{
    return impl_->running;
}

NativeHandle Process::Handle() const
{
    return impl_->id;
}

long Process::Id() const
{
    return impl_->id;
}

void Process::Write(std::string_view bytes)
{
    impl_->Write(bytes);
}

void Process::Write(std::shared_ptr<const std::string> bytes)
{
    impl_->Write(std::move(bytes));
}

void Process::CloseInput()
{
    impl_->CloseInput();
}

void Process::Kill()
{
    if (impl_->pid > 0)
        ::kill(impl_->pid, SIGKILL);
}

} // namespace vandrel

namespace vandrel {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::string ProgramPath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0)
            return "/proc/self/exe";
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace vandrel
