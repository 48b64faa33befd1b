// The least a Win32 program does to put a window on the screen: one window class, one
// overlapping window of the given client size, shown, painted by the system's default handling,
// and the message loop until it closes. bench_startup sets vandrel.exe's start-up under Wine
// against this one, built with the same mingw-w64 and run in the same prefix.
//
//   bare_win32_window.exe WIDTH HEIGHT [KIND,LEFT,TOP,WIDTH,HEIGHT ...]
//
// Built a second time with BARE_CONTROLS (and the common controls 6 manifest, as vandrel.exe
// has), it also makes the child controls listed, of the system's classes for a form's kinds
// (the numbers of FormKind), with nothing behind them: the floor of a window with these
// controls, the least any program showing them pays.

// clang-format off
#include <windows.h>
// clang-format on
#include <cstdlib>

#ifdef BARE_CONTROLS
#include <commctrl.h>

namespace {

// The class and style of a form's kind, as vandrel.exe makes it (nullptr: no window).
const wchar_t* classOf(int kind, DWORD& style, DWORD& exStyle)
{
    exStyle = 0;
    switch (kind) {
    case 2: // group
        style = BS_GROUPBOX;
        return WC_BUTTONW;
    case 3: // label
    case 4: // readout
        style = SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | (kind == 4 ? SS_SUNKEN : 0);
        return WC_STATICW;
    case 5: // button
        style = WS_TABSTOP | BS_PUSHBUTTON;
        return WC_BUTTONW;
    case 6: // check box
        style = WS_TABSTOP | BS_AUTOCHECKBOX;
        return WC_BUTTONW;
    case 7: // radio button
        style = WS_TABSTOP | BS_AUTORADIOBUTTON;
        return WC_BUTTONW;
    case 8: // line edit
        style = WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        return WC_EDITW;
    case 9: // combo box
        style = WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
        return WC_COMBOBOXW;
    case 10: // pane
        style = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        return WC_EDITW;
    case 11: // progress bar
        style = PBS_SMOOTH;
        return PROGRESS_CLASSW;
    case 12: // status bar
        style = SBARS_SIZEGRIP;
        return STATUSCLASSNAMEW;
    default:
        return nullptr;
    }
}

void makeControls(HWND window, int first, int count, char** arguments)
{
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    const auto font = reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT));
    for (int i = first; i < count; ++i) {
        int fields[5] = {};
        char* at = arguments[i];
        for (int& field : fields) {
            field = static_cast<int>(std::strtol(at, &at, 10));
            if (*at == ',')
                ++at;
        }
        DWORD style = 0;
        DWORD exStyle = 0;
        const wchar_t* className = classOf(fields[0], style, exStyle);
        if (className == nullptr)
            continue;
        const HWND control = ::CreateWindowExW(
            exStyle, className, L"Caption", WS_CHILD | WS_VISIBLE | style, fields[1], fields[2],
            fields[3], fields[4], window, nullptr, nullptr, nullptr);
        ::SendMessageW(control, WM_SETFONT, font, FALSE);
    }
}

} // namespace
#endif

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    int width = 640;
    int height = 480;
    if (__argc >= 3) {
        width = std::atoi(__argv[1]);
        height = std::atoi(__argv[2]);
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"BareWindow";
    ::RegisterClassW(&windowClass);
    RECT outer{0, 0, width, height};
    ::AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    const HWND window = ::CreateWindowExW(
        0, L"BareWindow", L"bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
        outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
#ifdef BARE_CONTROLS
    makeControls(window, 3, __argc, __argv);
#endif
    // As vandrel.exe shows its main window, whatever the starter asked for.
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
