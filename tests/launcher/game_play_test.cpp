// PLAY against a real install folder: the system's text when the game does not start, and a
// folder another process holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "launcher_harness.hpp"
#include "platform/platform.hpp"

namespace launcher_test {
namespace {

using namespace std::chrono_literals;

const Session kAda{"ada", "session-1", "device-1"};

SharedManifest manifest(std::string version) {
  auto m = std::make_shared<vorn_update::Manifest>();
  m->version = std::move(version);
  m->run = "run.sh";
  return m;
}

// --- PLAY against a real install folder ---

// A data folder of its own with edition main installed: its run file as the case makes it.
struct PlayFolder {
  PlayFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-play-XXXXXX").string();
    root = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    std::filesystem::create_directories(game());
  }
  ~PlayFolder() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path vorn() const { return root / "Vorn"; }
  std::filesystem::path game() const { return vorn() / "game" / "main"; }
  std::filesystem::path run() const { return game() / "run.sh"; }
  void write_run(std::string_view bytes, std::filesystem::perms mode) const {
    std::ofstream(run(), std::ios::binary) << bytes;
    std::filesystem::permissions(run(), mode);
  }

  std::filesystem::path root;
};

std::unique_ptr<LauncherHarness> open_on(const PlayFolder& folder, const std::shared_ptr<Recorder>& recorder) {
  auto h = LauncherHarness::open(recorder, folder.vorn());
  if (h && !h->left_self_check()) ADD_FAILURE() << "the start-up check never ended";
  return h;
}

// Signed in on edition main with release 1.0 installed, the panel in `game`.
void show_installed(LauncherHarness& h, GameState game) {
  h.with([&](Launcher& l, kit::Window&, Launcher::Cx& cx) {
    l.edition = "main";
    l.installed = *manifest("1.0");
    l.screen = screen::Main{std::make_shared<const Session>(kAda), std::move(game)};
    cx.notify();
  });
}

const game_state::Failed* failed(const Launcher& l) {
  const auto* main = std::get_if<screen::Main>(&l.screen);
  return main ? std::get_if<game_state::Failed>(&main->game) : nullptr;
}

struct StartFailureCase {
  const char* name;
  std::optional<std::string> run;  // none: no run file at all
  std::filesystem::perms mode;
  const char* message;
};
void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, ShowsTheSystemsTextAloneAndTheLauncherStays) {
  const auto& c = GetParam();
  PlayFolder folder;
  if (c.run) folder.write_run(*c.run, c.mode);
  auto h = open_on(folder, std::make_shared<Recorder>());
  ASSERT_TRUE(h);
  show_installed(*h, game_state::Ready{});
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.primary_action(w, cx); });  // PLAY
  ASSERT_NE(failed(h->state()), nullptr);
  EXPECT_EQ(*failed(h->state()), (game_state::Failed{c.message, false}));
  EXPECT_FALSE(h->app().quit_requested());

  // PLAY again retries the same start, with the same sentence.
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.primary_action(w, cx); });
  ASSERT_NE(failed(h->state()), nullptr);
  EXPECT_EQ(failed(h->state())->message, c.message);
  EXPECT_FALSE(h->app().quit_requested());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    testing::Values(
        StartFailureCase{"missing", std::nullopt, std::filesystem::perms::none, "Vorn did not start: No such file or directory."},
        StartFailureCase{"not_executable", "#!/bin/sh\nexit 0\n", std::filesystem::perms(0644),
                         "Vorn did not start: Permission denied."},
        StartFailureCase{"not_a_program", std::string(64, '\x01'), std::filesystem::perms(0755),
                         "Vorn did not start: Exec format error."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Play, WhileAnotherProcessHoldsTheFolderIsRefusedWithoutQuittingAndOffersTryAgain) {
  PlayFolder folder;
  const auto marker = folder.root / "started.txt";
  folder.write_run("#!/bin/sh\necho started > '" + marker.string() + "'\n", std::filesystem::perms(0755));
  auto recorder = std::make_shared<Recorder>();
  auto h = open_on(folder, recorder);
  ASSERT_TRUE(h);
  auto held = vorn_launcher::platform::FileLock::lock(game_lock_file(folder.vorn(), "main"));
  ASSERT_TRUE(held.has_value()) << held.error();

  // From READY and from a failure with the game installed, PLAY is refused alike.
  for (GameState from : {GameState(game_state::Ready{}), GameState(game_state::Failed{"Can't reach the Vorn server."})}) {
    show_installed(*h, from);
    h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.primary_action(w, cx); });
    ASSERT_NE(failed(h->state()), nullptr);
    EXPECT_EQ(*failed(h->state()), (game_state::Failed{std::string(FOLDER_BUSY_TEXT), true}));
    EXPECT_FALSE(h->app().quit_requested());
  }
  h->pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the game was not started";
  EXPECT_FALSE(h->app().quit_requested());

  // The action is TRY AGAIN now: an update check, although the game is installed.
  recorder->locked([](Recorder& r) { r.checks.clear(); });
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.primary_action(w, cx); });
  EXPECT_TRUE(h->pump_until([&] { return recorder->locked([](Recorder& r) { return r.checks.size() == 1; }); }));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A check that found the folder held says the same; one that found it free offers PLAY again.
  const vorn_update::Manifest installed = *manifest("1.0");
  for (bool busy : {true, false}) {
    h->with([&](Launcher& l, kit::Window&, Launcher::Cx& cx) {
      l.finish_update_check(UpdateCheck{std::vector<Listed>{{"main", "Vorn", true}}, "main", installed,
                                        release_lookup::Found{installed}, busy},
                            cx);
    });
    const auto* main = std::get_if<screen::Main>(&h->state().screen);
    ASSERT_NE(main, nullptr);
    if (busy) {
      EXPECT_EQ(main->game, GameState(game_state::Failed{std::string(FOLDER_BUSY_TEXT), true}));
    } else {
      EXPECT_EQ(main->game, GameState(game_state::Ready{}));
    }
  }
  held = std::unexpected(std::string("released"));
  h->with([](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.primary_action(w, cx); });  // PLAY
  EXPECT_TRUE(h->app().quit_requested()) << "the game started and the launcher quits";
  std::string started;
  for (int i = 0; i < 250 && started.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(marker);
    std::getline(in, started);
  }
  EXPECT_EQ(started, "started");
}

}  // namespace
}  // namespace launcher_test
