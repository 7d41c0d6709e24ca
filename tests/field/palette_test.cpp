// The palette's exact 8-bit values and the easing the focus ring uses.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>

#include "launcher/animations.hpp"
#include "palette.hpp"

namespace pal = vorn_launcher::palette;

namespace {

// One row of the table: a colour in the palette's own form beside the 32-bit value it must convert
// to. The hex is laid out as RRGGBBAA, so the lowest byte is the alpha.
struct Named {
  const char* name;
  kit::Rgba color;
  std::uint32_t hex;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Named. Without it a failing row would be printed as a dump of raw bytes.
void PrintTo(const Named& c, std::ostream* os) { *os << c.name; }

class Palette : public ::testing::TestWithParam<Named> {};

// The comparison is between whole integers, so a single channel that is off by one step out of 255
// fails the row.
TEST_P(Palette, ConvertsBackToTheDesignValue) {
  EXPECT_EQ(pal::to_hex(GetParam().color), GetParam().hex) << GetParam().name;
}

// Rows that go through with_alpha8 pin the colour and the replaced alpha together: ACCENT with
// 0x55 must give 0x5EC8FF55, where 5EC8FF is the colour and 55 the alpha passed in.
INSTANTIATE_TEST_SUITE_P(
    Colours, Palette,
    ::testing::Values(Named{"BASE", pal::BASE, 0x0E1117FF}, Named{"INK", pal::with_alpha8(pal::INK, 0x8C), 0x07080C8C},
                      Named{"PANEL", pal::with_alpha8(pal::PANEL, 0xF0), 0x0A0C12F0},
                      Named{"DARK", pal::DARK, 0x080A0ED1}, Named{"SECONDARY", pal::SECONDARY, 0x464A5661},
                      Named{"SECONDARY_OPEN", pal::SECONDARY_OPEN, 0x6E727E75},
                      Named{"DANGER", pal::DANGER, 0xEF5D4FFF},
                      Named{"ACCENT selection", pal::with_alpha8(pal::ACCENT, 0x55), 0x5EC8FF55},
                      Named{"TEXT", pal::TEXT, 0xFFFFFFFF}, Named{"TEXT_SOFT", pal::TEXT_SOFT, 0xFFFFFFB3},
                      Named{"TEXT_MUTED", pal::TEXT_MUTED, 0xFFFFFF6B}, Named{"HAIRLINE", pal::HAIRLINE, 0xFFFFFF24},
                      Named{"ROW_HOVER", pal::ROW_HOVER, 0xFFFFFF14},
                      Named{"CONTROL_HOVER", pal::CONTROL_HOVER, 0xFFFFFF1A},
                      Named{"BUTTON_INK", pal::BUTTON_INK, 0x111318FF},
                      Named{"BUTTON_HOVER", pal::BUTTON_HOVER, 0xF2EFE8FF}));

// The middle value tells a cubic ease-out from other curves: 1 - (1 - 0.5)^3 = 1 - 0.125 = 0.875,
// whereas a quadratic one would give 0.75.
TEST(EaseOutCubic, StartsFastAndLandsOnOne) {
  EXPECT_FLOAT_EQ(vorn_launcher::ease_out_cubic(0), 0);
  EXPECT_FLOAT_EQ(vorn_launcher::ease_out_cubic(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(vorn_launcher::ease_out_cubic(1), 1);
}

}  // namespace

namespace {

// The style fields are optionals, so EXPECT_FALSE here means "not set", which is different from
// being set to zero.
TEST(TextBuilders, CapsTextIsBarlowUppercaseSemiBoldWithoutALineHeight) {
  kit::Div d = vorn_launcher::caps_text("SIGN IN", 14);
  const kit::TextStyleRefinement& t = d.style().text;
  EXPECT_EQ(t.font_family, "Barlow Uppercase");
  EXPECT_EQ(t.font_weight, 600);
  EXPECT_EQ(t.font_size, 14.0f);
  EXPECT_FALSE(t.line_height);
  EXPECT_FALSE(t.color) << "the colour comes from the caller or the parent";
}

TEST(TextBuilders, BodyTextTakesOnePointFourTimesItsSizeAsLineHeight) {
  struct Case {
    float size, line_height;
  };
  // 15 * 1.4 = 21 and 16 * 1.4 = 22.4. The second product has no exact float form, hence the float
  // comparison below.
  for (const Case c : {Case{15, 21}, Case{16, 22.4f}}) {
    kit::Div d = vorn_launcher::body_text(std::make_shared<const std::string>("Can't reach the Vorn server."), c.size);
    EXPECT_EQ(d.style().text.font_family, "Barlow");
    EXPECT_EQ(d.style().text.font_weight, 500);
    EXPECT_FLOAT_EQ(*d.style().text.font_size, c.size);
    EXPECT_FLOAT_EQ(*d.style().text.line_height, c.line_height) << "at " << c.size << " px";
    EXPECT_FALSE(d.style().text.color);
  }
}

// The same ratio as body text at 16 px, but here the builder picks the size itself.
TEST(TextBuilders, ParagraphTextIsSixteenOnTwentyTwoPointFour) {
  kit::Div d = vorn_launcher::paragraph_text("A username and a password of 15 characters or more.");
  EXPECT_EQ(d.style().text.font_family, "Barlow");
  EXPECT_EQ(d.style().text.font_weight, 500);
  EXPECT_FLOAT_EQ(*d.style().text.font_size, 16);
  EXPECT_FLOAT_EQ(*d.style().text.line_height, 22.4f);
}

TEST(TextBuilders, IconIsASquareOfTheGivenSize) {
  kit::Svg s = vorn_launcher::icon("glyphs/eye.svg", 20, pal::TEXT);
  EXPECT_EQ(s.style().width, kit::Length::px(20));
  EXPECT_EQ(s.style().height, kit::Length::px(20));
}

}  // namespace
