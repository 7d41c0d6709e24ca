// The Linux platform layer against real folders and real processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "client_test_support.hpp"
#include "odd_files.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
namespace platform = vorn_launcher::platform;
using vorn_test::ScopedEnv;

namespace {

struct RootCase {
  const char* what;
  std::optional<std::string> localappdata, xdg, home;
  std::optional<std::string> root;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.what; }
class DataRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(DataRoot, TakesTheFirstSetAndNonEmptyOne) {
  const auto& c = GetParam();
  ScopedEnv l("LOCALAPPDATA", c.localappdata), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
  const auto root = platform::data_root();
  ASSERT_EQ(root.has_value(), c.root.has_value());
  if (!root) return;
  EXPECT_EQ(*root, fs::path(*c.root));
  EXPECT_EQ(platform::vorn_folder(), fs::path(*c.root) / "Vorn");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataRoot,
    ::testing::Values(RootCase{"LOCALAPPDATA first", "/l", "/x", "/h", "/l"},
                      RootCase{"empty LOCALAPPDATA skipped", "", "/x", "/h", "/x"},
                      RootCase{"XDG_DATA_HOME next", std::nullopt, "/x", "/h", "/x"},
                      RootCase{"empty XDG_DATA_HOME skipped", std::nullopt, "", "/h", "/h/.local/share"},
                      RootCase{"HOME last", std::nullopt, std::nullopt, "/h", "/h/.local/share"}));

TEST(Platform, NamesThisBuildsPlatform) {
  EXPECT_EQ(platform::PLATFORM_TEXT, "linux-x86_64");
  EXPECT_EQ(vorn_update::platform_text(platform::PLATFORM), "linux-x86_64");
  EXPECT_EQ(platform::OS_NAME, "linux");
}

struct UnderCase {
  const char* path;
  const char* folder;
  bool under;
};
void PrintTo(const UnderCase& c, std::ostream* os) { *os << c.path << " in " << c.folder; }
class PathUnder : public ::testing::TestWithParam<UnderCase> {};

TEST_P(PathUnder, ComparesWholeComponents) {
  EXPECT_EQ(platform::path_is_under(GetParam().path, GetParam().folder), GetParam().under);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathUnder,
                         ::testing::Values(UnderCase{"/tmp/App/usr/bin/vorn", "/tmp/App", true},
                                           UnderCase{"/tmp/App/usr/bin/vorn", "/tmp/App/", true},
                                           UnderCase{"/tmp/Apps/usr/bin/vorn", "/tmp/App", false},
                                           UnderCase{"/tmp/App/../Apps/vorn", "/tmp/App", false},
                                           UnderCase{"/tmp/vorn", "/tmp/App", false},
                                           UnderCase{"/tmp/App", "/tmp/App/usr", false}));

TEST(FileLock, IsExclusiveUntilReleased) {
  vorn_test::TempFolder dir;
  const fs::path file = dir.path() / "launcher.lock";
  auto first = platform::FileLock::try_lock(file);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());

  // Another process cannot have it while this one holds it.
  const pid_t child = ::fork();
  if (child == 0) {
    auto other = platform::FileLock::try_lock(file);
    ::_exit(!other ? 2 : other->has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second holder got the lock";

  auto second = platform::FileLock::try_lock(file);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  first->reset();
  auto third = platform::FileLock::try_lock(file);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST(FileLock, FolderThatIsMissingIsAnError) {
  vorn_test::TempFolder dir;
  EXPECT_FALSE(platform::FileLock::try_lock(dir.path() / "missing" / "x.lock").has_value());
}

void write_script(const fs::path& path, std::string_view body) {
  vorn_test::write_text(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all);
}

// No child of this process is left behind, running or as a zombie.
bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(StartGame, RunsInItsFolderWithTheAddedVariableAndLeavesNoZombie) {
  vorn_test::TempFolder dir;
  const fs::path game = dir.path() / "game folder";
  fs::create_directories(game / "bin");
  const fs::path out = dir.path() / "out.txt";
  write_script(game / "bin" / "run.sh", "echo \"$(pwd)|$VORN_DEVICE_TOKEN|$#|$KEEP\" > '" + out.string() + ".part'\n"
                                        "mv '" + out.string() + ".part' '" + out.string() + "'\n");
  ScopedEnv old_token("VORN_DEVICE_TOKEN", "stale"), keep("KEEP", "kept");
  auto started = platform::start_game(game / "bin" / "run.sh", game, "VORN_DEVICE_TOKEN", "dev-token-1");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(vorn_test::wait_for_file(out), game.string() + "|dev-token-1|0|kept\n");
  EXPECT_TRUE(no_children_left());
}

TEST(StartGame, AMissingProgramIsAnError) {
  vorn_test::TempFolder dir;
  auto started = platform::start_game(dir.path() / "nope", dir.path(), "VORN_DEVICE_TOKEN", "t");
  EXPECT_FALSE(started.has_value());
  EXPECT_TRUE(no_children_left());
}

TEST(FileBrowser, XdgOpenGetsTheFolderAsItsOneArgumentAndIsNotAwaited) {
  vorn_test::TempFolder dir;
  fs::create_directories(dir.path() / "bin");
  const fs::path log = dir.path() / "xdg.log";
  // Like a real handler, the fake stays until "the browser" is closed.
  write_script(dir.path() / "bin" / "xdg-open",
               "exec >/dev/null 2>&1\nprintf '%s|' \"$#\" \"$@\" > '" + log.string() + "'\nsleep 3\n");
  ScopedEnv path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
  const fs::path folder = dir.path() / "Vorn games" / "main; rm -rf x";
  const auto before = std::chrono::steady_clock::now();
  auto opened = platform::open_file_browser(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(vorn_test::wait_for_file(log), "1|" + folder.string() + "|");
  EXPECT_TRUE(no_children_left());
}

TEST(FileBrowser, WithoutXdgOpenIsAnError) {
  vorn_test::TempFolder dir;
  ScopedEnv path("PATH", dir.path().string());
  EXPECT_FALSE(platform::open_file_browser(dir.path()).has_value());
}

// Replacing the running program: a copy of the helper plays the running launcher.
struct ReplaceCase {
  const char* what;
  bool set_appimage;
  std::optional<std::string> appdir;  // relative to the test folder; "" = empty value
  bool exe_in_apps;                   // the helper lies in "Apps", a sibling of "App"
  bool replaces_image;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.what; }
class ReplaceRunning : public ::testing::TestWithParam<ReplaceCase> {};

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST_P(ReplaceRunning, PutsTheNewProgramInPlaceAndStartsIt) {
  const auto& c = GetParam();
  vorn_test::TempFolder dir;
  const fs::path exe = dir.path() / (c.exe_in_apps ? "Apps" : "App") / "usr" / "bin" / "vorn-launcher";
  fs::create_directories(exe.parent_path());
  fs::copy_file(REPLACE_HELPER_PATH, exe);
  const std::string old_exe = vorn_test::read_text(exe);
  const fs::path image = dir.path() / "Vorn-0.3.4.AppImage";
  vorn_test::write_text(image, "old image");

  const fs::path mark = dir.path() / "started.txt";
  const fs::path fresh = dir.path() / "new-launcher";
  write_script(fresh, "echo \"started $# $(pwd) $PROBE\" > '" + mark.string() + "'\n");
  ::umask(022);

  std::string env = "cd '" + dir.path().string() + "' && env -u APPIMAGE -u APPDIR PROBE=inherited";
  if (c.set_appimage) env += " APPIMAGE='" + image.string() + "'";
  if (c.appdir) env += " APPDIR='" + (c.appdir->empty() ? std::string() : (dir.path() / *c.appdir).string()) + "'";
  const std::string out = run_capture(env + " '" + exe.string() + "' '" + fresh.string() + "'");

  const fs::path target = c.replaces_image ? image : exe;
  EXPECT_EQ(out, target.string() + "\n");
  EXPECT_EQ(vorn_test::read_text(target), vorn_test::read_text(fresh));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  if (c.replaces_image) EXPECT_EQ(vorn_test::read_text(exe), old_exe) << "the mounted program is left alone";
  else EXPECT_EQ(vorn_test::read_text(image), "old image");
  EXPECT_EQ(vorn_test::wait_for_file(mark), "started 0 " + dir.path().string() + " inherited\n")
      << "no arguments; the folder and the environment are inherited";
  // No temporary copy is left beside the target.
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".next")) << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceRunning,
    ::testing::Values(ReplaceCase{"no AppImage variables", false, std::nullopt, false, false},
                      ReplaceCase{"inside the AppImage mount", true, "App", false, true},
                      ReplaceCase{"APPDIR empty", true, "", false, false},
                      ReplaceCase{"only APPIMAGE", true, std::nullopt, false, false},
                      ReplaceCase{"only APPDIR", false, "App", false, false},
                      ReplaceCase{"a folder that merely begins with APPDIR's name", true, "App", true, false}));

// Something already at the name of the copy beside the target (".vorn-launcher.next" beside the
// program, "Vorn-0.3.4.next" beside the AppImage): it goes without being followed, and the copy
// is a new file.
class OddCopyName : public ::testing::TestWithParam<std::tuple<bool, vorn_test::OddCase>> {};

TEST_P(OddCopyName, IsReplacedWithoutBeingFollowed) {
  const auto& [appimage, odd] = GetParam();
  vorn_test::TempFolder dir;
  const fs::path exe = dir.path() / "App" / "usr" / "bin" / "vorn-launcher";
  fs::create_directories(exe.parent_path());
  fs::copy_file(REPLACE_HELPER_PATH, exe);
  const fs::path image = dir.path() / "Vorn-0.3.4.AppImage";
  vorn_test::write_text(image, "old image");
  const fs::path fresh = dir.path() / "new-launcher";
  write_script(fresh, "exit 0\n");
  const fs::path target = appimage ? image : exe;
  const fs::path copy = appimage ? dir.path() / "Vorn-0.3.4.next" : exe.parent_path() / ".vorn-launcher.next";
  const fs::path outside = dir.path() / "outside";
  vorn_test::make_odd(odd.kind, copy, outside, "victim bytes");

  std::string env = "cd '" + dir.path().string() + "' && timeout 20 env -u APPIMAGE -u APPDIR";
  if (appimage) env += " APPIMAGE='" + image.string() + "' APPDIR='" + (dir.path() / "App").string() + "'";
  const std::string out = run_capture(env + " '" + exe.string() + "' '" + fresh.string() + "'");

  EXPECT_EQ(out, target.string() + "\n") << "an empty answer: the copy hung";
  EXPECT_EQ(vorn_test::describe(target), "file of " + std::to_string(fs::file_size(fresh)) + " bytes");
  EXPECT_EQ(vorn_test::read_text(target), vorn_test::read_text(fresh));
  EXPECT_EQ(vorn_test::describe(copy), "nothing");
  EXPECT_EQ(vorn_test::read_text(outside / "victim"), "victim bytes") << "nothing written through a link";
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "nothing")));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddCopyName,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(vorn_test::kOddCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "AppImage" : "Program") +
                                  std::get<1>(info.param).name;
                         });

// The Vorn folder holds the sealed device token and the game: the user's alone at any umask,
// also when an earlier launcher made it wider.
TEST(PrivateFolder, IsTheUsersAloneAtUmaskZero) {
  vorn_test::TempFolder dir;
  const mode_t old_mask = ::umask(0);
  const fs::path fresh = dir.path() / "data" / "deeper" / "Vorn";
  const auto made = platform::create_private_folder(fresh);
  fs::create_directories(dir.path() / "older" / "Vorn");
  ::chmod((dir.path() / "older" / "Vorn").c_str(), 0777);
  const auto narrowed = platform::create_private_folder(dir.path() / "older" / "Vorn");
  const auto again = platform::create_private_folder(fresh);
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(narrowed.has_value()) << narrowed.error();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(dir.path() / "older" / "Vorn").permissions() & fs::perms::all, fs::perms(0700));

  vorn_test::write_text(dir.path() / "file", "x");
  EXPECT_FALSE(platform::create_private_folder(dir.path() / "file").has_value()) << "a file in its place";
}

}  // namespace
