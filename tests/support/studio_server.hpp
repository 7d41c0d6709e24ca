// Runs the real studio server for a test: a dev CA and a store in a temporary folder, the server
// binary on a free port of 127.0.0.1, stopped in the destructor. Link the CMake target
// vorn_studio_server_support, which gives the binaries' paths.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "settled_log.hpp"

extern char** environ;

namespace vorn_test {

struct ToolRun {
  int status = -1;     // exit status; -1 when the tool did not end normally
  std::string output;  // standard output and error together
};

// Runs a program with arguments, no shell, and gives its exit status and output.
inline ToolRun run_tool(const std::vector<std::string>& argv) {
  char out_name[] = "/tmp/vorn-tool-out-XXXXXX";
  const int out = ::mkstemp(out_name);
  ToolRun run;
  if (out < 0) return run;
  ::unlink(out_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  ::lseek(out, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(out, buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out);
  return run;
}

class StudioServer {
 public:
  struct Options {
    std::optional<long> session_seconds;  // default: the server's own (12 hours)
    bool cheap_hashing = true;            // the smallest Argon2id cost keeps tests fast
  };

  StudioServer() : StudioServer(Options{}) {}
  explicit StudioServer(Options options) : options_(options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-studio-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(store_dir());
    expect_ok(run_tool({VORN_STUDIO_SERVER_PATH, "dev-ca", tls_dir().string()}), "dev-ca");
    const ToolRun key = run_tool({VORN_RELEASE_TOOL_PATH, "keygen", key_file().string()});
    expect_ok(key, "keygen");
    public_key_line_ = key.output.substr(0, key.output.find('\n'));
    start(0);
  }

  ~StudioServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  StudioServer(const StudioServer&) = delete;
  StudioServer& operator=(const StudioServer&) = delete;

  // "https://127.0.0.1:PORT"; the same after restart() whenever the port can be had again.
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The server's process while it runs, -1 when it does not.
  pid_t pid() const { return pid_; }
  std::filesystem::path ca_pem_path() const { return tls_dir() / "ca.pem"; }
  std::filesystem::path tls_dir() const { return root_ / "tls"; }
  std::filesystem::path data_dir() const { return root_ / "data"; }
  std::filesystem::path store_dir() const { return root_ / "store"; }
  std::filesystem::path key_file() const { return root_ / "release.key"; }
  std::filesystem::path log_path() const { return root_ / "requests.log"; }
  // The signing key's public half: one trusted-keys line.
  const std::string& public_key_line() const { return public_key_line_; }

  // Publishes `folder` as the release of `product` ("launcher" or "game/NAME") through the
  // release tool; status 0 when it was published.
  ToolRun publish(const std::filesystem::path& folder, const std::string& product, const std::string& version,
                  std::uint64_t sequence, const std::string& run, const std::string& platform = "linux-x86_64") const {
    return run_tool({VORN_RELEASE_TOOL_PATH, "pack", folder.string(), "--product", product, "--platform", platform,
                     "--version", version, "--sequence", std::to_string(sequence), "--run", run, "--key",
                     key_file().string(), "--out", store_dir().string()});
  }

  // The fault scripts (tools/studio-server/README.md), read again by the server on every request.
  void set_faults(std::string_view json) const { write_atomic(data_dir() / "faults.json", json); }
  void clear_faults() const { write_atomic(data_dir() / "faults.json", R"({"faults":[]})"); }
  // The editions and who may use them (studio.json, README.md).
  void set_studio_settings(std::string_view json) const { write_atomic(data_dir() / "studio.json", json); }

  // One JSON text per request, in the order the server answered them (settled_log.hpp).
  std::vector<std::string> log_lines() const {
    wait_until_log_settles(log_path());
    std::vector<std::string> lines;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Stops the server and starts it again on the same data and store folders.
  void restart() {
    const int old_port = port_;
    stop();
    start(old_port);
  }

  // True when the server ended by itself on the stop request (false when it had to be killed,
  // or was not running).
  bool stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    // A server that does not stop in time is killed, so that no test waits for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int wstatus = 0;
    for (;;) {
      const pid_t ended = ::waitpid(pid_, &wstatus, WNOHANG);
      if (ended == pid_) break;
      if (ended < 0 && errno != EINTR) {
        pid_ = -1;
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  }

  // What the server wrote to its standard output and error, for failure messages.
  std::string server_output() const {
    std::ifstream in(root_ / "server.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static void expect_ok(const ToolRun& run, const char* what) {
    if (run.status != 0) throw std::runtime_error(std::string(what) + " failed: " + run.output);
  }

  static void write_atomic(const std::filesystem::path& path, std::string_view text) {
    const auto temp = path.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
    }
    std::filesystem::rename(temp, path);
  }

  void start(int wanted_port) {
    if (!try_start(wanted_port) && (wanted_port == 0 || !try_start(0)))
      throw std::runtime_error("the studio server did not start: " + server_output());
  }

  bool try_start(int wanted_port) {
    const auto port_file = root_ / "port";
    std::error_code ec;
    std::filesystem::remove(port_file, ec);
    std::vector<std::string> argv = {VORN_STUDIO_SERVER_PATH, "serve",  "--data",      data_dir().string(),
                                     "--store",               store_dir().string(), "--tls", tls_dir().string(),
                                     "--port",                std::to_string(wanted_port), "--port-file",
                                     port_file.string(),      "--log",  log_path().string()};
    if (options_.session_seconds) {
      argv.push_back("--session-seconds");
      argv.push_back(std::to_string(*options_.session_seconds));
    }
    if (options_.cheap_hashing) argv.push_back("--cheap-hashing");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int out = ::open((root_ / "server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out, 1);
      posix_spawn_file_actions_adddup2(&actions, out, 2);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out >= 0) ::close(out);
    if (rc != 0) return false;
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        port_ = port;
        return true;
      }
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
  }

  Options options_;
  std::filesystem::path root_;
  std::string public_key_line_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vorn_test
