// The focus ring's animator: border colour and glow for each eased progress, without a window.
#include <gtest/gtest.h>

#include <ostream>

#include "field/field.hpp"
#include "kit/div.hpp"
#include "palette.hpp"

namespace {

// The glow field keeps two outcomes apart: 0.0 means a shadow is present but has zero alpha, blur
// and spread, while nullopt means the style carries no shadow.
struct RingCase {
  bool focused;
  bool error;
  float e;
  float border_alpha;             // white; unused with an error
  std::optional<float> glow;      // b: alpha 0.16 b, blur 10 b, spread b; none: no glow at all
};

void PrintTo(const RingCase& c, std::ostream* os) {
  *os << (c.focused ? "focused" : "unfocused") << (c.error ? " in error" : "") << " at e=" << c.e;
}

class FieldRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(FieldRing, BorderAndGlowFollowTheEasedProgress) {
  const RingCase& c = GetParam();
  const kit::Div box = vorn_launcher::field::animate_field_ring(c.focused, c.error, kit::div().border(2), c.e);
  const kit::Style& s = box.style();
  // The box comes in with a 2 px border, so a width changed by the animator would show up here.
  EXPECT_EQ(s.border_widths, kit::Edges<float>::all(2)) << "only the colour is the animator's";
  if (c.error) {
    EXPECT_EQ(s.border_color, vorn_launcher::palette::DANGER);
  } else {
    EXPECT_FLOAT_EQ(s.border_color.r, 1);
    EXPECT_FLOAT_EQ(s.border_color.g, 1);
    EXPECT_FLOAT_EQ(s.border_color.b, 1);
    EXPECT_NEAR(s.border_color.a, c.border_alpha, 1e-6);
  }
  // Without a glow the test ends here, since the checks below read through the shadow.
  if (!c.glow) {
    EXPECT_FALSE(s.box_shadow);
    return;
  }
  ASSERT_TRUE(s.box_shadow);
  const float b = *c.glow;
  EXPECT_EQ(s.box_shadow->color.r, 1);
  EXPECT_EQ(s.box_shadow->color.g, 1);
  EXPECT_EQ(s.box_shadow->color.b, 1);
  EXPECT_NEAR(s.box_shadow->color.a, 0.16f * b, 1e-6);
  EXPECT_EQ(s.box_shadow->offset, (kit::Point{0, 0}));
  EXPECT_NEAR(s.box_shadow->blur_radius, 10 * b, 1e-5);
  EXPECT_NEAR(s.box_shadow->spread_radius, b, 1e-6);
}

// Focusing runs b = e and losing focus runs b = 1 - e, with border alpha 0.1 + 0.75 b. Unfocused
// at e = 0.25 gives b = 0.75 and alpha 0.1 + 0.5625 = 0.6625. The error rows pass 0 as alpha
// because the colour is compared with DANGER instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRing,
    ::testing::Values(RingCase{true, false, 0, 0.1f, 0.0f}, RingCase{true, false, 0.5f, 0.475f, 0.5f},
                      RingCase{true, false, 1, 0.85f, 1.0f}, RingCase{false, false, 0, 0.85f, 1.0f},
                      RingCase{false, false, 0.25f, 0.6625f, 0.75f}, RingCase{false, false, 1, 0.1f, 0.0f},
                      RingCase{true, true, 1, 0, std::nullopt}, RingCase{false, true, 0, 0, std::nullopt},
                      RingCase{false, true, 1, 0, std::nullopt}));

}  // namespace
