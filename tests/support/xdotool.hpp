// Real keyboard and mouse input for window tests, through the xdotool program (XTEST).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace kit_test {

inline std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// The X window id of the window titled exactly `title`.
inline std::optional<std::string> find_window(const std::string& title) {
  std::string out = shell_output("xdotool search --name '^" + title + "$' 2>/dev/null | head -1");
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace kit_test
