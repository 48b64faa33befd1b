// vandrel.exe loads the file dialogs' library and the device list's the first time it uses
// them, not at its start (src/win32/CMakeLists.txt). Linked the same way, this program starts
// without either, and each comes, and works, at its first call: the port list through the
// device list, as the program reads it, and the dialogs' library through its own error call.

#include "platform/SerialPorts.h"

#include <windows.h>

#include <commdlg.h>
#include <gtest/gtest.h>

namespace {

bool loaded(const wchar_t* dll)
{
    return ::GetModuleHandleW(dll) != nullptr;
}

} // namespace

TEST(DelayedImportsTest, TheDialogsAndTheDeviceListLoadAtTheirFirstUse)
{
    ASSERT_FALSE(loaded(L"setupapi.dll"));
    ASSERT_FALSE(loaded(L"comdlg32.dll"));

    // Wine's prefix has no serial devices the device manager knows; what matters is that the
    // call goes through and the library is there after it.
    (void)vandrel::ListSerialPorts();
    EXPECT_TRUE(loaded(L"setupapi.dll"));

    EXPECT_EQ(::CommDlgExtendedError(), 0u);
    EXPECT_TRUE(loaded(L"comdlg32.dll"));
}
