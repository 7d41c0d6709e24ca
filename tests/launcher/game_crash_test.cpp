// The launcher killed with SIGKILL at points spread over an update, from downloads being staged to
// the manifest being stored: started again, the next update leaves exactly the new release, with
// no staging folder or temporary manifest beside it and nothing written outside the data folder.
#include <gtest/gtest.h>

#include <functional>

#include "game_world.hpp"

namespace launcher_test {
namespace {

constexpr int kNewFiles = 40;
constexpr int kStaleFiles = 30;

GameFiles crash_release_one() {
  GameFiles f = release_one();
  for (int i = 0; i < kStaleFiles; ++i) f["old/s" + std::to_string(i) + ".txt"] = {"stale " + std::to_string(i), false};
  return f;
}

GameFiles crash_release_two() {
  GameFiles f = release_two();
  for (int i = 0; i < kNewFiles; ++i) f["pack/f" + std::to_string(i) + ".bin"] = {noise(32768, 1000 + i), false};
  return f;
}

// Where the kill falls: a condition on the disk and the server's log, seen by polling.
struct KillPoint {
  std::string name;
  std::function<bool(const GameWorld&, std::size_t chunks_before)> reached;
};

std::vector<KillPoint> kill_points() {
  std::vector<KillPoint> points;
  for (int n : {1, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42}) {
    points.push_back({"staging_after_" + std::to_string(n) + "_chunks", [n](const GameWorld& g, std::size_t before) {
                        return g.chunk_requests() >= before + std::size_t(n);
                      }});
  }
  const auto moved_in = [](const GameWorld& g) {
    int n = 0;
    for (int i = 0; i < kNewFiles; ++i) n += fs::exists(g.folder() / ("pack/f" + std::to_string(i) + ".bin"));
    return n;
  };
  const auto stale_gone = [](const GameWorld& g) {
    int n = 0;
    for (int i = 0; i < kStaleFiles; ++i) n += !fs::exists(g.folder() / ("old/s" + std::to_string(i) + ".txt"));
    return n;
  };
  points.push_back({"intent_recorded", [](const GameWorld& g, std::size_t) {
                      return fs::exists(g.folder().parent_path() / "main.json.next");
                    }});
  points.push_back({"first_file_moved_in", [=](const GameWorld& g, std::size_t) { return moved_in(g) >= 1; }});
  points.push_back({"half_moved_in", [=](const GameWorld& g, std::size_t) { return moved_in(g) >= kNewFiles / 2; }});
  points.push_back({"first_stale_removed", [=](const GameWorld& g, std::size_t) { return stale_gone(g) >= 1; }});
  points.push_back({"half_stale_removed", [=](const GameWorld& g, std::size_t) { return stale_gone(g) >= kStaleFiles / 2; }});
  points.push_back({"manifest_stored", [](const GameWorld& g, std::size_t) {
                      return read_text(g.folder().parent_path() / "main.json").find("\"1.2\"") != std::string::npos;
                    }});
  points.push_back({"staging_dropped", [](const GameWorld& g, std::size_t) {
                      return read_text(g.folder().parent_path() / "main.json").find("\"1.2\"") != std::string::npos &&
                             !fs::exists(g.folder().parent_path() / "main.next");
                    }});
  return points;
}

// Names in the test's own folder, outside the data folder, that the launcher may write: its
// screen and panel reports and its output.
std::set<std::string> outside_names(const GameWorld& g) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(g.w.temp.path())) {
    // The test launcher's own reports are written beside a ".tmp" name first.
    if (e.path() == g.w.data() || e.path().extension() == ".tmp") continue;
    names.insert(e.path().filename().string());
  }
  return names;
}

class CrashDuringUpdate : public testing::TestWithParam<int> {};

TEST_P(CrashDuringUpdate, LeavesAFolderThatTheNextUpdateMakesExactlyTheNewRelease) {
  const auto points = kill_points();
  GameWorld g;
  g.publish(1, crash_release_one());
  {
    auto child = g.start();
    g.wait_game("offer");
    g.click(kActX, kActY);
    ASSERT_EQ(g.wait_game("ready"), "ready|main|1.1");
  }
  const fs::path saved = g.w.temp.path() / "saved-data";
  fs::copy(g.w.data(), saved, fs::copy_options::recursive);
  g.publish(2, crash_release_two());
  // Chunks arrive slowly enough that staging spans many polls.
  g.w.server.set_faults(R"({"faults":[{"path":"/api/releases/game/main/chunks/*","delay_ms":15}]})");
  const auto v1 = GameWorld::expected_tree(crash_release_one());
  const auto v2 = GameWorld::expected_tree(crash_release_two());
  const std::set<std::string> outside = outside_names(g);

  const int groups = 3;
  for (std::size_t i = std::size_t(GetParam()); i < points.size(); i += groups) {
    const KillPoint& point = points[i];
    SCOPED_TRACE(point.name);
    fs::remove_all(g.w.data());
    fs::copy(saved, g.w.data(), fs::copy_options::recursive);
    {
      auto child = g.start();
      EXPECT_EQ(g.wait_game("offer"), "offer 1.2|main|1.1");
      const std::size_t before = g.chunk_requests();
      g.click(kActX, kActY);  // UPDATE
      const auto end = std::chrono::steady_clock::now() + 30s;
      bool reached = false;
      while (std::chrono::steady_clock::now() < end && !(reached = point.reached(g, before)))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      child->kill_now();
      EXPECT_TRUE(reached);
      // Whatever the kill left: every file in the folder is one release's version of it.
      for (const auto& [path, entry] : GameWorld::tree(g.folder())) {
        const bool known = (v1.contains(path) && v1.at(path) == entry) || (v2.contains(path) && v2.at(path) == entry);
        EXPECT_TRUE(known) << path << " holds neither release's bytes";
      }
      std::cout << "[ kill ] " << point.name << ": " << read_text(g.game_file()) << ", staging "
                << fs::exists(g.folder().parent_path() / "main.next") << ", intent "
                << fs::exists(g.folder().parent_path() / "main.json.next") << "\n";
    }
    {
      auto child = g.start();
      // A kill after the manifest was stored leaves the release installed and current.
      const auto end = std::chrono::steady_clock::now() + 30s;
      std::string shown;
      while (std::chrono::steady_clock::now() < end && !shown.starts_with("offer") && !shown.starts_with("ready"))
        shown = read_text(g.game_file()), std::this_thread::sleep_for(20ms);
      std::cout << "[ next ] " << point.name << ": " << shown << "\n";
      if (shown.starts_with("offer")) {
        EXPECT_TRUE(shown.starts_with("offer 1.2|main|")) << shown;
        g.click(kActX, kActY);
      }
      EXPECT_EQ(g.wait_game("ready"), "ready|main|1.2");
      child->stop();
    }
    EXPECT_EQ(GameWorld::tree(g.folder()), v2);
    EXPECT_EQ(g.beside(), (std::set<std::string>{"main", "main.json"}));
    const auto installed = vorn_update::load_installed_manifest(g.folder());
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->version, "1.2");
    EXPECT_EQ(outside_names(g), outside);
  }
}

INSTANTIATE_TEST_SUITE_P(Points, CrashDuringUpdate, testing::Values(0, 1, 2));

}  // namespace
}  // namespace launcher_test
