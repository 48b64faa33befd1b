/*
 * Builds the Windows side of the test helpers from the program's module path and one event object,
 * which Trigger sets and resets.
 */
#include "TestSupport.h"

#include <stdexcept>
#include <windows.h>

namespace vandrel::test {

const int kKilledSignal = 0;
const bool kHasWritableWatches = false;

std::string ExecutableDirectory()
{
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string executable(path, length);
    return executable.substr(0, executable.find_last_of("\\/"));
}

std::string TestChildPath()
{
    return ExecutableDirectory() + "\\vandrel_test_child.exe";
}

struct Trigger::Native
{
    HANDLE event = nullptr;
};

Trigger::Trigger() : native_(std::make_unique<Native>())
{
    // TRUE asks for manual reset, so a wait that sees the event leaves it set until Clear; FALSE
    // starts it not ready.
    native_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!native_->event)
        throw std::runtime_error("CreateEvent failed");
}

Trigger::~Trigger()
{
    ::CloseHandle(native_->event);
}

NativeHandle Trigger::Handle() const
{
    return reinterpret_cast<NativeHandle>(native_->event);
}

void Trigger::Fire()
{
    ::SetEvent(native_->event);
}

void Trigger::Clear()
{
    ::ResetEvent(native_->event);
}

NativeHandle Trigger::WritableHandle() const
{
    // Stands for no handle, in step with kHasWritableWatches being false here.
    return 0;
}

} // namespace vandrel::test
