// Each Windows test program under Wine on a desktop of its own. The programs of one Wine prefix
// share its default desktop, and with it one foreground window: a window that one test opens
// would take the activation and the keyboard from another test's window on its own X server.
#include <windows.h>

#include <string>

namespace {

struct OwnDesktop {
  OwnDesktop() {
    const std::wstring name = L"kit-test-" + std::to_wstring(GetCurrentProcessId());
    HDESK desk = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desk) SetThreadDesktop(desk);
  }
} own_desktop;

}  // namespace
