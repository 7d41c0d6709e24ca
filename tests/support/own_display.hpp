// An X server of the test's own (Xvfb on a free display number) with a window manager (openbox;
// the test waits for it by its own means), for tests that need one: a window manager must never
// reach the display of whoever runs the test. Points DISPLAY at it; stops what it started.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kit_test {

class OwnDisplay {
 public:
  OwnDisplay() = default;
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  ~OwnDisplay() { stop(); }

  // False when Xvfb does not come up.
  bool start(bool window_manager = false) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "+extension", "GLX",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    if (!window_manager) return true;
    wm_ = fork();
    if (wm_ == 0) {
      execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    return wm_ > 0;
  }

  void stop() {
    for (pid_t* p : {&wm_, &xvfb_})
      if (*p > 0) {
        kill(*p, SIGTERM);
        waitpid(*p, nullptr, 0);
        *p = -1;
      }
  }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

}  // namespace kit_test
