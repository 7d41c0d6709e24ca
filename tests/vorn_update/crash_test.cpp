// Kills a child process that runs an update before its N-th file-system call, for points spread
// over the whole run from the fresh staging folder on, then applies a third release: the folder
// must hold exactly that release every time. Some points also kill the run that follows.
#include "vorn_update/apply.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "apply_release.hpp"
#include "vorn_update/fs_ops.hpp"
#include "vorn_update/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using vorn_test::Bytes;
using vorn_update::Chunk;
using vorn_update::File;
using vorn_update::Manifest;

using Reply = std::expected<Bytes, int>;

long g_calls = 0;
long g_kill_at = -1;
std::vector<std::string>* g_log = nullptr;

int count_and_kill(const char* call, const char* path) {
  if (g_log != nullptr) g_log->push_back(std::string(call) + " " + path);
  if (++g_calls == g_kill_at) ::kill(::getpid(), SIGKILL);
  return 0;
}

// Kills are about processes, not power: a memory-backed folder keeps the many runs quick.
fs::path scratch_root() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

class CrashSweep : public testing::Test {
 public:
  fs::path root;
  fs::path folder;
  vorn_test::ChunkServer server;
  Manifest v1, v2, v3;

  void SetUp() override {
    std::string pattern = (scratch_root() / "vorn-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "game";

    std::vector<File> one, two, three;
    for (int i = 0; i < 8; ++i) {
      const std::string name = "data/f" + std::to_string(i) + ".bin";
      const Bytes first = vorn_test::pseudo_random(900 + 37 * i, 100 + i);
      const Bytes second = vorn_test::pseudo_random(900 + 37 * i, 200 + i);  // same size, other bytes
      const Bytes tail = vorn_test::pseudo_random(300, 300 + i);
      one.push_back(server.file(name, {first, tail}));
      two.push_back(i % 2 == 0 ? server.file(name, {second, tail}) : one.back());
      three.push_back(i % 3 == 0 ? server.file(name, {tail, first}) : one.back());
    }
    const File run1 = server.file("run.sh", {vorn_test::bytes_of("#!/bin/sh\n")}, true);
    one.push_back(run1);
    one.push_back(server.file("docs/old.txt", {vorn_test::bytes_of("old")}));
    one.push_back(server.file("flag.bin", {vorn_test::pseudo_random(64, 7)}));
    two.push_back(run1);
    two.push_back(server.file("flag.bin", {vorn_test::pseudo_random(64, 7)}, true));  // mode only
    two.push_back(server.file("moved/deep/n1.bin", {vorn_test::pseudo_random(700, 8)}));
    two.push_back(server.file("moved/n2.bin", {vorn_test::pseudo_random(701, 9)}));
    three.push_back(run1);
    three.push_back(server.file("flag.bin", {vorn_test::pseudo_random(64, 7)}));
    three.push_back(server.file("third/t.bin", {vorn_test::pseudo_random(702, 10)}));
    v1 = vorn_test::release(one, "run.sh", 1);
    v2 = vorn_test::release(two, "run.sh", 2);
    v3 = vorn_test::release(three, "run.sh", 3);
  }
  void TearDown() override {
    vorn_update::fs_ops::set_probe(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::expected<void, vorn_update::ApplyError<int>> apply(const Manifest& manifest) {
    return vorn_update::apply_plan(folder, manifest, false, [this](const Chunk& chunk) -> Reply {
      return server.bytes(chunk.hash);
    });
  }

  void reset_to_v1() {
    std::error_code ec;
    for (const char* suffix : {"", ".json", ".json.next", ".next"}) fs::remove_all(root / ("game" + std::string(suffix)), ec);
    ASSERT_TRUE(apply(v1).has_value());
  }

  // Runs the apply in a child killed before its kill_at-th call; true when the kill came.
  bool killed_at(const Manifest& manifest, long kill_at) {
    const pid_t child = ::fork();
    if (child == 0) {
      g_calls = 0;
      g_kill_at = kill_at;
      vorn_update::fs_ops::set_probe(count_and_kill);
      ::_exit(apply(manifest).has_value() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run that was not killed succeeds";
    return false;
  }

  void expect_exactly(const Manifest& manifest, const std::string& context) {
    std::map<std::string, vorn_test::Entry> expected;
    for (const File& file : manifest.files) {
      expected[file.path] = {'f', file.executable ? 0755u : 0644u, vorn_test::file_bytes(file, server)};
    }
    auto shot = vorn_test::snapshot(folder);
    std::erase_if(shot, [](const auto& item) { return item.second.kind == 'd'; });
    EXPECT_EQ(shot, expected) << context;
    EXPECT_EQ(vorn_test::read_text(root / "game.json"), vorn_update::write_manifest_json(manifest)) << context;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "game.json.next"))) << context;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "game.next"))) << context;
  }
};

TEST_F(CrashSweep, KilledAnywhereThenAThirdReleaseEndsExactlyAsIt) {
  // A first run counts the calls and finds where step 3 starts: opening the folder beside.
  reset_to_v1();
  std::vector<std::string> log;
  g_calls = 0;
  g_kill_at = -1;
  g_log = &log;
  vorn_update::fs_ops::set_probe(count_and_kill);
  ASSERT_TRUE(apply(v2).has_value());
  vorn_update::fs_ops::set_probe(nullptr);
  g_log = nullptr;
  const auto first = std::ranges::find(log, "open " + root.string());
  ASSERT_NE(first, log.end());
  const long staging_starts = (first - log.begin()) + 1;
  const long total = static_cast<long>(log.size());

  std::vector<long> points;
  for (long n = staging_starts; n <= total; ++n) points.push_back(n);
  int killed = 0, killed_twice = 0;
  for (const long n : points) {
    SCOPED_TRACE("killed before call " + std::to_string(n) + ": " + log[static_cast<std::size_t>(n - 1)]);
    reset_to_v1();
    if (killed_at(v2, n)) ++killed;
    // Every second point also kills the next run, at a point of its own spread over all of it.
    if (n % 2 == 0 && killed_at(v3, 1 + (n * 37) % 160)) ++killed_twice;
    ASSERT_TRUE(apply(v3).has_value());
    expect_exactly(v3, "v3 after a kill at " + std::to_string(n));
    if (HasFailure()) break;
  }
  std::cout << "calls " << staging_starts << " to " << total << " of " << total << ": " << points.size()
            << " points, " << killed << " killed, " << killed_twice << " also killed in the next run\n";
  EXPECT_EQ(killed, static_cast<int>(points.size()));
}

}  // namespace
