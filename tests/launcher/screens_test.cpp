// Every screen and state drawn in the real window, kept as images under the build folder and
// checked by pixel where the colours and places are fixed: a blank, shifted or misdrawn screen
// fails.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "assets.hpp"
#include "launcher_harness.hpp"
#include "screen_shots.hpp"

namespace launcher_test {
namespace {

using namespace std::chrono_literals;

const Session kAda{"ada", "session-1", "device-1"};

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kDanger = 0xEF5D4F;
constexpr std::uint32_t kButtonInk = 0x111318;

std::unique_ptr<LauncherHarness> open_window() {
  auto h = LauncherHarness::open(std::make_shared<Recorder>(), std::nullopt);
  if (!h) return nullptr;
  h->app().set_asset_source(std::make_shared<vorn_launcher::assets::EmbeddedAssets>());
  if (!h->left_self_check()) ADD_FAILURE() << "the start-up check never ended";
  return h;
}

// Lets the entrance animations finish (the longest, the sixth rise, ends at 0.47 s).
void let_animations_end(LauncherHarness& h) { h.pump_until([] { return false; }, 700ms); }

void expect_frame(const Shot& s) {
  ASSERT_EQ(s.width, 960);
  ASSERT_EQ(s.height, 600);
  // The two window controls: white glyphs in the 92 x 36 corner, a cross and a bar.
  const auto bright = [](Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; };
  EXPECT_GE(s.count(960 - 46 + 15, 11, 960 - 46 + 31, 25, bright), 12) << "close glyph";
  // The minimize glyph is a 10 px bar 1.2 px thick through the middle: nothing above or below it.
  const auto lit = [](Pixel p) { return p.r > 120 && p.g > 120 && p.b > 120; };
  EXPECT_GE(s.count(960 - 92 + 15, 16, 960 - 92 + 31, 20, lit), 16) << "minimize glyph";
  EXPECT_EQ(s.count(960 - 92 + 15, 8, 960 - 92 + 31, 16, lit), 0);
  EXPECT_EQ(s.count(960 - 92 + 15, 20, 960 - 92 + 31, 28, lit), 0);
  // The backdrop under everything: never the bare BASE colour or black.
  EXPECT_GT(s.mean_luma(600, 100, 940, 400), 3.0);
}

// The brand column's panel: darker than the picture beside it, and its footer caption there.
void expect_brand_column(const Shot& s) {
  EXPECT_LT(s.mean_luma(4, 40, 44, 560), s.mean_luma(420, 40, 940, 560) + 2.0);
  EXPECT_LT(s.mean_luma(4, 40, 44, 560), 30.0);
  const auto muted = [](Pixel p) { return p.r > 70 && p.r < 160 && std::abs(p.r - p.b) < 20; };
  EXPECT_GE(s.count(250, 560, 356, 590, muted), 20) << "LAUNCHER caption";
}

// The longest run of exact white down column x: a white button's face is 52 high, a letter far
// less.
int white_rows(const Shot& s, int x) {
  int best = 0, run = 0;
  for (int y = 36; y < s.height; ++y) {
    run = s.count_colour(x, y, x + 1, y + 1, kWhite, 0) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

struct ScreenCase {
  const char* name;
  std::function<void(Launcher&, kit::Window&, Launcher::Cx&)> set;
  std::function<void(const Shot&)> probe;
};

class Screens : public testing::TestWithParam<ScreenCase> {};

TEST_P(Screens, AreDrawnCompleteInTheRealWindow) {
  const auto& c = GetParam();
  auto h = open_window();
  ASSERT_TRUE(h);
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    c.set(l, w, cx);
    l.generation += 1;  // the screen's entrances play, as after any screen change
    cx.notify();
  });
  let_animations_end(*h);
  const Shot s = capture(h->window());
  const auto path = std::filesystem::path(VORN_SHOTS_DIR) / (std::string(c.name) + ".png");
  EXPECT_TRUE(s.write_png(path)) << path;
  expect_frame(s);
  c.probe(s);
}

screen::Door door(FormMode mode, std::optional<std::string> error = std::nullopt, bool busy = false) {
  return screen::Door{std::move(error), busy, mode};
}

const ScreenCase kScreens[] = {
    {"startup",
     [](Launcher& l, kit::Window&, Launcher::Cx&) { l.screen = screen::SelfCheck{}; },
     [](const Shot& s) {
       // The veil: the whole window darker than the same picture on the card's right side.
       const auto bright = [](Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; };
       // The 180 x 4 track in the middle, below the wordmark; the pill somewhere in it or outside.
       // The 282 x 90 wordmark centred at (480, 258), its two halves alike.
       EXPECT_GT(s.count(339, 213, 480, 303, bright), 800) << "the wordmark's left half";
       EXPECT_GT(s.count(480, 213, 621, 303, bright), 800) << "the wordmark's right half";
       // The pill inside the 180-wide track below it, clipped by it: white only between 390 and 570.
       EXPECT_GT(s.count(390, 331, 570, 335, bright), 40) << "the pill";
       EXPECT_EQ(s.count(300, 331, 389, 335, bright) + s.count(571, 331, 660, 335, bright), 0);
       const auto muted = [](Pixel p) { return p.r > 70 && std::abs(p.r - p.b) < 20; };
       EXPECT_GE(s.count(400, 360, 560, 390, muted), 60) << "LOOKING FOR UPDATES";
     }},
    {"door-sign-in",
     [](Launcher& l, kit::Window&, Launcher::Cx&) { l.screen = door(FormMode::SignIn); },
     [](const Shot& s) {
       expect_brand_column(s);
       EXPECT_GE(white_rows(s, 60), 50) << "the white SIGN IN button, 52 high";
       EXPECT_GE(s.count_colour(48, 36, 356, 600, kButtonInk, 6), 80) << "its dark label";
       EXPECT_EQ(s.count_colour(48, 36, 356, 600, kDanger, 6), 0) << "no error";
       EXPECT_EQ(white_rows(s, 400), 0) << "the button keeps to the column";
     }},
    {"door-sign-in-error",
     [](Launcher& l, kit::Window&, Launcher::Cx&) {
       l.screen = door(FormMode::SignIn,
                       "That user name and password do not match an account. Check them and try again.");
     },
     [](const Shot& s) {
       expect_brand_column(s);
       EXPECT_GE(s.count_colour(48, 36, 356, 600, kDanger, 6), 150) << "the error's icon and text";
       EXPECT_EQ(s.count_colour(360, 36, 960, 600, kDanger, 6), 0) << "a long error wraps inside the column";
       EXPECT_GE(white_rows(s, 60), 50);
     }},
    {"door-sign-in-busy",
     [](Launcher& l, kit::Window&, Launcher::Cx&) { l.screen = door(FormMode::SignIn, std::nullopt, true); },
     [](const Shot& s) {
       expect_brand_column(s);
       EXPECT_LT(white_rows(s, 60), 30) << "no white button while busy";
       const auto muted = [](Pixel p) { return p.r > 70 && p.r < 140 && std::abs(p.r - p.b) < 16; };
       EXPECT_GE(s.count(140, 400, 270, 450, muted), 40) << "the spinner and SIGNING IN in TEXT_MUTED";
     }},
    {"door-create-account",
     [](Launcher& l, kit::Window&, Launcher::Cx&) { l.screen = door(FormMode::CreateAccount); },
     [](const Shot& s) {
       expect_brand_column(s);
       EXPECT_GE(white_rows(s, 60), 50);
     }},
    {"door-recover",
     [](Launcher& l, kit::Window&, Launcher::Cx&) { l.screen = door(FormMode::Recover, "Enter your recovery code."); },
     [](const Shot& s) {
       expect_brand_column(s);
       EXPECT_GE(white_rows(s, 60), 50);
       EXPECT_GE(s.count_colour(48, 36, 356, 600, kDanger, 6), 60);
     }},
    {"recovery-code",
     [](Launcher& l, kit::Window& w, Launcher::Cx&) {
       l.screen = screen::RecoveryCode{"K7QM-4TXD-9PWA-2HLC", std::make_shared<const Session>(kAda)};
       w.focus(l.focus);
     },
     [](const Shot& s) {
       expect_brand_column(s);
       // CONTINUE on the right half of the row, COPY (not white) on the left.
       EXPECT_GE(white_rows(s, 215), 50);
       EXPECT_LT(white_rows(s, 60), 30);
       EXPECT_GE(s.count(48, 36, 356, 600, [](Pixel p) { return p.r > 240 && p.g > 240; }), 400)
           << "the code's white capitals";
     }},
    {"main",
     [](Launcher& l, kit::Window& w, Launcher::Cx&) {
       l.editions = {Listed{"demo", "Vorn Demo Edition", true}};
       l.edition = "demo";
       vorn_update::Manifest m;
       m.version = "1.2.0";
       l.installed = m;
       l.screen = screen::Main{std::make_shared<const Session>(kAda), game_state::Ready{}};
       w.focus(l.focus);
     },
     [](const Shot& s) {
       const auto bright = [](Pixel p) { return p.r > 220 && p.g > 220 && p.b > 220; };
       EXPECT_LT(s.mean_luma(0, 100, 76, 500), s.mean_luma(120, 400, 400, 560)) << "the dark rail";
       EXPECT_GT(s.count(16, 16, 60, 60, [](Pixel p) { return p.a == 255 && (p.r > 120 || p.g > 120 || p.b > 120); }),
                 50)
           << "the emblem";
       EXPECT_GT(s.count(120, 44, 346, 117, bright), 300) << "the wordmark at 44, 44";
       EXPECT_GT(s.count(120, 158, 300, 180, [](Pixel p) { return p.r > 120; }), 40) << "VERSION 1.2.0";
       EXPECT_GT(s.count(120, 185, 700, 250, bright), 400) << "DEMO EDITION at 64 px";
       EXPECT_EQ(s.count_colour(60, 400, 400, 600, kDanger, 6), 0) << "the menu is closed";
     }},
    {"main-account-menu",
     [](Launcher& l, kit::Window& w, Launcher::Cx&) {
       l.screen = screen::Main{std::make_shared<const Session>(Session{"straße", "s", "d"}), game_state::Checking{}};
       l.account_menu_open = true;
       w.focus(l.focus);
     },
     [](const Shot& s) {
       // The menu's bottom-left corner at (68, 584): SIGN OUT in DANGER, above the rail's bottom.
       EXPECT_GE(s.count_colour(68, 491, 300, 584, kDanger, 6), 60) << "SIGN OUT";
       EXPECT_EQ(s.count_colour(0, 0, 68, 600, kDanger, 6), 0);
       EXPECT_GE(s.count(80, 495, 288, 530, [](Pixel p) { return p.r > 90; }), 30) << "STRASSE";
       // Without a version the title line still keeps its place; here there is no title at all.
       EXPECT_LT(s.count(120, 185, 700, 250, [](Pixel p) { return p.r > 220 && p.g > 220; }), 20);
     }},
};

INSTANTIATE_TEST_SUITE_P(All, Screens, testing::ValuesIn(kScreens),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace launcher_test
