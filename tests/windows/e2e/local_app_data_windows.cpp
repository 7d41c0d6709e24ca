// The start of a test program that the Linux side runs under Wine: Wine sets LOCALAPPDATA from the
// prefix's registry over the value handed in from the host, so the data folder comes in as
// VORN_TEST_LOCALAPPDATA and is put in its place before the program proper (its main renamed to
// vorn_program_main) runs; the programs it starts inherit it.
#include <windows.h>

int vorn_program_main();

int main() {
  wchar_t value[4096];
  const DWORD n = ::GetEnvironmentVariableW(L"VORN_TEST_LOCALAPPDATA", value, 4096);
  if (n > 0 && n < 4096) ::SetEnvironmentVariableW(L"LOCALAPPDATA", value);
  return vorn_program_main();
}
