// The screens' logic without a window: easings and animators at their end points and midpoints,
// the signed-in screen's display values, the palette's exact colours and the text builders.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/animations.hpp"
#include "launcher/views.hpp"
#include "palette.hpp"

namespace {

using namespace vorn_launcher;
using namespace vorn_launcher::launcher;

// The plain function pointer takes only t, so an easing with further parameters needs a wrapper to
// fit the table.
struct EaseCase {
  const char* name;
  float (*fn)(float);
  float t;
  float e;
};

// Fixes the bounds at 0 and 1, which puts the pulse's middle at 0.5.
float pulse_full(float t) { return pulse_easing(0, 1, t); }
float pulse_checking(float t) { return pulse_easing(0.45f, 1.0f, t); }

TEST(Easing, EndPointsAndMidpoints) {
  // The expected values can be worked by hand. Cubic at 0.5 is 1 - 0.5^3 = 0.875. Quad at 0.25 is
  // 2 * 0.25^2 = 0.125, and at 0.75 its mirror, 1 - 0.125 = 0.875. The pulse starts midway between
  // its bounds, peaks at a quarter, is back in the middle at a half and reaches its low at three
  // quarters, so it ends where it began and can repeat without a jump.
  const EaseCase cases[] = {
      {"cubic 0", ease_out_cubic, 0, 0},          {"cubic 0.5", ease_out_cubic, 0.5f, 0.875f},
      {"cubic 1", ease_out_cubic, 1, 1},          {"quad 0", ease_in_out_quad, 0, 0},
      {"quad 0.25", ease_in_out_quad, 0.25f, 0.125f}, {"quad 0.5", ease_in_out_quad, 0.5f, 0.5f},
      {"quad 0.75", ease_in_out_quad, 0.75f, 0.875f}, {"quad 1", ease_in_out_quad, 1, 1},
      {"pulse 0", pulse_full, 0, 0.5f},           {"pulse 0.25", pulse_full, 0.25f, 1},
      {"pulse 0.5", pulse_full, 0.5f, 0.5f},      {"pulse 0.75", pulse_full, 0.75f, 0},
      {"pulse 1", pulse_full, 1, 0.5f},           {"checking low", pulse_checking, 0.75f, 0.45f},
      {"checking high", pulse_checking, 0.25f, 1.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.fn(c.t), c.e, 1e-5f) << c.name;
  // The checking pulse never fades below 0.45.
  for (int i = 0; i <= 100; ++i) EXPECT_GE(pulse_checking(float(i) / 100.0f), 0.45f - 1e-6f);
}

// The delay is part of the animation's own duration, so the easing has to stay at 0 for that first
// share of it. For child 1 the total is 0.35 s: at 0.19 s, 0.16 s of the 0.32 s rise have passed,
// which is the halfway point, and the cubic easing gives 0.875. At 0.02 s the child is still
// inside its delay and must give exactly the start value, not a negative one.
TEST(Easing, RiseWaitsItsDelayThenEasesOverAThirdOfASecond) {
  struct Case {
    std::uint32_t index;
    float elapsed;
    float e;
  };
  // Child 1 starts at 0.03 s and lands at 0.35 s; child 5 starts at 0.15 s and lands at 0.47 s.
  const Case cases[] = {{0, 0, 0}, {0, 0.16f, 0.875f}, {0, 0.32f, 1},   {1, 0.03f, 0}, {1, 0.02f, 0},
                        {1, 0.19f, 0.875f}, {1, 0.35f, 1}, {5, 0.15f, 0}, {5, 0.31f, 0.875f}, {5, 0.47f, 1}};
  for (const auto& c : cases) {
    const float total = rise_total(c.index);
    const kit::Animation a = rise_animation(c.index);
    EXPECT_NEAR(a.duration, total, 1e-6) << c.index;
    // The easing takes the elapsed share of the whole duration, not seconds, hence the division.
    EXPECT_NEAR(a.easing(c.elapsed / total), c.e, 1e-4f) << c.index << " at " << c.elapsed;
  }
  EXPECT_EQ(rise_total(0), 0.32f);
  // Compared exactly, so the expectation is the same float sum and not the literal 0.35f, which
  // may round differently.
  EXPECT_EQ(rise_total(1), 0.32f + 0.03f);
  // The two arguments are folded into one number: 3 * 100 + 2 = 302.
  EXPECT_EQ(rise_id(3, 2), kit::AnimationId("rise", 302));
}

TEST(Animations, DurationsAndRepeats) {
  struct Case {
    const char* name;
    kit::Animation a;
    double duration;
    bool repeats;
  };
  const Case cases[] = {{"screen", screen_fade(), 0.26, false}, {"breathe", breathe(), 2.4, true},
                        {"sweep", sweep(), 1.3, true},          {"spin", spinner(), 0.8, true},
                        {"checking", checking_pulse(), 1.4, true}, {"sheen", sheen(), 1.6, true}};
  for (const auto& c : cases) {
    // The durations are in seconds and compared as doubles, so a value that had passed through
    // float, such as 0.26f, would fail.
    EXPECT_DOUBLE_EQ(c.a.duration, c.duration) << c.name;
    EXPECT_EQ(c.a.repeats, c.repeats) << c.name;
  }
  EXPECT_NEAR(spinner().easing(0.3f), 0.3f, 1e-6f);  // linear
}

TEST(Animators, PlaceAndFadeFromTheEasedValue) {
  // An empty top or left means that the case does not check that inset, not that it must be unset.
  struct Case {
    const char* name;
    kit::Div (*fn)(kit::Div, float);
    float e;
    float opacity;
    std::optional<float> top;
    std::optional<float> left;
  };
  // The rise offset is 12 * (1 - e), so 0.5 gives 6. The sweep and the sheen change only the left
  // inset, and their opacity of 1 is that of an untouched div.
  const Case cases[] = {
      {"rise start: transparent, 12 below", animate_rise, 0, 0, 12, std::nullopt},
      {"rise half", animate_rise, 0.5f, 0.5f, 6, std::nullopt},
      {"rise end: opaque, in place", animate_rise, 1, 1, 0, std::nullopt},
      {"fade", animate_fade, 0.3f, 0.3f, std::nullopt, std::nullopt},
      {"breathe top", animate_breathe, 1, 1, -3, std::nullopt},
      {"sweep enters left of the track", animate_sweep, 0, 1, std::nullopt, -72},
      {"sweep leaves at its right", animate_sweep, 1, 1, std::nullopt, 180},
      {"sheen from", animate_sheen, 0, 1, std::nullopt, -60},
      {"sheen to", animate_sheen, 1, 1, std::nullopt, 340},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh div, so no style carries over from the one before.
    const kit::Div out = c.fn(kit::div(), c.e);
    EXPECT_NEAR(out.style().opacity, c.opacity, 1e-6f) << c.name;
    if (c.top) {
      EXPECT_EQ(out.style().inset.top, kit::Length::px(*c.top)) << c.name;
    }
    if (c.left) {
      EXPECT_EQ(out.style().inset.left, kit::Length::px(*c.left)) << c.name;
    }
  }
}

// --- display values ---

vorn_update::Manifest manifest(std::string version) {
  // Only the version is filled in; the display rule under test is given nothing else to go by.
  vorn_update::Manifest m;
  m.version = std::move(version);
  return m;
}

TEST(VersionToShow, FollowsTheGameState) {
  const auto offered = std::make_shared<const vorn_update::Manifest>(manifest("2.0.0"));
  const std::optional<vorn_update::Manifest> none;
  const std::optional<vorn_update::Manifest> installed = manifest("1.0.0");
  struct Case {
    const char* name;
    GameState game;
    // A reference to one of the two locals above, which outlive the table.
    const std::optional<vorn_update::Manifest>& installed;
    std::optional<std::string> shown;
  };
  // An offer shows the installed version while there is one and the offered version only on a
  // first install. Checking shows the version it carries itself: 0.9.0 appears although 1.0.0 is
  // installed, and without one nothing is shown.
  const Case cases[] = {
      {"checking keeps its version", game_state::Checking{"0.9.0"}, installed, "0.9.0"},
      {"checking without one", game_state::Checking{}, installed, std::nullopt},
      {"offer of a first install", game_state::Offer{offered}, none, "2.0.0"},
      {"offer of an update", game_state::Offer{offered}, installed, "1.0.0"},
      {"ready", game_state::Ready{}, installed, "1.0.0"},
      {"not out", game_state::NotOut{}, none, std::nullopt},
      {"failed", game_state::Failed{"no"}, installed, "1.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_to_show(c.game, c.installed), c.shown) << c.name;
}

TEST(EditionTitle, DropsTheProductWordTrimsAndCapitalises) {
  struct Case {
    const char* title;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"Vorn Demo Edition", "DEMO EDITION"},
      {"  Vorn Classic", "VORN CLASSIC"},  // the prefix is tested before trimming
      {"Vorn", std::nullopt},
      {"   ", std::nullopt},
      {"Vornhold", "HOLD"},               // the four bytes go, whatever follows
      {"vorn lower", "VORN LOWER"},       // case-sensitive
      {"Vorn\u3000Straße\t", "STRASSE"},  // Unicode white space; full case mapping
      {"Édition", "ÉDITION"},
  };
  for (const auto& c : cases) {
    // Another edition is listed first, so a lookup that took the first entry would show "OTHER"
    // and fail.
    const std::vector<Listed> editions = {Listed{"other", "Vorn Other", true}, Listed{"main", c.title, true}};
    EXPECT_EQ(edition_title(editions, "main"), c.shown) << c.title;
  }
  const std::vector<Listed> editions = {Listed{"main", "Vorn Main", true}};
  // No edition chosen gives no title, even though the list has one.
  EXPECT_EQ(edition_title(editions, std::nullopt), std::nullopt);
  EXPECT_EQ(edition_title(editions, "Main"), std::nullopt) << "names compare exactly";
  EXPECT_EQ(edition_title({}, "main"), std::nullopt) << "before the first check";
}

TEST(UpperCase, FullUnicodeMapping) {
  EXPECT_EQ(upper_case("straße"), "STRASSE");
  // One character becomes two here, so the result can have more code points than the input and the
  // mapping cannot go character for character.
  EXPECT_EQ(upper_case("ŉ"), "\u02BCN");
  EXPECT_EQ(upper_case("ada_42"), "ADA_42");
  EXPECT_EQ(upper_case(""), "");
  // The byte 0xFF cannot occur in UTF-8, and it keeps even the valid "abc" after it from being
  // changed. The literal is split because a, b and c are hex digits and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(upper_case("\xff" "abc"), "\xff" "abc") << "ill-formed text is left as it is";
}

// --- palette and text builders ---

TEST(Palette, ConvertsBackToTheExactValues) {
  struct Case {
    kit::Rgba c;
    std::uint32_t hex;
  };
  // The numbers read as RRGGBBAA. with_alpha8 replaces only the last byte: ACCENT with 0x55 gives
  // 0x5EC8FF55, its colour bytes 5E, C8 and FF untouched.
  const Case cases[] = {
      {palette::BASE, 0x0E1117FF},
      {palette::DARK, 0x080A0ED1},
      {palette::SECONDARY, 0x464A5661},
      {palette::SECONDARY_OPEN, 0x6E727E75},
      {palette::DANGER, 0xEF5D4FFF},
      {palette::TEXT_SOFT, 0xFFFFFFB3},
      {palette::TEXT_MUTED, 0xFFFFFF6B},
      {palette::HAIRLINE, 0xFFFFFF24},
      {palette::ROW_HOVER, 0xFFFFFF14},
      {palette::CONTROL_HOVER, 0xFFFFFF1A},
      {palette::BUTTON_INK, 0x111318FF},
      {palette::BUTTON_HOVER, 0xF2EFE8FF},
      {palette::with_alpha8(palette::INK, 0x8C), 0x07080C8C},
      {palette::with_alpha8(palette::INK, 0xDB), 0x07080CDB},
      {palette::with_alpha8(palette::INK, 0xB8), 0x07080CB8},
      {palette::with_alpha8(palette::PANEL, 0xD6), 0x0A0C12D6},
      {palette::with_alpha8(palette::PANEL, 0xF0), 0x0A0C12F0},
      {palette::with_alpha8(palette::ACCENT, 0x55), 0x5EC8FF55},
  };
  // The comparison is exact, so being one step off in a single channel fails. std::hex prints the
  // label in the table's notation.
  for (const auto& c : cases) EXPECT_EQ(palette::to_hex(c.c), c.hex) << std::hex << c.hex;
}

TEST(TextBuilders, FamiliesWeightsAndLineHeights) {
  const kit::Div caps = caps_text("HI", 17);
  EXPECT_EQ(caps.style().text.font_family, "Barlow Uppercase");
  EXPECT_EQ(caps.style().text.font_weight, 600);
  EXPECT_EQ(caps.style().text.font_size, 17.0f);
  EXPECT_FALSE(caps.style().text.line_height.has_value()) << "the kit's own";
  EXPECT_FALSE(caps.style().text.color.has_value()) << "the colour comes from the caller";
  const auto text = std::make_shared<const std::string>("x");
  // The line height is 1.4 times the size: 15 * 1.4 = 21 and 16 * 1.4 = 22.4. The float comparison
  // leaves room for rounding in the product.
  EXPECT_FLOAT_EQ(*body_text(text, 15).style().text.line_height, 21.0f);
  EXPECT_FLOAT_EQ(*body_text(text, 16).style().text.line_height, 22.4f);
  EXPECT_EQ(body_text(text, 16).style().text.font_weight, 500);
  // This builder takes no size; it must come out at 16 with the same 22.4 line height as body text
  // of that size.
  const kit::Div para = paragraph_text("p");
  EXPECT_EQ(para.style().text.font_family, "Barlow");
  EXPECT_FLOAT_EQ(*para.style().text.line_height, 22.4f);
  EXPECT_EQ(para.style().text.font_size, 16.0f);
}

}  // namespace
