// The window messages that the loop dispatches on Windows, where the native windows run on it.

#include "TestSupport.h"
#include "platform/PollEventLoop.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <windows.h>

namespace vandrel {
namespace {

constexpr UINT kTestMessage = WM_APP + 1;

TEST(EventLoopMessages, AThreadMessageWakesTheLoopAndPassesPreTranslate)
{
    PollEventLoop loop;
    std::vector<UINT> seen;
    loop.SetPreTranslate([&](void* message) {
        seen.push_back(static_cast<MSG*>(message)->message);
        return true;
    });
    // The queue exists only once the thread has asked for it; a message posted before is lost.
    MSG message{};
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD thread = ::GetCurrentThreadId();
    std::thread poster([thread] { ::PostThreadMessageW(thread, kTestMessage, 0, 0); });
    EXPECT_TRUE(test::RunUntil(loop, [&] { return !seen.empty(); }));
    poster.join();
    EXPECT_EQ(seen, std::vector<UINT>{kTestMessage});
}

// A message-only window whose procedure notes the test messages it gets.
class MessageWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        received.clear();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        ASSERT_NE(::RegisterClassW(&windowClass), 0);
        window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        ::DestroyWindow(window);
        ::UnregisterClassW(kClassName, ::GetModuleHandleW(nullptr));
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == kTestMessage) {
            received.push_back(static_cast<int>(wParam));
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }

    static constexpr const wchar_t* kClassName = L"VandrelLoopTestWindow";
    static inline std::vector<int> received;
    HWND window = nullptr;
};

TEST_F(MessageWindow, MessagesReachTheWindowUnlessPreTranslateTakesThem)
{
    PollEventLoop loop;
    // Like a dialog's IsDialogMessage: it takes some messages itself.
    loop.SetPreTranslate([](void* message) {
        const MSG& msg = *static_cast<MSG*>(message);
        return msg.message == kTestMessage && msg.wParam == 2;
    });
    ::PostMessageW(window, kTestMessage, 1, 0);
    ::PostMessageW(window, kTestMessage, 2, 0);
    ::PostMessageW(window, kTestMessage, 3, 0);
    loop.ProcessEvents(false);
    EXPECT_EQ(received, (std::vector<int>{1, 3}));
}

TEST(EventLoopMessages, AQuitMessageEndsRun)
{
    PollEventLoop loop;
    loop.SetPreTranslate([](void*) { return false; });
    loop.Post([] { ::PostQuitMessage(0); });
    loop.Run(); // would never return without the WM_QUIT
}

// A loop that serves no windows (the console uploader's) waits on its handles only: it neither
// takes the thread's messages nor wakes for them, while its timers and posted calls still run.
TEST(EventLoopMessages, ALoopWithoutWindowsLeavesTheQueueAlone)
{
    PollEventLoop loop;
    MSG message{};
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    ASSERT_NE(::PostThreadMessageW(::GetCurrentThreadId(), kTestMessage, 7, 0), FALSE);
    bool timedOut = false;
    const auto timer = loop.CreateTimer([&] { timedOut = true; });
    timer->SetSingleShot(true);
    timer->StartAfter(5, 0);
    EXPECT_TRUE(test::RunUntil(loop, [&] { return timedOut; }));
    EXPECT_EQ(loop.IdleWakeups(), 0u) << "the waiting message woke the loop";
    ASSERT_NE(::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE), FALSE);
    EXPECT_EQ(message.message, kTestMessage);
    EXPECT_EQ(message.wParam, 7u);
}

} // namespace
} // namespace vandrel
