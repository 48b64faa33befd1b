#pragma once

// The main window over the Pod simulator (with-podsim.sh), for the tests that program through it.

#include "FakeServices.h"
#include "TempFolder.h"
#include "WindowTesting.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32Text.h"

#include <commctrl.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace vandrel::win32::test {

// Two 16-byte data records and the end record.
inline const std::string kFirmware = ":100000000102030405060708090A0B0C0D0E0F1068\r\n"
                                     ":10001000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF78\r\n"
                                     ":00000001FF\r\n";

// The main window shown and active, with the simulator's port in its port box; file dialogs are
// answered by the fakes with files of the test's own folder.
class PodWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* port = PodPort();
        if (port == nullptr)
            GTEST_SKIP() << "no Pod simulator (run through with-podsim.sh)";
        InitControls();
        window = std::make_unique<Win32MainWindow>();
        ::ShowWindow(window->Handle(), SW_SHOWNORMAL);
        ::SetForegroundWindow(window->Handle());
        Pump();
        SetText(control(Win32MainWindow::kPortEdit), Latin1ToWide(port));
    }

    HWND control(Win32MainWindow::Id id) const { return window->Control(id); }
    // The status bar's second part.
    std::wstring guidance() const
    {
        wchar_t buffer[512] = {};
        ::SendMessageW(control(Win32MainWindow::kStatusBar), SB_GETTEXTW, 1,
                       reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    // A file chosen through `button`, the file dialog answered with a new file of the firmware.
    void choose(Win32MainWindow::Id button, const std::string& name)
    {
        services.fileAnswers.push_back(folder.WriteFile(name, kFirmware));
        Click(control(button));
    }

    vandrel::test::FakeServices services;
    vandrel::test::TempFolder folder;
    std::unique_ptr<Win32MainWindow> window;
};

} // namespace vandrel::win32::test
