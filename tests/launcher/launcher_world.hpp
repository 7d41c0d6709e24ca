// One launcher world for tests against the real studio server: the server, a data folder, the
// trusted keys of the server's signer, and a copy of the test launcher in a folder of its own.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "client/client_settings.hpp"
#include "process.hpp"
#include "support/studio_server.hpp"
#include "temp_folder.hpp"

namespace launcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One launcher world: a server, a data folder, a copy of the test launcher in a folder of its own.
class LauncherWorld {
 public:
  LauncherWorld() {
    fs::create_directories(bin());
    fs::create_directories(data());
    fs::copy_file(VORN_TEST_LAUNCHER_PATH, launcher_copy());
    write_text(keys_file(), server.public_key_line() + "\n");
  }

  vorn_test::StudioServer server;
  vorn_test::TempFolder temp;

  fs::path bin() const { return temp.path() / "bin"; }
  fs::path data() const { return temp.path() / "data"; }
  fs::path vorn() const { return data() / "Vorn"; }
  fs::path launcher_copy() const { return bin() / "vorn-launcher"; }
  fs::path keys_file() const { return temp.path() / "trusted-keys.txt"; }
  fs::path screen_file() const { return temp.path() / "screen.txt"; }
  fs::path record_file() const { return temp.path() / "record.txt"; }
  fs::path output_file() const { return temp.path() / "launcher.out"; }

  // Publishes the recorder program as the launcher release of `sequence`.
  void publish_launcher(std::uint64_t sequence) {
    const fs::path folder = temp.path() / ("release-" + std::to_string(sequence));
    fs::create_directories(folder);
    fs::copy_file(VORN_TEST_RECORDER_PATH, folder / "vorn-launcher", fs::copy_options::overwrite_existing);
    const auto run = server.publish(folder, "launcher", "0.3." + std::to_string(sequence), sequence, "vorn-launcher");
    ASSERT_EQ(run.status, 0) << run.output;
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = {{"LOCALAPPDATA", data().string()},
                                            {"VORN_TEST_API_BASE", server.base_url()},
                                            {"VORN_TEST_ROOTS_FILE", server.ca_pem_path().string()},
                                            {"VORN_TEST_KEYS_FILE", keys_file().string()},
                                            {"VORN_TEST_SCREEN_FILE", screen_file().string()},
                                            {"VORN_TEST_RECORD", record_file().string()},
                                            {"-APPIMAGE", ""},
                                            {"-APPDIR", ""}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::unique_ptr<Child> start(std::map<std::string, std::string> extra = {}) {
    auto child = std::make_unique<Child>(launcher_copy(), env(std::move(extra)), output_file());
    EXPECT_TRUE(child->started());
    return child;
  }

  // Waits until the launcher shows a screen whose text starts with `prefix`; gives that text.
  std::string wait_for_screen(std::string_view prefix, std::chrono::milliseconds limit = 20s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string now;
    while (std::chrono::steady_clock::now() < end) {
      now = read_text(screen_file());
      if (now.starts_with(prefix)) return now;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the launcher never showed \"" << prefix << "\"; last \"" << now << "\"\n" << read_text(output_file());
    return now;
  }

  std::size_t requests_to(std::string_view path_part) const {
    std::size_t n = 0;
    for (const auto& line : server.log_lines()) n += line.find(path_part) != std::string::npos;
    return n;
  }

  // A user name no other test of this server has taken.
  std::string fresh_name() {
    static int n = 0;
    return "user" + std::to_string(::getpid()) + "n" + std::to_string(++n);
  }

  // This test process talks to the same server and data folder as the launcher it starts.
  void use_as_client() const {
    auto s = vorn_launcher::ClientSettings::built_in();
    s.api_base = server.base_url();
    s.root_certs = read_text(server.ca_pem_path());
    s.trusted_keys = read_text(keys_file());
    vorn_launcher::set_client_settings(std::move(s));
    ::setenv("LOCALAPPDATA", data().c_str(), 1);
  }
};

}  // namespace launcher_test
