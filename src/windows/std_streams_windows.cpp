// A GUI-subsystem program gets no console. Where it was started from one without its error
// stream redirected, the fatal stops' messages still go to that console's error stream.
#include <windows.h>

#include <cstdio>

namespace {

struct ParentConsole {
  ParentConsole() {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) return;  // a pipe or file from the parent
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* f = nullptr;
    freopen_s(&f, "CONOUT$", "w", stderr);
  }
};

// Before main, so that nothing has written to the stream yet.
const ParentConsole parent_console;

}  // namespace
