// The launcher's start-up without its window, as the Windows tests run it: first the clean-up
// copy's check, then one line in VORN_TEST_STARTUPS (so a test sees every start-up that ran),
// then the self-update against the server, keys and roots named by the environment. The outcome
// goes to VORN_TEST_RESULT: "relaunched", "nothing" or "failed: <why>".
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "client/client_settings.hpp"
#include "launcher/self_update.hpp"
#include "platform/platform.hpp"

namespace {

std::wstring var(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
  if (n == 0 || n >= 4096) return {};
  return std::wstring(buffer, n);
}

std::string utf8(const std::wstring& w) {
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
  return out;
}

std::string read_text(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void append(const std::wstring& path, const std::string& line) {
  if (path.empty()) return;
  std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::app) << line << "\n";
}

}  // namespace

int main() {
  if (vorn_launcher::platform::finished_as_cleanup_copy()) return 0;
  append(var(L"VORN_TEST_STARTUPS"), "start-up " + std::to_string(::GetCurrentProcessId()));

  auto settings = vorn_launcher::ClientSettings::built_in();
  if (auto v = var(L"VORN_TEST_API_BASE"); !v.empty()) settings.api_base = utf8(v);
  if (auto v = var(L"VORN_TEST_ROOTS_FILE"); !v.empty()) settings.root_certs = read_text(v);
  if (auto v = var(L"VORN_TEST_KEYS_FILE"); !v.empty()) settings.trusted_keys = read_text(v);
  vorn_launcher::set_client_settings(std::move(settings));

  auto updated = vorn_launcher::launcher::self_update();
  std::string result = !updated ? "failed: " + updated.error() : *updated ? "relaunched" : "nothing";
  std::ofstream(std::filesystem::path(var(L"VORN_TEST_RESULT")), std::ios::binary | std::ios::trunc) << result;
  return 0;
}
