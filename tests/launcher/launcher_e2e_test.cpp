// The launcher program end to end against the real studio server: the self-update at start-up
// and the sign-in of a remembered device, under an X server and a Secret Service of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "account_file.hpp"
#include "client_settings.hpp"
#include "launcher/jobs.hpp"
#include "platform/platform.hpp"
#include "process.hpp"
#include "support/studio_server.hpp"
#include "temp_folder.hpp"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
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

// --- the self-update ---

struct SelfUpdateCase {
  const char* name;
  std::uint64_t sequence;
  bool relaunches;
};

class SelfUpdate : public testing::TestWithParam<SelfUpdateCase> {};

TEST_P(SelfUpdate, OnlyANewerSignedReleaseReplacesAndRestartsTheLauncher) {
  const auto& c = GetParam();
  LauncherWorld w;
  w.publish_launcher(c.sequence);
  const std::string before = read_text(w.launcher_copy());
  auto child = w.start();
  if (c.relaunches) {
    EXPECT_EQ(child->wait_for_exit(30s), 0) << read_text(w.output_file());
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(w.record_file()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_text(w.record_file()), "started\n");  // the new launcher ran, once
    EXPECT_EQ(read_text(w.launcher_copy()), read_text(VORN_TEST_RECORDER_PATH));
    EXPECT_EQ(fs::status(w.launcher_copy()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::exists(w.vorn() / "launcher" / "vorn-launcher"));
    EXPECT_TRUE(fs::exists(w.vorn() / "launcher.json"));
    EXPECT_EQ(w.requests_to("/api/account/device"), 0u);
  } else {
    EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
    EXPECT_EQ(read_text(w.launcher_copy()), before);
    EXPECT_FALSE(fs::exists(w.record_file()));
    EXPECT_FALSE(fs::exists(w.vorn() / "launcher"));
    EXPECT_EQ(w.requests_to("/chunks/"), 0u);
  }
  EXPECT_EQ(w.requests_to("/api/releases/launcher/linux-x86_64"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdate,
                         testing::Values(SelfUpdateCase{"newer_108", 108, true}, SelfUpdateCase{"same_107", 107, false},
                                         SelfUpdateCase{"older_106", 106, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelfUpdate, InsideAnAppImageReplacesTheAppImageFile) {
  LauncherWorld w;
  w.publish_launcher(108);
  const fs::path appimage = w.temp.path() / "Vorn-x86_64.AppImage";
  write_text(appimage, "a stand-in for an AppImage");
  fs::permissions(appimage, fs::perms::owner_all);
  const std::string before = read_text(w.launcher_copy());
  auto child = w.start({{"APPIMAGE", appimage.string()}, {"APPDIR", w.bin().string() + "/"}});
  EXPECT_EQ(child->wait_for_exit(30s), 0) << read_text(w.output_file());
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(w.record_file()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(w.record_file()), "started\n");
  EXPECT_EQ(read_text(appimage), read_text(VORN_TEST_RECORDER_PATH));
  EXPECT_FALSE(fs::exists(w.temp.path() / "Vorn-x86_64.next"));
  EXPECT_EQ(read_text(w.launcher_copy()), before);  // the running program stays
}

TEST(SelfUpdate, ASecondLauncherSkipsItWhileTheFirstHoldsTheLock) {
  LauncherWorld w;
  w.publish_launcher(108);
  fs::create_directories(w.vorn());
  auto held = vorn_launcher::platform::FileLock::lock(vorn_launcher::launcher::self_update_lock_file(w.vorn()));
  ASSERT_TRUE(held.has_value()) << held.error();
  const std::string before = read_text(w.launcher_copy());
  auto child = w.start();
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  EXPECT_EQ(read_text(w.launcher_copy()), before);
  EXPECT_FALSE(fs::exists(w.record_file()));
  EXPECT_EQ(w.requests_to("/chunks/"), 0u);
}

// --- the remembered device ---

struct RememberedCase {
  const char* name;
  enum { Accept, Refuse, Unreachable } server;
  std::string screen;  // what the launcher ends on (prefix)
  bool file_kept;
};

class RememberedDevice : public testing::TestWithParam<RememberedCase> {};

TEST_P(RememberedDevice, SignsInByItselfOrForgetsARefusedDevice) {
  const auto& c = GetParam();
  LauncherWorld w;
  w.use_as_client();
  std::mt19937_64 random(std::random_device{}());
  const std::string name = "ada" + std::to_string(random() % 1000000);
  auto made = vorn_launcher::launcher::send_account_request({name, "correct horse battery staple", ""},
                                                            vorn_launcher::launcher::FormMode::CreateAccount);
  ASSERT_TRUE(std::holds_alternative<vorn_launcher::launcher::account_outcome::SignedIn>(made));
  const std::string device = std::get<vorn_launcher::launcher::account_outcome::SignedIn>(made).session.device_token;
  ASSERT_FALSE(device.empty());
  const fs::path account = w.vorn() / "account.json";
  ASSERT_TRUE(fs::exists(account)) << "no Secret Service: the device could not be remembered";

  if (c.server == RememberedCase::Refuse)
    w.server.set_faults(R"({"faults":[{"path":"/api/account/device","status":401,"body":"{\"error\":\"Unknown device.\"}"}]})");
  if (c.server == RememberedCase::Unreachable) w.server.stop();
  auto child = w.start();
  const std::string shown = w.wait_for_screen(c.screen);
  EXPECT_EQ(shown, c.server == RememberedCase::Accept ? c.screen + name : c.screen);
  EXPECT_EQ(fs::exists(account), c.file_kept);
  child->stop();

  // The plain token is never written down: not in the file, the server's log or the output.
  if (fs::exists(account)) {
    EXPECT_EQ(read_text(account).find(device), std::string::npos);
  }
  for (const auto& line : w.server.log_lines()) EXPECT_EQ(line.find(device), std::string::npos) << line;
  EXPECT_EQ(read_text(w.output_file()).find(device), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RememberedDevice,
    testing::Values(RememberedCase{"accepted", RememberedCase::Accept, "main: ", true},
                    RememberedCase{"refused_401", RememberedCase::Refuse, "door 0: ", false},
                    RememberedCase{"unreachable", RememberedCase::Unreachable, "door 0: Can't reach the Vorn server.", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher_test
