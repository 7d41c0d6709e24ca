// Quitting while a worker is blocked inside a libcurl/OpenSSL request ends the program cleanly:
// exit status 0, no crash in exit-time clean-up. The program is a real one
// (quit_while_blocked.cpp) talking to a socket of this test that accepts and never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

bool readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, int(timeout.count())) == 1;
}

// The child's wait status, or none when it did not end in time (it is then killed).
std::optional<int> wait_for(pid_t pid, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

TEST(AppExit, QuittingWhileAWorkerIsBlockedInsideARequestExitsWithStatusZero) {
  Listener server;
  ASSERT_GT(server.port, 0);
  const std::string port = std::to_string(server.port);
  char* argv[] = {const_cast<char*>(KIT_QUIT_WHILE_BLOCKED), const_cast<char*>(port.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, KIT_QUIT_WHILE_BLOCKED, nullptr, nullptr, argv, environ), 0);

  // The request reaches the socket and sends its TLS hello; nobody answers it.
  ASSERT_TRUE(readable(server.fd, 10s)) << "no connection came";
  const int peer = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(readable(peer, 10s));
  char hello[512];
  EXPECT_GT(read(peer, hello, sizeof hello), 0);
  EXPECT_EQ(hello[0], 0x16) << "not a TLS handshake record";

  auto status = wait_for(pid, 10s);
  close(peer);
  ASSERT_TRUE(status) << "the program did not end while its worker was blocked";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
