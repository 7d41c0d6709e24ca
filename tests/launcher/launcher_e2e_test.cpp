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
#include <string>
#include <thread>

#include "launcher/jobs.hpp"
#include "launcher_world.hpp"
#include "platform/platform.hpp"
#include "support/xdotool.hpp"

namespace launcher_test {
namespace {

// --- the self-update ---

struct SelfUpdateCase {
  const char* name;
  // The launcher under test counts as 107: a release numbered 108 is newer, while 107 and 106 must
  // be left alone.
  std::uint64_t sequence;
  bool relaunches;
  bool foreign_key = false;  // the launcher trusts another signer only
};

// The plain TEST cases further down can share this name because the parameterized ones are
// registered as Cases/SelfUpdate.
class SelfUpdate : public testing::TestWithParam<SelfUpdateCase> {};

TEST_P(SelfUpdate, OnlyANewerSignedReleaseReplacesAndRestartsTheLauncher) {
  const auto& c = GetParam();
  LauncherWorld w;
  w.publish_launcher(c.sequence);
  // The release is already signed with the world's own key. Replacing the trusted keys with a
  // newly made one before the start leaves that signature without a match, so even 108 must be
  // refused.
  if (c.foreign_key) {
    const auto key = vorn_test::run_tool({VORN_RELEASE_TOOL_PATH, "keygen", (w.temp.path() / "other.key").string()});
    ASSERT_EQ(key.status, 0) << key.output;
    write_text(w.keys_file(), key.output);
  }
  // Read before the start, because the launcher may replace this very file.
  const std::string before = read_text(w.launcher_copy());
  auto child = w.start();
  if (c.relaunches) {
    EXPECT_EQ(child->wait_for_exit(30s), 0) << read_text(w.output_file());
    // The old launcher can exit before the new program has written its record, so the file is
    // awaited for up to 10 seconds. Running out of time is not reported here; the comparison after
    // the loop then fails.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(w.record_file()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_text(w.record_file()), "started\n");  // the new launcher ran, once
    // The published release holds the recorder program, so a replaced launcher has exactly its
    // bytes.
    EXPECT_EQ(read_text(w.launcher_copy()), read_text(VORN_TEST_RECORDER_PATH));
    EXPECT_EQ(fs::status(w.launcher_copy()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::exists(w.vorn() / "launcher" / "vorn-launcher"));
    EXPECT_TRUE(fs::exists(w.vorn() / "launcher.json"));
    EXPECT_EQ(w.requests_to("/api/account/device"), 0u);
  } else {
    // Nothing follows the colon: a skipped or refused update shows no message on the sign-in
    // screen.
    EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
    EXPECT_EQ(read_text(w.launcher_copy()), before);
    EXPECT_FALSE(fs::exists(w.record_file()));
    EXPECT_FALSE(fs::exists(w.vorn() / "launcher"));
    // The launcher decides from the release's description alone, before it downloads any content.
    EXPECT_EQ(w.requests_to("/chunks/"), 0u);
  }
  // Holds in both branches: the launcher asks once, and the recorder that takes its place does not
  // ask again.
  EXPECT_EQ(w.requests_to("/api/releases/launcher/linux-x86_64"), 1u);
}

// The last case has the same sequence as the first and differs only in the trusted signer, so the
// signature alone decides between them.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdate,
                         testing::Values(SelfUpdateCase{"newer_108", 108, true}, SelfUpdateCase{"same_107", 107, false},
                                         SelfUpdateCase{"older_106", 106, false},
                                         SelfUpdateCase{"newer_108_other_signer", 108, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelfUpdate, InsideAnAppImageReplacesTheAppImageFile) {
  LauncherWorld w;
  w.publish_launcher(108);
  const fs::path appimage = w.temp.path() / "Vorn-x86_64.AppImage";
  write_text(appimage, "a stand-in for an AppImage");
  fs::permissions(appimage, fs::perms::owner_all);
  const std::string before = read_text(w.launcher_copy());
  // APPDIR ends with a slash here and has none in the next test, so both spellings must be
  // recognised.
  auto child = w.start({{"APPIMAGE", appimage.string()}, {"APPDIR", w.bin().string() + "/"}});
  EXPECT_EQ(child->wait_for_exit(30s), 0) << read_text(w.output_file());
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(w.record_file()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_text(w.record_file()), "started\n");
  EXPECT_EQ(read_text(appimage), read_text(VORN_TEST_RECORDER_PATH));
  // The name used for the new file before it takes the AppImage's place must not be left behind.
  EXPECT_FALSE(fs::exists(w.temp.path() / "Vorn-x86_64.next"));
  EXPECT_EQ(read_text(w.launcher_copy()), before);  // the running program stays
}

TEST(SelfUpdate, AReleaseAlreadyAppliedIsNotDownloadedAgainAndRelaunches) {
  LauncherWorld w;
  w.publish_launcher(108);
  // The first start applies the release but cannot put the new program in place.
  const fs::path nowhere = w.temp.path() / "missing" / "Vorn.AppImage";
  {
    auto child = w.start({{"APPIMAGE", nowhere.string()}, {"APPDIR", w.bin().string()}});
    // A failed replacement is no dead end: the launcher goes on to the sign-in screen. The inner
    // block then lets go of this child before the second start.
    EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  }
  ASSERT_TRUE(fs::exists(w.vorn() / "launcher.json"));
  const std::size_t chunk_requests = w.requests_to("/chunks/");
  // Without at least one download here, the equal counts after the second start would prove
  // nothing.
  EXPECT_GT(chunk_requests, 0u);
  EXPECT_FALSE(fs::exists(w.record_file()));

  // Started without the AppImage variables, so this time the launcher's own file is the one to
  // replace, and that can succeed.
  auto child = w.start();
  EXPECT_EQ(child->wait_for_exit(30s), 0) << read_text(w.output_file());
  EXPECT_EQ(w.requests_to("/chunks/"), chunk_requests);  // the folder already held it
  EXPECT_EQ(read_text(w.launcher_copy()), read_text(VORN_TEST_RECORDER_PATH));
}

TEST(SelfUpdate, ASecondLauncherSkipsItWhileTheFirstHoldsTheLock) {
  LauncherWorld w;
  w.publish_launcher(108);
  // The lock file lives in this folder, which does not exist before a first start.
  fs::create_directories(w.vorn());
  // Stays locked until the test ends, through the launcher's whole start.
  auto held = vorn_launcher::platform::FileLock::lock(vorn_launcher::launcher::self_update_lock_file(w.vorn()));
  ASSERT_TRUE(held.has_value()) << held.error();
  const std::string before = read_text(w.launcher_copy());
  auto child = w.start();
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  EXPECT_EQ(read_text(w.launcher_copy()), before);
  EXPECT_FALSE(fs::exists(w.record_file()));
  EXPECT_EQ(w.requests_to("/chunks/"), 0u);
}

// The link points at a file that does not exist. Opening the lock through it would create that
// file, so the launcher must not follow it and must skip the update as if the lock were taken.
TEST(SelfUpdate, ALinkAtTheLockNameCountsAsAnotherHolderAndNothingIsMadeAtItsTarget) {
  LauncherWorld w;
  w.publish_launcher(108);
  fs::create_directories(w.vorn());
  const fs::path target = w.temp.path() / "elsewhere.lock";
  fs::create_symlink(target, vorn_launcher::launcher::self_update_lock_file(w.vorn()));
  const std::string before = read_text(w.launcher_copy());
  auto child = w.start();
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  EXPECT_EQ(read_text(w.launcher_copy()), before);
  EXPECT_FALSE(fs::exists(w.record_file()));
  EXPECT_EQ(w.requests_to("/chunks/"), 0u);
  // Looks at the name itself without following links, so anything left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// --- the road of one sign-in, with real keys ---

TEST(SignInCard, TypedNameAndPasswordSignInAndCtrlQQuits) {
  LauncherWorld w;
  w.use_as_client();
  const std::string name = w.fresh_name();
  const std::string password = "correct horse battery staple";
  // The account is made by calling the job in the test's own process; the launcher program is
  // started only afterwards.
  auto made = vorn_launcher::launcher::send_account_request({name, password, ""},
                                                            vorn_launcher::launcher::FormMode::CreateAccount);
  ASSERT_TRUE(std::holds_alternative<vorn_launcher::launcher::account_outcome::SignedIn>(made));
  fs::remove(w.vorn() / "account.json");  // a computer that has not been remembered

  auto child = w.start();
  EXPECT_EQ(w.wait_for_screen("door"), "door 0: ");
  const auto window = kit_test::find_window("Vorn");
  ASSERT_TRUE(window.has_value());
  // Waits until the window really has the focus, since the typed keys go to whichever window holds
  // it.
  ASSERT_TRUE(kit_test::xdotool("windowfocus --sync " + *window));
  // The user name field has the focus; spaces around the name are trimmed before it is sent.
  ASSERT_TRUE(kit_test::xdotool("type --delay 20 ' " + name + " '"));
  ASSERT_TRUE(kit_test::xdotool("key Tab"));
  // Text goes to the input handler of the last drawn frame: let a frame show the new focus.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(kit_test::xdotool("type --delay 20 '" + password + "'"));
  ASSERT_TRUE(kit_test::xdotool("key Return"));
  // The name appears without the typed spaces.
  EXPECT_EQ(w.wait_for_screen("main"), "main: " + name);
  EXPECT_EQ(w.requests_to("/api/account/login"), 1u);
  // The test removed this file before the start, so the launcher itself must have written it.
  EXPECT_TRUE(fs::exists(w.vorn() / "account.json"));
  ASSERT_TRUE(kit_test::xdotool("key ctrl+q"));
  EXPECT_EQ(child->wait_for_exit(10s), 0);
}

// --- the remembered device ---

struct RememberedCase {
  const char* name;
  // Refuse is a 401 reply to the device request; Unreachable is a server stopped before the
  // launcher starts.
  enum { Accept, Refuse, Unreachable } server;
  std::string screen;  // what the launcher ends on (prefix)
  bool file_kept;
};

class RememberedDevice : public testing::TestWithParam<RememberedCase> {};

TEST_P(RememberedDevice, SignsInByItselfOrForgetsARefusedDevice) {
  const auto& c = GetParam();
  LauncherWorld w;
  w.use_as_client();
  const std::string name = w.fresh_name();
  auto made = vorn_launcher::launcher::send_account_request({name, "correct horse battery staple", ""},
                                                            vorn_launcher::launcher::FormMode::CreateAccount);
  ASSERT_TRUE(std::holds_alternative<vorn_launcher::launcher::account_outcome::SignedIn>(made));
  const std::string device = std::get<vorn_launcher::launcher::account_outcome::SignedIn>(made).session.device_token;
  // An empty token would make the searches below meaningless, because an empty string is found in
  // every text.
  ASSERT_FALSE(device.empty());
  const fs::path account = w.vorn() / "account.json";
  ASSERT_TRUE(fs::exists(account)) << "no Secret Service: the device could not be remembered";

  if (c.server == RememberedCase::Refuse)
    w.server.set_faults(R"({"faults":[{"path":"/api/account/device","status":401,"body":"{\"error\":\"Unknown device.\"}"}]})");
  if (c.server == RememberedCase::Unreachable) w.server.stop();
  auto child = w.start();
  const std::string shown = w.wait_for_screen(c.screen);
  // The accepted case ends on the account's name, which is known only at run time. The other two
  // must match in full, with no extra message after a refusal.
  EXPECT_EQ(shown, c.server == RememberedCase::Accept ? c.screen + name : c.screen);
  EXPECT_EQ(fs::exists(account), c.file_kept);
  // Stopped before its output is searched, so that nothing more is written meanwhile.
  child->stop();

  // The plain token is never written down: not in the file, the server's log or the output.
  if (fs::exists(account)) {
    EXPECT_EQ(read_text(account).find(device), std::string::npos);
  }
  for (const auto& line : w.server.log_lines()) EXPECT_EQ(line.find(device), std::string::npos) << line;
  EXPECT_EQ(read_text(w.output_file()).find(device), std::string::npos);
}

// A refusal means the saved device is of no more use, so its file goes. An unreachable server says
// nothing about the device, so the file stays for the next start.
INSTANTIATE_TEST_SUITE_P(
    Cases, RememberedDevice,
    testing::Values(RememberedCase{"accepted", RememberedCase::Accept, "main: ", true},
                    RememberedCase{"refused_401", RememberedCase::Refuse, "door 0: ", false},
                    RememberedCase{"unreachable", RememberedCase::Unreachable, "door 0: Can't reach the Vorn server.", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher_test
