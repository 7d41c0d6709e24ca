// What the field draws in a real window: read back from the frame before each swap. Focus is
// given through the window, so no input device is needed.
#include <gtest/gtest.h>

#include "field/field_element.hpp"
#include "field_window.hpp"
#include "kit_window_harness.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using field_test::WindowRig;
using namespace std::chrono_literals;
namespace palette = vorn_launcher::palette;

namespace {

// Runs on real time, so its tests wait for a state or pump for a while; exact timing is left to
// the manual-clock fixture further down.
struct FieldPaint : ::testing::Test {
  WindowRig rig;

  void SetUp() override {
    ASSERT_TRUE(rig.read(rig.username()).last_bounds);
    rig.settle();  // the 1 ms ring animation of the first frame has ended
  }

  const Field& user() { return rig.read(rig.username()); }
  const Field& pass() { return rig.read(rig.password()); }
  // Changes the field inside an entity update and then settles, so that the layout, bounds and
  // pixels read afterwards belong to a frame drawn with the change.
  void edit(const kit::Entity<Field>& f, const std::function<void(Field&, Field::Cx&)>& fn) {
    f.update(rig.app(), fn);
    rig.settle();
  }
  void set_text(const kit::Entity<Field>& f, std::string text) {
    edit(f, [&](Field& fl, Field::Cx& cx) {
      // With no range given, the replacement goes to the selection; selecting the whole content
      // first makes it replace everything.
      fl.selected_range = {0, fl.content->size()};
      fl.replace_text_in_range(std::nullopt, text, cx);
    });
  }
  void focus(const kit::Entity<Field>& f) {
    rig.window().focus(rig.read(f).focus_handle);
    rig.settle();
  }
  // The column of the text element at display index i, over its full height.
  kit::Bounds column(const Field& f, std::size_t i, float width) {
    // Indexes are byte offsets into the text as drawn, not into the content. In a masked field
    // each bullet takes three bytes, so its boundaries are multiples of 3.
    return {{f.last_bounds->left() + f.last_layout->x_for_index(i), f.last_bounds->top()},
            {width, f.last_bounds->size.height}};
  }
  // A pixel on the outer box's left border, half-way down.
  field_test::Rgb8 border(const Field& f) {
    // Going back 16 crosses the 14 of padding and the 2 of border to the box's outer edge; adding
    // 1 picks the second pixel of that border.
    return rig.pixel(int(f.last_bounds->left() - 16 + 1), int(f.last_bounds->top() + 13));
  }
};

TEST_F(FieldPaint, MaskedFieldDrawsOneBulletPerCharacter) {
  // Three characters in four bytes. The 9 display bytes expected below are three bullets of three
  // bytes, so masking counts characters and not content bytes.
  set_text(rig.password(), "a\xC3\xA9z");
  const Field& f = pass();
  ASSERT_EQ(f.last_layout->len(), 9u);
  std::size_t glyphs = 0;
  std::optional<std::uint32_t> id;
  for (const auto& run : f.last_layout->runs())
    for (const auto& g : run.glyphs) {
      ++glyphs;
      // The first glyph has nothing to be compared with; each later one is compared with the glyph
      // before it.
      if (id) {
        EXPECT_EQ(g.glyph_id, *id) << "every glyph is the bullet";
      }
      id = g.glyph_id;
    }
  EXPECT_EQ(glyphs, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Bullet i covers display bytes 3i to 3i + 3, so the middle one runs from 3 to 6.
    const float w = f.last_layout->x_for_index(3 * i + 3) - f.last_layout->x_for_index(3 * i);
    EXPECT_GT(rig.brightest(column(f, 3 * i, w)), 200) << "bullet " << i << " is drawn";
  }
  EXPECT_LT(rig.brightest(column(f, 9, 30)), 60) << "nothing after the last bullet";
}

TEST_F(FieldPaint, EmptyFieldsShowTheirPlaceholderDimmed) {
  // The placeholder is laid out as plain text of 8 bytes; as bullets it would be 24.
  EXPECT_EQ(pass().last_layout->len(), std::string("Password").size()) << "even the masked one";
  ASSERT_FALSE(user().last_layout->decorations().empty());
  // White with alpha 0x6B, which is 107 of 255 or about 0.42. Over the dark fill that falls
  // between the two brightness limits below.
  EXPECT_EQ(palette::to_hex(user().last_layout->decorations().front().color), 0xFFFFFF6Bu);
  const int placeholder = rig.brightest(column(user(), 0, user().last_layout->width()));
  EXPECT_GT(placeholder, 60);
  EXPECT_LT(placeholder, 160) << "dimmed, not white";
}

TEST_F(FieldPaint, CaretIsDrawnThenHiddenByTheBlink) {
  set_text(rig.username(), "ab");
  focus(rig.username());
  ASSERT_TRUE(user().blink_task);
  edit(rig.username(), [](Field& f, Field::Cx& cx) { f.move_to(2, cx); });
  ASSERT_TRUE(user().caret_visible);
  // Two pixels wide at the end of the text, where no glyph follows, so the caret is what makes
  // this column bright.
  const kit::Bounds caret = column(user(), 2, 2);
  EXPECT_GT(rig.brightest(caret), 230) << "a white caret after the text";
  // Waits for the phase itself instead of sleeping for its length, as real time gives no exact
  // moment; 2 s leaves ample room for one flip.
  ASSERT_TRUE(rig.pump_until([&] { return !user().caret_visible; }, 2s));
  rig.settle();
  EXPECT_LT(rig.brightest(caret), 150) << "the hidden phase draws no caret";
  ASSERT_TRUE(rig.pump_until([&] { return user().caret_visible; }, 2s));
  rig.settle();
  EXPECT_GT(rig.brightest(caret), 230);
}

TEST_F(FieldPaint, UnfocusedFieldNeverDrawsItsCaret) {
  set_text(rig.username(), "ab");
  // The flag is true without focus as well. What keeps the caret off the screen is the missing
  // focus, so the pixels have to be checked.
  EXPECT_TRUE(user().caret_visible);
  EXPECT_LT(rig.brightest(column(user(), 2, 2)), 150);
}

TEST_F(FieldPaint, SelectionIsHighlightedAndHidesTheCaretEvenUnfocused) {
  set_text(rig.username(), "abcd");
  edit(rig.username(), [](Field& f, Field::Cx& cx) {
    f.move_to(0, cx);
    f.select_to(2, cx);
  });
  // A reference to the live field, so its bounds and layout are still current after the focus
  // change below.
  const Field& f = user();
  // One pixel below the top of the text element is above the glyphs, so the sample holds the
  // highlight over the fill and no text colour.
  const auto inside = rig.pixel(int(f.last_bounds->left() + f.last_layout->x_for_index(1)), int(f.last_bounds->top() + 1));
  EXPECT_GT(inside.b - inside.r, 40) << "the accent tint";
  const auto outside = rig.pixel(int(f.last_bounds->left() + f.last_layout->x_for_index(3)), int(f.last_bounds->top() + 1));
  EXPECT_LT(outside.b - outside.r, 20);
  focus(rig.username());
  ASSERT_TRUE(user().caret_visible);
  // The selection was extended to 2, so this is where a caret would stand if one were drawn.
  const int caret_x = int(f.last_bounds->left() + f.last_layout->x_for_index(2));
  EXPECT_LT(rig.pixel(caret_x, int(f.last_bounds->top() + 1)).brightness(), 120) << "no caret with a selection";
}

TEST_F(FieldPaint, CompositionIsUnderlinedInItsOwnRun) {
  focus(rig.username());
  set_text(rig.username(), "abc");
  EXPECT_EQ(user().last_layout->decorations().size(), 1u);
  edit(rig.username(), [](Field& f, Field::Cx& cx) {
    // This range counts UTF-16 units, as input methods do. In ASCII text they equal bytes, so 1 to
    // 2 is the "b".
    f.replace_and_mark_text_in_range(kit::Utf16Range{1, 2}, "Q", std::nullopt, cx);
  });
  EXPECT_EQ(*user().content, "aQc");
  const auto& decorations = user().last_layout->decorations();
  // One run each for "a", the marked "Q" and "c"; only the middle one carries the underline.
  ASSERT_EQ(decorations.size(), 3u);
  EXPECT_FALSE(decorations[0].underline);
  ASSERT_TRUE(decorations[1].underline);
  EXPECT_EQ(decorations[1].start, 1u);
  EXPECT_EQ(decorations[1].end, 2u);
  EXPECT_FLOAT_EQ(decorations[1].underline->thickness, 1);
  EXPECT_FALSE(decorations[1].underline->wavy);
  EXPECT_EQ(decorations[1].underline->color, decorations[1].color);
  EXPECT_FALSE(decorations[2].underline);
  edit(rig.username(), [](Field& f, Field::Cx& cx) {
    // Writing the member directly tells nobody, so `cx.notify()` has to ask for the new frame.
    // With the mark at 0 there is no plain run before it: "a" is underlined and "Qc" is not.
    f.marked_range = ByteRange{0, 1};
    cx.notify();
  });
  ASSERT_EQ(user().last_layout->decorations().size(), 2u) << "a composition at 0 makes two runs";
  EXPECT_TRUE(user().last_layout->decorations()[0].underline);
}

TEST_F(FieldPaint, FocusRingAndErrorBorder) {
  EXPECT_LT(border(user()).brightness(), 90) << "white at alpha 0.1 at rest";
  focus(rig.username());
  EXPECT_GT(border(user()).brightness(), 190) << "the first focus shows the ring at once";
  // The field keeps the focus, so the red border has to win over the ring.
  edit(rig.username(), [](Field& f, Field::Cx& cx) { f.set_error(true, cx); });
  const auto red = border(user());
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 130);
  // An edit by the user clears the error, which brings the ring of the still focused field back.
  edit(rig.username(), [](Field& f, Field::Cx& cx) { f.replace_text_in_range(std::nullopt, "x", cx); });
  EXPECT_GT(border(user()).brightness(), 190);
  EXPECT_LT(std::abs(border(user()).r - border(user()).g), 20) << "white again after an edit";
  focus(rig.password());
  rig.pump(300ms);  // the second change fades over 180 ms
  EXPECT_LT(border(user()).brightness(), 90);
  EXPECT_GT(border(pass()).brightness(), 190);
}

TEST_F(FieldPaint, LongTextIsCutOffAtTheTextAreasEdge) {
  set_text(rig.username(), std::string(80, 'W'));
  const Field& f = user();
  // Makes sure the text really is wider than its area; otherwise the dark padding checked below
  // would prove nothing.
  ASSERT_GT(f.last_layout->width(), f.last_bounds->size.width);
  // Starts 2 past the text area and is 10 wide, which stays inside the 14 of padding and clear of
  // the border.
  const kit::Bounds padding{{f.last_bounds->right() + 2, f.last_bounds->top()}, {10, f.last_bounds->size.height}};
  EXPECT_LT(rig.brightest(padding), 60) << "nothing drawn in the box's right padding";
  // The text does reach the edge of its area, so the padding is dark because the line is cut there
  // and not because it ended earlier.
  EXPECT_GT(rig.brightest({{f.last_bounds->right() - 40, f.last_bounds->top()}, {38, f.last_bounds->size.height}}),
            200);
}

TEST_F(FieldPaint, FocusGainedAndLostBetweenTwoRendersChangesNothing) {
  // No frame is drawn between the two calls. The field notices focus when it renders, so it sees
  // no change and counts none.
  rig.window().focus(user().focus_handle);
  rig.window().blur();
  rig.settle();
  EXPECT_EQ(user().focus_changes, 0u);
  EXPECT_FALSE(user().focused);
  EXPECT_FALSE(user().blink_task);
}

TEST_F(FieldPaint, AnIdleWindowDrawsNothingAndABlinkingOneOnlyEachPhase) {
  rig.window().blur();
  // Gives frames still due from the start time to be drawn before the count is taken.
  rig.pump(400ms);
  const std::uint64_t idle = rig.window().frame_count();
  rig.pump(1500ms);
  EXPECT_EQ(rig.window().frame_count(), idle) << "an unfocused field sitting idle draws no frames";
  EXPECT_FALSE(user().blink_task);
  EXPECT_FALSE(pass().blink_task);

  focus(rig.username());
  rig.pump(400ms);  // the ring animation ends within this
  const std::uint64_t start = rig.window().frame_count();
  rig.pump(1600ms);
  // 1600 ms hold three blink phases of 530 ms, so three frames are expected; one more or less
  // allows for where in a phase the count began.
  const std::uint64_t drawn = rig.window().frame_count() - start;
  EXPECT_GE(drawn, 2u);
  EXPECT_LE(drawn, 4u) << "one frame per blink phase, nothing in between";
}

TEST_F(FieldPaint, AFocusedFieldWhoseViewLeavesTheTreeStopsBlinkingAndDrawsNothing) {
  focus(rig.username());
  rig.pump(400ms);
  ASSERT_TRUE(user().blink_task);

  rig.show_card(false);  // another screen replaces the card
  rig.pump(300ms);
  // Taking the card out of the tree clears the window's own focus too, not only the field's record
  // of it.
  EXPECT_EQ(rig.window().focused(), std::nullopt);
  EXPECT_FALSE(user().focused);
  EXPECT_FALSE(user().blink_task) << "the blink outlived the field's view";
  const std::uint64_t gone = rig.window().frame_count();
  rig.pump(2s);
  EXPECT_EQ(rig.window().frame_count(), gone) << "a field that is not drawn kept the window drawing";

  // Back on screen it is drawn unfocused, with no blink until it is focused again.
  rig.show_card(true);
  rig.pump(300ms);
  EXPECT_FALSE(user().blink_task);
  focus(rig.username());
  EXPECT_TRUE(user().blink_task);
}

}  // namespace

namespace {

// Blends `top` over an opaque `under`, channel by channel, as 8-bit values.
field_test::Rgb8 over(kit::Rgba top, field_test::Rgb8 under) {
  // Plain source-over blending, rounded to the nearest value: full white at alpha 0.2 over 100
  // gives 51 + 80 = 131.
  const auto ch = [&](float t, int u) { return int(t * 255 * top.a + u * (1 - top.a) + 0.5f); };
  return {ch(top.r, under.r), ch(top.g, under.g), ch(top.b, under.b)};
}
// With alpha 1 the colour underneath is multiplied by zero, so it does not matter what it is.
field_test::Rgb8 opaque(kit::Rgba c) { return over(c, {}); }

// The tolerance covers rounding, since the drawn colour may pass through several 8-bit steps where
// the expected one is computed here.
void expect_near(field_test::Rgb8 got, field_test::Rgb8 want, int tolerance, const char* what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

TEST_F(FieldPaint, BoxLayoutLeavesTheTextElementItsPlace) {
  // The card puts each 420-wide box at x 40, the first at y 40 and the next 24 below it.
  const kit::Bounds u = *user().last_bounds;
  const kit::Bounds p = *pass().last_bounds;
  // In numbers, Username's text element starts at 56, 51 and is 388 wide.
  EXPECT_FLOAT_EQ(u.left(), 40 + 2 + 14) << "border 2, padding 14";
  EXPECT_FLOAT_EQ(u.top(), 40 + (48 - 26) / 2) << "26 high, centred in the 48-high box";
  EXPECT_FLOAT_EQ(u.size.height, 26);
  EXPECT_FLOAT_EQ(u.size.width, 420 - 2 * 2 - 2 * 14) << "no reveal button: the full inner width";
  EXPECT_FLOAT_EQ(p.left(), u.left());
  // The second box starts at 112, which puts its text element at 123.
  EXPECT_FLOAT_EQ(p.top(), 40 + 48 + 24 + (48 - 26) / 2);
  EXPECT_FLOAT_EQ(p.size.height, 26);
  // 388 less 30 leaves 358 for the masked field's text.
  EXPECT_FLOAT_EQ(p.size.width, u.size.width - 10 - 20) << "gap 10 and the 20-wide reveal button";
}

TEST_F(FieldPaint, FillAndSelectionColours) {
  const field_test::Rgb8 base = opaque(palette::BASE);
  // The expected colours are built in the order they are painted: the window's base, the box's
  // fill over it, then the accent over that fill.
  const field_test::Rgb8 fill = over(palette::DARK, base);
  set_text(rig.username(), "abcd");
  const Field& f = user();
  // 8 left of the text is inside the 14 of padding, clear of both the border and the glyphs.
  expect_near(rig.pixel(int(f.last_bounds->left() - 8), int(f.last_bounds->top() + 1)), fill, 3, "DARK in the padding");
  edit(rig.username(), [](Field& fl, Field::Cx& cx) {
    fl.move_to(0, cx);
    fl.select_to(2, cx);
  });
  const float y = f.last_bounds->top() + 1;
  // Index 1 is in the middle of the selection from 0 to 2. Alpha 0x55 is 85 of 255, one third
  // accent over two thirds fill.
  expect_near(rig.pixel(int(f.last_bounds->left() + f.last_layout->x_for_index(1)), int(y)),
              over(palette::with_alpha8(palette::ACCENT, 0x55), fill), 4, "ACCENT at alpha 0x55 over the fill");
  // One pixel past the end of the selection, so a blended edge pixel is not the one that is read.
  expect_near(rig.pixel(int(f.last_bounds->left() + f.last_layout->x_for_index(2) + 1), int(y)), fill, 3,
              "the highlight ends at the selection's end");
}

TEST_F(FieldPaint, RevealButtonShowsTheIconOfTheMaskingState) {
  // The stand-in eye is an open ring, the stand-in eye-off a filled disc.
  const kit::Point c = rig.reveal_point();
  // Both samplers read the current frame on each call, so they can be used again after every edit.
  // The centre tells the two icons apart: empty in the ring, filled in the disc.
  const auto centre = [&] { return rig.pixel(int(c.x), int(c.y)); };
  const auto ring = [&] { return rig.pixel(int(c.x + 6.5f), int(c.y)); };
  ASSERT_TRUE(pass().masked);
  EXPECT_LT(centre().brightness(), 60) << "glyphs/eye.svg while masked";
  EXPECT_GT(ring().brightness(), 100);
  EXPECT_LT(std::abs(ring().r - ring().b), 10) << "drawn in white";
  // `masked` is set directly here, without the button, so the redraw has to be requested by hand.
  edit(rig.password(), [](Field& fl, Field::Cx& cx) {
    fl.masked = false;
    cx.notify();
  });
  EXPECT_GT(centre().brightness(), 100) << "glyphs/eye-off.svg once revealed";
  EXPECT_LT(std::abs(centre().r - centre().b), 10);
  edit(rig.password(), [](Field& fl, Field::Cx& cx) {
    fl.masked = true;
    cx.notify();
  });
  EXPECT_LT(centre().brightness(), 60);
}

// The same window on a clock that moves only when told to: no blink flip and no animation step
// happens unless a test advances it.
struct FieldPaintOnAClock : ::testing::Test {
  // Must stay above `rig`: members are initialised in the order they are declared, and the rig
  // takes this clock.
  std::shared_ptr<kit::ManualClock> clock = std::make_shared<kit::ManualClock>();
  WindowRig rig{clock};

  void SetUp() override {
    ASSERT_TRUE(rig.read(rig.username()).last_bounds);
    advance(1ms);  // the first frame's 1 ms ring animations end
  }
  // Moves the clock and draws a frame at the new time (animation frames alone would wait for
  // the next refresh interval on this clock).
  void advance(kit::Clock::duration d) {
    // The clock moves first, so that the requested frame is drawn at the new time.
    clock->advance(d);
    rig.window().request_redraw();
    rig.settle();
  }
  const Field& user() { return rig.read(rig.username()); }
  const Field& pass() { return rig.read(rig.password()); }
  void focus(const kit::Entity<Field>& f) {
    rig.window().focus(rig.read(f).focus_handle);
    rig.settle();
  }
  void edit(const kit::Entity<Field>& f, const std::function<void(Field&, Field::Cx&)>& fn) {
    f.update(rig.app(), fn);
    rig.settle();
  }
  // The brightest pixel of the two columns from x, in the top rows of the text element, where
  // no glyph reaches: what the caret alone makes bright.
  int caret_at(const Field& f, float x) {
    // Skips the first row and reads the next four.
    return rig.brightest({{x, f.last_bounds->top() + 1}, {2, 4}});
  }
  field_test::Rgb8 border(const Field& f) {
    // The same spot as in the other fixture: the second pixel of the 2-wide left border, at half
    // height.
    return rig.pixel(int(f.last_bounds->left() - 16 + 1), int(f.last_bounds->top() + 13));
  }
  // Just left of the box: lit only by the glow.
  int glow(const Field& f) { return rig.pixel(int(f.last_bounds->left() - 16 - 2), int(f.last_bounds->top() + 13)).brightness(); }
};

struct CaretCase {
  const char* what;
  bool secret;
  std::string text;
  // A byte offset into the content, whereas `display` counts bytes of the text as drawn. The two
  // differ in a masked field.
  std::size_t caret;
  std::size_t display;  // where the caret is drawn
};

// googletest finds this overload by argument-dependent lookup, so a failing case is reported by
// its description and not as raw bytes.
void PrintTo(const CaretCase& c, std::ostream* os) { *os << c.what; }

struct CaretPlace : FieldPaintOnAClock, ::testing::WithParamInterface<CaretCase> {};

TEST_P(CaretPlace, StandsAtTheDisplayOffsetOfTheCaret) {
  const CaretCase& c = GetParam();
  const auto& e = c.secret ? rig.password() : rig.username();
  focus(e);
  edit(e, [&](Field& f, Field::Cx& cx) {
    // The field starts out empty, so replacing its selection simply inserts the text.
    f.replace_text_in_range(std::nullopt, c.text, cx);
    f.move_to(c.caret, cx);
  });
  const Field& f = rig.read(e);
  ASSERT_TRUE(f.caret_visible);
  // An empty field's layout holds its placeholder, so the caret's place is taken from the left
  // edge of the text element instead.
  const float x = c.text.empty() ? f.last_bounds->left() : f.last_bounds->left() + f.last_layout->x_for_index(c.display);
  EXPECT_GT(caret_at(f, x), 230) << c.what;
  // For "abc" with the caret at 2, the content offset would fall inside the first bullet while the
  // caret belongs at 6.
  if (c.display != c.caret && !c.text.empty()) {
    const float raw = f.last_bounds->left() + f.last_layout->x_for_index(c.caret);
    // The caret is 2 wide, so places closer than this could overlap and the second one would be
    // lit by the right caret.
    if (std::abs(raw - x) > 3) {
      EXPECT_LT(caret_at(f, raw), 120) << c.what << ": not at the content offset";
    }
  }
  // The clock has not moved since the focus, so exactly one blink phase ends here.
  advance(530ms);
  EXPECT_FALSE(f.caret_visible);
  EXPECT_LT(caret_at(f, x), 120) << c.what << ": hidden in the second blink phase";
}

// Each masked case gives three display bytes per character before the caret: two characters make
// 6, and the single two-byte character makes 3.
INSTANTIATE_TEST_SUITE_P(Cases, CaretPlace,
                         ::testing::Values(CaretCase{"empty field: the left edge", false, "", 0, 0},
                                           CaretCase{"plain text", false, "ab", 1, 1},
                                           CaretCase{"three bullets, after the second", true, "abc", 2, 6},
                                           CaretCase{"one bullet for two bytes", true, "\xC3\xA9", 2, 3}));

TEST_F(FieldPaintOnAClock, FirstFocusRingsAtOnceLaterChangesFadeOver180Ms) {
  EXPECT_LT(border(user()).brightness(), 90);
  // Taken at rest, so the later checks compare with the unlit background and need no fixed value.
  const int dark_glow = glow(user());
  focus(rig.username());  // focus change 1: a 1 ms animation
  advance(1ms);
  EXPECT_GT(border(user()).brightness(), 190) << "the first focus shows the full ring after 1 ms";
  EXPECT_GT(glow(user()), dark_glow + 8) << "with its glow";

  focus(rig.password());  // change 2 for Username: 180 ms
  advance(1ms);
  EXPECT_GT(border(user()).brightness(), 190) << "losing the focus has only begun to fade";
  EXPECT_GT(border(pass()).brightness(), 190) << "Password's first focus is at once";
  // 1 + 89 ms is half of the 180. Only an upper limit is checked, which leaves the shape of the
  // fade open.
  advance(89ms);
  const int halfway = border(user()).brightness();
  EXPECT_LT(halfway, 190);
  advance(90ms);
  EXPECT_LT(border(user()).brightness(), 90) << "at rest after 180 ms";
  EXPECT_LE(border(user()).brightness(), halfway);
  EXPECT_NEAR(glow(user()), dark_glow, 2);

  focus(rig.username());  // change 3: also 180 ms
  advance(1ms);
  EXPECT_LT(border(user()).brightness(), 90) << "the third change fades in, too";
  // Completes the 180 ms from the 1 ms already spent, so the ring must be full again.
  advance(179ms);
  EXPECT_GT(border(user()).brightness(), 190);
}

TEST_F(FieldPaintOnAClock, AnErrorBorderHasNoGlow) {
  const int dark_glow = glow(user());
  focus(rig.username());
  // Lets the first focus finish its 1 ms ring, so the glow would be fully on if the error did not
  // remove it.
  advance(1ms);
  edit(rig.username(), [](Field& f, Field::Cx& cx) { f.set_error(true, cx); });
  const auto red = border(user());
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 130);
  EXPECT_NEAR(glow(user()), dark_glow, 2) << "focused, yet no glow";
}

TEST_F(FieldPaintOnAClock, FocusMovesTheDrawnCaretAndItsBlink) {
  focus(rig.username());
  // Both references follow the live fields, so each check below sees the state after the latest
  // step.
  const Field& u = user();
  const Field& p = pass();
  EXPECT_GT(caret_at(u, u.last_bounds->left()), 230);
  advance(530ms);
  EXPECT_LT(caret_at(u, u.last_bounds->left()), 120) << "hidden after 530 ms";
  focus(rig.password());
  EXPECT_TRUE(u.caret_visible) << "left visible, but not drawn";
  EXPECT_FALSE(u.blink_task);
  EXPECT_LT(caret_at(u, u.last_bounds->left()), 120);
  EXPECT_GT(caret_at(p, p.last_bounds->left()), 230) << "the new field starts with a visible caret";
  // Password got the focus at 530 ms and its phase counts from there: still visible 529 ms later,
  // hidden on the next millisecond. Carrying on Username's blink would give other times.
  advance(529ms);
  EXPECT_GT(caret_at(p, p.last_bounds->left()), 230);
  advance(1ms);
  EXPECT_LT(caret_at(p, p.last_bounds->left()), 120);
  advance(530ms);
  EXPECT_GT(caret_at(p, p.last_bounds->left()), 230) << "shown again after 1060 ms";
  EXPECT_LT(caret_at(u, u.last_bounds->left()), 120);
}

// The text element is as high as the inherited line height, fraction and all, and its line is
// drawn in that box.
TEST(FieldLineHeight, TextElementKeepsAFractionalLineHeight) {
  // Opens with an empty element because the field needs the harness's app to be created; the real
  // content is set for each height below.
  auto h = kit_test::Harness::open("field line height", [](kit::Window&, kit::App&) { return kit::AnyElement(kit::div()); });
  ASSERT_TRUE(h);
  // One field serves all three heights; each capture draws it anew and updates its bounds.
  auto field = h->app().new_entity<Field>([](Field::Cx& c) { return Field("Username", false, c); });
  for (float line_height : {22.4f, 26.0f, 17.5f}) {
    // Adds the line height to the message of a failing check, which would otherwise not tell the
    // three rounds apart.
    SCOPED_TRACE(line_height);
    // The callback runs later, when a frame is drawn, so it holds the height by value. It keeps
    // only a weak handle to the field, which the test itself owns.
    h->set_render([w = field.downgrade(), line_height](kit::Window&, kit::App&) {
      return kit::AnyElement(kit::div().flex().flex_col().w(300).text_size(17).line_height(line_height).child(
          kit::div().h(line_height).bg(kit::Rgba::black())).child(vorn_launcher::field::FieldElement(w)));
    });
    h->capture();
    const auto& bounds = field.read(h->app()).last_bounds;
    ASSERT_TRUE(bounds);
    // A height rounded to whole pixels, 22 instead of 22.4, would fail here, and the top below it
    // checks the same for the box above.
    EXPECT_FLOAT_EQ(bounds->size.height, line_height);
    EXPECT_FLOAT_EQ(bounds->top(), line_height) << "below a box of the same height";
  }
}

}  // namespace
