// A child program of a test and a loopback socket for it to talk to: spawned, awaited with a time
// limit (killed past it), and its ending told apart as an exit status or a crash.
#pragma once

#ifdef _WIN32
#include "child_process_windows.hpp"
#else
#include "child_process_posix.hpp"
#endif
