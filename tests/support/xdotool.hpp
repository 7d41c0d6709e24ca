// Real keyboard and mouse input for window tests, through the host's xdotool program (XTEST).
#pragma once

#include <optional>
#include <string>

#include "host_shell.hpp"

namespace kit_test {

inline std::string shell_output(const std::string& cmd) {
  std::string out;
  host_shell(cmd, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline bool xdotool(const std::string& args) { return host_shell("xdotool " + args + " >/dev/null 2>&1") == 0; }

// The X window id of the window titled exactly `title`.
inline std::optional<std::string> find_window(const std::string& title) {
  std::string out = shell_output("xdotool search --name '^" + title + "$' 2>/dev/null | head -1");
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace kit_test
