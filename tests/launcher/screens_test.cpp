// Every screen and state drawn in the real window, kept as images under the build folder and
// checked by pixel where the colours and places are fixed: a blank, shifted or misdrawn screen
// fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
// The drift's time in every kept shot, so that the same screen's images can be compared.
constexpr float kDriftTime = 2.0f;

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

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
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
  h->hold_clock_for_shot(kDriftTime);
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

// --- the recovery code: one line, centred in its box, smaller where it would not fit ---

double luma(Pixel p) { return 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b; }

// Where pixels that satisfy `pred` lie in a rectangle: their bounds and their bands of rows
// (apart by at least `gap` rows without any).
struct Ink {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  std::vector<std::pair<int, int>> bands;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Ink ink_in(const Shot& s, int x0, int y0, int x1, int y1, const std::function<bool(Pixel)>& pred, int gap = 1) {
  Ink ink;
  int last = -100;
  for (int y = y0; y < y1; ++y) {
    bool any = false;
    for (int x = x0; x < x1; ++x) {
      if (!pred(s.at(x, y))) continue;
      any = true;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
    if (!any) continue;
    ink.top = std::min(ink.top, y);
    ink.bottom = y;
    if (y - last > gap) ink.bands.push_back({y, y});
    ink.bands.back().second = y;
    last = y;
  }
  return ink;
}

// The top of the longest run of exact white down column x (a white button's top).
int white_run_top(const Shot& s, int x) {
  int best = 0, best_top = -1, run = 0;
  for (int y = 36; y < s.height; ++y) {
    run = s.count_colour(x, y, x + 1, y + 1, kWhite, 0) ? run + 1 : 0;
    if (run > best) best = run, best_top = y - run + 1;
  }
  return best_top;
}

std::unique_ptr<LauncherHarness> open_at(const std::function<void(Launcher&, kit::Window&, Launcher::Cx&)>& set) {
  auto h = open_window();
  if (!h) return nullptr;
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    set(l, w, cx);
    l.generation += 1;
    cx.notify();
  });
  let_animations_end(*h);
  return h;
}

Shot keep_shot(LauncherHarness& h, const std::string& name) {
  h.hold_clock_for_shot(kDriftTime);
  const Shot s = capture(h.window());
  const auto path = std::filesystem::path(VORN_SHOTS_DIR) / (name + ".png");
  EXPECT_TRUE(s.write_png(path)) << path;
  return s;
}

TEST(RecoveryCode, StaysOnOneLineCentredInItsBoxAtTheLargestSizeThatFits) {
  struct Case {
    const char* name;
    const char* code;
    bool shrinks;
  };
  // 24 characters of the server's alphabet (20 in groups of four); W is its widest letter, M the
  // next. The random ones are the widest and the narrowest of 4,000 codes drawn from it.
  const Case cases[] = {
      {"narrowest-random", "XQL9-Q78S-HF8Y-43LT-LYAX", false},
      {"widest-random", "NLRW-CDZW-H4MM-3WNK-WQQA", true},
      {"all-m", "MMMM-MMMM-MMMM-MMMM-MMMM", true},
      {"w-and-m", "MWMW-MWMW-MWMW-MWMW-MWMW", true},
      {"all-w", "WWWW-WWWW-WWWW-WWWW-WWWW", true},
  };
  // The code box: the brand column's 308 px (x 48 to 356) at y 270.5 to 334.5; 16 px padding
  // leaves 276 (x 64 to 340).
  constexpr int kLeft = 48, kRight = 356, kTop = 270, kBottom = 335;
  const auto white = [](Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; };
  int full_height = 0;
  int buttons_top = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = open_at([&](Launcher& l, kit::Window& w, Launcher::Cx&) {
      l.screen = screen::RecoveryCode{c.code, std::make_shared<const Session>(kAda)};
      w.focus(l.focus);
    });
    ASSERT_TRUE(h);
    const Shot s = keep_shot(*h, std::string("recovery-code-") + c.name);
    expect_frame(s);
    expect_brand_column(s);
    const Ink ink = ink_in(s, kLeft, kTop - 8, kRight, kBottom + 8, white);
    ASSERT_EQ(ink.bands.size(), 1u) << "one line";
    EXPECT_GE(ink.left, kLeft + 16 - 1) << "inside the box's padding";
    EXPECT_LE(ink.right, kRight - 16);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, (kLeft + kRight) / 2.0, 2) << "centred across";
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (kTop + kBottom) / 2.0, 3) << "centred down";
    // Its width at the full 26 px, and so the size it is drawn at.
    const kit::TextRun run{std::strlen(c.code), kit::Font{"Barlow Uppercase", 700}, kit::Rgba::white(), std::nullopt};
    const float natural = h->app().text_system().shape_line(c.code, 26, {&run, 1}).width();
    const double drawn_size = 26.0 * ink.width() / natural;
    if (!c.shrinks) {
      full_height = ink.height();  // capitals at 26 px
      EXPECT_LE(natural, 276);
      EXPECT_NEAR(drawn_size, 26, 0.8);
    } else {
      ASSERT_GT(full_height, 0);
      EXPECT_GT(natural, 276) << "a case that does not fit at 26 px";
      EXPECT_LT(ink.height(), full_height) << "drawn smaller";
      EXPECT_GE(ink.width(), 276 - 6) << "at the largest size that fits";
      EXPECT_GE(drawn_size, 18 - 0.3) << "below the 18 px floor";
      EXPECT_GE(ink.height(), full_height * 18 / 26 - 2);
    }
    // The box keeps its size: the buttons below stay where they are.
    const int top = white_run_top(s, 215);
    EXPECT_EQ(white_rows(s, 215), 52) << "CONTINUE";
    if (buttons_top < 0) buttons_top = top;
    EXPECT_EQ(top, buttons_top);
  }
}

// --- the card with the longest error the client passes on ---

// What the client passes on of a long server text: its first 300 code points and "…".
std::string server_text(std::u32string_view pattern) {
  std::u32string cps;
  while (cps.size() < 300) cps += pattern;
  cps.resize(300);
  cps += U'\u2026';
  std::string out;
  for (char32_t c : cps) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct LongErrorCase {
  const char* name;
  FormMode mode;
  std::u32string pattern;
  std::size_t lines;  // what the card has room for, three at most
};

void PrintTo(const LongErrorCase& c, std::ostream* os) { *os << c.name; }
class LongError : public testing::TestWithParam<LongErrorCase> {};

// The fields and buttons keep their heights, the error shows at most three lines (fewer where the
// card has no room for three) ending in an ellipsis, between the password field and the button,
// and nothing reaches the footer.
TEST_P(LongError, ShowsAtMostThreeLinesAndNothingOverlaps) {
  const auto& c = GetParam();
  const std::string message = server_text(c.pattern);
  auto h = open_at([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    l.screen = door(c.mode, message);
    w.focus(l.password.read(cx.app()).focus_handle);  // its ring shows the field's edges
  });
  ASSERT_TRUE(h);
  const Shot s = keep_shot(*h, std::string("door-long-error-") + c.name);
  expect_frame(s);
  expect_brand_column(s);

  // The submit button: its white face, 52 high.
  EXPECT_EQ(white_rows(s, 60), 52) << "the button kept its height";
  const int button_top = white_run_top(s, 60);
  ASSERT_GT(button_top, 0);
  // The password field, the one above the error: up from the button, its focus ring's bottom and
  // top edges, 48 apart.
  std::vector<std::pair<int, int>> edges;
  for (int y = button_top - 1; y > 36 && edges.size() < 3; --y) {
    const bool bright = luma(s.at(290, y)) > 150;
    if (bright && (edges.empty() || edges.back().first > y + 1)) edges.push_back({y, y});
    if (bright) edges.back().first = y;
  }
  ASSERT_GE(edges.size(), 2u);
  const int field_bottom = edges[0].second, field_top = edges[1].first;
  EXPECT_EQ(field_bottom - field_top + 1, 48) << "the field kept its height";

  // The error's lines, right of its icon.
  const auto red = [](Pixel p) { return p.r > 150 && p.r - p.g > 70 && p.r - p.b > 70; };
  const Ink error = ink_in(s, 70, 36, 360, 600, red, 3);
  ASSERT_FALSE(error.bands.empty());
  EXPECT_LE(error.bands.size(), 3u);
  EXPECT_EQ(error.bands.size(), c.lines);
  EXPECT_GT(error.top, field_bottom) << "the error runs into the field";
  EXPECT_LT(error.bottom, button_top) << "the error runs into the button";
  EXPECT_LE(error.right, 356) << "the error keeps to the column";
  // The last line ends in an ellipsis: three dots low on the line, where letters reach up.
  const auto [top, bottom] = error.bands.back();
  int right = -1;
  for (int y = top; y <= bottom; ++y)
    for (int x = 70; x < 360; ++x)
      if (red(s.at(x, y))) right = std::max(right, x);
  int high = 0, dots = 0;
  bool in_dot = false;
  for (int x = right - 10; x <= right; ++x) {
    bool low = false;
    for (int y = top; y <= bottom; ++y) {
      if (!red(s.at(x, y))) continue;
      if (y < bottom - 3) ++high;
      else low = true;
    }
    if (low && !in_dot) ++dots;
    in_dot = low;
  }
  EXPECT_EQ(high, 0) << "no ellipsis at the end of the last line";
  EXPECT_EQ(dots, 3);

  // Nothing bright (links, button) from the footer's top (y 556.5) down; the links above it.
  const auto bright = [](Pixel p) { return luma(p) > 150; };
  EXPECT_EQ(s.count(48, 557, 356, 600, bright), 0) << "something runs into the footer";
  if (c.mode == FormMode::SignIn) {
    EXPECT_GT(s.count(48, button_top + 52, 356, 557, bright), 50) << "the links";
  }
}

// A run of words of wide letters with a few characters of two and three bytes; the same without
// spaces, which breaks between characters.
const std::u32string kWords = U"WMW MWWM MMW WMMW \u00c9MW \u00dfWM WM\u20ac \u03a9WW ";
const std::u32string kUnbroken = U"WMWM\u00c9WMW\u00dfMW\u20acWM\u03a9";

INSTANTIATE_TEST_SUITE_P(Modes, LongError,
                         testing::Values(LongErrorCase{"sign-in-words", FormMode::SignIn, kWords, 2},
                                         LongErrorCase{"sign-in-unbroken", FormMode::SignIn, kUnbroken, 2},
                                         LongErrorCase{"create-account-words", FormMode::CreateAccount, kWords, 3},
                                         LongErrorCase{"create-account-unbroken", FormMode::CreateAccount, kUnbroken, 3},
                                         LongErrorCase{"recover-words", FormMode::Recover, kWords, 2},
                                         LongErrorCase{"recover-unbroken", FormMode::Recover, kUnbroken, 2}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace launcher_test
