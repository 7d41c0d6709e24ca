// Commands for the machine the tests run on: its shell and its X tools (xdotool, the keymap
// helper), which drive the test's window. A Windows test under Wine reaches the host's programs
// through Wine; a Linux test runs them directly.
#pragma once

#ifdef _WIN32
#include "host_shell_windows.hpp"
#else
#include "host_shell_linux.hpp"
#endif
