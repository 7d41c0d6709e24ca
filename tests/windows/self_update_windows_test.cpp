// The self-update of the Windows build end to end: a copy of the test launcher (the launcher's
// start-up without its window) against the real studio server, replaced by a newer release and
// the new program started; the old program file removed by the clean-up copy once the old
// process has ended, that copy never running the start-up.
#include <gtest/gtest.h>

#include <sstream>

#include "launcher/self_update.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"
#include "win_support.hpp"

namespace {

using namespace win_test;

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_text(file));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class SelfUpdate : public testing::Test {
 protected:
  Server server{"A"};
  vorn_test::TempFolder temp;

  void SetUp() override {
    ASSERT_TRUE(server.present()) << "run through scripts/test-windows: it starts the servers";
    server.clear_faults();
    fs::create_directories(bin());
    fs::create_directories(data());
    fs::copy_file(own_folder() / "vorn-windows-test-launcher.exe", launcher());
    server.mark_log();
  }
  void TearDown() override { remove_release(server); }

  fs::path bin() const { return temp.path() / "bin"; }
  fs::path data() const { return temp.path() / "data"; }
  fs::path vorn() const { return data() / "Vorn"; }
  fs::path launcher() const { return bin() / "vorn-launcher.exe"; }
  fs::path record() const { return temp.path() / "record.txt"; }
  fs::path startups() const { return temp.path() / "startups.txt"; }
  fs::path result() const { return temp.path() / "result.txt"; }

  // Runs the launcher copy to its end; gives what its self-update reported.
  std::string run_launcher() {
    const auto keys = env("VORN_TEST_KEYS_FILE");
    const int code = run_and_wait(launcher(), L"",
                                  {{L"LOCALAPPDATA", data().native()},
                                   {L"VORN_TEST_API_BASE", widen(server.base_url())},
                                   {L"VORN_TEST_ROOTS_FILE", server.ca_pem_path().native()},
                                   {L"VORN_TEST_KEYS_FILE", host_path(keys.value_or("")).native()},
                                   {L"VORN_TEST_RECORD", record().native()},
                                   {L"VORN_TEST_STARTUPS", startups().native()},
                                   {L"VORN_TEST_RESULT", result().native()}});
    EXPECT_EQ(code, 0);
    return read_text(result());
  }
  std::size_t requests_to(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& l : server.log_lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<fs::path> bin_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(bin())) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(SelfUpdate, ANewerReleaseReplacesTheRunningProgramAndStartsIt) {
  ASSERT_TRUE(install_release(server, 108));
  EXPECT_EQ(run_launcher(), "relaunched");
  // The new launcher ran once, with no arguments, in this process's working folder.
  ASSERT_TRUE(eventually([&] { return !lines_of(record()).empty(); }));
  const auto started = lines_of(record());
  ASSERT_EQ(started.size(), 1u);
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_EQ(started[0], "vorn-launcher.exe|" + fs::path(std::wstring(cwd, n)).string() + "|-");
  EXPECT_EQ(read_text(launcher()), read_text(own_folder() / "vorn-windows-recorder.exe"));
  EXPECT_TRUE(fs::exists(vorn() / "launcher" / "vorn-launcher.exe"));
  EXPECT_TRUE(fs::exists(vorn() / "launcher.json"));
  // The old program file goes once the old process has ended; nothing else is left beside it.
  EXPECT_TRUE(eventually([&] { return bin_files() == std::vector<fs::path>{"vorn-launcher.exe"}; }))
      << "left in bin: " << bin_files().size();
  // The clean-up copy ends by itself: a running program file could not be removed.
  EXPECT_TRUE(eventually([] {
    bool all_gone = true;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().native().starts_with(L"vorn-cleanup-") && !::DeleteFileW(e.path().c_str())) all_gone = false;
    return all_gone;
  })) << "a clean-up copy still runs";
  // It did its job without running the start-up: one start-up in all.
  EXPECT_EQ(lines_of(startups()).size(), 1u);
  EXPECT_GT(requests_to("/api/releases/launcher/chunks/"), 0u);
  EXPECT_EQ(requests_to("/api/releases/launcher/windows-x86_64"), 1u);
}

TEST_F(SelfUpdate, TheSameOrAnOlderReleaseDoesNothing) {
  for (const int sequence : {107, 106}) {
    ASSERT_TRUE(install_release(server, sequence));
    server.mark_log();
    const std::string before = read_text(launcher());
    EXPECT_EQ(run_launcher().rfind(sequence == 107 ? "nothing" : "failed", 0), 0u) << sequence;
    EXPECT_EQ(read_text(launcher()), before);
    EXPECT_FALSE(fs::exists(vorn() / "launcher"));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(bin_files(), std::vector<fs::path>{"vorn-launcher.exe"});
    EXPECT_EQ(requests_to("/chunks/"), 0u);
    EXPECT_EQ(requests_to("/api/releases/launcher/windows-x86_64"), 1u);
  }
}

TEST_F(SelfUpdate, ASecondLauncherSkipsItWhileTheLockIsHeld) {
  ASSERT_TRUE(install_release(server, 108));
  fs::create_directories(vorn());
  auto held = vorn_launcher::platform::FileLock::lock(vorn_launcher::launcher::self_update_lock_file(vorn()));
  ASSERT_TRUE(held.has_value()) << held.error();
  const std::string before = read_text(launcher());
  EXPECT_EQ(run_launcher(), "nothing");
  EXPECT_EQ(read_text(launcher()), before);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(requests_to("/chunks/"), 0u);
}

TEST_F(SelfUpdate, WithoutLocalAppDataItGivesUp) {
  ASSERT_TRUE(install_release(server, 108));
  const std::string before = read_text(launcher());
  const int code = run_and_wait(launcher(), L"",
                                {{L"LOCALAPPDATA", L""},
                                 {L"VORN_TEST_API_BASE", widen(server.base_url())},
                                 {L"VORN_TEST_ROOTS_FILE", server.ca_pem_path().native()},
                                 {L"VORN_TEST_KEYS_FILE", host_path(env("VORN_TEST_KEYS_FILE").value_or("")).native()},
                                 {L"VORN_TEST_RESULT", result().native()}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_text(result()), "failed: no data folder");
  EXPECT_EQ(read_text(launcher()), before);
}

}  // namespace
