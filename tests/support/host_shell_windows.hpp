// The host's shell for a Windows test under Wine. Wine starts a Linux program given by its path
// on drive Z, but hands back no process to wait for and passes no pipes: the script, its output
// and its exit status go through files in a folder of the host's /tmp, which is Z:\tmp here.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kit_test {

// Runs `cmd` with the host's /bin/sh; its exit status (-1 when it could not run or did not end
// within a minute), and its standard output in `out` when given.
inline int host_shell(const std::string& cmd, std::string* out = nullptr) {
  static std::atomic<int> counter{0};
  const std::string name =
      "kit-host-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  const std::string unix_dir = "/tmp/" + name;
  const std::string dir = "Z:\\tmp\\" + name;
  if (!CreateDirectoryA(dir.c_str(), nullptr)) return -1;
  {
    // The command's bytes as they are (UTF-8); the status file appears whole, by a rename.
    std::ofstream script(dir + "\\run.sh", std::ios::binary);
    script << "cd " << unix_dir << "\n{\n" << cmd << "\n} >out </dev/null\necho $? >status.part\nmv status.part status\n";
  }
  std::string line = "Z:\\bin\\sh " + unix_dir + "/run.sh";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  int status = -1;
  if (CreateProcessA("Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream f(dir + "\\status");
      int code = 0;
      if (f && f >> code) {
        status = code;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (out) {
      std::ifstream f(dir + "\\out", std::ios::binary);
      out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  for (const char* file : {"\\run.sh", "\\out", "\\status"}) DeleteFileA((dir + file).c_str());
  RemoveDirectoryA(dir.c_str());
  return status;
}

}  // namespace kit_test
