// The Win32 main window and terminal while a port over the network connects: the window's loop
// goes on, the main window's status bar says it is connecting, and the Connect button (captioned
// Cancel meanwhile) stops it. Both windows take the same cases.

// Before windows.h, which would bring the older Winsock in.
#include "FakeServices.h"
#include "ScopedVariable.h"
#include "TempFolder.h"
#include "WindowTesting.h"
#include "platform/EventLoop.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vandrel::win32 {
namespace {

using test::Click;
using test::Pump;
using W = Win32MainWindow;

// A loopback port that takes no connection: no room for connections waiting to be accepted,
// and that room used up by connections of its own, so that the system drops every further
// request and a connect there waits until its caller gives up.
class SilentListener
{
public:
    SilentListener()
    {
        WSADATA data{};
        started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (listener_ == INVALID_SOCKET ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int tries = 0; !silent_ && tries < 8; ++tries) {
            const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            fillers_.push_back(filler);
            u_long nonBlocking = 1;
            ::ioctlsocket(filler, FIONBIO, &nonBlocking);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(filler, &writable);
            fd_set failed = writable;
            timeval wait{0, 200000};
            silent_ = ::select(0, nullptr, &writable, &failed, &wait) == 0;
        }
    }
    ~SilentListener()
    {
        for (const SOCKET filler : fillers_)
            ::closesocket(filler);
        if (listener_ != INVALID_SOCKET)
            ::closesocket(listener_);
        if (started_)
            ::WSACleanup();
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool Silent() const { return silent_; }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    bool started_ = false;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    bool silent_ = false;
    std::vector<SOCKET> fillers_;
};

// Runs the loop, waiting for events, until `done` or `limitMs` have passed.
template <typename Done> bool runUntil(Done done, int limitMs)
{
    const std::int64_t end = MonotonicMs() + limitMs;
    std::unique_ptr<EventTimer> tick = Platform().Loop().CreateTimer([] {});
    tick->Start(50);
    while (!done() && MonotonicMs() < end)
        Platform().Loop().ProcessEvents(true);
    return done();
}

// What differs between the two windows while they connect: how each is shown and closed, its
// controls, what its status bar says, and the box a connect that fails opens.
struct MainWindowCase
{
    using Window = Win32MainWindow;
    static constexpr W::Id kPortEdit = W::kPortEdit;
    static constexpr W::Id kConnectButton = W::kConnectButton;
    static constexpr const char* kFailureCaption = "Can't Connect";
    static constexpr bool kHasStatusBar = true;

    static void Show(Window& window) { ::ShowWindow(window.Handle(), SW_SHOWNORMAL); }
    static bool Connected(Window& window) { return window.Session().Connected(); }
    // The user closes it: the window goes, and with it the connect.
    static void Close(std::unique_ptr<Window>& window)
    {
        ::PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
        Pump();
        EXPECT_FALSE(window->IsOpen());
        window.reset();
    }
};

struct TerminalCase
{
    using Window = Win32TerminalWindow;
    static constexpr Window::Id kPortEdit = Window::kPortEdit;
    static constexpr Window::Id kConnectButton = Window::kConnectButton;
    static constexpr const char* kFailureCaption = "Com Error";
    static constexpr bool kHasStatusBar = false;

    static void Show(Window& window) { window.Present(); }
    static bool Connected(Window& window) { return window.Session().IsConnected(); }
    // Closing the terminal only hides it; the window goes with the program.
    static void Close(std::unique_ptr<Window>& window) { window.reset(); }
};

template <typename Case> class ConnectingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Silent()) << "the system answered every connect to the full listener";
        folder.WriteFile("vandrel/devices.ini", "[ports]\r\n5=" + server.Address() + "\r\n");
        InitControls();
        window = std::make_unique<typename Case::Window>();
        Case::Show(*window);
        Pump();
        test::SetText(window->Control(Case::kPortEdit), L"5");
    }

    std::wstring status() const
    {
        wchar_t buffer[512] = {};
        ::SendMessageW(window->Control(W::kStatusBar), SB_GETTEXTW, 0,
                       reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    std::wstring button() const { return WindowText(window->Control(Case::kConnectButton)); }
    void expectStatus(const wchar_t* text) const
    {
        if constexpr (Case::kHasStatusBar) {
            EXPECT_EQ(status(), text);
        }
    }
    void startConnect()
    {
        const std::int64_t clicked = MonotonicMs();
        Click(window->Control(Case::kConnectButton));
        EXPECT_LT(MonotonicMs() - clicked, 1000);
        ASSERT_TRUE(window->Session().Connecting());
        expectStatus(L"Connecting on COM5...");
        EXPECT_EQ(button(), L"Cancel");
    }

    SilentListener server;
    vandrel::test::FakeServices services;
    vandrel::test::TempFolder folder;
    vandrel::test::ScopedVariable appData{"APPDATA", folder.Path()};
    std::unique_ptr<typename Case::Window> window;
};

using Windows = ::testing::Types<MainWindowCase, TerminalCase>;
TYPED_TEST_SUITE(ConnectingTest, Windows);

TYPED_TEST(ConnectingTest, TheWindowGoesOnAndTheButtonStopsTheConnect)
{
    this->startConnect();
    bool fired = false;
    std::unique_ptr<EventTimer> timer = Platform().Loop().CreateTimer([&] { fired = true; });
    timer->SetSingleShot(true);
    timer->Start(100);
    EXPECT_TRUE(runUntil([&] { return fired; }, 2000));
    EXPECT_TRUE(this->window->Session().Connecting());

    const std::int64_t stopping = MonotonicMs();
    Click(this->window->Control(TypeParam::kConnectButton));
    EXPECT_LT(MonotonicMs() - stopping, 1000);
    EXPECT_FALSE(this->window->Session().Connecting());
    EXPECT_FALSE(TypeParam::Connected(*this->window));
    this->expectStatus(L"Not Connected");
    EXPECT_EQ(this->button(), L"Connect");
    Pump();
    EXPECT_TRUE(this->services.messages.empty());
}

TYPED_TEST(ConnectingTest, ClosingTheWindowStopsTheConnect)
{
    this->startConnect();
    const std::int64_t closing = MonotonicMs();
    TypeParam::Close(this->window);
    EXPECT_LT(MonotonicMs() - closing, 1000);
    Pump();
    EXPECT_TRUE(this->services.messages.empty());
}

// The connect's end comes from its thread: the window's loop wakes for it.
TYPED_TEST(ConnectingTest, AConnectNobodyAnswersEndsAfterItsLimit)
{
    const std::int64_t started = MonotonicMs();
    this->startConnect();
    ASSERT_TRUE(runUntil([&] { return !this->window->Session().Connecting(); }, 5000 + 1500));
    EXPECT_GE(MonotonicMs() - started, 4000);
    EXPECT_FALSE(TypeParam::Connected(*this->window));
    this->expectStatus(L"Not Connected");
    EXPECT_EQ(this->button(), L"Connect");
    const auto& messages = this->services.messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, TypeParam::kFailureCaption);
    if constexpr (TypeParam::kHasStatusBar) {
        EXPECT_EQ(messages[0].text.find("Failed to connect: "), 0u) << messages[0].text;
    }
}

} // namespace
} // namespace vandrel::win32
