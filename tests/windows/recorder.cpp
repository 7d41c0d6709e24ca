// Stands in for a started program (the game, "explorer", a newer launcher): appends one line to
// the file named by VORN_TEST_RECORD: "<name>|<working folder>|<VORN_DEVICE_TOKEN or ->|<args...>".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
std::wstring var(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
  if (n == 0 || n >= 4096) return L"-";
  return std::wstring(buffer, n);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring record = var(L"VORN_TEST_RECORD");
  if (record == L"-") return 3;
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  wchar_t self[MAX_PATH];
  const DWORD m = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name(self, m);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  std::wstring line = name + L"|" + std::wstring(cwd, n) + L"|" + var(L"VORN_DEVICE_TOKEN");
  for (int i = 1; i < argc; ++i) line += L"|" + std::wstring(argv[i]);
  line += L"\n";
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), len, nullptr, nullptr);
  // Appends in one write, so lines of programs started at once never mix.
  const HANDLE f = ::CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(f);
  return 0;
}
