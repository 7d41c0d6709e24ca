// Helpers of the Windows tests: wide environment values, files, processes, and the real studio
// servers that scripts/test-windows runs on the Linux side of Wine for these tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/settled_log.hpp"

namespace win_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces a file in one step, so a reader never sees half of it.
inline void write_atomic(const fs::path& path, std::string_view text) {
  const fs::path temp = path.native() + L".tmp";
  write_text(temp, text);
  ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline std::optional<std::string> env(const char* name) {
  const std::wstring wide = widen(name);
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), n));
  const int len = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), len, nullptr, nullptr);
  return out;
}

// Sets (or, with none, removes) a variable of this process's environment for the test's life.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n) {
      std::wstring old(n, L'\0');
      old.resize(::GetEnvironmentVariableW(name, old.data(), n));
      old_ = old;
    }
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A path on the Linux side as this Windows program sees it (Wine's drive Z: is "/").
inline fs::path host_path(std::string_view linux_path) {
  std::wstring w = L"Z:" + widen(linux_path);
  for (auto& ch : w)
    if (ch == L'/') ch = L'\\';
  return fs::path(w);
}

// The folder of this test program.
inline fs::path own_folder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n)).parent_path();
}

// Waits until `done` holds or the limit passes; gives the last answer.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Runs a program with the given command line (after its quoted path) and added variables, and
// waits for it; gives its exit code, or -1 when it did not start or end in time.
inline int run_and_wait(const fs::path& program, std::wstring_view args, const std::map<std::wstring, std::wstring>& vars,
                        std::chrono::milliseconds limit = 60s) {
  std::vector<std::unique_ptr<ScopedEnv>> set;
  for (const auto& [k, v] : vars) set.push_back(std::make_unique<ScopedEnv>(k.c_str(), v));
  std::wstring command = L"\"" + program.native() + L"\" " + std::wstring(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(pi.hProcess, &code);
  else
    ::TerminateProcess(pi.hProcess, 99);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// One real studio server that scripts/test-windows started, named by the environment:
// VORN_TEST_SERVER_<N>_ROOT holds ca.pem (tls/), data/, store/, requests.log and the port file.
class Server {
 public:
  explicit Server(const char* which) {
    const auto root = env((std::string("VORN_TEST_SERVER_") + which + "_ROOT").c_str());
    if (!root) return;
    root_ = host_path(*root);
    port_ = std::atoi(read_text(root_ / "port").c_str());
  }
  bool present() const { return port_ > 0; }
  int port() const { return port_; }
  // Host names, not addresses: Schannel checks an address against the certificate wrongly.
  std::string base_url() const { return "https://localhost:" + std::to_string(port_); }
  fs::path ca_pem_path() const { return root_ / "tls" / "ca.pem"; }
  fs::path data_dir() const { return root_ / "data"; }
  fs::path store_dir() const { return root_ / "store"; }
  fs::path log_path() const { return root_ / "requests.log"; }
  fs::path root() const { return root_; }

  void set_faults(std::string_view json) const { write_atomic(data_dir() / "faults.json", json); }
  void clear_faults() const { set_faults(R"({"faults":[]})"); }

  // The requests the server has logged (tests/support/settled_log.hpp).
  std::vector<std::string> all_log_lines() const {
    vorn_test::wait_until_log_settles(log_path());
    std::vector<std::string> lines;
    std::ifstream in(log_path(), std::ios::binary);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  // From here on log_lines() gives only the requests made after this call.
  void mark_log() { mark_ = all_log_lines().size(); }
  std::vector<std::string> log_lines() const {
    auto lines = all_log_lines();
    if (lines.size() <= mark_) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(mark_), lines.end()};
  }

 private:
  fs::path root_;
  int port_ = 0;
  std::size_t mark_ = 0;
};

// Puts the launcher release of `sequence` that scripts/test-windows packed for this platform
// (VORN_TEST_RELEASES/launcher-<sequence>) into the server's store, in place of the one there.
inline bool install_release(const Server& server, int sequence) {
  const auto releases = env("VORN_TEST_RELEASES");
  if (!releases) return false;
  const fs::path from = host_path(*releases) / ("launcher-" + std::to_string(sequence)) / "launcher";
  const fs::path to = server.store_dir() / "launcher";
  std::error_code ec;
  fs::create_directories(to / "chunks", ec);
  for (fs::directory_iterator it(from / "chunks", ec), end; !ec && it != end; it.increment(ec))
    ::CopyFileW(it->path().c_str(), (to / "chunks" / it->path().filename()).c_str(), FALSE);
  if (ec) return false;
  // The envelope last, in one step, as the release tool writes it.
  const fs::path temp = to / "windows-x86_64.tmp";
  return ::CopyFileW((from / "windows-x86_64").c_str(), temp.c_str(), FALSE) &&
         ::MoveFileExW(temp.c_str(), (to / "windows-x86_64").c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline void remove_release(const Server& server) {
  std::error_code ec;
  fs::remove(server.store_dir() / "launcher" / "windows-x86_64", ec);
}

}  // namespace win_test
