// The POSIX side of child_process.hpp.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Starts a program, polls for its end, and offers it a TCP endpoint that takes a connection within
// a time limit. A child goes from start to wait_for, which either reaps it or kills it through
// stop; pid_ is -1 whenever no child is left to reap. The listener is bound by its constructor, so
// its port can be put in the child's arguments before accept_within and then receive_within are
// called.
extern char** environ;

namespace kit_test {

class ChildProcess {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must not grow from here on.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than -1, and does not search PATH.
    return posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
  }
  // None when it did not end in time; it is then killed.
  std::optional<ChildEnd> wait_for(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process, which stop() must not signal.
        pid_ = -1;
        if (WIFEXITED(status)) return ChildEnd{true, WEXITSTATUS(status), "exit"};
        // A segmentation fault on Linux gives "signal 11".
        return ChildEnd{false, 0, "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return std::nullopt;
  }
  ~ChildProcess() { stop(); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // SIGKILL cannot be ignored, so this wait ends, and it leaves no zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

// A TCP socket listening on 127.0.0.1 at a port of the system's choice.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0) return;
    // Port 0 in the zeroed address lets the system choose; the choice is read back here. After a
    // failure above, port() stays 0.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  int port() const { return port_; }
  // Waits for a connection and takes it.
  bool accept_within(std::chrono::milliseconds timeout) {
    if (!readable(fd_, timeout)) return false;
    peer_ = accept(fd_, nullptr, nullptr);
    return peer_ >= 0;
  }
  // What the connection sends first, up to `max` bytes; empty when nothing came in time.
  std::string receive_within(std::chrono::milliseconds timeout, std::size_t max = 512) {
    if (peer_ < 0 || !readable(peer_, timeout)) return {};
    std::string buf(max, '\0');
    const ssize_t n = read(peer_, buf.data(), buf.size());
    // Cut to what one read gave: 5 bytes leave a size of 5, while a closed connection or an error
    // leaves it empty.
    buf.resize(n > 0 ? std::size_t(n) : 0);
    return buf;
  }
  void close_peer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

 private:
  static bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and an error -1, so both count as not readable.
    return poll(&p, 1, int(timeout.count())) == 1;
  }
  int fd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

}  // namespace kit_test
