// Writes the clipboard's text to the standard output as UTF-8, nothing when it holds none. The
// Linux side of the end-to-end tests reads the Windows clipboard of its Wine prefix with it: Wine
// hands the clipboard to one X server only, not necessarily the test's.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  for (int i = 0; i < 50 && !::OpenClipboard(nullptr); ++i) ::Sleep(20);  // another program may hold it
  std::string out;
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
      const int len = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
      if (len > 1) {
        out.resize(static_cast<std::size_t>(len - 1));
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), len, nullptr, nullptr);
      }
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
