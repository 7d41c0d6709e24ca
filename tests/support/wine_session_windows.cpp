// Windows test programs under Wine, set up before their first window:
// - on a desktop of their own. The programs of one Wine prefix share its default desktop, and
//   with it one foreground window: a window that one test opens would take the activation and
//   the keyboard from another test's window on its own X server.
// - with windows that no window manager manages (there is none on the test's X server): Wine
//   waits two seconds at every hide and close of a managed window for a window manager's answer.
//   Wine reads this per program, from its AppDefaults key.
#include <windows.h>

#include <string>

namespace {

struct WineSession {
  WineSession() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const std::wstring key = L"Software\\Wine\\AppDefaults\\" + name + L"\\X11 Driver";
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t));

    // Wine reuses process ids; a desktop whose process died is not taken over by a later test.
    const std::wstring desktop =
        L"kit-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    if (HDESK d = CreateDesktopW(desktop.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr)) SetThreadDesktop(d);
  }
} wine_session;

}  // namespace
