// The host's shell for a Linux test: the test's own process starts it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kit_test {

// Runs `cmd` with /bin/sh; its exit status (-1 when it could not run), and its standard output
// in `out` when given.
inline int host_shell(const std::string& cmd, std::string* out = nullptr) {
  if (!out) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) *out += buf;
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kit_test
