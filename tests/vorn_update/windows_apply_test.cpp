// The apply steps on Windows, against real folders: failures while staging, updates stopped at
// several points and the run after them, links and junctions at the three names beside the
// folder, files held open by another process, and names outside ASCII.
#include "vorn_update/apply.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "apply_release.hpp"
#include "install_folder.hpp"
#include "temp_folder.hpp"
#include "vorn_update/fs_ops.hpp"
#include "vorn_update/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using vorn_test::Bytes;
using vorn_test::bytes_of;
using vorn_test::TempFolder;
using vorn_update::Chunk;
using vorn_update::File;
using vorn_update::Manifest;

using vorn_test::Offline;
using vorn_test::Reply;
using Error = vorn_test::ApplyFailure;

// Success, or what failed, for the assertion's message.
testing::AssertionResult applied(const std::expected<void, Error>& done) {
  if (done) return testing::AssertionSuccess();
  if (const auto* io = done.error().get<Error::Io>()) {
    return testing::AssertionFailure() << "Io: " << io->what << " (" << io->code.message() << ")";
  }
  // With Io ruled out above, whatever is not Damaged is reported as Fetch.
  return testing::AssertionFailure() << (done.error().is<Error::Damaged>() ? "Damaged" : "Fetch");
}

// A path built from plain char text is read in the system's code page on Windows. Going through
// char8_t marks the bytes as UTF-8, so the names below do not depend on the machine's settings.
fs::path u8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Fails the first file-system call of a name whose path ends so, or runs an action before it.
struct ProbeOrders {
  // Empty means there are no orders, and probe then lets each call through.
  std::string call;
  // Compared with the end of the path only; an empty value matches the first call of that name on
  // any path.
  std::string path_end;
  int error = EIO;
  // When set, it runs and probe returns 0, so error is not used.
  std::function<void()> before;
};
// Global because probe is a plain function, with no object of its own to carry the orders.
ProbeOrders g_orders;

// Returns 0 to let the call go on, or the error it should fail with. With the orders "rename" and
// "game/mode.bin", a rename at game/sub/keep.bin gets 0, the first one at game/mode.bin gets EIO,
// and a second one there gets 0 again.
int probe(const char* call, const char* path) {
  ProbeOrders& orders = g_orders;
  if (orders.call.empty() || orders.call != call) return 0;
  const std::string_view named(path);
  if (named.size() < orders.path_end.size() || named.substr(named.size() - orders.path_end.size()) != orders.path_end) {
    return 0;
  }
  // Cleared before the action runs, so that file calls made by the action itself cannot match the
  // same orders and start it again.
  orders.call.clear();
  if (orders.before) {
    orders.before();
    return 0;
  }
  return orders.error;
}

// Arms the probe for one scope. The orders are in place before the probe is set and are wiped only
// after it is taken out. There is one set of orders, so scopes must not nest: the end of an inner
// one would disarm the outer one too.
struct Probing {
  explicit Probing(ProbeOrders orders) {
    g_orders = std::move(orders);
    vorn_update::fs_ops::set_probe(probe);
  }
  ~Probing() {
    vorn_update::fs_ops::set_probe(nullptr);
    g_orders = {};
  }
};

// The helper program, built beside this test.
fs::path helper() {
  // The call returns the length without the closing NUL, so the resize cuts the buffer down to the
  // name itself; the path would otherwise carry the unused NULs along.
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return fs::path(self).parent_path() / "vorn_hold_open.exe";
}

// Another process that holds a file or folder open without sharing it for deletion or writing,
// until it is let go.
class Holder {
 public:
  // Starts the helper with a pipe to its input and one from its output, then waits for its first
  // line. Only the line "held" sets held_; a failed pipe, a failed start or any other answer
  // leaves it false. Tests therefore assert held() before they rely on the file being blocked.
  explicit Holder(const fs::path& path) {
    // The helper gets its two pipe ends by inheritance, so both pipes are made inheritable. The
    // ends kept here lose that flag below: a helper with its own copy of in_write_ would keep its
    // input open even after release() closed this one.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write_, &inherit, 0) || !::CreatePipe(&out_read_, &out_write, &inherit, 0)) return;
    ::SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in_read;
    start.hStdOutput = out_write;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // Both paths are quoted because they may contain spaces. The text lives in a string that can
    // be changed, since CreateProcessW may write to its command line.
    std::wstring command = L"\"" + helper().native() + L"\" \"" + path.native() + L"\"";
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
      process_ = process.hProcess;
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (process_ == nullptr) return;
    std::string said;
    char byte;
    DWORD got = 0;
    // This process has already closed its copy of the pipe's write end. If the helper ends without
    // a full line, ReadFile therefore fails and the loop stops instead of waiting forever.
    while (::ReadFile(out_read_, &byte, 1, &got, nullptr) && got == 1 && byte != '\n') {
      if (byte != '\r') said += byte;  // the helper's stdout is in text mode
    }
    held_ = said == "held";
  }
  ~Holder() { release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  // Closing the helper's input tells it to let go, so that comes before the wait. The wait, 30
  // seconds at most, gives the process time to end and its handle on the file to go before the
  // test applies again. Each handle is set to null as it is closed, so the destructor may call
  // this again after a test did.
  void release() {
    if (in_write_ != nullptr) ::CloseHandle(std::exchange(in_write_, nullptr));
    if (process_ != nullptr) {
      ::WaitForSingleObject(process_, 30000);
      ::CloseHandle(std::exchange(process_, nullptr));
    }
    if (out_read_ != nullptr) ::CloseHandle(std::exchange(out_read_, nullptr));
  }

 private:
  HANDLE in_write_ = nullptr, out_read_ = nullptr, process_ = nullptr;
  bool held_ = false;
};

// Files only, with their bytes (Windows keeps no modes).
std::map<std::string, Bytes> files_of(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (auto& [path, entry] : vorn_test::snapshot(folder)) {
    // Folders are left out, so the comparison in expect_installed does not notice an empty folder
    // that stayed behind.
    if (entry.kind != 'd') files[path] = entry.bytes;
  }
  return files;
}

// Shared by the tests below, which apply the base's releases and look at fetched. That list runs
// on across applies, so a test clears it just before the apply whose downloads it wants to judge.
class WindowsApply : public vorn_test::ThreeReleases {
 public:
  WindowsApply() : ThreeReleases("run.cmd", "@echo off\r\nbin\\game.exe\r\n") {}

  // Exactly the release's files with their bytes, its manifest stored, nothing beside.
  void expect_installed(const Manifest& manifest, const std::string& context) {
    std::map<std::string, Bytes> expected;
    for (const File& file : manifest.files) expected[file.path] = vorn_test::file_bytes(file, server);
    EXPECT_EQ(files_of(folder), expected) << context;
    EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(manifest)) << context;
    // Looks at the name itself rather than at what it leads to, so a link whose target is gone
    // still counts as left over.
    EXPECT_FALSE(fs::exists(fs::symlink_status(next_json))) << context;
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging))) << context;
  }
};

TEST_F(WindowsApply, InstallsUpdatesFromLocalCopiesAndRepairs) {
  ASSERT_TRUE(applied(apply(v1)));
  expect_installed(v1, "v1");
  fetched.clear();
  ASSERT_TRUE(applied(apply(v2)));
  expect_installed(v2, "v2");
  // Both contents were installed with v1, so they must be copied from there; only contents new in
  // v2, such as orphan, may be fetched.
  EXPECT_FALSE(fetched_any(keep));
  EXPECT_FALSE(fetched_any(mode)) << "a changed flag costs no download";
  EXPECT_TRUE(fetched_any(orphan));
  fetched.clear();
  ASSERT_TRUE(applied(apply(v2, true)));
  EXPECT_TRUE(fetched.empty()) << "a repair of an intact install reads every chunk from the folder";
  expect_installed(v2, "repair");
  EXPECT_EQ(vorn_update::load_installed_manifest(folder), v2);
}

// Every failure while staging leaves the install folder and its manifest exactly as they were.
struct StagingFailure {
  std::string name;
  // Called in place of a plain download. A case may give its own reply or act on the test's
  // folders; std::nullopt means it gives no reply of its own.
  std::function<std::optional<Reply>(const Chunk&, std::size_t call, WindowsApply& test)> answer;
  // Compared with the index of the failure's variant, so these numbers must follow the order of
  // its alternatives.
  int kind;  // 0 Fetch, 1 Damaged, 2 Io
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const StagingFailure& test, std::ostream* out) { *out << test.name; }

class WindowsStagingFailure : public WindowsApply, public testing::WithParamInterface<StagingFailure> {};

TEST_P(WindowsStagingFailure, LeavesTheInstallUntouched) {
  ASSERT_TRUE(applied(apply(v1)));
  // Planted after v1 is in, as an apply that succeeds leaves nothing at this name. That the text
  // survives shows that a failure while staging comes before the new manifest is written.
  vorn_test::write_text(next_json, "left over");
  const auto folder_before = vorn_test::snapshot(folder);
  const auto manifest_before = vorn_test::read_file(installed_json);
  // Set only now, so that the install of v1 above got its chunks undisturbed.
  answer = [this](const Chunk& chunk, std::size_t call) { return GetParam().answer(chunk, call, *this); };
  fetched.clear();

  auto done = apply(v2);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().value.index(), static_cast<std::size_t>(GetParam().kind));
  EXPECT_EQ(vorn_test::snapshot(folder), folder_before);
  EXPECT_EQ(vorn_test::read_file(installed_json), manifest_before);
  EXPECT_EQ(vorn_test::read_text(next_json), "left over");
}

// Keeps the size and changes one bit, so only a check of the content can notice: of 100 bytes,
// byte 50 changes. The input must not be empty, as there would be no byte to change.
Reply flipped(Bytes bytes) {
  bytes[bytes.size() / 2] ^= 0x01;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsStagingFailure,
    testing::Values(
        StagingFailure{"FetcherFails",
                       [](const Chunk&, std::size_t, WindowsApply&) -> std::optional<Reply> {
                         return std::unexpected(Offline{0, "down"});
                       },
                       0},
        StagingFailure{"WrongSizeTwice",
                       [](const Chunk& chunk, std::size_t, WindowsApply& t) -> std::optional<Reply> {
                         // One byte short on every call, whatever the call number, so asking again
                         // does not help and the apply must end as Damaged rather than Fetch.
                         Bytes bytes = t.server.bytes(chunk.hash);
                         bytes.pop_back();
                         return bytes;
                       },
                       1},
        StagingFailure{"WrongBytesTwice",
                       [](const Chunk& chunk, std::size_t, WindowsApply& t) -> std::optional<Reply> {
                         return flipped(t.server.bytes(chunk.hash));
                       },
                       1},
        StagingFailure{"StagingFolderBlocked",
                       [](const Chunk&, std::size_t, WindowsApply& t) -> std::optional<Reply> {
                         // v2 has the file moved/f017.bin, so staging needs a folder named moved.
                         // Putting a file there during a fetch makes the failure happen in the
                         // middle of staging, as an Io error.
                         vorn_test::write_text(t.staging / "moved", "a file where a folder must go");
                         return std::nullopt;
                       },
                       2}),
    [](const auto& info) { return info.param.name; });

// An apply of v2 that fails part way; then v3 (v1 again) and v2 once more end exactly so.
struct Stop {
  std::string name;
  // Handed to ProbeOrders together with path_end, so the same rules of matching hold.
  std::string call;
  std::string path_end;
};

void PrintTo(const Stop& test, std::ostream* out) { *out << test.name; }

class WindowsStoppedUpdate : public WindowsApply, public testing::WithParamInterface<Stop> {};

TEST_P(WindowsStoppedUpdate, TheNextApplyOfAnyReleaseEndsExactlyAsThatRelease) {
  ASSERT_TRUE(applied(apply(v1)));
  {
    Probing probing(ProbeOrders{GetParam().call, GetParam().path_end, EIO, {}});
    auto done = apply(v2);
    ASSERT_FALSE(done.has_value());
    ASSERT_TRUE(done.error().is<Error::Io>());
    // The code must be the planted EIO; another one would mean that the update stopped somewhere
    // else than the case intends.
    EXPECT_EQ(done.error().get<Error::Io>()->code, std::errc::io_error);
  }
  fetched.clear();
  // Must be read before v3 is applied, which puts old.txt back. A stop after the removal of stale
  // files has lost its bytes, and they may be fetched; after an earlier stop they are still in the
  // folder and must be used.
  const bool old_survived = fs::exists(folder / "old.txt");
  ASSERT_TRUE(applied(apply(v3)));
  expect_installed(v3, "revert");
  for (const Bytes* kept : {&run, &keep, &mode}) EXPECT_FALSE(fetched_any(*kept));
  EXPECT_LE(fetched.size(), 2u);
  if (old_survived) {
    EXPECT_FALSE(fetched_any(old));
  }
  ASSERT_TRUE(applied(apply(v2)));
  expect_installed(v2, "forward");
}

// The path ends choose names in the install folder: game.next/mode.bin does not end in
// game/mode.bin, so work in the staging folder passes. In the same way "/game" means the folder
// itself and not a file in it, and "/game.json" does not match game.json.next.
INSTANTIATE_TEST_SUITE_P(Cases, WindowsStoppedUpdate,
                         testing::Values(Stop{"FailsWritingAStagedFile", "write", ""},
                                         Stop{"FailsFlushingAStagedFile", "fsync", ""},
                                         Stop{"FailsMovingInTheOrphan", "rename", "game/moved/f017.bin"},
                                         Stop{"FailsMovingInTheFlagChange", "rename", "game/mode.bin"},
                                         Stop{"FailsRemovingAStaleFile", "unlink", "game/old.txt"},
                                         Stop{"FailsFlushingTheMovedInFiles", "open", "/game"},
                                         Stop{"FailsStoringTheManifest", "rename", "/game.json"}),
                         [](const auto& info) { return info.param.name; });

// No release is complete before v4. v2 stops in a folder that was empty, at sub/keep.bin, and then
// v1 stops at mode.bin. By then v2 had moved in f017.bin, and its bytes must be found although
// neither run got as far as storing its manifest.
TEST_F(WindowsApply, StopsInARowStillEndAsTheLastRelease) {
  {
    Probing probing(ProbeOrders{"rename", "game/sub/keep.bin", EIO, {}});
    ASSERT_FALSE(apply(v2).has_value());
  }
  {
    Probing probing(ProbeOrders{"rename", "game/mode.bin", EIO, {}});
    ASSERT_FALSE(apply(v1).has_value());
  }
  Manifest v4 = vorn_test::release({server.file("run.cmd", {run}, true), server.file("moved/f017.bin", {orphan}, true)},
                                   "run.cmd", 4);
  fetched.clear();
  ASSERT_TRUE(applied(apply(v4)));
  expect_installed(v4, "v4");
  EXPECT_FALSE(fetched_any(orphan)) << "the orphan's bytes were still in the folder";
}

// Files held open by another program -------------------------------------------------------------

TEST_F(WindowsApply, AnInstalledManifestHeldOpenFailsTheStoreAndTheNextRunEndsTheUpdate) {
  ASSERT_TRUE(applied(apply(v1)));
  const auto manifest_before = vorn_test::read_file(installed_json);
  {
    Holder holder(installed_json);
    ASSERT_TRUE(holder.held());
    auto done = apply(v2);
    ASSERT_FALSE(done.has_value());
    ASSERT_TRUE(done.error().is<Error::Io>());
    EXPECT_NE(done.error().get<Error::Io>()->what.find("game.json"), std::string::npos) << done.error().get<Error::Io>()->what;
    // The manifest is stored last, so every file of v2 is already in place when that step fails,
    // while the stored manifest still names v1.
    for (const File& file : v2.files) {
      EXPECT_EQ(vorn_test::read_file(folder / file.path), vorn_test::file_bytes(file, server)) << file.path;
    }
    EXPECT_EQ(vorn_test::read_file(installed_json), manifest_before);
  }
  fetched.clear();
  ASSERT_TRUE(applied(apply(v2)));
  // The manifest still describes v1 at the start of this run, so the files of v2 must be
  // recognised by what is in the folder.
  EXPECT_TRUE(fetched.empty()) << "every file was already in place";
  expect_installed(v2, "after the holder let go");
}

TEST_F(WindowsApply, AStaleFileHeldOpenFailsTheRemovalAndTheNextRunRemovesIt) {
  ASSERT_TRUE(applied(apply(v1)));
  {
    Holder holder(folder / "old.txt");
    ASSERT_TRUE(holder.held());
    auto done = apply(v2);
    ASSERT_FALSE(done.has_value());
    ASSERT_TRUE(done.error().is<Error::Io>());
    EXPECT_TRUE(fs::exists(folder / "old.txt"));
    // Stale files go before the manifest is stored. A removal that fails therefore leaves v1's
    // manifest, which still lists old.txt, and a later run can know that the file belongs to the
    // install.
    EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(v1));
  }
  ASSERT_TRUE(applied(apply(v3)));
  expect_installed(v3, "revert after the holder let go");
}

TEST_F(WindowsApply, ARunningProgramsFileCannotBeReplacedUntilItEnds) {
  ASSERT_TRUE(applied(apply(v1)));
  Manifest v5 = v1;
  v5.sequence = 5;
  // Relies on run.cmd being the first entry of v1; at another position v5 would list that path
  // twice. Only this file differs from v1, so its replacement is the step that the holder blocks.
  v5.files[0] = server.file("run.cmd", {bytes_of("@echo new\r\n")}, true);
  {
    Holder holder(folder / "run.cmd");
    ASSERT_TRUE(holder.held());
    auto done = apply(v5);
    ASSERT_FALSE(done.has_value());
    ASSERT_TRUE(done.error().is<Error::Io>());
    EXPECT_EQ(vorn_test::read_file(folder / "run.cmd"), run);
  }
  ASSERT_TRUE(applied(apply(v5)));
  expect_installed(v5, "after the program ended");
}

TEST_F(WindowsApply, AStagingFolderHeldOpenStopsBeforeAnything) {
  // Nothing was installed before, so the checks below can tell that clearing the staging folder
  // comes first: when it fails, there is no download, no install folder and no manifest.
  vorn_test::write_text(staging / "left/over.bin", "from an earlier run");
  {
    Holder holder(staging / "left/over.bin");
    ASSERT_TRUE(holder.held());
    auto done = apply(v1);
    ASSERT_FALSE(done.has_value());
    ASSERT_TRUE(done.error().is<Error::Io>());
    EXPECT_TRUE(fetched.empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(installed_json));
  }
  ASSERT_TRUE(applied(apply(v1)));
  expect_installed(v1, "after the holder let go");
}

// Links and junctions at the three names -----------------------------------------------------------

// A junction (a mount point reparse point) at link, to the folder target.
bool make_junction(const fs::path& link, const fs::path& target) {
  // A mount point can only be set on a folder that exists and is empty, so the link starts out as
  // one.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are needed to open a folder at all, and the reparse flag opens the link
  // itself instead of its target.
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ::RemoveDirectoryW(link.c_str());
    return false;
  }
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  // Eight bytes of header, eight for the four offsets and lengths, then both names, each with a
  // closing NUL. For the target C:\t the names have 8 and 4 characters, so the buffer has 16 + 14
  // * 2 = 44 bytes, ReparseDataLength is 36, and the print name starts at offset 18 with 8 bytes.
  // The vector starts zeroed, which leaves the reserved field at bytes 6 and 7 zero.
  std::vector<unsigned char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  // Stores the low byte first and has room for 16 bits only, so lengths and offsets must stay
  // below 65536.
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<unsigned char>(value & 0xff);
    buffer[at + 1] = static_cast<unsigned char>(value >> 8);
  };
  const std::size_t substitute_bytes = substitute.size() * sizeof(wchar_t), print_bytes = print.size() * sizeof(wchar_t);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);                       // ReparseDataLength
  put16(8, 0);                                       // SubstituteNameOffset
  put16(10, substitute_bytes);                       // SubstituteNameLength
  put16(12, substitute_bytes + sizeof(wchar_t));     // PrintNameOffset
  put16(14, print_bytes);                            // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute_bytes + sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + substitute_bytes + sizeof(wchar_t), print.c_str(), print_bytes + sizeof(wchar_t));
  DWORD returned = 0;
  const bool made = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  // Without the mount point this is an ordinary folder, which must not stay where a link was
  // wanted.
  if (!made) ::RemoveDirectoryW(link.c_str());
  return made;
}

bool make_symlink(const fs::path& link, const fs::path& target, bool folder) {
  // Windows records at creation whether a link leads to a folder or a file, so the caller must say
  // which.
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
}

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A path that cannot be read gives INVALID_FILE_ATTRIBUTES, which has all bits set and would
  // pass for a reparse point without the first test. For a link the call reports the link's own
  // attributes, not the target's.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct Planted {
  std::string name;
  // Put after "game.", so json is the installed manifest, json.next the temporary one and next the
  // staging folder.
  std::string suffix;  // which of the three names
  char kind;           // 'j' junction to a folder, 'd' symlink to a folder, 'f' symlink to a file
};

void PrintTo(const Planted& test, std::ostream* out) { *out << test.name; }

class WindowsPlantedLink : public WindowsApply, public testing::WithParamInterface<Planted> {};

TEST_P(WindowsPlantedLink, IsNeverFollowed) {
  const fs::path outside = temp.path() / "outside";
  vorn_test::write_text(outside / "victim.txt", std::string(53, 'v'));
  const fs::path target = GetParam().kind == 'f' ? outside / "victim.txt" : outside;
  const auto outside_before = vorn_test::snapshot(outside);
  const fs::path name = temp.path() / ("game." + GetParam().suffix);
  auto plant = [&] {
    return GetParam().kind == 'j' ? make_junction(name, target) : make_symlink(name, target, GetParam().kind == 'd');
  };
  // Wine 8 refuses FSCTL_SET_REPARSE_POINT and its CreateSymbolicLinkW reports success without
  // making anything; Windows makes both (a symbolic link without elevation in developer mode).
  const bool made = plant();
  // Taken before is_reparse_point, whose own system call may replace the last error.
  const DWORD error = ::GetLastError();
  if (!made || !is_reparse_point(name)) {
    GTEST_SKIP() << "this system cannot make a " << (GetParam().kind == 'j' ? "junction" : "symbolic link")
                 << (made ? " (the call succeeded but made none)" : " (error " + std::to_string(error) + ")");
  }
  for (const Manifest* release : {&v1, &v2}) {
    // A link at the installed manifest reads as nothing installed, which would keep old.txt.
    if (release == &v2 && GetParam().suffix != "json") {
      std::error_code ec;
      // A clean run of v1 has already freed the name. The expectations do not end the test,
      // though, so anything that did stay is cleared before the link is planted again; failures
      // here do not matter.
      fs::remove(name, ec);
      ::RemoveDirectoryW(name.c_str());
      ASSERT_TRUE(plant());
    }
    ASSERT_TRUE(applied(apply(*release))) << release->sequence;
    expect_installed(*release, "sequence " + std::to_string(release->sequence));
    // Writing through the link would change victim.txt or add files beside it, and clearing
    // through it would remove them; the snapshot shows each of these.
    EXPECT_EQ(vorn_test::snapshot(outside), outside_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsPlantedLink,
                         testing::Values(Planted{"InstalledManifestJunction", "json", 'j'},
                                         Planted{"InstalledManifestLinkToAFile", "json", 'f'},
                                         Planted{"InstalledManifestLinkToAFolder", "json", 'd'},
                                         Planted{"TemporaryManifestJunction", "json.next", 'j'},
                                         Planted{"TemporaryManifestLinkToAFile", "json.next", 'f'},
                                         Planted{"StagingFolderJunction", "next", 'j'},
                                         Planted{"StagingFolderLinkToAFolder", "next", 'd'},
                                         Planted{"StagingFolderLinkToAFile", "next", 'f'}),
                         [](const auto& info) { return info.param.name; });

// Names outside ASCII -------------------------------------------------------------------------------

TEST(WindowsNames, NonAsciiNamesRoundTripThroughTheSystem) {
  TempFolder temp;
  vorn_test::ChunkServer server;
  const fs::path folder = temp.path() / u8("Spiel-ä-漢字");
  const Bytes run = bytes_of("@echo off\r\n"), emoji = vorn_test::pseudo_random(777, 21),
              omega = vorn_test::pseudo_random(99, 22);
  const Manifest one = vorn_test::release({server.file("Start-ü.cmd", {run}, true),
                                           server.file("Später/漢字-😀.bin", {emoji}),
                                           server.file("Ωmega.bin", {omega})},
                                          "Start-ü.cmd", 1);
  // Both contents move into one file of 99 + 777 = 876 bytes, so emoji is needed at offset 99
  // instead of 0. omega exists only in a file that this release drops, so it must be read before
  // stale files are removed.
  const Manifest two = vorn_test::release({server.file("Start-ü.cmd", {run}, true),
                                           server.file("Später/漢字-😀.bin", {omega, emoji})},
                                          "Start-ü.cmd", 2);
  std::vector<Chunk> fetched;
  auto fetch = [&](const Chunk& chunk) -> Reply {
    fetched.push_back(chunk);
    return server.bytes(chunk.hash);
  };

  ASSERT_TRUE(applied(vorn_update::apply_plan(folder, one, false, fetch)));
  EXPECT_EQ(vorn_test::read_file(folder / u8("Später") / u8("漢字-😀.bin")), emoji);
  EXPECT_EQ(vorn_test::read_file(folder / u8("Ωmega.bin")), omega);
  EXPECT_EQ(vorn_test::read_file(folder / u8("Start-ü.cmd")), run);
  // The manifest beside the folder, written and read back byte for byte.
  const fs::path stored = temp.path() / u8("Spiel-ä-漢字.json");
  EXPECT_EQ(vorn_test::read_text(stored), vorn_update::write_manifest_json(one));
  EXPECT_EQ(vorn_update::load_installed_manifest(folder), one);
  EXPECT_EQ(vorn_update::keep_present_files(folder, one), one);
  // Offset 10 and length 20 cover bytes 10 to 29.
  auto chunk = vorn_update::read_chunk_at(folder / u8("Später") / u8("漢字-😀.bin"), 10, 20);
  ASSERT_TRUE(chunk.has_value());
  EXPECT_EQ(*chunk, Bytes(emoji.begin() + 10, emoji.begin() + 30));

  fetched.clear();
  ASSERT_TRUE(applied(vorn_update::apply_plan(folder, two, false, fetch)));
  EXPECT_TRUE(fetched.empty()) << "both chunks are read from the installed copies";
  EXPECT_FALSE(fs::exists(folder / u8("Ωmega.bin")));
  EXPECT_EQ(vorn_test::read_file(folder / u8("Später") / u8("漢字-😀.bin")), vorn_test::concat({omega, emoji}));
  EXPECT_EQ(vorn_test::read_text(stored), vorn_update::write_manifest_json(two));
  EXPECT_FALSE(fs::exists(temp.path() / u8("Spiel-ä-漢字.next")));
}

TEST(WindowsNames, SiblingPathsKeepTheFolderNameAndTakeEitherSeparator) {
  EXPECT_EQ(vorn_update::sibling_path(u8("C:\\Users\\Jürgen\\Vorn\\game\\main"), "json"),
            u8("C:\\Users\\Jürgen\\Vorn\\game\\main.json"));
  // A slash at the end is dropped before the suffix is added; otherwise the result would be a name
  // inside the folder instead of beside it.
  EXPECT_EQ(vorn_update::sibling_path(u8("C:/Vorn/game/漢字/"), "next"), u8("C:/Vorn/game/漢字.next"));
  EXPECT_EQ(vorn_update::sibling_path(u8("launcher"), "json.next"), u8("launcher.json.next"));
}

// The small file operations -------------------------------------------------------------------------

TEST(WindowsFileOps, ReadChunkAtGivesExactlyTheRangeOrNothing) {
  TempFolder temp;
  const Bytes content = vorn_test::pseudo_random(5000, 9);
  const fs::path file = temp.path() / "data.bin";
  vorn_test::write_file(file, content);
  struct Case {
    std::uint64_t offset;
    std::uint32_t length;
    // First and one past the last byte in content; std::nullopt means that no bytes may come back
    // at all.
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  // 4000 + 1001 is one byte past the end, which must give nothing rather than the 1000 bytes there
  // are. A length of 0 inside the file is a success with no bytes. The last offset is 2^64 - 3,
  // and adding 4 wraps round to 1, so a plain check of the sum against the size would let it
  // through.
  for (const Case& test : {Case{0, 5000, std::pair{0, 5000}}, Case{1234, 100, std::pair{1234, 1334}},
                           Case{4000, 1001, std::nullopt}, Case{6000, 1, std::nullopt}, Case{10, 0, std::pair{0, 0}},
                           Case{~std::uint64_t{0} - 2, 4, std::nullopt}}) {
    auto got = vorn_update::read_chunk_at(file, test.offset, test.length);
    if (!test.expected) {
      EXPECT_EQ(got, std::nullopt) << test.offset;
    } else {
      ASSERT_TRUE(got.has_value()) << test.offset;
      EXPECT_EQ(*got, Bytes(content.begin() + test.expected->first, content.begin() + test.expected->second));
    }
  }
  EXPECT_EQ(vorn_update::read_chunk_at(temp.path() / "missing.bin", 0, 1), std::nullopt);
  EXPECT_EQ(vorn_update::read_chunk_at(temp.path(), 0, 1), std::nullopt) << "a folder";
}

TEST(WindowsFileOps, RemoveIfPresentRemovesTreesAndLeavesJunctionTargets) {
  TempFolder temp;
  // A name that is not there counts as removed, even when its parent folders are missing too.
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "never-there"));
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "no/such/parent"));
  vorn_test::write_text(temp.path() / "tree/a/b/c.txt", "c");
  vorn_test::write_text(temp.path() / "keep/kept.txt", "k");
  // Not asserted, since some systems cannot make a junction. The tree must go either way, and
  // linked only chooses the message.
  const bool linked = make_junction(temp.path() / "tree/link", temp.path() / "keep");
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "tree")));
  EXPECT_TRUE(fs::exists(temp.path() / "keep/kept.txt")) << (linked ? "a junction's target is not followed" : "");
}

}  // namespace
