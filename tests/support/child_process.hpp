// A child program of a test and a loopback socket for it to talk to: spawned, awaited with a time
// limit (killed past it), and its ending told apart as an exit status or a crash.
#pragma once

#include <string>

namespace kit_test {

// How a child ended: `exited` with `code`, or killed by what `how` says.
struct ChildEnd {
  bool exited = false;
  int code = 0;
  std::string how;
};

}  // namespace kit_test

#ifdef _WIN32
#include "child_process_windows.hpp"
#else
#include "child_process_posix.hpp"
#endif
