// The game panel in a real window: every game state drawn and kept as an image under the build
// folder with pixel probes, and the launcher's rule of one job per install folder across a
// sign-out and a new sign-in, with the job held open by the test. Nothing here is of one system:
// the Windows build draws the same panels (tests/windows/screens).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "assets.hpp"
#include "launcher_harness.hpp"
#include "screen_shots.hpp"

namespace launcher_test {
namespace {

using namespace std::chrono_literals;

// Two sessions with nothing in common, so the username on the panel tells which sign-in it belongs
// to once one has replaced the other.
const Session kAda{"ada", "session-1", "device-1"};
const Session kBea{"bea", "session-2", "device-2"};
constexpr std::uint32_t kDanger = 0xEF5D4F;

// Returns null when no window could be opened, so each caller asserts the pointer before using it.
// A self-check that never ends is only recorded as a failure: the window is still handed back and
// the test runs on, but it can no longer pass.
std::unique_ptr<LauncherHarness> open_window() {
  auto h = LauncherHarness::open(std::make_shared<Recorder>(), std::nullopt);
  if (!h) return nullptr;
  h->app().set_asset_source(std::make_shared<vorn_launcher::assets::EmbeddedAssets>());
  if (!h->left_self_check()) ADD_FAILURE() << "the start-up check never ended";
  return h;
}

// Sets only the version and the run file. Each call makes a new object, so two manifests of one
// version are equal in those values but are not the same pointer.
SharedManifest manifest(std::string version) {
  auto m = std::make_shared<vorn_update::Manifest>();
  m->version = std::move(version);
  m->run = "run.sh";
  return m;
}

// --- the panel in every state ---

const auto white = [](Pixel p) { return p.r >= 250 && p.g >= 250 && p.b >= 250; };

// The longest run of exact white down column x in the action row.
int white_rows(const Shot& s, int x) {
  // The longest unbroken run is kept, not the total, so scattered white strokes of text do not add
  // up to a button. The scan covers 86 rows, y 504 to 589, enough for the 60-high action with some
  // margin.
  int best = 0, run = 0;
  for (int y = 504; y < 590; ++y) {
    run = white(s.at(x, y)) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// One row of the table: the state to force on the launcher and the check of its picture. Whether
// the game is installed is separate from the state, because the same state can call for PLAY or
// for TRY AGAIN depending on it.
struct PanelCase {
  const char* name;
  GameState game;
  bool installed;
  bool menu_open;
  std::function<void(const Shot&)> probe;
};

// GoogleTest finds this by the argument's type and prints the case name in failures; without it
// the parameter would be shown as raw bytes.
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }
class GamePanel : public testing::TestWithParam<PanelCase> {};

TEST_P(GamePanel, IsDrawnForItsState) {
  const auto& c = GetParam();
  auto h = open_window();
  ASSERT_TRUE(h);
  // The state is written straight into the launcher, so no check or job has to run to reach it.
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.editions = {Listed{"main", "Vorn", true}};
    l.edition = "main";
    if (c.installed) l.installed = *manifest("1.4.2");
    l.screen = screen::Main{std::make_shared<const Session>(kAda), c.game};
    l.game_menu_open = c.menu_open;
    l.generation += 1;
    w.focus(l.focus);
    cx.notify();
  });
  // The condition is never true, so this is a plain wait of 700 ms in which the window keeps
  // drawing; the result is ignored because running out of time is expected.
  h->pump_until([] { return false; }, 700ms);
  h->hold_clock_for_shot(2.0f);  // the same kelms in every run's image
  const Shot s = capture(h->window());
  const auto path = std::filesystem::path(VORN_SHOTS_DIR) / ("game-panel-" + std::string(c.name) + ".png");
  EXPECT_TRUE(s.write_png(path)) << path;
  // The probes use fixed pixel positions, which mean nothing at another size, so a mismatch ends
  // the test here. The image is written first and is there to look at even then.
  ASSERT_EQ(s.width, 960);
  ASSERT_EQ(s.height, 600);
  // Nothing of the panel left of its 340-wide box at right 32.
  EXPECT_EQ(white_rows(s, 580), 0);
  // The box starts at 960 - 32 - 340 = 588, so this strip stops two pixels short of it, and the
  // column probed above lies eight pixels outside.
  EXPECT_EQ(s.count_colour(400, 360, 586, 590, kDanger, 8), 0);
  c.probe(s);
}

// Columns 600 and 850 lie near the two ends of the button, so both being white shows its width as
// well as its height. Asking for 58 of the 60 rows leaves two for softened edges.
void white_action(const Shot& s) {
  EXPECT_GE(white_rows(s, 600), 58) << "the white primary action, 60 high";
  EXPECT_GE(white_rows(s, 850), 58) << "it takes the row's free width";
  EXPECT_EQ(white_rows(s, 866), 0) << "the gap before the menu button";
  EXPECT_GE(s.count_colour(600, 508, 860, 568, 0x111318, 8), 60) << "the dark label and icon";
}

void quiet_action(const Shot& s) {
  // A short white run is tolerated; up to 9 rows is far from the 58 that count as a button.
  EXPECT_LT(white_rows(s, 600), 10) << "no white button";
  const auto muted = [](Pixel p) { return p.r > 70 && p.r < 150 && std::abs(p.r - p.b) < 16; };
  EXPECT_GE(s.count(600, 508, 860, 568, muted), 40) << "the muted label";
}

// The glyph is probed in a 28-pixel square inside the button. For an inert button two counts are
// needed: the dim test also accepts bright pixels, so only the zero count of bright ones proves
// the dimming, and only the dim count proves that something is drawn.
void menu_key(const Shot& s, bool live) {
  const auto icon = [](Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; };
  const auto dim = [](Pixel p) { return p.r > 80 && std::abs(p.r - p.b) < 16; };
  if (live) {
    EXPECT_GE(s.count(884, 524, 912, 552, icon), 25) << "the menu glyph";
  } else {
    EXPECT_EQ(s.count(884, 524, 912, 552, icon), 0) << "the inert button is dimmed";
    EXPECT_GE(s.count(884, 524, 912, 552, dim), 15) << "but still drawn";
  }
}

// The action's ink left of x 684: the wide TRY AGAIN reaches there, the narrow PLAY does not.
int ink_left_of_play(const Shot& s) { return s.count_colour(650, 520, 684, 556, 0x111318, 8); }

// Covers the full width of the box, x 588 to 928, from above the message down to the bottom of the
// action row.
void no_danger(const Shot& s) { EXPECT_EQ(s.count_colour(588, 360, 928, 568, kDanger, 8), 0); }

const auto kWorkingQuarter = [] {
  // 5 * 1048576 / 2 is 2621440 of a total of 10485760, exactly 25%, the figure the probes for this
  // case rely on.
  auto done = std::make_shared<std::atomic<std::uint64_t>>(5 * 1048576 / 2);
  return game_state::Working{"UPDATING", 10 * 1048576, done, std::chrono::steady_clock::now() - 2s};
};
const auto kWorkingFull = [] {
  // The counter is past its total, 12582912 of 10485760 or 120%, so this case also covers a bar
  // asked to show more than all of it.
  auto done = std::make_shared<std::atomic<std::uint64_t>>(12 * 1048576);
  return game_state::Working{"INSTALLING", 10 * 1048576, done, std::chrono::steady_clock::now() - 4s};
};

const PanelCase kPanels[] = {
    {"checking", game_state::Checking{}, false, false,
     [](const Shot& s) {
       quiet_action(s);
       // "Checking for updates" on one line just above the action row, pulsing between 45% and
       // full opacity.
       const auto grey = [](Pixel p) { return p.r > 60 && std::abs(p.r - p.b) < 12 && std::abs(p.r - p.g) < 12; };
       // The pulse may be at its faintest when the shot is taken (a loaded machine draws late).
       const auto faint = [](Pixel p) { return p.r > 32 && std::abs(p.r - p.b) < 12 && std::abs(p.r - p.g) < 12; };
       // The lower threshold is used for presence, so a headline caught at its faintest still
       // counts.
       EXPECT_GE(s.count(588, 474, 760, 500, faint), 60) << "the headline";
       // A headline squeezed to one letter a line would stack up in this 12-pixel strip at the
       // left edge, far above its proper place.
       EXPECT_LT(s.count(588, 100, 600, 440, grey), 10) << "not one letter a line";
       menu_key(s, false);
       no_danger(s);
     }},
    {"not-out", game_state::NotOut{}, false, false,
     [](const Shot& s) {
       quiet_action(s);
       menu_key(s, true);  // CHECK FOR UPDATES
       no_danger(s);
     }},
    {"ready", game_state::Ready{}, true, false,
     [](const Shot& s) {
       white_action(s);
       menu_key(s, true);
       EXPECT_GE(s.count(880, 470, 928, 500, white), 30) << "the READY badge";
     }},
    {"offer-install", game_state::Offer{manifest("1.5.0")}, false, false,
     [](const Shot& s) {
       white_action(s);
       no_danger(s);
     }},
    {"offer-update", game_state::Offer{manifest("1.5.0")}, true, false, white_action},
    {"working", kWorkingQuarter(), true, false,
     [](const Shot& s) {
       quiet_action(s);
       menu_key(s, true);  // OPEN GAME FOLDER
       // A quarter of the 340-wide track is filled: white up to x = 673, none further on.
       EXPECT_GE(s.count(590, 400, 670, 506, white), 150) << "the fill";
       EXPECT_EQ(s.count(700, 400, 790, 506, white), 0) << "the empty track";
       EXPECT_GE(s.count(880, 400, 928, 506, white), 20) << "25%";
     }},
    {"working-full", kWorkingFull(), false, false,
     [](const Shot& s) {
       quiet_action(s);
       // Unlike the quarter case, nothing is installed here, and the menu button is expected to be
       // inert.
       menu_key(s, false);
       // The same columns that must be empty at a quarter. They are 90 wide, so 300 bright pixels
       // need more than three full rows.
       EXPECT_GE(s.count(700, 400, 790, 506, [](Pixel p) { return p.r > 150 && p.g > 150; }), 300)
           << "the full bar";
     }},
    {"failed-installed", game_state::Failed{"Can't reach the Vorn server."}, true, false,
     [](const Shot& s) {
       white_action(s);
       // An installed game keeps PLAY after this failure; the narrow label leaves the strip
       // without ink.
       EXPECT_EQ(ink_left_of_play(s), 0) << "PLAY";
       EXPECT_GE(s.count_colour(588, 440, 928, 506, kDanger, 8), 60) << "the message in DANGER";
     }},
    {"failed-try-again",
     game_state::Failed{"A download came damaged, so nothing was changed. Try again."}, false, false,
     [](const Shot& s) {
       white_action(s);
       EXPECT_GE(ink_left_of_play(s), 20) << "TRY AGAIN";
       // The area starts 20 pixels higher than for the one-line message, to take in the extra
       // lines.
       EXPECT_GE(s.count_colour(588, 420, 928, 506, kDanger, 8), 100) << "the wrapped message";
     }},
    {"failed-busy", game_state::Failed{"Another Vorn launcher is working on the game. Try again when it is done.", true},
     true, false,
     [](const Shot& s) {
       white_action(s);
       // The second value of Failed, true here, is what sets this case apart from the other
       // installed failure, which shows PLAY.
       EXPECT_GE(ink_left_of_play(s), 20) << "TRY AGAIN, not PLAY, although the game is installed";
       EXPECT_GE(s.count_colour(588, 420, 928, 506, kDanger, 8), 100) << "the wrapped message";
     }},
    {"menu-open", game_state::Ready{}, true, true,
     [](const Shot& s) {
       white_action(s);
       // Three rows above the action row, right edge on the row's right edge: bright labels in a
       // dark box from y 372 to 500 and from x 708 to 928.
       EXPECT_GE(s.count(720, 380, 928, 496, [](Pixel p) { return p.r > 200 && p.g > 200; }), 600)
           << "REPAIR, CHECK FOR UPDATES, OPEN GAME FOLDER";
       // The strip lies along the menu's top edge, above the labels, so their bright pixels do not
       // raise the mean.
       EXPECT_LT(s.mean_luma(712, 376, 924, 384), 30.0) << "the menu's dark fill";
       // Ends at y 470, short of the band from 474 where the headline is probed in the checking
       // case.
       EXPECT_EQ(s.count(600, 380, 700, 470, white), 0) << "nothing left of the menu";
     }},
};

// GoogleTest does not accept a hyphen in a test name, so "offer-update" runs as offer_update; the
// image file keeps the hyphen.
INSTANTIATE_TEST_SUITE_P(All, GamePanel, testing::ValuesIn(kPanels), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (ch == '-') ch = '_';
  return n;
});

// --- one job per install folder ---

// A job the test holds open and then ends with a result.
struct HeldJob {
  // Raised on the job's thread and polled by the test, hence atomic.
  std::atomic<int> calls{0};
  std::promise<JobResult> result;
  // Shared, so that a second job started by mistake could wait on the same result and be counted,
  // where a plain future allows a single get().
  std::shared_future<JobResult> future = result.get_future().share();
  std::vector<std::string> editions;
  std::mutex mutex;

  // The installed function keeps a pointer to this object, so the object must stay in place until
  // the job has returned.
  void install(Recorder& r) {
    r.locked([&](Recorder& s) {
      s.apply_game = [this](std::string edition, SharedManifest, SharedSession, ProgressCounter done, bool) {
        {
          std::lock_guard lock(mutex);
          editions.push_back(edition);
        }
        done->fetch_add(1234);
        // Raised after the edition is recorded, so a test that sees the count at 1 knows the entry
        // is already there.
        ++calls;
        // Blocks the job until the test sets the promise, which can be done once.
        return future.get();
      };
    });
  }
};

// Null on any other screen or in any other game state. The pointer leads into the launcher's own
// state, so it is fetched again after each step that may replace that state.
const game_state::Working* working(const Launcher& l) {
  const auto* main = std::get_if<screen::Main>(&l.screen);
  return main ? std::get_if<game_state::Working>(&main->game) : nullptr;
}

TEST(OneJobPerFolder, ASignOutAndANewSignInShowTheRunningJobAndStartNoSecond) {
  auto h = open_window();
  ASSERT_TRUE(h);
  HeldJob job;
  job.install(h->recorder());
  const SharedManifest release = manifest("2.0");
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.edition = "main";
    l.screen = screen::Main{std::make_shared<const Session>(kAda), game_state::Offer{release}};
    l.primary_action(w, cx);  // INSTALL
  });
  ASSERT_TRUE(h->pump_until([&] { return job.calls == 1; }));
  // The counter is shared, and comparing it later compares pointers: an equal one means the very
  // same job, which a matching label could not prove.
  const ProgressCounter first = working(h->state())->progress;
  EXPECT_EQ(working(h->state())->label, "INSTALLING");

  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.sign_out(w, cx); });
  // Set before the sign-in, whose check will receive it. It offers the release with nothing
  // installed, so without the running job the panel would have an install to offer.
  h->recorder().locked([&](Recorder& s) {
    s.check_reply = UpdateCheck{std::vector<Listed>{{"main", "Vorn", true}}, "main", std::nullopt,
                                release_lookup::Found{*release}};
  });
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) { l.signed_in(kBea, w, cx); });
  ASSERT_TRUE(h->pump_until([&] { return working(h->state()) != nullptr; }))
      << "the new session's check shows the job that still works on the folder";
  EXPECT_EQ(working(h->state())->progress, first);

  // Pressing INSTALL again, or a repair, starts nothing new on the folder.
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.start_job(release, false, w, cx);
    // The release counts as installed just for the repair call and is cleared again, so the
    // planted manifest is gone before the job ends.
    l.installed = *release;
    l.repair_game(w, cx);
    l.installed.reset();
  });
  // Gives a second job, if one was started, time to reach the counter and make it 2.
  h->pump_until([] { return false; }, 300ms);
  EXPECT_EQ(job.calls, 1);
  EXPECT_EQ(working(h->state())->progress, first);

  // An empty result is success, which must now bring the new session's panel to Ready.
  job.result.set_value(JobResult{});
  ASSERT_TRUE(h->pump_until([&] {
    const auto* main = std::get_if<screen::Main>(&h->state().screen);
    return main && std::holds_alternative<game_state::Ready>(main->game);
  }));
  // The job was started under ada, yet its end has to land on bea's panel without bringing the old
  // session back.
  EXPECT_EQ(std::get<screen::Main>(h->state().screen).session->username, "bea");
  EXPECT_EQ(job.calls, 1);
  std::lock_guard lock(job.mutex);
  EXPECT_EQ(job.editions, std::vector<std::string>{"main"});
}

struct OtherEditionCase {
  const char* name;
  bool succeeds;
};

class ResultOfAnotherEdition : public testing::TestWithParam<OtherEditionCase> {};

// Job and panel are made to disagree: the job works on "main" at 2.0 while the chosen edition
// becomes "preview" at 0.9. Whether the job succeeds or fails, its end must lead to a new check
// and must not write 2.0 over the installed manifest.
TEST_P(ResultOfAnotherEdition, NeverChangesTheChosenEditionsInstalledManifest) {
  auto h = open_window();
  ASSERT_TRUE(h);
  HeldJob job;
  job.install(h->recorder());
  const SharedManifest release = manifest("2.0");
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.edition = "main";
    l.screen = screen::Main{std::make_shared<const Session>(kAda), game_state::Offer{release}};
    l.primary_action(w, cx);
  });
  ASSERT_TRUE(h->pump_until([&] { return job.calls == 1; }));

  // A check meanwhile chooses another edition, installed at 0.9; the running job keeps its panel.
  const vorn_update::Manifest preview = *manifest("0.9");
  // The check's answer is delivered directly, so the edition changes at a known moment, while the
  // job is still held.
  h->with([&](Launcher& l, kit::Window&, Launcher::Cx& cx) {
    l.finish_update_check(UpdateCheck{std::vector<Listed>{{"preview", "Preview", true}}, "preview", preview,
                                      release_lookup::Found{preview}},
                          cx);
  });
  ASSERT_NE(working(h->state()), nullptr);
  // The list is cleared while the job is still held, so an entry found after its end stands for a
  // new question. The reply finds the same 0.9 that is installed, which leaves nothing to update
  // and leads to Ready.
  h->recorder().locked([&](Recorder& s) {
    s.check_reply = UpdateCheck{std::nullopt, "preview", preview, release_lookup::Found{preview}};
    s.checks.clear();
  });

  job.result.set_value(GetParam().succeeds ? JobResult{} : JobResult{std::unexpected("Can't reach the Vorn server.")});
  ASSERT_TRUE(h->pump_until([&] { return working(h->state()) == nullptr && !h->recorder().checks.empty(); }))
      << "the panel that waited on the other edition's job asks again";
  ASSERT_TRUE(h->pump_until([&] {
    const auto* main = std::get_if<screen::Main>(&h->state().screen);
    return main && std::holds_alternative<game_state::Ready>(main->game);
  }));
  EXPECT_EQ(h->state().edition, "preview");
  // The whole manifest is compared, so the job's 2.0 or an emptied value would both fail here.
  EXPECT_EQ(h->state().installed, preview) << "PLAY and REPAIR still act on the chosen edition";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultOfAnotherEdition,
                         testing::Values(OtherEditionCase{"success", true}, OtherEditionCase{"failure", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher_test
