// Real input through the launcher's window: xdotool on an X server of the test's own with a
// window manager (openbox), so that moving, minimising and focus behave as on a desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "assets.hpp"
#include "launcher_harness.hpp"
#include "screen_shots.hpp"
#include "support/xdotool.hpp"

#include "support/window_manager.hpp"  // last: it brings Xlib

namespace launcher_test {
namespace {

using namespace std::chrono_literals;

const Session kAda{"ada", "session-1", "device-1"};


class Input : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit_test::start_display_with_window_manager(display_)) << "no X server with openbox";
    recorder_ = std::make_shared<Recorder>();
    h_ = LauncherHarness::open(recorder_, std::nullopt);
    ASSERT_TRUE(h_);
    h_->app().set_asset_source(std::make_shared<vorn_launcher::assets::EmbeddedAssets>());
    ASSERT_TRUE(h_->left_self_check());
    auto wid = std::optional<std::string>();
    ASSERT_TRUE(h_->pump_until([&] { return (wid = kit_test::find_window("Vorn")).has_value(); }));
    wid_ = *wid;
    ASSERT_TRUE(xdo("windowactivate --sync " + wid_));
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().is_active(); }));
    settle(400ms);
  }
  void TearDown() override {
    h_.reset();
    display_.stop();
  }

  // xdotool on another thread while the app's loop keeps turning, so the program reads its input.
  bool xdo(const std::string& args) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread t([&] {
      ok = kit_test::xdotool(args);
      done = true;
    });
    while (!done) {
      h_->app().run_turn();
      std::this_thread::sleep_for(2ms);
    }
    t.join();
    settle(60ms);
    return ok;
  }
  bool click(int x, int y) { return xdo("mousemove --window " + wid_ + " --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
  void settle(std::chrono::milliseconds d) { h_->pump_until([] { return false; }, d); }
  // A screen change, as the launcher makes it: the entrances play again.
  template <class F>
  void show(F set) {
    h_->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
      set(l, w, cx);
      l.generation += 1;
      cx.notify();
    });
    settle(600ms);
  }
  const screen::Door* door() const { return std::get_if<screen::Door>(&h_->state().screen); }

  kit_test::OwnDisplay display_;
  std::shared_ptr<Recorder> recorder_;
  std::unique_ptr<LauncherHarness> h_;
  std::string wid_;
};

TEST_F(Input, TheTitleStripMovesTheWindowAndTheControlsDoNot) {
  const kit::Point before = h_->window().bounds().origin;
  // Over the card's wordmark: the strip covers the top 36 pixels whatever the screen shows.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 300 12 mousedown 1"));
  settle(150ms);
  ASSERT_TRUE(xdo("mousemove_relative --sync 90 40"));
  settle(150ms);
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(h_->pump_until([&] { return h_->window().bounds().origin != before; }));
  settle(200ms);
  const kit::Point moved = h_->window().bounds().origin;
  EXPECT_EQ(moved.x - before.x, 90);
  EXPECT_EQ(moved.y - before.y, 40);

  // A press on a control, dragged off and released elsewhere: no move and no action.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 891 18 mousedown 1"));
  settle(150ms);
  ASSERT_TRUE(xdo("mousemove_relative --sync -- -200 60"));
  settle(150ms);
  ASSERT_TRUE(xdo("mouseup 1"));
  settle(300ms);
  EXPECT_EQ(h_->window().bounds().origin, moved);
  EXPECT_TRUE(h_->window().is_visible()) << SDL_GetWindowFlags(h_->window().sdl_window());
  EXPECT_FALSE(h_->app().quit_requested());
  // A right-button press on the strip does nothing.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 300 12 mousedown 3"));
  ASSERT_TRUE(xdo("mousemove_relative --sync 50 50 mouseup 3"));
  settle(200ms);
  EXPECT_EQ(h_->window().bounds().origin, moved);
}

TEST_F(Input, TheControlsMinimiseAndClose) {
  // Hovered, the minimise control is lit with CONTROL_HOVER and the close one turns DANGER.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 937 18"));
  settle(100ms);
  Shot s = capture(h_->window());
  EXPECT_EQ(s.at(920, 3), (Pixel{0xEF, 0x5D, 0x4F, 255}));
  ASSERT_TRUE(click(891, 18));
  ASSERT_TRUE(h_->pump_until([&] { return !h_->window().is_visible(); }));
  EXPECT_FALSE(h_->app().quit_requested());
  SDL_RestoreWindow(h_->window().sdl_window());
  ASSERT_TRUE(h_->pump_until([&] { return h_->window().is_visible(); }));
  ASSERT_TRUE(xdo("windowactivate --sync " + wid_));
  settle(300ms);
  ASSERT_TRUE(click(937, 18));
  EXPECT_TRUE(h_->pump_until([&] { return h_->app().quit_requested(); }));
}

TEST_F(Input, CtrlQQuitsFromEveryScreenAlsoFromAField) {
  ASSERT_TRUE(click(200, 272));  // into the user name field
  ASSERT_EQ(h_->focused_field(), FormField::Username);
  ASSERT_TRUE(xdo("key --window " + wid_ + " ctrl+q"));
  EXPECT_TRUE(h_->pump_until([&] { return h_->app().quit_requested(); }));
}

struct QuitCase {
  const char* name;
  vorn_launcher::launcher::Screen screen;
};

class QuitFrom : public Input, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitFrom, CtrlQ) {
  show([&](Launcher& l, kit::Window& w, Launcher::Cx&) {
    l.screen = GetParam().screen;
    w.focus(l.focus);
  });
  ASSERT_TRUE(xdo("key --window " + wid_ + " ctrl+q"));
  EXPECT_TRUE(h_->pump_until([&] { return h_->app().quit_requested(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, QuitFrom,
    testing::Values(QuitCase{"startup", screen::SelfCheck{}},
                    QuitCase{"recovery_code", screen::RecoveryCode{"code", std::make_shared<const Session>(kAda)}},
                    QuitCase{"main", screen::Main{std::make_shared<const Session>(kAda), game_state::Ready{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Input, TabMovesBetweenTheFieldsAndEnterSubmitsOnlyInsideTheCard) {
  ASSERT_TRUE(click(200, 272));
  ASSERT_EQ(h_->focused_field(), FormField::Username);
  ASSERT_TRUE(xdo("type --delay 20 ada"));
  ASSERT_TRUE(xdo("key --window " + wid_ + " Tab"));
  EXPECT_EQ(h_->focused_field(), FormField::Password);
  ASSERT_TRUE(xdo("type --delay 20 'a long password'"));
  EXPECT_EQ(*h_->field(FormField::Username).content, "ada");
  EXPECT_EQ(*h_->field(FormField::Password).content, "a long password");
  ASSERT_TRUE(xdo("key --window " + wid_ + " Tab"));
  EXPECT_EQ(h_->focused_field(), FormField::Username) << "Tab wraps inside the card";
  ASSERT_TRUE(xdo("key --window " + wid_ + " Return"));
  ASSERT_TRUE(h_->pump_until([&] { return recorder_->locked([](Recorder& r) { return r.account_requests.size(); }) == 1; }));
  const auto sent = recorder_->locked([](Recorder& r) { return r.account_requests[0]; });
  EXPECT_EQ(sent.first.username, "ada");
  EXPECT_EQ(sent.first.password, "a long password");
  EXPECT_EQ(sent.second, FormMode::SignIn);

  // On the recovery-code screen Enter and Tab do nothing.
  show([](Launcher& l, kit::Window& w, Launcher::Cx&) {
    l.screen = screen::RecoveryCode{"code", std::make_shared<const Session>(kAda)};
    w.focus(l.focus);
  });
  ASSERT_TRUE(xdo("key --window " + wid_ + " Return Tab Return"));
  EXPECT_EQ(recorder_->locked([](Recorder& r) { return r.account_requests.size(); }), 1u);
  EXPECT_TRUE(std::holds_alternative<screen::RecoveryCode>(h_->state().screen));
  EXPECT_EQ(h_->focused_field(), std::nullopt);
}

TEST_F(Input, TheLinksSwitchTheModeAndReplayTheEntrances) {
  struct Step {
    int x, y;
    FormMode mode;
  };
  // "Create account", then back, then "Forgot password?", then back.
  const Step steps[] = {{98, 472, FormMode::CreateAccount}, {100, 61, FormMode::SignIn},
                        {297, 472, FormMode::Recover},      {100, 61, FormMode::SignIn}};
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.mode));
    const auto generation = h_->state().generation;
    // The first frame drawn after the change, however long the click takes on a loaded machine.
    std::optional<Shot> first;
    h_->window().set_after_paint([&](kit::Window& w) {
      if (!first && h_->state().generation != generation) first = read_frame(w);
    });
    ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync " + std::to_string(step.x) + " " + std::to_string(step.y) +
                    " click 1 mousemove --window " + wid_ + " 600 300"));  // off the button, which would be hovered
    ASSERT_TRUE(h_->pump_until([&] { return first.has_value(); }));
    h_->window().set_after_paint(nullptr);
    ASSERT_TRUE(door());
    EXPECT_EQ(door()->mode, step.mode);
    EXPECT_EQ(h_->state().generation, generation + 1);
    // Just after the change the card is still fading in: no white button face yet.
    const Shot& early = *first;
    settle(600ms);
    const Shot late = capture(h_->window());
    const int early_white = early.count_colour(48, 36, 356, 600, 0xFFFFFF, 0);
    const int late_white = late.count_colour(48, 36, 356, 600, 0xFFFFFF, 0);
    EXPECT_GT(late_white, 10000) << "the button in full";
    EXPECT_LT(early_white, late_white / 2) << "the entrance did not replay";
  }
}

TEST_F(Input, TheAccountMenuClosesOnAPressOutsideAndStaysOpenOnOneInside) {
  show([](Launcher& l, kit::Window& w, Launcher::Cx&) {
    l.screen = screen::Main{std::make_shared<const Session>(kAda), game_state::Ready{}};
    w.focus(l.focus);
  });
  ASSERT_TRUE(click(38, 562));
  ASSERT_TRUE(h_->state().account_menu_open);
  // Open, the button is drawn SECONDARY_OPEN (lighter than when closed) even with the pointer away.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 600 300"));
  const Shot open = capture(h_->window());
  ASSERT_TRUE(click(150, 514));  // the user name row, inside the menu
  EXPECT_TRUE(h_->state().account_menu_open);
  ASSERT_TRUE(click(600, 300));  // outside
  EXPECT_FALSE(h_->state().account_menu_open);
  const Shot closed = capture(h_->window());
  EXPECT_GT(open.mean_luma(24, 548, 30, 554), closed.mean_luma(24, 548, 30, 554) + 4);
  EXPECT_FALSE(std::holds_alternative<screen::Door>(h_->state().screen));

  // SIGN OUT from the menu returns to the card.
  ASSERT_TRUE(click(38, 562));
  ASSERT_TRUE(h_->state().account_menu_open);
  ASSERT_TRUE(click(140, 561));
  EXPECT_TRUE(h_->pump_until([&] { return door() != nullptr; }));
  EXPECT_TRUE(h_->pump_until([&] { return recorder_->locked([](Recorder& r) { return r.sign_outs.size(); }) == 1; }));
}

TEST_F(Input, CopyPutsExactlyTheCodeOnTheClipboard) {
  show([](Launcher& l, kit::Window& w, Launcher::Cx&) {
    l.screen = screen::RecoveryCode{"K7QM-4TXD-9PWA-2HLC", std::make_shared<const Session>(kAda)};
    w.focus(l.focus);
  });
  ASSERT_TRUE(click(122, 375));
  std::string clip;
  std::atomic<bool> done{false};
  std::thread t([&] {
    clip = kit_test::shell_output("xclip -o -selection clipboard 2>/dev/null; printf '|'");
    done = true;
  });
  while (!done) {
    h_->app().run_turn();
    std::this_thread::sleep_for(2ms);
  }
  t.join();
  EXPECT_EQ(clip, "K7QM-4TXD-9PWA-2HLC|") << "no added space or line end";
  EXPECT_TRUE(std::holds_alternative<screen::RecoveryCode>(h_->state().screen));
}

// --- frames ---

TEST_F(Input, TheDriftDrawsOnlyWhileTheWindowIsActive) {
  show([](Launcher& l, kit::Window& w, Launcher::Cx&) {
    l.screen = screen::Main{std::make_shared<const Session>(kAda), game_state::Ready{}};
    w.focus(l.focus);
  });
  const auto frames = [&] { return h_->window().frame_count(); };
  const auto drift_time = [&] { return h_->state().drift.read(h_->app()).t; };
  std::uint64_t start = frames();
  float t = drift_time();
  settle(500ms);
  EXPECT_GE(frames() - start, 2u) << "the drift moves while active";
  EXPECT_GT(drift_time(), t);

  // Another window takes the focus: the signed-in screen sits still.
  h_->push_activation(false);
  ASSERT_FALSE(h_->window().is_active());
  settle(200ms);
  start = frames();
  t = drift_time();
  settle(700ms);
  EXPECT_EQ(frames(), start) << "frames drawn while inactive";
  EXPECT_EQ(drift_time(), t);

  h_->push_activation(true);
  start = frames();
  settle(500ms);
  EXPECT_GE(frames() - start, 2u);
  EXPECT_GT(drift_time(), t);

  h_->window().minimize();
  ASSERT_TRUE(h_->pump_until([&] { return !h_->window().is_visible(); }));
  settle(100ms);
  start = frames();
  settle(700ms);
  EXPECT_EQ(frames(), start) << "frames drawn while minimised";
}

TEST_F(Input, OnlyARunningJobKeepsTheSignedInScreenDrawing) {
  struct Case {
    const char* name;
    GameState game;
    bool draws;
  };
  const Case cases[] = {
      {"working", game_state::Working{"INSTALLING", 100, std::make_shared<std::atomic<std::uint64_t>>(0), {}}, true},
      {"ready", game_state::Ready{}, false},
  };
  h_->push_activation(false);  // the drift still
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show([&](Launcher& l, kit::Window& w, Launcher::Cx&) {
      l.screen = screen::Main{std::make_shared<const Session>(kAda), c.game};
      w.focus(l.focus);
    });
    if (c.draws) {
      const std::uint64_t start = h_->window().frame_count();
      // Frame after frame for as long as the job runs; a loaded machine may draw them slowly.
      EXPECT_TRUE(h_->pump_until([&] { return h_->window().frame_count() - start >= 5; }, 5s));
    } else {
      // The frame that the previous case's last render asked for may still be on its way.
      settle(300ms);
      const std::uint64_t start = h_->window().frame_count();
      settle(500ms);
      EXPECT_EQ(h_->window().frame_count(), start);
    }
  }
}

}  // namespace
}  // namespace launcher_test
