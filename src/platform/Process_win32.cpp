#include "platform/PendingBytes.h"
#include "platform/Process.h"
#include "platform/Signals.h"
#include "platform/UniqueHandle_win32.h"
#include "platform/WideText_win32.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <shellapi.h>
#include <windows.h>

namespace vandrel {

namespace {

constexpr DWORD kPipeBufferSize = 64 * 1024;

// What Kill() ends the child with: the status a shell shows for a program ended by SIGKILL, so
// that logs read alike on both systems.
constexpr UINT kKilledExitCode = 137;

// A child that has ended normally closes its pipes with it. One that started a grandchild
// which holds them open would keep the end from being reported: after this long the end is
// reported without the rest of the output.
constexpr int kOutputGraceMs = 2000;

std::string errorText(DWORD error)
{
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

// One standard stream of the child: a named pipe whose server end, overlapped, stays here, and
// whose client end, synchronous and inheritable, goes to the child. Anonymous pipes cannot do
// overlapped I/O, and without it a read would need a thread of its own.
struct PipeEnds
{
    UniqueHandle parent;
    UniqueHandle child;
};

bool makePipe(bool parentReads, PipeEnds& ends, std::string& error)
{
    static std::atomic<unsigned> serial = 0;
    const std::string name = "\\\\.\\pipe\\vandrel-" + std::to_string(::GetCurrentProcessId()) +
                             "-" + std::to_string(++serial);
    ends.parent.Reset(
        ::CreateNamedPipeA(name.c_str(),
                           (parentReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                               FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBufferSize,
                           kPipeBufferSize, 0, nullptr));
    if (!ends.parent.IsValid()) {
        error = errorText(::GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The attribute rights let the child's runtime ask what kind of handle it got.
    const DWORD access =
        parentReads ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES;
    ends.child.Reset(::CreateFileA(name.c_str(), access, 0, &inheritable, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!ends.child.IsValid()) {
        error = errorText(::GetLastError());
        return false;
    }
    return true;
}

// An overlapped operation's OVERLAPPED and buffer must stay put until the system is done with
// them: cancelled and waited for before they go.
class OverlappedIo
{
public:
    OverlappedIo() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        overlapped_.hEvent = event_.Get();
    }
    ~OverlappedIo() = default;

    OverlappedIo(const OverlappedIo&) = delete;
    OverlappedIo& operator=(const OverlappedIo&) = delete;

    void Cancel(HANDLE file)
    {
        if (!pending_)
            return;
        ::CancelIoEx(file, &overlapped_);
        DWORD transferred = 0;
        ::GetOverlappedResult(file, &overlapped_, &transferred, TRUE);
        pending_ = false;
    }

    NativeHandle Event() const { return reinterpret_cast<NativeHandle>(event_.Get()); }
    OVERLAPPED* Overlapped() { return &overlapped_; }
    bool IsPending() const { return pending_; }
    void SetPending(bool pending) { pending_ = pending; }

private:
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;
};

// Reads one of the child's output pipes through the loop, and tells when it has ended. Its
// handlers run from its watch only, never from a call into it, and may destroy it.
class PipeReader
{
public:
    PipeReader(EventLoop& loop, UniqueHandle pipe, std::function<void(std::string_view)> onData,
               std::function<void()> onEnd)
        : pipe_(std::move(pipe)), onData_(std::move(onData)), onEnd_(std::move(onEnd))
    {
        watch_ = loop.WatchReadable(io_.Event(), [this] { completed(); });
        issue();
    }

    ~PipeReader() { io_.Cancel(pipe_.Get()); }

    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool AtEnd() const { return atEnd_; }

private:
    void issue()
    {
        // A read that completes at once also sets the event: its data is taken in completed(),
        // like any other.
        if (::ReadFile(pipe_.Get(), buffer_, sizeof buffer_, nullptr, io_.Overlapped()) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            io_.SetPending(true);
            return;
        }
        // The pipe has ended (ERROR_BROKEN_PIPE): told through the watch like everything else.
        endSeen_ = true;
        ::SetEvent(reinterpret_cast<HANDLE>(io_.Event()));
    }

    void completed()
    {
        if (endSeen_) {
            ended();
            return;
        }
        DWORD transferred = 0;
        if (!::GetOverlappedResult(pipe_.Get(), io_.Overlapped(), &transferred, FALSE)) {
            if (::GetLastError() == ERROR_IO_INCOMPLETE)
                return;
            io_.SetPending(false);
            ended();
            return;
        }
        io_.SetPending(false);
        // Copied out before the next read reuses the buffer; the handler comes last, as it may
        // destroy this reader.
        const std::string data(buffer_, transferred);
        issue();
        if (const auto onData = onData_; onData && !data.empty())
            onData(data);
    }

    void ended()
    {
        atEnd_ = true;
        watch_.reset();
        if (const auto onEnd = onEnd_)
            onEnd();
    }

    UniqueHandle pipe_;
    OverlappedIo io_;
    std::function<void(std::string_view)> onData_;
    std::function<void()> onEnd_;
    std::unique_ptr<EventWatch> watch_;
    char buffer_[kPipeBufferSize];
    bool endSeen_ = false;
    bool atEnd_ = false;
};

// Writes the child's standard input through the loop, in order, as the child reads.
class PipeWriter
{
public:
    PipeWriter(EventLoop& loop, UniqueHandle pipe) : pipe_(std::move(pipe))
    {
        watch_ = loop.WatchReadable(io_.Event(), [this] { completed(); });
    }

    ~PipeWriter() { io_.Cancel(pipe_.Get()); }

    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    template <typename Bytes> void Write(Bytes bytes)
    {
        if (closing_ || !pipe_.IsValid())
            return;
        queued_.Append(std::move(bytes));
        if (!io_.IsPending() && !queued_.Empty())
            issue();
    }

    void CloseWhenWritten()
    {
        closing_ = true;
        if (!io_.IsPending() && queued_.Empty())
            close();
    }

private:
    void issue()
    {
        // The bytes in flight stay where they are, at the queue's front, until the write
        // completes.
        const std::string_view next = queued_.Front();
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(next.size(), 1 << 20));
        if (::WriteFile(pipe_.Get(), next.data(), size, nullptr, io_.Overlapped()) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            io_.SetPending(true);
            return;
        }
        close(); // the child no longer reads: what it would have got is dropped
    }

    void completed()
    {
        DWORD written = 0;
        if (!::GetOverlappedResult(pipe_.Get(), io_.Overlapped(), &written, FALSE)) {
            if (::GetLastError() == ERROR_IO_INCOMPLETE)
                return;
            io_.SetPending(false);
            close();
            return;
        }
        io_.SetPending(false);
        ::ResetEvent(reinterpret_cast<HANDLE>(io_.Event()));
        queued_.Consume(written);
        if (!queued_.Empty())
            issue();
        else if (closing_)
            close();
    }

    void close()
    {
        io_.Cancel(pipe_.Get());
        watch_.reset();
        pipe_.Reset();
        queued_.Clear();
    }

    UniqueHandle pipe_;
    OverlappedIo io_;
    std::unique_ptr<EventWatch> watch_;
    PendingBytes queued_;
    bool closing_ = false;
};

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST: the child inherits these handles and no others, so two
// children started one after the other do not hold each other's pipes open.
class InheritedHandles
{
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            ::DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }

    ~InheritedHandles()
    {
        if (list_)
            ::DeleteProcThreadAttributeList(list_);
    }

    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

struct Process::Impl
{
    explicit Impl(EventLoop& eventLoop) : loop(eventLoop) {}

    ~Impl()
    {
        // No reaping on Windows: closing the handle is enough once the child is told to end.
        if (running)
            ::TerminateProcess(process.Get(), kKilledExitCode);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool Start(const Options& options, std::string& error);
    void childEnded();
    void outputEnded();
    void finish();

    EventLoop& loop;
    std::function<void(std::string_view)> onOutput;
    std::function<void(std::string_view)> onErrorOutput;
    std::function<void(const ProcessEnd&)> onFinished;

    UniqueHandle process;
    DWORD processId = 0;
    bool running = false;
    bool killed = false;
    std::optional<ProcessEnd> end;
    std::unique_ptr<EventWatch> endWatch;
    std::unique_ptr<EventTimer> outputGrace;
    std::unique_ptr<PipeReader> output;
    std::unique_ptr<PipeReader> errorOutput;
    std::unique_ptr<PipeWriter> input;
};

bool Process::Impl::Start(const Options& options, std::string& error)
{
    if (running) {
        error = "the process is already running";
        return false;
    }
    PipeEnds stdinPipe;
    PipeEnds stdoutPipe;
    PipeEnds stderrPipe;
    if (!makePipe(false, stdinPipe, error) || !makePipe(true, stdoutPipe, error) ||
        !makePipe(true, stderrPipe, error))
        return false;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdinPipe.child.Get();
    startup.StartupInfo.hStdOutput = stdoutPipe.child.Get();
    startup.StartupInfo.hStdError = stderrPipe.child.Get();
    const InheritedHandles inherited(
        {stdinPipe.child.Get(), stdoutPipe.child.Get(), stderrPipe.child.Get()});
    DWORD flags = 0;
    if (inherited.List()) {
        startup.lpAttributeList = inherited.List();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    // A new process group starts with Ctrl+C disabled: Windows' SIGINT ignored.
    if (std::find(options.ignoredSignals.begin(), options.ignoredSignals.end(),
                  EndSignal::Interrupt) != options.ignoredSignals.end())
        flags |= CREATE_NEW_PROCESS_GROUP;

    std::vector<std::string> arguments{options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::wstring commandLine = Widened(WindowsCommandLine(arguments));
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          nullptr, &startup.StartupInfo, &info)) {
        error = errorText(::GetLastError());
        return false;
    }
    ::CloseHandle(info.hThread);
    process.Reset(info.hProcess);
    processId = info.dwProcessId;
    running = true;
    killed = false;
    end.reset();

    // The child's ends are the child's now: closing ours is what lets its output end.
    stdinPipe.child.Reset();
    stdoutPipe.child.Reset();
    stderrPipe.child.Reset();
    input = std::make_unique<PipeWriter>(loop, std::move(stdinPipe.parent));
    output = std::make_unique<PipeReader>(
        loop, std::move(stdoutPipe.parent),
        [this](std::string_view bytes) {
            if (const auto handler = onOutput)
                handler(bytes);
        },
        [this] { outputEnded(); });
    errorOutput = std::make_unique<PipeReader>(
        loop, std::move(stderrPipe.parent),
        [this](std::string_view bytes) {
            if (const auto handler = onErrorOutput)
                handler(bytes);
        },
        [this] { outputEnded(); });
    endWatch =
        loop.WatchReadable(reinterpret_cast<NativeHandle>(process.Get()), [this] { childEnded(); });
    return true;
}

void Process::Impl::childEnded()
{
    // A process handle stays signalled: one notification is all there is.
    endWatch.reset();
    DWORD code = 0;
    ::GetExitCodeProcess(process.Get(), &code);
    ProcessEnd ended;
    ended.exitCode = static_cast<int>(code);
    ended.crashed = killed || (code & 0xC0000000u) == 0xC0000000u;
    end = ended;
    // The pipes' last data and their end come through the loop after this; the end is reported
    // once both are in.
    outputGrace = loop.CreateTimer([this] { finish(); });
    outputGrace->SetSingleShot(true);
    outputGrace->Start(kOutputGraceMs);
    outputEnded();
}

void Process::Impl::outputEnded()
{
    if (end && output->AtEnd() && errorOutput->AtEnd())
        finish();
}

void Process::Impl::finish()
{
    if (!running)
        return;
    running = false;
    // This may run inside one of their own callbacks, which touch nothing after calling out.
    outputGrace.reset();
    output.reset();
    errorOutput.reset();
    input.reset();
    if (const auto finished = onFinished)
        finished(*end);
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
    return reinterpret_cast<NativeHandle>(impl_->process.Get());
}

long Process::Id() const
{
    return static_cast<long>(impl_->processId);
}

void Process::Write(std::string_view bytes)
{
    if (impl_->input)
        impl_->input->Write(bytes);
}

void Process::Write(std::shared_ptr<const std::string> bytes)
{
    if (impl_->input)
        impl_->input->Write(std::move(bytes));
}

void Process::CloseInput()
{
    if (impl_->input)
        impl_->input->CloseWhenWritten();
}

void Process::Kill()
{
    if (!impl_->running)
        return;
    impl_->killed = true;
    ::TerminateProcess(impl_->process.Get(), kKilledExitCode);
}

} // namespace vandrel

namespace vandrel {

std::vector<std::string> ProgramArguments(int, char**)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Narrowed(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

std::string ProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return Narrowed(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace vandrel
