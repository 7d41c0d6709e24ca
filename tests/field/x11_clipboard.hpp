// The real CLIPBOARD selection of the test X server, seen from outside the program: xclip reads
// and sets it, and an X connection of our own can leave it without an owner. While xclip reads
// a selection that this process owns, SDL's event pump must run to answer it.
#pragma once

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace field_test {

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
  int in = -1;   // the child's stdin
};

// `discard_output`: the child's stdout goes to /dev/null (a closed pipe would kill a chatty
// child on its first write).
inline std::optional<Spawned> spawn(const std::vector<std::string>& args, bool discard_output = false) {
  int out[2], in[2];
  if (pipe(out) != 0) return std::nullopt;
  if (pipe(in) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (discard_output) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  return Spawned{pid, out[0], in[1]};
}

inline Window clipboard_owner_now() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return None;
  const Window w = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
  XCloseDisplay(d);
  return w;
}

// SDL sends its requests lazily: until its connection is flushed, the server has not seen our
// ownership yet.
inline void wait_until_clipboard_owned() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (clipboard_owner_now() == None && std::chrono::steady_clock::now() < deadline) {
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// `xclip -o -selection clipboard`, pumping SDL's events meanwhile. None when xclip fails (no
// owner) or takes longer than five seconds.
inline std::optional<std::string> xclip_read() {
  // Else xclip may ask before the server has heard of a write just made.
  SDL_PumpEvents();
  wait_until_clipboard_owned();
  auto child = spawn({"xclip", "-o", "-selection", "clipboard"});
  if (!child) return std::nullopt;
  close(child->in);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    SDL_PumpEvents();
    pollfd p{child->out, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buf[4096];
      const ssize_t n = read(child->out, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child->pid, SIGKILL);
      break;
    }
  }
  close(child->out);
  int status = 0;
  waitpid(child->pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Leaves CLIPBOARD without an owner and the root window's cut buffer (SDL's fallback, which
// SDL also writes) empty: "no item".
inline void clear_clipboard_owner() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), None, CurrentTime);
  XDeleteProperty(d, DefaultRootWindow(d), XA_CUT_BUFFER0);
  XSync(d, False);
  XCloseDisplay(d);
}

// Another program holding `text` on the clipboard, as long as this value lives.
class ExternalClipboard {
 public:
  explicit ExternalClipboard(const std::string& text) {
    auto child = spawn({"xclip", "-quiet", "-i", "-selection", "clipboard"});
    if (!child) return;
    pid_ = child->pid;
    close(child->out);
    if (!text.empty()) (void)!write(child->in, text.data(), text.size());
    close(child->in);
    // xclip takes the selection once its input has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const Window owner = clipboard_owner_now();
      if (owner != None && owner != before_) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ExternalClipboard(const ExternalClipboard&) = delete;
  ExternalClipboard& operator=(const ExternalClipboard&) = delete;
  ~ExternalClipboard() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  Window before_ = (clear_clipboard_owner(), None);
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace field_test
