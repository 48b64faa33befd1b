#pragma once

#include "platform/PlatformServices.h"
#include "win32/Win32Controls.h"
#include "win32/Win32Program.h"

#include <cstdlib>
#include <string>
#include <windows.h>

namespace vandrel::win32::test {

// The simulator's COM port, as with-podsim.sh hands it over; nothing without the simulator.
inline const char* PodPort()
{
    return std::getenv("VANDREL_WIN32_POD_PORT");
}

// Runs the platform's event loop until the thread's queue is empty: everything posted so far
// (keys, closes) has been handled, with what it posted in turn.
inline void Pump()
{
    MSG message{};
    for (int pass = 0; pass < 1000; ++pass) {
        Platform().Loop().ProcessEvents(false);
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
            return;
    }
}

// A key pressed and released on `target` (the control with the focus, as the system would
// address it), through the event loop, as a user's key comes.
inline void PressKey(HWND target, UINT key)
{
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    Pump();
}

// Where a control lies in its parent's client area.
inline RECT PlaceOf(HWND control)
{
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

inline SIZE ClientSize(HWND window)
{
    RECT rect{};
    ::GetClientRect(window, &rect);
    return {rect.right, rect.bottom};
}

// Makes the client area this size, keeping the frame.
inline void ResizeClient(HWND window, int width, int height)
{
    RECT outer{};
    ::GetWindowRect(window, &outer);
    const SIZE client = ClientSize(window);
    ::SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + width - client.cx,
                   outer.bottom - outer.top + height - client.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
}

inline LOGFONTW FontOf(HWND control)
{
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    ::GetObjectW(handle, sizeof font, &font);
    return font;
}

inline void SetText(HWND control, const std::wstring& text)
{
    ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

inline bool Checked(HWND button)
{
    return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

inline void Click(HWND button)
{
    ::SendMessageW(button, BM_CLICK, 0, 0);
    Pump();
}

// Every character U+0080-U+00FF, and the bytes 0x80-0xFF.
inline std::wstring UpperHalfWide()
{
    std::wstring text;
    for (wchar_t c = 0x80; c <= 0xFF; ++c)
        text.push_back(c);
    return text;
}
inline std::string UpperHalfBytes()
{
    std::string bytes;
    for (int c = 0x80; c <= 0xFF; ++c)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

} // namespace vandrel::win32::test
