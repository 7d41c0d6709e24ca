// What the next apply does after an earlier one failed or was killed part way, and the names
// beside the install folder when another program has put links or odd files there.
#include "vorn_update/apply.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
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
using vorn_update::Hash;
using vorn_update::Manifest;

using vorn_test::Offline;
using vorn_test::Reply;
using Error = vorn_test::ApplyFailure;

// The probe's orders for the calls that follow: count them, and at the chosen call (1-based)
// either fail it with an errno, kill the process, or run an action first.
struct ProbeOrders {
  long calls = 0;
  long stop_at = -1;                  // by count, or
  std::string call;                   // the first call of this name
  std::string path_end;               // whose path ends like this
  int error = 0;                      // 0: kill with SIGKILL
  std::function<void()> before;       // runs instead of failing, when set
  std::vector<std::string>* log = nullptr;
};
ProbeOrders g_orders;

int probe(const char* call, const char* path) {
  ProbeOrders& orders = g_orders;
  ++orders.calls;
  if (orders.log != nullptr) orders.log->push_back(std::string(call) + " " + path);
  bool hit = orders.calls == orders.stop_at;
  if (!orders.call.empty()) {
    const std::string_view named(path);
    hit = orders.call == call && named.size() >= orders.path_end.size() &&
          named.substr(named.size() - orders.path_end.size()) == orders.path_end;
  }
  if (!hit) return 0;
  orders.call.clear();
  orders.stop_at = -1;
  if (orders.before) {
    orders.before();
    return 0;
  }
  if (orders.error == 0) ::kill(::getpid(), SIGKILL);
  return orders.error;
}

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

// Files only (folders left empty by removed files are not the release's business); links too.
std::map<std::string, vorn_test::Entry> files_of(const fs::path& folder) {
  auto shot = vorn_test::snapshot(folder);
  std::erase_if(shot, [](const auto& item) { return item.second.kind == 'd'; });
  return shot;
}

class Recovery : public vorn_test::ThreeReleases {
 public:
  Recovery() : ThreeReleases("run.sh", "#!/bin/sh\nexec ./bin/game\n") {}

  // Exactly the release's files with their bytes and modes, its manifest stored, nothing beside.
  void expect_installed(const Manifest& manifest, const std::string& context) {
    std::map<std::string, vorn_test::Entry> expected;
    for (const File& file : manifest.files) {
      expected[file.path] = {'f', file.executable ? 0755u : 0644u, vorn_test::file_bytes(file, server)};
    }
    EXPECT_EQ(files_of(folder), expected) << context;
    EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(manifest)) << context;
    EXPECT_FALSE(fs::exists(fs::symlink_status(next_json))) << context;
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging))) << context;
  }

  // Runs work in a child process and reports how it ended: the exit code, or -signal.
  static int in_child(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 1000;
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  }
};

// An apply of v2 that stops part way, each in its own way; then v3, which is v1 again.
struct Interruption {
  std::string name;
  ProbeOrders orders;
  bool killed;
};

void PrintTo(const Interruption& test, std::ostream* out) { *out << test.name; }

class StoppedUpdate : public Recovery, public testing::WithParamInterface<Interruption> {};

TEST_P(StoppedUpdate, TheNextApplyOfAnyReleaseEndsExactlyAsThatRelease) {
  ASSERT_TRUE(apply(v1).has_value());
  if (GetParam().killed) {
    const int end = in_child([&] {
      Probing probing(GetParam().orders);
      return apply(v2).has_value() ? 0 : 1;
    });
    ASSERT_EQ(end, -SIGKILL);
  } else {
    Probing probing(GetParam().orders);
    auto done = apply(v2);
    ASSERT_FALSE(done.has_value());
    ASSERT_TRUE(done.error().is<Error::Io>());
    EXPECT_EQ(done.error().get<Error::Io>()->code, std::errc::io_error);
  }
  fetched.clear();
  const bool old_survived = fs::exists(folder / "old.txt");

  ASSERT_TRUE(apply(v3).has_value());
  expect_installed(v3, "revert");
  // Chunks that never left the folder are reused; only "AAAA", which v2 overwrote, and old.txt,
  // when v2 got as far as removing it, come from the server.
  for (const Bytes* kept : {&run, &keep, &mode}) EXPECT_FALSE(fetched_any(*kept));
  EXPECT_LE(fetched.size(), 2u);
  if (old_survived) {
    EXPECT_FALSE(fetched_any(old));
  }

  // And onwards to v2 again: the orphan comes back from the server, the rest is as it should be.
  ASSERT_TRUE(apply(v2).has_value());
  expect_installed(v2, "forward");
}

ProbeOrders fail_at(std::string call, std::string path_end) {
  ProbeOrders orders;
  orders.call = std::move(call);
  orders.path_end = std::move(path_end);
  orders.error = EIO;
  return orders;
}
ProbeOrders kill_at(std::string call, std::string path_end) {
  ProbeOrders orders = fail_at(std::move(call), std::move(path_end));
  orders.error = 0;
  return orders;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedUpdate,
    testing::Values(Interruption{"FailsMovingInTheOrphan", fail_at("rename", "game/moved/f017.bin"), false},
                    Interruption{"FailsMovingInTheModeChange", fail_at("rename", "game/mode.bin"), false},
                    Interruption{"FailsRemovingAStaleFile", fail_at("unlink", "game/old.txt"), false},
                    Interruption{"FailsFlushingTheMovedInFiles", fail_at("open", "/game"), false},
                    Interruption{"FailsStoringTheManifest", fail_at("rename", "/game.json"), false},
                    Interruption{"KilledMovingIn", kill_at("rename", "game/new.txt"), true},
                    Interruption{"KilledRemovingAStaleFile", kill_at("unlink", "game/old.txt"), true},
                    Interruption{"KilledStoringTheManifest", kill_at("rename", "/game.json"), true}),
    [](const auto& info) { return info.param.name; });

// The immutable attribute makes a removal really fail, as a file held open on another system would.
TEST_F(Recovery, AStaleFileThatWasLockedIsRemovedByTheNextApply) {
  ASSERT_TRUE(apply(v1).has_value());
  const fs::path locked = folder / "old.txt";
  auto set_immutable = [](const fs::path& path, bool on) {
    return std::system(((on ? "chattr +i '" : "chattr -i '") + path.string() + "' 2>/dev/null").c_str()) == 0;
  };
  if (!set_immutable(locked, true)) GTEST_SKIP() << "the immutable attribute cannot be set here";
  auto done = apply(v2);
  set_immutable(locked, false);
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<Error::Io>());

  ASSERT_TRUE(apply(v3).has_value());
  expect_installed(v3, "after the lock");
}

// A stop during the first install, and a stop of the run that follows a stop.
TEST_F(Recovery, StopsInARowStillEndAsTheLastRelease) {
  {
    Probing probing(fail_at("rename", "game/sub/keep.bin"));
    ASSERT_FALSE(apply(v2).has_value());  // first install: run.sh, a.bin, new.txt, the orphan in
  }
  {
    Probing probing(fail_at("rename", "game/mode.bin"));
    ASSERT_FALSE(apply(v1).has_value());  // settles v2's intent, then stops again
  }
  Manifest v4 = vorn_test::release({server.file("run.sh", {run}, true), server.file("moved/f017.bin", {orphan}, true)},
                                   "run.sh", 4);
  fetched.clear();
  ASSERT_TRUE(apply(v4).has_value());
  expect_installed(v4, "v4");
  EXPECT_FALSE(fetched_any(orphan)) << "the orphan's bytes were still in the folder";
}

// Links planted at the three names beside the folder ------------------------------------------------

struct Planted {
  std::string name;
  std::string suffix;  // which of the three names
  bool to_folder;      // the link's target is a folder outside, else a file outside
};

void PrintTo(const Planted& test, std::ostream* out) { *out << test.name; }

class PlantedLink : public Recovery, public testing::WithParamInterface<Planted> {};

TEST_P(PlantedLink, IsNeverFollowed) {
  const fs::path outside = temp.path() / "outside";
  vorn_test::write_text(outside / "victim.txt", std::string(53, 'v'));
  const fs::path target = GetParam().to_folder ? outside : outside / "victim.txt";
  const auto outside_before = vorn_test::snapshot(outside);
  const fs::path name = temp.path() / ("game." + GetParam().suffix);

  for (const Manifest* release : {&v1, &v2}) {
    // A link at the installed manifest reads as nothing installed, which would keep old.txt.
    if (release == &v1 || GetParam().suffix != "json") {
      fs::remove_all(name);
      fs::create_symlink(target, name);
    }
    ASSERT_TRUE(apply(*release).has_value()) << release->sequence;
    expect_installed(*release, "sequence " + std::to_string(release->sequence));
    EXPECT_EQ(vorn_test::snapshot(outside), outside_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink,
                         testing::Values(Planted{"InstalledManifestToAFile", "json", false},
                                         Planted{"InstalledManifestToAFolder", "json", true},
                                         Planted{"TemporaryManifestToAFile", "json.next", false},
                                         Planted{"TemporaryManifestToAFolder", "json.next", true},
                                         Planted{"StagingFolderToAFolder", "next", true},
                                         Planted{"StagingFolderToAFile", "next", false}),
                         [](const auto& info) { return info.param.name; });

// Links swapped in while the apply runs: the staging folder after it was made, the temporary
// manifest just before it is moved over the installed one.
TEST_F(Recovery, LinksSwappedInDuringTheApplyAreNotFollowed) {
  ASSERT_TRUE(apply(v1).has_value());
  const fs::path outside = temp.path() / "outside";
  vorn_test::write_text(outside / "victim.txt", std::string(53, 'v'));
  const auto outside_before = vorn_test::snapshot(outside);
  const fs::path stolen = temp.path() / "stolen";
  {
    ProbeOrders orders;
    orders.call = "open";  // the first staged file
    orders.path_end = "a.bin";
    orders.before = [&] {
      fs::rename(staging, stolen);
      fs::create_symlink(outside, staging);
    };
    Probing probing(orders);
    ASSERT_TRUE(apply(v2).has_value());
  }
  EXPECT_EQ(vorn_test::snapshot(outside), outside_before);
  expect_installed(v2, "staging swapped");

  {
    ProbeOrders orders;
    orders.call = "rename";
    orders.path_end = "/game.json";
    orders.before = [&] {
      fs::remove(next_json);
      fs::create_symlink(outside / "victim.txt", next_json);
    };
    Probing probing(orders);
    auto done = apply(v3);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().is<Error::Io>());
  }
  EXPECT_EQ(vorn_test::snapshot(outside), outside_before);
  EXPECT_FALSE(fs::is_symlink(installed_json));
  EXPECT_FALSE(fs::is_symlink(next_json));
  ASSERT_TRUE(apply(v3).has_value());
  expect_installed(v3, "after the swap");
}

// Odd files at the manifest names -------------------------------------------------------------------

struct OddFile {
  std::string name;
  std::string suffix;
  std::function<void(const fs::path&)> make;
};

void PrintTo(const OddFile& test, std::ostream* out) { *out << test.name; }

class OddManifestFile : public Recovery, public testing::WithParamInterface<OddFile> {};

// Each case runs in a child with an alarm and a memory limit, so a read that blocks or grows
// without end fails the test instead of hanging or exhausting the machine.
TEST_P(OddManifestFile, CountsAsNothingRecorded) {
  ASSERT_TRUE(apply(v1).has_value());
  fs::remove(installed_json);
  GetParam().make(temp.path() / ("game." + GetParam().suffix));
  const int end = in_child([&] {
    ::alarm(20);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs the address space
    const rlimit memory{1ull << 30, 1ull << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    if (GetParam().suffix == "json" && vorn_update::load_installed_manifest(folder)) return 2;
    if (!apply(v2).has_value()) return 3;
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss < (1L << 20) ? 0 : 4;  // KiB
  });
  ASSERT_EQ(end, 0);
  // Nothing was known to be installed, so everything came down again and nothing was removed.
  EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(v2));
  EXPECT_TRUE(fs::exists(folder / "old.txt"));
}

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }
void link_to_zero(const fs::path& path) { fs::create_symlink("/dev/zero", path); }
void make_huge(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 8ll << 30), 0);  // sparse: costs no disk
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, OddManifestFile,
                         testing::Values(OddFile{"InstalledFifo", "json", make_fifo},
                                         OddFile{"InstalledLinkToDevZero", "json", link_to_zero},
                                         OddFile{"InstalledHuge", "json", make_huge},
                                         OddFile{"TemporaryFifo", "json.next", make_fifo},
                                         OddFile{"TemporaryLinkToDevZero", "json.next", link_to_zero},
                                         OddFile{"TemporaryHuge", "json.next", make_huge}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Odd files inside the folder at paths that a stopped run's intent names --------------------------

struct OddInside {
  std::string name;
  std::string path;  // in the folder; v2's intent names it
  // Puts the odd thing at where; outside is a folder for link targets.
  std::function<void(const fs::path& where, const fs::path& outside)> make;
  bool next_is_v2;  // else v3
};

void PrintTo(const OddInside& test, std::ostream* out) { *out << test.name; }

class OddFileInTheFolder : public Recovery, public testing::WithParamInterface<OddInside> {};

// The reconciliation hashes the disputed files before anything else: a FIFO there must not hold
// the next apply in open, and a link must not be read as the file.
TEST_P(OddFileInTheFolder, IsNotTheVersionAndTheNextApplyEndsAsItsRelease) {
  const OddInside& c = GetParam();
  ASSERT_TRUE(apply(v1).has_value());
  {
    Probing probing(fail_at("rename", "game/mode.bin"));  // the intent is recorded by now
    ASSERT_FALSE(apply(v2).has_value());
  }
  ASSERT_TRUE(fs::exists(next_json));
  const fs::path outside = temp.path() / "outside";
  fs::create_directories(outside);
  const fs::path where = folder / c.path;
  fs::remove(where);
  fs::create_directories(where.parent_path());
  c.make(where, outside);
  const auto outside_before = vorn_test::snapshot(outside.parent_path() / "outside-files");

  const Manifest& next = c.next_is_v2 ? v2 : v3;
  const int end = in_child([&] {
    ::alarm(20);
    return apply(next).has_value() ? 0 : 3;
  });
  ASSERT_EQ(end, 0) << "the apply hung (-14) or failed";
  ASSERT_EQ(fs::symlink_status(where).type(), fs::file_type::regular);
  expect_installed(next, c.name);
  EXPECT_EQ(vorn_test::snapshot(outside.parent_path() / "outside-files"), outside_before);
}

void fifo_here(const fs::path& where, const fs::path&) { ASSERT_EQ(::mkfifo(where.c_str(), 0644), 0); }
void link_to_outside_fifo(const fs::path& where, const fs::path& outside) {
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0644), 0);
  fs::create_symlink(outside / "pipe", where);
}
// The link's target holds exactly v1's a.bin: read through the link it would pass as v1's.
void link_to_outside_copy(const fs::path& where, const fs::path& outside) {
  const fs::path files = outside.parent_path() / "outside-files";
  vorn_test::write_text(files / "a.bin", "AAAA");
  fs::create_symlink(files / "a.bin", where);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddFileInTheFolder,
    testing::Values(OddInside{"FifoWhereBothManifestsDisagree", "a.bin", fifo_here, false},
                    OddInside{"FifoWhereOnlyTheIntentHasAFile", "new.txt", fifo_here, true},
                    OddInside{"LinkToAFifoWhereBothDisagree", "a.bin", link_to_outside_fifo, false},
                    OddInside{"LinkToAFifoWhereOnlyTheIntentHasAFile", "moved/f017.bin", link_to_outside_fifo, true},
                    OddInside{"LinkToTheOldBytesWhereBothDisagree", "a.bin", link_to_outside_copy, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
