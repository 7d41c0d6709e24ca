// The Windows back end of the platform layer as a Windows program: the data root, the device
// token's protection and account.json, the started game and file browser, and the folder lock.
#include <gtest/gtest.h>

#include <sodium.h>

#include <sstream>

#include "client/account_file.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"
#include "win_support.hpp"

namespace {

namespace platform = vorn_launcher::platform;
namespace account = vorn_launcher::account;
using namespace win_test;

TEST(WindowsPlatform, NamesItsPlatformAndDevice) {
  EXPECT_EQ(platform::PLATFORM, vorn_update::Platform::WindowsX86_64);
  // The text is checked as a constant here and through platform_text on the next line, so the two
  // spellings cannot drift apart.
  EXPECT_EQ(platform::PLATFORM_TEXT, "windows-x86_64");
  EXPECT_EQ(vorn_update::platform_text(platform::PLATFORM), "windows-x86_64");
  EXPECT_EQ(std::string(platform::OS_NAME) + " launcher", "windows launcher");
}

TEST(WindowsPlatform, LocalAppDataIsTheOnlyDataRoot) {
  vorn_test::TempFolder temp;
  {
    ScopedEnv local(L"LOCALAPPDATA", temp.path().native());
    // The other variable names a folder too, so a root taken from it would fail the comparisons
    // below.
    ScopedEnv xdg(L"XDG_DATA_HOME", L"C:\\elsewhere");
    EXPECT_EQ(platform::data_root(), temp.path());
    EXPECT_EQ(platform::vorn_folder(), temp.path() / "Vorn");
    EXPECT_EQ(account::account_file(), temp.path() / "Vorn" / "account.json");
  }
  // Without it nothing is remembered: no other folder stands in.
  ScopedEnv local(L"LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg(L"XDG_DATA_HOME", L"C:\\elsewhere");
  // Both other candidates hold a path here: if they were unset as well, a nullopt could not show
  // that they are ignored.
  ScopedEnv home(L"HOME", L"C:\\users\\someone");
  EXPECT_EQ(platform::data_root(), std::nullopt);
  EXPECT_EQ(platform::vorn_folder(), std::nullopt);
  EXPECT_EQ(account::account_file(), std::nullopt);
  // With no data root, writing answers false and reading answers nullopt, the same as for an
  // account never kept.
  EXPECT_FALSE(account::write_account("mira", "tok"));
  EXPECT_EQ(account::read_account(), std::nullopt);
}

TEST(WindowsPlatform, ThePrivateFolderIsMadeWithItsParents) {
  vorn_test::TempFolder temp;
  // Neither "a" nor "b" exists yet, so a single call has to make all three levels.
  const fs::path folder = temp.path() / "a" / "b" / "Vorn";
  ASSERT_TRUE(platform::create_private_folder(folder).has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(platform::create_private_folder(folder).has_value()) << "an existing folder is fine";
  // A plain file in the way is an error, unlike the folder that was already there.
  write_text(temp.path() / "file", "x");
  EXPECT_FALSE(platform::create_private_folder(temp.path() / "file").has_value());
}

TEST(DeviceToken, RoundTripsThroughTheUsersDataProtection) {
  // The empty token has to come back as Unsealed with empty text, which is a different answer from
  // NotSealed; the 512 characters cover a long one.
  for (const std::string& token : {std::string("dev-0123456789abcdef"), std::string(), std::string(512, 'k')}) {
    auto sealed = platform::protect_secret(token);
    ASSERT_TRUE(sealed.has_value());
    // Searching for an empty string matches at position 0 and never gives npos, so the empty token
    // is replaced by a fixed three-byte pattern. For the other tokens this checks that the sealed
    // bytes do not contain the token itself.
    EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(token.empty() ? "\x01\x02\x03" : token), std::string::npos);
    auto opened = platform::unprotect_secret(*sealed);
    // The alternative is asserted first because std::get throws when the variant holds another
    // one.
    ASSERT_TRUE(std::holds_alternative<platform::Unsealed>(opened));
    EXPECT_EQ(std::get<platform::Unsealed>(opened).plain, token);
  }
}

TEST(DeviceToken, BytesThatDoNotUnprotectAreNotSealed) {
  auto sealed = platform::protect_secret("dev-0123456789abcdef");
  ASSERT_TRUE(sealed.has_value());
  // Another user's blob, or a damaged one: it never opens, so its value is read as plain text.
  auto damaged = *sealed;
  // One flipped bit in the last byte keeps the length and nearly all of the content, yet the whole
  // blob must be refused.
  damaged.back() ^= 0x01;
  EXPECT_TRUE(std::holds_alternative<platform::NotSealed>(platform::unprotect_secret(damaged)));
  const std::string plain = "dev-plain-token";
  EXPECT_TRUE(std::holds_alternative<platform::NotSealed>(platform::unprotect_secret(
      std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()))));
  // Empty input is NotSealed too. The sealed form of an empty token therefore cannot be empty, or
  // the round trip above would fail.
  EXPECT_TRUE(std::holds_alternative<platform::NotSealed>(platform::unprotect_secret({})));
}

// Encodes with the standard alphabet and padding. The length macro counts the terminating NUL that
// sodium writes, so the last character is dropped: 3 bytes need a buffer of 5 and leave a text of
// 4.
std::string base64(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

class AccountFile : public testing::Test {
 protected:
  vorn_test::TempFolder temp;
  // Members are built in order and destroyed in reverse, so temp has to stay above this one: its
  // path is read here, and the folder must outlive the variable that points at it.
  ScopedEnv local{L"LOCALAPPDATA", temp.path().native()};
  fs::path file() const { return temp.path() / "Vorn" / "account.json"; }
};

TEST_F(AccountFile, IsWrittenAndReadWithTheTokenProtected) {
  ASSERT_TRUE(account::write_account("Mira", "dev-0123456789abcdef"));
  const std::string text = read_text(file());
  EXPECT_EQ(text.find("dev-0123456789abcdef"), std::string::npos);
  auto kept = account::parse_kept(text);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->username, "Mira");
  // Pins the exact form of the file: username first, device second, no spaces between them.
  EXPECT_TRUE(text.starts_with(R"({"username":"Mira","device":")")) << text;
  EXPECT_TRUE(text.ends_with("\"}")) << "no line end: " << text;
  // The value is standard Base64 of the bytes the system sealed.
  auto opened = platform::unprotect_secret(*vorn_update::base64_decode_strict(kept->device));
  ASSERT_TRUE(std::holds_alternative<platform::Unsealed>(opened));
  EXPECT_EQ(std::get<platform::Unsealed>(opened).plain, "dev-0123456789abcdef");
  // The same file through the reading side, which has to decode and unprotect to arrive at the
  // token again.
  EXPECT_EQ(account::read_account(), (account::SavedAccount{"Mira", "dev-0123456789abcdef"}));
}

TEST_F(AccountFile, AValueThatDoesNotUnprotectIsThePlainToken) {
  // These tests write the file by hand instead of through write_account, so its folder has to be
  // made first.
  fs::create_directories(file().parent_path());
  auto sealed = platform::protect_secret("dev-0123456789abcdef");
  ASSERT_TRUE(sealed.has_value());
  auto foreign = *sealed;
  foreign.back() ^= 0x01;  // as another user's blob: Base64, but it does not open here
  // The first value is not standard Base64, as '-' is outside that alphabet; the second decodes
  // but does not unprotect. Each must come back exactly as it stands in the file, not in a decoded
  // form.
  const std::string cases[] = {"dev-plain-token", base64(foreign), "bm90IHNlYWxlZA=="};
  for (const auto& value : cases) {
    write_text(file(), account::kept_json({"mira", value}));
    EXPECT_EQ(account::read_account(), (account::SavedAccount{"mira", value})) << value;
  }
}

TEST_F(AccountFile, TheSignOutsDeletionKeepsAnotherDevicesFile) {
  ASSERT_TRUE(account::write_account("mira", "dev-new"));
  // The file goes only when the token given is the one it keeps, so a late sign-out of an old
  // device leaves a newer sign-in alone.
  account::forget_device("dev-old");
  EXPECT_TRUE(fs::exists(file()));
  account::forget_device("dev-new");
  EXPECT_FALSE(fs::exists(file()));
  account::forget_account();  // nothing there: no error
}

// --- started programs ---

class Started : public testing::Test {
 protected:
  vorn_test::TempFolder temp;
  fs::path record() const { return temp.path() / "record.txt"; }
  // Needs temp and record() above it. The variable is set in this process so that the programs it
  // starts inherit it and know where to write.
  ScopedEnv recording{L"VORN_TEST_RECORD", record().native()};
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(record()));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(Started, TheGameRunsInItsFolderWithTheDeviceToken) {
  // The spaces in the folder and program names would split a command line that was put together
  // without quotes.
  const fs::path folder = temp.path() / "game" / "main folder";
  fs::create_directories(folder / "bin");
  // The program lies one level below its working folder, so the recorded folder cannot be mistaken
  // for the one holding the executable.
  fs::copy_file(own_folder() / "vorn-windows-recorder.exe", folder / "bin" / "Vorn Game.exe");
  // A token already in the environment must be replaced by the one passed to start_game; the
  // record would show "stale" otherwise.
  ScopedEnv old(L"VORN_DEVICE_TOKEN", L"stale");
  ScopedEnv kept(L"VORN_TEST_KEPT", L"inherited");
  ASSERT_TRUE(platform::start_game(folder / "bin" / "Vorn Game.exe", folder, "VORN_DEVICE_TOKEN", "dev-0123").has_value());
  // The game runs on its own after start_game returns, so the record is waited for.
  ASSERT_TRUE(eventually([&] { return !lines().empty(); }));
  EXPECT_EQ(lines(), std::vector<std::string>{"Vorn Game.exe|" + folder.string() + "|dev-0123"});
}

TEST_F(Started, AGameThatCannotStartGivesTheSystemsText) {
  auto started = platform::start_game(temp.path() / "missing.exe", temp.path(), "VORN_DEVICE_TOKEN", "t");
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().empty());
  // Windows ends its system messages with a period as a rule; the text given here comes without
  // it.
  EXPECT_FALSE(started.error().ends_with(".")) << started.error();
  // This file exists but is no executable, so the failure has to come from the start itself and
  // not from a missing path.
  write_text(temp.path() / "not-a-program.exe", "plain text");
  EXPECT_FALSE(platform::start_game(temp.path() / "not-a-program.exe", temp.path(), "VORN_DEVICE_TOKEN", "t").has_value());
}

TEST_F(Started, ExplorerGetsTheFolderAsItsOneArgument) {
  // scripts/test-windows puts a recording explorer.exe beside this program, where a bare name is
  // looked up first.
  ASSERT_TRUE(fs::exists(own_folder() / "explorer.exe"));
  const fs::path folder = temp.path() / "Vorn" / "game" / "main";  // need not exist
  ASSERT_TRUE(platform::open_file_browser(folder).has_value());
  ASSERT_TRUE(eventually([&] { return !lines().empty(); }));
  const auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("explorer.exe|")) << got[0];
  // Only the two ends are compared, since the working folder between them is not fixed by this
  // test. The path has to arrive whole and without quotes.
  EXPECT_TRUE(got[0].ends_with("|" + folder.string())) << got[0];
}

TEST(WindowsPlatform, TheRunningExecutableIsThisProgram) {
  auto exe = platform::running_executable();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  // Tied to the name of the built test program: renaming that target means changing this text.
  EXPECT_EQ(exe->filename(), "vorn_windows_platform_tests.exe");
  EXPECT_TRUE(fs::exists(*exe));
}

TEST(WindowsPlatform, NotACleanupCopy) { EXPECT_FALSE(platform::finished_as_cleanup_copy()); }

struct UnderCase {
  const wchar_t* path;
  const wchar_t* folder;
  bool under;
};
TEST(WindowsPlatform, PathUnderComparesWholeComponentsWithoutCase) {
  // In order: a plain match; other case and a trailing separator; "Appsx", which shares the
  // letters of "Apps" but is another component; a ".." that resolves to C:\Other\vorn.exe; and
  // another drive.
  const UnderCase cases[] = {{L"C:\\Apps\\Vorn\\vorn.exe", L"C:\\Apps", true},
                             {L"C:\\Apps\\Vorn\\vorn.exe", L"c:\\apps\\", true},
                             {L"C:\\Appsx\\vorn.exe", L"C:\\Apps", false},
                             {L"C:\\Apps\\..\\Other\\vorn.exe", L"C:\\Apps", false},
                             {L"D:\\Apps\\vorn.exe", L"C:\\Apps", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::path_is_under(c.path, c.folder), c.under) << fs::path(c.path).string();
}

// --- the folder lock ---

TEST(FileLock, IsExclusiveUntilReleased) {
  vorn_test::TempFolder temp;
  const fs::path file = temp.path() / "launcher.lock";
  EXPECT_FALSE(platform::FileLock::held(file));
  EXPECT_FALSE(fs::exists(file)) << "a look makes nothing";
  {
    auto first = platform::FileLock::try_lock(file);
    // The result has two layers: the outer one is empty on an error, the inner one when somebody
    // else holds the lock.
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_TRUE(platform::FileLock::held(file));
    auto second = platform::FileLock::try_lock(file);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value()) << "this process's own lock counts too";
    const auto before = std::chrono::steady_clock::now();
    auto within = platform::FileLock::lock_within(file, 300ms);
    ASSERT_TRUE(within.has_value());
    EXPECT_FALSE(within->has_value());
    // The call has to use up its time before giving up. The 10 ms of slack allow for timer
    // rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 290ms);
  }
  EXPECT_FALSE(platform::FileLock::held(file));
  auto again = platform::FileLock::lock(file);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The lock moves with the object: it must still be held although the one it was taken with has
  // been emptied.
  platform::FileLock moved = std::move(*again);
  EXPECT_TRUE(platform::FileLock::held(file));
}

TEST(FileLock, LockWithinTakesALockThatIsLetGo) {
  vorn_test::TempFolder temp;
  const fs::path file = temp.path() / "game-main.lock";
  auto first = platform::FileLock::lock(file);
  ASSERT_TRUE(first.has_value());
  // Kept in an optional so that reset() can release the lock at a chosen moment, from the other
  // thread.
  std::optional<platform::FileLock> held(std::move(*first));
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    held.reset();
  });
  auto got = platform::FileLock::lock_within(file, 5s);
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the program.
  release.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->has_value());
}

TEST(FileLock, AFolderAtTheNameIsNeverLockedAndCountsAsHeld) {
  vorn_test::TempFolder temp;
  const fs::path file = temp.path() / "launcher.lock";
  fs::create_directory(file);
  EXPECT_TRUE(platform::FileLock::held(file));
  auto tried = platform::FileLock::try_lock(file);
  ASSERT_TRUE(tried.has_value());
  EXPECT_FALSE(tried->has_value());
  // Where try_lock reports a folder as held by another, lock gives an error instead of waiting.
  EXPECT_FALSE(platform::FileLock::lock(file).has_value());
  // A missing folder is an error, not a holder.
  EXPECT_FALSE(platform::FileLock::try_lock(temp.path() / "missing" / "x.lock").has_value());
}

}  // namespace
