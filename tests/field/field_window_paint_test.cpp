// What the field draws in a real window: read back from the frame before each swap. Focus is
// given through the window, so no input device is needed.
#include <gtest/gtest.h>

#include "field_window.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using field_test::WindowRig;
using namespace std::chrono_literals;
namespace palette = vorn_launcher::palette;

namespace {

struct FieldPaint : ::testing::Test {
  WindowRig rig;

  void SetUp() override {
    ASSERT_TRUE(rig.read(rig.username()).last_bounds);
    rig.settle();  // the 1 ms ring animation of the first frame has ended
  }

  const Field& user() { return rig.read(rig.username()); }
  const Field& pass() { return rig.read(rig.password()); }
  void edit(const kit::Entity<Field>& f, const std::function<void(Field&, Field::Cx&)>& fn) {
    f.update(rig.app(), fn);
    rig.settle();
  }
  void set_text(const kit::Entity<Field>& f, std::string text) {
    edit(f, [&](Field& fl, Field::Cx& cx) {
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
    return {{f.last_bounds->left() + f.last_layout->x_for_index(i), f.last_bounds->top()},
            {width, f.last_bounds->size.height}};
  }
  // A pixel on the outer box's left border, half-way down.
  field_test::Rgb8 border(const Field& f) {
    return rig.pixel(int(f.last_bounds->left() - 16 + 1), int(f.last_bounds->top() + 13));
  }
};

TEST_F(FieldPaint, MaskedFieldDrawsOneBulletPerCharacter) {
  set_text(rig.password(), "a\xC3\xA9z");
  const Field& f = pass();
  ASSERT_EQ(f.last_layout->len(), 9u);
  std::size_t glyphs = 0;
  std::optional<std::uint32_t> id;
  for (const auto& run : f.last_layout->runs())
    for (const auto& g : run.glyphs) {
      ++glyphs;
      if (id) {
        EXPECT_EQ(g.glyph_id, *id) << "every glyph is the bullet";
      }
      id = g.glyph_id;
    }
  EXPECT_EQ(glyphs, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const float w = f.last_layout->x_for_index(3 * i + 3) - f.last_layout->x_for_index(3 * i);
    EXPECT_GT(rig.brightest(column(f, 3 * i, w)), 200) << "bullet " << i << " is drawn";
  }
  EXPECT_LT(rig.brightest(column(f, 9, 30)), 60) << "nothing after the last bullet";
}

TEST_F(FieldPaint, EmptyFieldsShowTheirPlaceholderDimmed) {
  EXPECT_EQ(pass().last_layout->len(), std::string("Password").size()) << "even the masked one";
  ASSERT_FALSE(user().last_layout->decorations().empty());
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
  const kit::Bounds caret = column(user(), 2, 2);
  EXPECT_GT(rig.brightest(caret), 230) << "a white caret after the text";
  ASSERT_TRUE(rig.pump_until([&] { return !user().caret_visible; }, 2s));
  rig.settle();
  EXPECT_LT(rig.brightest(caret), 150) << "the hidden phase draws no caret";
  ASSERT_TRUE(rig.pump_until([&] { return user().caret_visible; }, 2s));
  rig.settle();
  EXPECT_GT(rig.brightest(caret), 230);
}

TEST_F(FieldPaint, UnfocusedFieldNeverDrawsItsCaret) {
  set_text(rig.username(), "ab");
  EXPECT_TRUE(user().caret_visible);
  EXPECT_LT(rig.brightest(column(user(), 2, 2)), 150);
}

TEST_F(FieldPaint, SelectionIsHighlightedAndHidesTheCaretEvenUnfocused) {
  set_text(rig.username(), "abcd");
  edit(rig.username(), [](Field& f, Field::Cx& cx) {
    f.move_to(0, cx);
    f.select_to(2, cx);
  });
  const Field& f = user();
  const auto inside = rig.pixel(int(f.last_bounds->left() + f.last_layout->x_for_index(1)), int(f.last_bounds->top() + 1));
  EXPECT_GT(inside.b - inside.r, 40) << "the accent tint";
  const auto outside = rig.pixel(int(f.last_bounds->left() + f.last_layout->x_for_index(3)), int(f.last_bounds->top() + 1));
  EXPECT_LT(outside.b - outside.r, 20);
  focus(rig.username());
  ASSERT_TRUE(user().caret_visible);
  const int caret_x = int(f.last_bounds->left() + f.last_layout->x_for_index(2));
  EXPECT_LT(rig.pixel(caret_x, int(f.last_bounds->top() + 1)).brightness(), 120) << "no caret with a selection";
}

TEST_F(FieldPaint, CompositionIsUnderlinedInItsOwnRun) {
  focus(rig.username());
  set_text(rig.username(), "abc");
  EXPECT_EQ(user().last_layout->decorations().size(), 1u);
  edit(rig.username(), [](Field& f, Field::Cx& cx) {
    f.replace_and_mark_text_in_range(kit::Utf16Range{1, 2}, "Q", std::nullopt, cx);
  });
  EXPECT_EQ(*user().content, "aQc");
  const auto& decorations = user().last_layout->decorations();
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
  edit(rig.username(), [](Field& f, Field::Cx& cx) { f.set_error(true, cx); });
  const auto red = border(user());
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 130);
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
  ASSERT_GT(f.last_layout->width(), f.last_bounds->size.width);
  const kit::Bounds padding{{f.last_bounds->right() + 2, f.last_bounds->top()}, {10, f.last_bounds->size.height}};
  EXPECT_LT(rig.brightest(padding), 60) << "nothing drawn in the box's right padding";
  EXPECT_GT(rig.brightest({{f.last_bounds->right() - 40, f.last_bounds->top()}, {38, f.last_bounds->size.height}}),
            200);
}

TEST_F(FieldPaint, FocusGainedAndLostBetweenTwoRendersChangesNothing) {
  rig.window().focus(user().focus_handle);
  rig.window().blur();
  rig.settle();
  EXPECT_EQ(user().focus_changes, 0u);
  EXPECT_FALSE(user().focused);
  EXPECT_FALSE(user().blink_task);
}

TEST_F(FieldPaint, AnIdleWindowDrawsNothingAndABlinkingOneOnlyEachPhase) {
  rig.window().blur();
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
  const std::uint64_t drawn = rig.window().frame_count() - start;
  EXPECT_GE(drawn, 2u);
  EXPECT_LE(drawn, 4u) << "one frame per blink phase, nothing in between";
}

}  // namespace
