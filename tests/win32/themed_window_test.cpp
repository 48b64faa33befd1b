// The main window as vandrel.exe shows it: this program carries vandrel.exe's icon and manifest
// (common controls 6, packaging/windows) and runs in a prefix whose theme is on (wine-prefix.sh
// start ... themed). A themed status bar paints the theme's background and ignores
// SB_SETBKCOLOR, so the red and green flashes would not show on a current Windows: the pixels
// the bar paints are read back. The window's icons are drawn here, in their own process.
#include "FakeServices.h"
#include "WindowTesting.h"
#include "common/Colour.h"
#include "win32/Win32MainWindow.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <memory>
#include <uxtheme.h>
#include <vector>

namespace vandrel::win32 {
namespace {

using W = Win32MainWindow;

// What `control` paints of its client area, as 32-bit pixels, row by row from the top.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;

    COLORREF At(int x, int y) const
    {
        // The DIB holds 0x00RRGGBB; COLORREF is 0x00BBGGRR.
        const COLORREF bgr = pixels[static_cast<std::size_t>(y * width + x)];
        return RGB(GetBValue(bgr), GetGValue(bgr), GetRValue(bgr));
    }
};

Picture paintedBy(HWND control)
{
    const SIZE size = test::ClientSize(control);
    Picture picture{size.cx, size.cy, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                   PRF_CLIENT | PRF_ERASEBKGND);
    ::GdiFlush();
    const auto* first = static_cast<const COLORREF*>(bits);
    picture.pixels.assign(first, first + size.cx * size.cy);
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return picture;
}

// How many of the icon's pixels, drawn at `size` on black, are the green of the chip's arrow.
int greenPixels(HICON icon, int size)
{
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, size, size);
    ::ReleaseDC(nullptr, screen);
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    const RECT all{0, 0, size, size};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    int green = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const COLORREF pixel = ::GetPixel(dc, x, y);
            green += GetGValue(pixel) > 120 && GetRValue(pixel) < 60 && GetBValue(pixel) < 60;
        }
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return green;
}

class ThemedWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitControls();
        window = std::make_unique<Win32MainWindow>();
        ::ShowWindow(window->Handle(), SW_SHOWNORMAL);
        test::Pump();
    }

    HWND bar() const { return window->Control(W::kStatusBar); }

    vandrel::test::FakeServices services;
    std::unique_ptr<Win32MainWindow> window;
};

TEST_F(ThemedWindowTest, TheThemeIsOnForTheWindowsControls)
{
    // Without this the other tests would show nothing: an unthemed bar always takes its colour.
    ASSERT_TRUE(::IsThemeActive());
    ASSERT_TRUE(::IsAppThemed());
    const HTHEME buttons = ::GetWindowTheme(window->Control(W::kConnectButton));
    EXPECT_NE(buttons, nullptr) << "the buttons are not themed: no common controls 6?";
}

TEST_F(ThemedWindowTest, ClassAndTitleBarShowTheProgramsIcon)
{
    const HWND main = window->Handle();
    const auto large = reinterpret_cast<HICON>(::GetClassLongPtrW(main, GCLP_HICON));
    const auto small = reinterpret_cast<HICON>(::GetClassLongPtrW(main, GCLP_HICONSM));
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    // The title bar shows the class's small icon: the window sets none of its own.
    EXPECT_EQ(::SendMessageW(main, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_GT(greenPixels(large, 32), 32 * 32 / 50);
    EXPECT_GT(greenPixels(small, 16), 16 * 16 / 50);
    // The system's default has none of that green: the count tells the icons apart.
    EXPECT_EQ(greenPixels(::LoadIconW(nullptr, IDI_APPLICATION), 32), 0);
}

TEST_F(ThemedWindowTest, BothPanelsShowTheRedAndTheGreenFlash)
{
    struct Case
    {
        const char* name;
        Colour flash;
    };
    for (const Case& c : {Case{"red", kRed}, Case{"green", kLime}}) {
        SCOPED_TRACE(c.name);
        window->Session().FlashStatus(c.flash);
        ASSERT_TRUE(window->Session().StatusColour().has_value());
        const auto expected = static_cast<COLORREF>(*window->Session().StatusColour());
        const Picture picture = paintedBy(bar());
        RECT panels[2] = {};
        for (int part = 0; part < 2; ++part)
            ::SendMessageW(bar(), SB_GETRECT, static_cast<WPARAM>(part),
                           reinterpret_cast<LPARAM>(&panels[part]));
        // Inside each panel, clear of its edge and of its text (which starts at the left).
        for (const RECT& panel : panels) {
            const int x = panel.right - 6;
            const int y = (panel.top + panel.bottom) / 2;
            ASSERT_LT(x, picture.width);
            EXPECT_EQ(picture.At(x, y), expected) << "at " << x << "," << y;
        }
    }
}

} // namespace
} // namespace vandrel::win32
