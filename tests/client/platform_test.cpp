// The Linux platform layer against real folders and real processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

#include "client_test_support.hpp"
#include "odd_files.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
namespace platform = vorn_launcher::platform;
using vorn_test::ScopedEnv;

namespace {

// One row of the table. An empty optional stands for a variable that is not set and "" for one
// that is set but empty, so both ways of lacking a value can be tried. An empty `root` would mean
// that no data root is expected.
struct RootCase {
  const char* what;
  std::optional<std::string> localappdata, xdg, home;
  std::optional<std::string> root;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. With it a failing case is reported by its text instead of a dump of the struct's bytes.
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.what; }
class DataRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(DataRoot, TakesTheFirstSetAndNonEmptyOne) {
  const auto& c = GetParam();
  // The three guards stay in scope to the end of the test, so data_root() and vorn_folder() below
  // both see the same environment.
  ScopedEnv l("LOCALAPPDATA", c.localappdata), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
  const auto root = platform::data_root();
  // Presence is compared first, and fatally: past this line `root` and `c.root` are both set or
  // both empty, so the early return covers the empty pair and `*c.root` can be read after it.
  ASSERT_EQ(root.has_value(), c.root.has_value());
  if (!root) return;
  EXPECT_EQ(*root, fs::path(*c.root));
  EXPECT_EQ(platform::vorn_folder(), fs::path(*c.root) / "Vorn");
}

// The first two variables are taken as they stand, while HOME gets ".local/share" added. With
// LOCALAPPDATA unset, XDG_DATA_HOME "" and HOME "/h" the root is "/h/.local/share", and the Vorn
// folder lies in "/h/.local/share/Vorn".
INSTANTIATE_TEST_SUITE_P(
    Cases, DataRoot,
    ::testing::Values(RootCase{"LOCALAPPDATA first", "/l", "/x", "/h", "/l"},
                      RootCase{"empty LOCALAPPDATA skipped", "", "/x", "/h", "/x"},
                      RootCase{"XDG_DATA_HOME next", std::nullopt, "/x", "/h", "/x"},
                      RootCase{"empty XDG_DATA_HOME skipped", std::nullopt, "", "/h", "/h/.local/share"},
                      RootCase{"HOME last", std::nullopt, std::nullopt, "/h", "/h/.local/share"}));

TEST(Platform, NamesThisBuildsPlatform) {
  EXPECT_EQ(platform::PLATFORM_TEXT, "linux-x86_64");
  // The updater library's text for the PLATFORM value must agree with the launcher's own
  // PLATFORM_TEXT, so both are held to the same literal.
  EXPECT_EQ(vorn_update::platform_text(platform::PLATFORM), "linux-x86_64");
  EXPECT_EQ(platform::OS_NAME, "linux");
}

// `under` is the answer expected for `path` lying inside `folder`. Both are plain text here, and
// no such folders are created.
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

// "/tmp/Apps/usr/bin/vorn" starts with the characters "/tmp/App", so a plain text prefix test
// would wrongly say yes. "/tmp/App/../Apps/vorn" even starts with the right components but leads
// out again through "..". A slash at the end of the folder changes nothing, and a folder is not
// under its own subfolder.
INSTANTIATE_TEST_SUITE_P(Cases, PathUnder,
                         ::testing::Values(UnderCase{"/tmp/App/usr/bin/vorn", "/tmp/App", true},
                                           UnderCase{"/tmp/App/usr/bin/vorn", "/tmp/App/", true},
                                           UnderCase{"/tmp/Apps/usr/bin/vorn", "/tmp/App", false},
                                           UnderCase{"/tmp/App/../Apps/vorn", "/tmp/App", false},
                                           UnderCase{"/tmp/vorn", "/tmp/App", false},
                                           UnderCase{"/tmp/App", "/tmp/App/usr", false}));

// A lock attempt has two layers. The outer value is missing when the attempt itself failed and
// then carries an error text; the inner one is empty when the attempt worked but the lock belongs
// to someone else. The checks below keep the two apart.
TEST(FileLock, IsExclusiveUntilReleased) {
  vorn_test::TempFolder dir;
  const fs::path file = dir.path() / "launcher.lock";
  auto first = platform::FileLock::try_lock(file);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());

  // Another process cannot have it while this one holds it.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child answers through its exit code: 2 for an error, 1 if it got the lock, 0 if it was
    // properly refused. It leaves with _exit, which runs no destructors, so its copies of `dir`
    // and `first` are not torn down while the parent still uses the real ones.
    auto other = platform::FileLock::try_lock(file);
    ::_exit(!other ? 2 : other->has_value() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a child killed
  // by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second holder got the lock";

  // Exclusion also holds inside one process: a second attempt on the same file is refused while
  // `first` lives, not granted again because the owner is the same.
  auto second = platform::FileLock::try_lock(file);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());

  // Emptying the optional destroys the lock object, and that is what releases the lock. The file
  // name can then be locked again at once.
  first->reset();
  auto third = platform::FileLock::try_lock(file);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST(FileLock, FolderThatIsMissingIsAnError) {
  vorn_test::TempFolder dir;
  // Without its folder the lock file cannot be made. That must come back as an error in the outer
  // layer, not as "someone else has it", or a caller would wait for a holder that does not exist.
  EXPECT_FALSE(platform::FileLock::try_lock(dir.path() / "missing" / "x.lock").has_value());
}

// Runs `fn` in a child process that holds `file`'s lock meanwhile; gives fn's result.
template <class F>
auto while_another_process_holds(const fs::path& file, F fn) {
  // Two pipes make the handshake. `ready` carries the child's 'y' or 'n' to the parent, so `fn`
  // cannot start before the child has tried the lock; `done` carries the parent's word that `fn`
  // is over.
  int ready[2], done[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = platform::FileLock::try_lock(file);
    // Both layers are tested: `lock` for an attempt without error, `*lock` for a lock really
    // obtained.
    const char got = lock && *lock ? 'y' : 'n';
    [[maybe_unused]] auto w = ::write(ready[1], &got, 1);
    char end;
    // This read blocks until the parent writes to `done`, and `lock` is still in scope meanwhile,
    // so the lock stays held for as long as `fn` runs. Then _exit skips the lock's destructor, and
    // the end of the process is what frees it.
    [[maybe_unused]] auto r = ::read(done[0], &end, 1);
    ::_exit(0);
  }
  char got = 0;
  // The parent waits here for the child's answer. These checks are EXPECT and not ASSERT, since
  // ASSERT returns without a value and this function gives one; going on also means the child is
  // still told to finish and is waited for.
  EXPECT_EQ(::read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 'y') << "the other process did not get the lock";
  // `fn` runs in the parent, between the child's answer and the byte that lets the child go. Its
  // result is kept until the child has ended, so the lock is free again when the caller gets it.
  auto result = fn();
  [[maybe_unused]] auto w = ::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Parent and child each had all four ends after the fork; the child's went with its exit, and
  // the parent closes its own here.
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  return result;
}

TEST(FileLock, LockWithinGivesUpAfterItsLimitAndTakesALockThatIsLetGo) {
  vorn_test::TempFolder dir;
  const fs::path file = dir.path() / "game-main.lock";
  // The clock starts before the fork, so `waited` also counts starting and reaping the child. That
  // can only lengthen it: the lower bound of 600 ms still holds, and 5 s leaves room for a slow
  // machine.
  const auto before = std::chrono::steady_clock::now();
  const bool got = while_another_process_holds(file, [&] {
    auto lock = platform::FileLock::lock_within(file, std::chrono::milliseconds(600));
    // Running out of time is not an error. The outer value is there and the inner one is empty,
    // just as when try_lock finds the lock taken.
    EXPECT_TRUE(lock.has_value());
    return lock && lock->has_value();
  });
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(got);
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // A holder that lets go within the limit: the lock is taken then, without waiting it out.
  auto first = platform::FileLock::try_lock(file);
  ASSERT_TRUE(first && *first);
  // The thread gives up `first` after about 300 ms, while the main thread is already waiting in
  // lock_within. Until the join, `first` belongs to this thread, and the main thread must not
  // touch it.
  std::thread let_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->reset();
  });
  const auto start = std::chrono::steady_clock::now();
  // The limit is 20 s but less than 5 s may pass in all, so the lock can only have come from the
  // release and not from a last try when the limit ran out.
  auto second = platform::FileLock::lock_within(file, std::chrono::seconds(20));
  // The join comes before the ASSERT. A failed ASSERT leaves the function, and destroying a
  // std::thread that is still joinable ends the whole program.
  let_go.join();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(second->has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FileLock, HeldLooksWithoutMakingTheFileOrKeepingTheLock) {
  vorn_test::TempFolder dir;
  const fs::path file = dir.path() / "game-main.lock";
  // No file yet means that nobody holds the lock. The same goes for a missing folder two lines
  // down, where try_lock would report an error.
  EXPECT_FALSE(platform::FileLock::held(file));
  EXPECT_FALSE(fs::exists(file)) << "a look makes nothing";
  EXPECT_FALSE(platform::FileLock::held(dir.path() / "missing" / "x.lock"));

  auto lock = platform::FileLock::try_lock(file);
  ASSERT_TRUE(lock && *lock);
  EXPECT_TRUE(platform::FileLock::held(file)) << "this process's own lock counts";
  lock->reset();
  EXPECT_FALSE(platform::FileLock::held(file));
  // The look let go: another holder can have it at once.
  auto again = platform::FileLock::try_lock(file);
  ASSERT_TRUE(again && *again);
  // This lock must be let go before the next check, because the child has to get the same file's
  // lock for itself.
  again->reset();

  // Here the holder is the child and the look comes from the parent, so held() has to see locks of
  // other processes as well as its own. The helper has reaped the child when it returns, which is
  // why the next look can expect false without waiting.
  EXPECT_TRUE(while_another_process_holds(file, [&] { return platform::FileLock::held(file); }));
  EXPECT_FALSE(platform::FileLock::held(file));
}

// Something other than a plain file planted at each lock name the launcher uses.
struct PlantedCase {
  const char* name;
  const char* lock_name;
  // `kind` says what lies at the lock's name. A dangling link matters apart from a link to a file:
  // opening it with creation would make a new file at the far end, where the other would lock or
  // change one that is already there.
  enum Kind { LinkToFile, DanglingLink, LinkToFolder, Folder } kind;
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }
class PlantedAtLockName : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedAtLockName, IsNeverLockedThroughAndCountsAsHeld) {
  const auto& c = GetParam();
  vorn_test::TempFolder dir;
  const fs::path lock = dir.path() / c.lock_name;
  const fs::path target = dir.path() / "elsewhere" / "target";
  // The target's folder is made in every case. Were it missing, following the dangling link could
  // create nothing anyway, and the check that nothing appeared would prove nothing.
  fs::create_directories(target.parent_path());
  switch (c.kind) {
    case PlantedCase::LinkToFile:
      vorn_test::write_text(target, "someone else's\n");
      fs::create_symlink(target, lock);
      break;
    case PlantedCase::DanglingLink:
      fs::create_symlink(target, lock);
      break;
    case PlantedCase::LinkToFolder:
      fs::create_directories(target);
      fs::create_symlink(target, lock);
      break;
    case PlantedCase::Folder:
      fs::create_directories(lock);
      break;
  }
  // Each lock let go at once: a fault shows as a failure here, not as a wait on itself.
  {
    // A planted name is reported as a lock that someone else holds: the attempt succeeds and the
    // inner value is empty. It is not an error, unlike the missing folder tested above.
    auto tried = platform::FileLock::try_lock(lock);
    ASSERT_TRUE(tried.has_value()) << tried.error();
    EXPECT_FALSE(tried->has_value());
  }
  {
    const auto before = std::chrono::steady_clock::now();
    // The limit is 20 s, yet the answer must come within 5 s. A planted name is not going to be
    // released, so it has to be recognised at once and not tried again until time runs out.
    auto within = platform::FileLock::lock_within(lock, std::chrono::seconds(20));
    ASSERT_TRUE(within.has_value()) << within.error();
    EXPECT_FALSE(within->has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "nothing to wait for";
  }
  // The waiting form has no limit to run into, so it reports the planted name by giving no value
  // at all, where the two calls above give a value with nothing in it.
  EXPECT_FALSE(platform::FileLock::lock(lock).has_value()) << "no endless wait either";
  EXPECT_TRUE(platform::FileLock::held(lock));

  // Nothing was made or changed at the target, and the planted name is as it was.
  switch (c.kind) {
    case PlantedCase::LinkToFile:
      EXPECT_EQ(vorn_test::read_text(target), "someone else's\n");
      EXPECT_TRUE(fs::is_symlink(lock));
      break;
    case PlantedCase::DanglingLink:
      // symlink_status does not follow links, so this asks whether anything whatever was made at
      // the target's name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      EXPECT_TRUE(fs::is_symlink(lock));
      break;
    case PlantedCase::LinkToFolder:
      // An empty folder shows that no lock file was put inside it through the link.
      EXPECT_TRUE(fs::is_empty(target));
      EXPECT_TRUE(fs::is_symlink(lock));
      break;
    case PlantedCase::Folder:
      EXPECT_TRUE(fs::is_directory(lock));
      EXPECT_TRUE(fs::is_empty(lock));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedAtLockName,
    ::testing::Values(PlantedCase{"launcher lock, link to a file", "launcher.lock", PlantedCase::LinkToFile},
                      PlantedCase{"launcher lock, dangling link", "launcher.lock", PlantedCase::DanglingLink},
                      PlantedCase{"game lock, link to a file", "game-main.lock", PlantedCase::LinkToFile},
                      PlantedCase{"game lock, dangling link", "game-main.lock", PlantedCase::DanglingLink},
                      PlantedCase{"game lock, link to a folder", "game-main.lock", PlantedCase::LinkToFolder},
                      PlantedCase{"account lock, link to a file", ".account.lock", PlantedCase::LinkToFile},
                      PlantedCase{"account lock, dangling link", ".account.lock", PlantedCase::DanglingLink},
                      PlantedCase{"account lock, a folder", ".account.lock", PlantedCase::Folder}));

void write_script(const fs::path& path, std::string_view body) {
  vorn_test::write_text(path, "#!/bin/sh\n" + std::string(body));
  // The script gets mode 0700, enough to run it. ReplaceRunning relies on this differing from the
  // 0755 it expects of the installed program.
  fs::permissions(path, fs::perms::owner_all);
}

// No child of this process is left behind, running or as a zombie.
bool no_children_left() {
  int status = 0;
  // waitpid gives 0 when a child is still running, a process id when it has just collected a
  // zombie, and -1 with ECHILD only when there are no children. errno is read after the -1 has
  // been seen, since it says nothing otherwise. A zombie found here is reaped by the look, so a
  // second call could pass.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(StartGame, RunsInItsFolderWithTheAddedVariableAndLeavesNoZombie) {
  vorn_test::TempFolder dir;
  const fs::path game = dir.path() / "game folder";
  fs::create_directories(game / "bin");
  const fs::path out = dir.path() / "out.txt";
  // The script writes to a ".part" name and then renames it, so the file that wait_for_file looks
  // for appears complete and is not read half written. `$#` records the number of arguments.
  write_script(game / "bin" / "run.sh", "echo \"$(pwd)|$VORN_DEVICE_TOKEN|$#|$KEEP\" > '" + out.string() + ".part'\n"
                                        "mv '" + out.string() + ".part' '" + out.string() + "'\n");
  // VORN_DEVICE_TOKEN is already set to an old value, which the one handed to start_game must
  // replace. KEEP stands for the rest of the environment, which has to pass through.
  ScopedEnv old_token("VORN_DEVICE_TOKEN", "stale"), keep("KEEP", "kept");
  auto started = platform::start_game(game / "bin" / "run.sh", game, "VORN_DEVICE_TOKEN", "dev-token-1");
  ASSERT_TRUE(started.has_value()) << started.error();
  // The expected line reads folder, token, 0 arguments, "kept". The space in "game folder" also
  // shows that the paths are not split on their way to the program.
  EXPECT_EQ(vorn_test::wait_for_file(out), game.string() + "|dev-token-1|0|kept\n");
  // The script may still be finishing at this moment, so the started program must not remain a
  // child of this process at all; having ended is not enough.
  EXPECT_TRUE(no_children_left());
}

TEST(StartGame, AMissingProgramIsAnError) {
  vorn_test::TempFolder dir;
  // The failure to run the program arises in a new process, yet it has to reach the caller as the
  // returned error, and with no child left over.
  auto started = platform::start_game(dir.path() / "nope", dir.path(), "VORN_DEVICE_TOKEN", "t");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory") << "the system's text alone, no path";
  EXPECT_TRUE(no_children_left());
}

TEST(FileBrowser, XdgOpenGetsTheFolderAsItsOneArgumentAndIsNotAwaited) {
  vorn_test::TempFolder dir;
  fs::create_directories(dir.path() / "bin");
  const fs::path log = dir.path() / "xdg.log";
  // Like a real handler, the fake stays until "the browser" is closed.
  write_script(dir.path() / "bin" / "xdg-open",
               "exec >/dev/null 2>&1\nprintf '%s|' \"$#\" \"$@\" > '" + log.string() + "'\nsleep 3\n");
  // The fake's folder comes first, so it is found before any real xdg-open. The system folders
  // stay in the list because the script needs `sleep`.
  ScopedEnv path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
  // The name holds a space and "; rm -rf x". If it went through a shell unquoted it would be split
  // and partly run as a command; as a single argument it arrives unchanged.
  const fs::path folder = dir.path() / "Vorn games" / "main; rm -rf x";
  const auto before = std::chrono::steady_clock::now();
  auto opened = platform::open_file_browser(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The fake sleeps for 3 s after writing its log, so a call that waited for it could not return
  // in under 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // printf repeats its format for each argument, so the log holds the count and then every
  // argument, each followed by "|". One argument gives "1|folder|", and a name split in two would
  // start with "2|".
  EXPECT_EQ(vorn_test::wait_for_file(log), "1|" + folder.string() + "|");
  EXPECT_TRUE(no_children_left());
}

TEST(FileBrowser, WithoutXdgOpenIsAnError) {
  vorn_test::TempFolder dir;
  // PATH holds nothing but an empty folder, so an xdg-open installed on the machine cannot be
  // found either.
  ScopedEnv path("PATH", dir.path().string());
  EXPECT_FALSE(platform::open_file_browser(dir.path()).has_value());
}

// Replacing the running program: a copy of the helper plays the running launcher.
struct ReplaceCase {
  const char* what;
  bool set_appimage;
  std::optional<std::string> appdir;  // relative to the test folder; "" = empty value
  bool exe_in_apps;                   // the helper lies in "Apps", a sibling of "App"
  // Which file must change: the AppImage file when true, the running program itself when false.
  // The test also checks that the other one stays as it was.
  bool replaces_image;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.what; }
class ReplaceRunning : public ::testing::TestWithParam<ReplaceCase> {};

// Runs the command through the shell and gives its standard output. If popen fails the result is
// "", and the exit status is dropped, so callers compare the text to learn whether the helper
// worked.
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
  // The image is only text. It is there to be replaced, and its words show afterwards whether it
  // was touched.
  vorn_test::write_text(image, "old image");

  const fs::path mark = dir.path() / "started.txt";
  const fs::path fresh = dir.path() / "new-launcher";
  // The new program is a script that records its argument count, folder and PROBE, so the mark
  // file appears only if the replacement was really started.
  write_script(fresh, "echo \"started $# $(pwd) $PROBE\" > '" + mark.string() + "'\n");
  ::umask(022);

  // Both AppImage variables are removed first, so a test run that itself starts from an AppImage
  // cannot change the cases. The `cd` and PROBE give the started program a folder and a variable
  // to inherit.
  std::string env = "cd '" + dir.path().string() + "' && env -u APPIMAGE -u APPDIR PROBE=inherited";
  if (c.set_appimage) env += " APPIMAGE='" + image.string() + "'";
  // An empty optional leaves APPDIR unset, "" passes it as set but empty, and "App" becomes the
  // full path of that folder in the test folder.
  if (c.appdir) env += " APPDIR='" + (c.appdir->empty() ? std::string() : (dir.path() / *c.appdir).string()) + "'";
  const std::string out = run_capture(env + " '" + exe.string() + "' '" + fresh.string() + "'");

  const fs::path target = c.replaces_image ? image : exe;
  // The helper prints the path it replaced, so this checks which target was chosen before the
  // contents are compared.
  EXPECT_EQ(out, target.string() + "\n");
  EXPECT_EQ(vorn_test::read_text(target), vorn_test::read_text(fresh));
  // The source script is 0700, but the installed program must be 0755: the mode is set for the
  // target and not copied from the source. The umask of 022 set above takes no bit away from 0755.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  if (c.replaces_image) EXPECT_EQ(vorn_test::read_text(exe), old_exe) << "the mounted program is left alone";
  else EXPECT_EQ(vorn_test::read_text(image), "old image");
  EXPECT_EQ(vorn_test::wait_for_file(mark), "started 0 " + dir.path().string() + " inherited\n")
      << "no arguments; the folder and the environment are inherited";
  // No temporary copy is left beside the target.
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".next")) << e.path();
}

// The image is replaced in one case alone: both variables set, APPDIR not empty and the program
// inside it. In the last case the program is in "Apps/usr/bin" while APPDIR ends in "App", so the
// program itself is replaced and the image is kept.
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
  // The copy's name is worked out here the same way as the launcher must do it: the AppImage's
  // extension gives way to ".next", while the program's full name gets a dot before it and ".next"
  // after. If the two rules drift apart, the odd file is planted where nobody looks and the test
  // checks nothing.
  const fs::path copy = appimage ? dir.path() / "Vorn-0.3.4.next" : exe.parent_path() / ".vorn-launcher.next";
  const fs::path outside = dir.path() / "outside";
  vorn_test::make_odd(odd.kind, copy, outside, "victim bytes");

  // An odd file could make the helper block while it opens the copy. `timeout` ends it after 20 s,
  // so that shows as an empty answer and not as a test that never finishes.
  std::string env = "cd '" + dir.path().string() + "' && timeout 20 env -u APPIMAGE -u APPDIR";
  if (appimage) env += " APPIMAGE='" + image.string() + "' APPDIR='" + (dir.path() / "App").string() + "'";
  const std::string out = run_capture(env + " '" + exe.string() + "' '" + fresh.string() + "'");

  EXPECT_EQ(out, target.string() + "\n") << "an empty answer: the copy hung";
  // Reading the contents alone would also succeed through a link. The description shows that the
  // target is a plain file itself, with the new program's size.
  EXPECT_EQ(vorn_test::describe(target), "file of " + std::to_string(fs::file_size(fresh)) + " bytes");
  EXPECT_EQ(vorn_test::read_text(target), vorn_test::read_text(fresh));
  // After a good run the copy's name is free again: the odd thing is gone, and so is the copy that
  // took its place.
  EXPECT_EQ(vorn_test::describe(copy), "nothing");
  EXPECT_EQ(vorn_test::read_text(outside / "victim"), "victim bytes") << "nothing written through a link";
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "nothing")));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddCopyName,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(vorn_test::kOddCases)),
                         [](const auto& info) {
                           // Each odd kind runs twice, once for the program and once for the
                           // AppImage, and the prefix keeps the two test names apart. GoogleTest
                           // takes only letters, digits and underscores here, so the names in
                           // kOddCases must keep to those.
                           return std::string(std::get<0>(info.param) ? "AppImage" : "Program") +
                                  std::get<1>(info.param).name;
                         });

// The Vorn folder holds the sealed device token and the game: the user's alone at any umask,
// also when an earlier launcher made it wider.
TEST(PrivateFolder, IsTheUsersAloneAtUmaskZero) {
  vorn_test::TempFolder dir;
  // The umask belongs to the whole process. At 0 it removes no permission bits, so a private
  // folder can only come from the mode that create_private_folder sets itself.
  const mode_t old_mask = ::umask(0);
  const fs::path fresh = dir.path() / "data" / "deeper" / "Vorn";
  const auto made = platform::create_private_folder(fresh);
  // This folder exists beforehand and is opened to everyone with 0777, so the call has to narrow
  // it and not just accept it as present.
  fs::create_directories(dir.path() / "older" / "Vorn");
  ::chmod((dir.path() / "older" / "Vorn").c_str(), 0777);
  const auto narrowed = platform::create_private_folder(dir.path() / "older" / "Vorn");
  // A second call on a folder that is already right must succeed as well, since the folder
  // outlives a single run of the launcher.
  const auto again = platform::create_private_folder(fresh);
  ::umask(old_mask);
  // The results are checked only now, after the old umask is back. A failed ASSERT returns at
  // once, and before that point it would leave every later test in this process at umask 0.
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(narrowed.has_value()) << narrowed.error();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(dir.path() / "older" / "Vorn").permissions() & fs::perms::all, fs::perms(0700));

  vorn_test::write_text(dir.path() / "file", "x");
  EXPECT_FALSE(platform::create_private_folder(dir.path() / "file").has_value()) << "a file in its place";
}

}  // namespace
