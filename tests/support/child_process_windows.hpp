// The Windows side of child_process.hpp (Winsock; link ws2_32).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kit_test {

class ChildProcess {
 public:
  bool start(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const auto& a : args) line += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return true;
  }
  // None when it did not end in time; it is then killed.
  std::optional<ChildEnd> wait_for(std::chrono::milliseconds timeout) {
    if (!process_ || WaitForSingleObject(process_, DWORD(timeout.count())) != WAIT_OBJECT_0) {
      stop();
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    // Exceptions end a program with their NTSTATUS (0xC0000005 and the like).
    if (code >= 0xC0000000u) {
      char how[32];
      std::snprintf(how, sizeof how, "exception 0x%08lx", static_cast<unsigned long>(code));
      return ChildEnd{false, 0, how};
    }
    return ChildEnd{true, int(code), "exit"};
  }
  ~ChildProcess() { stop(); }

 private:
  void stop() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
  }
  HANDLE process_ = nullptr;
};

// A TCP socket listening on 127.0.0.1 at a port of the system's choice.
class LoopbackListener {
 public:
  LoopbackListener() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 4) != 0) return;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    close_peer();
    if (fd_ != INVALID_SOCKET) closesocket(fd_);
    if (started_) WSACleanup();
  }
  int port() const { return port_; }
  // Waits for a connection and takes it.
  bool accept_within(std::chrono::milliseconds timeout) {
    if (!readable(fd_, timeout)) return false;
    peer_ = accept(fd_, nullptr, nullptr);
    return peer_ != INVALID_SOCKET;
  }
  // What the connection sends first, up to `max` bytes; empty when nothing came in time.
  std::string receive_within(std::chrono::milliseconds timeout, std::size_t max = 512) {
    if (peer_ == INVALID_SOCKET || !readable(peer_, timeout)) return {};
    std::string buf(max, '\0');
    const int n = recv(peer_, buf.data(), int(buf.size()), 0);
    buf.resize(n > 0 ? std::size_t(n) : 0);
    return buf;
  }
  void close_peer() {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }

 private:
  static bool readable(SOCKET fd, std::chrono::milliseconds timeout) {
    WSAPOLLFD p{fd, POLLRDNORM, 0};
    return WSAPoll(&p, 1, int(timeout.count())) == 1;
  }
  bool started_ = false;
  SOCKET fd_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  int port_ = 0;
};

}  // namespace kit_test
