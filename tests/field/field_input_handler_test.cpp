// The platform text-input handler in UTF-16 units, and the mouse hit test, without a window.
#include <gtest/gtest.h>

#include "field/field.hpp"
#include "field/field_input_handler.hpp"
#include "field_fonts.hpp"
#include "field_harness.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using vorn_launcher::field::FieldInputHandler;
using field_test::Harness;
using field_test::set_state;

namespace {

// These characters make bytes and UTF-16 units disagree: this one has four bytes and two units,
// the next two have three bytes and one unit, and the last has two bytes and one unit. A mixed-up
// count therefore gives a wrong number.
const std::string kGrin = "\xF0\x9F\x98\x80";   // U+1F600
const std::string kNi = "\xE3\x81\xAB";         // に U+306B
const std::string kTwo = "\xE4\xBA\x8C";        // 二 U+4E8C
const std::string kEAcute = "\xC3\xA9";         // é
// Spans 40 to 340 across and 111 to 137 down. The origin is not zero, so a forgotten offset shows
// in the geometry tests.
const kit::Bounds kElement{{40, 111}, {300, 26}};

// Drives the field through the handler and reads the field itself. Handler ranges count UTF-16
// units, while the field's ranges count bytes.
struct HandlerTest : ::testing::Test {
  Harness h;
  kit::Entity<Field> field = h.make("Username", false);
  // Holds only a weak handle, so the field member above is what keeps the entity alive. It must
  // stay declared before the handler.
  FieldInputHandler handler{field.downgrade(), kElement};

  void set(std::string text, ByteRange sel, bool reversed = false) {
    // Writes the state directly and leaves a composition as it is.
    h.with(field, [&](Field& f, Field::Cx&) { set_state(f, std::move(text), sel, reversed); });
  }
  const Field& f() { return h.read(field); }
};

TEST_F(HandlerTest, TypedCharactersLeaveACaretAndNoComposition) {
  // No range and no composition means that the text goes to the selection, here the caret, which
  // then moves behind it.
  handler.replace_text_in_range(std::nullopt, "a");
  handler.replace_text_in_range(std::nullopt, "b");
  EXPECT_EQ(*f().content, "ab");
  EXPECT_EQ(handler.selected_text_range(), (kit::Utf16Selection{{2, 2}, false}));
  EXPECT_FALSE(handler.marked_text_range());
}

TEST_F(HandlerTest, CountsSurrogatePairsAsTwoUnits) {
  set("a" + kGrin + "b", {6, 6});
  // Six bytes are four units: one for "a", two for the emoji and one for "b".
  EXPECT_EQ(handler.selected_text_range(), (kit::Utf16Selection{{4, 4}, false}));
  kit::Utf16Range adjusted;
  // The range ends between the two halves of the pair. The end moves forward from 2 to 3 so that
  // the whole emoji is returned, and adjusted reports the range really served.
  EXPECT_EQ(handler.text_for_range({1, 2}, adjusted), kGrin);
  EXPECT_EQ(adjusted, (kit::Utf16Range{1, 3}));
}

TEST_F(HandlerTest, ReportsAReversedSelection) {
  set("a" + kGrin + "b", {1, 6}, true);
  // Bytes 1..6 become units 1..4. The range stays in ascending order, and the flag alone carries
  // the direction.
  EXPECT_EQ(handler.selected_text_range(), (kit::Utf16Selection{{1, 4}, true}));
}

TEST_F(HandlerTest, CompositionThenCommit) {
  // The last argument is the new selection in units of the inserted text. Unit 1 is its end, which
  // is byte 3 of the content.
  handler.replace_and_mark_text_in_range(std::nullopt, kNi, kit::Utf16Range{1, 1});
  EXPECT_EQ(*f().content, kNi);
  EXPECT_EQ(f().marked_range, (ByteRange{0, 3}));
  EXPECT_EQ(f().selected_range, (ByteRange{3, 3}));
  EXPECT_EQ(handler.marked_text_range(), (kit::Utf16Range{0, 1}));
  // Without a range the commit replaces the marked text, not the caret position, and ends the
  // composition. Otherwise both characters would remain.
  handler.replace_text_in_range(std::nullopt, kTwo);
  EXPECT_EQ(*f().content, kTwo);
  EXPECT_EQ(f().selected_range, (ByteRange{3, 3}));
  EXPECT_FALSE(f().marked_range);
}

TEST_F(HandlerTest, CompositionAtTheCaret) {
  set("ab", {2, 2});
  // The selection counts from the start of the inserted text: unit 1 is three bytes in, and with
  // the two bytes of "ab" in front the caret is at 5.
  handler.replace_and_mark_text_in_range(std::nullopt, kNi, kit::Utf16Range{1, 1});
  EXPECT_EQ(*f().content, "ab" + kNi);
  EXPECT_EQ(f().marked_range, (ByteRange{2, 5}));
  EXPECT_EQ(f().selected_range, (ByteRange{5, 5}));
}

TEST_F(HandlerTest, CompositionReplacesTheSelection) {
  set("abcd", {1, 3}, true);
  // The inserted text has five bytes, so the mark runs from 1 to 6 in place of the selected "bc".
  handler.replace_and_mark_text_in_range(std::nullopt, "X" + kGrin, std::nullopt);
  EXPECT_EQ(*f().content, "aX" + kGrin + "d");
  EXPECT_EQ(f().marked_range, (ByteRange{1, 6}));
  EXPECT_EQ(f().selected_range, (ByteRange{6, 6})) << "no new selection: a caret after the text";
  EXPECT_TRUE(f().selection_reversed) << "the flag is left as it was";
  // The next update replaces the marked text, not the caret position.
  handler.replace_and_mark_text_in_range(std::nullopt, "Y", kit::Utf16Range{0, 1});
  EXPECT_EQ(*f().content, "aYd");
  EXPECT_EQ(f().marked_range, (ByteRange{1, 2}));
  EXPECT_EQ(f().selected_range, (ByteRange{1, 2}));
}

TEST_F(HandlerTest, NewSelectionCountsUnitsWithinTheText) {
  // The text's units are "a" at 0, the emoji at 1 and 2, and "b" at 3. Unit 2 lies inside the pair
  // and moves forward to byte 5, and unit 9 stops at byte 6.
  handler.replace_and_mark_text_in_range(std::nullopt, "a" + kGrin + "b", kit::Utf16Range{2, 9});
  EXPECT_EQ(f().selected_range, (ByteRange{5, 6})) << "inside the pair takes the emoji; beyond the text, its end";
  // Replaces the whole marked text from the call before, so the bytes again count from 0.
  handler.replace_and_mark_text_in_range(std::nullopt, "abc", kit::Utf16Range{3, 1});
  EXPECT_EQ(f().selected_range, (ByteRange{1, 3})) << "a reversed selection is kept in order";
}

TEST_F(HandlerTest, EmptyCompositionRemovesTheMarkedText) {
  set("ab", {2, 2});
  handler.replace_and_mark_text_in_range(std::nullopt, kNi, std::nullopt);
  // An input method cancels a composition this way. The mark must disappear altogether, as an
  // empty range left at 2..2 would still count as a composition.
  handler.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  EXPECT_EQ(*f().content, "ab");
  EXPECT_FALSE(f().marked_range);
  EXPECT_EQ(f().selected_range, (ByteRange{2, 2}));
}

// Composing and committing are separate calls, so the error and the hidden caret are set again in
// between to test each by itself.
TEST_F(HandlerTest, CompositionAndCommitClearTheErrorAndShowTheCaret) {
  h.with(field, [](Field& fl, Field::Cx&) {
    fl.error = true;
    fl.caret_visible = false;
  });
  handler.replace_and_mark_text_in_range(std::nullopt, kNi, std::nullopt);
  EXPECT_FALSE(f().error);
  EXPECT_TRUE(f().caret_visible);
  h.with(field, [](Field& fl, Field::Cx&) {
    fl.error = true;
    fl.caret_visible = false;
  });
  handler.replace_text_in_range(std::nullopt, kTwo);
  EXPECT_FALSE(f().error);
  EXPECT_TRUE(f().caret_visible);
}

TEST_F(HandlerTest, UnmarkKeepsTextAndSelectionAndAsksForNoRedraw) {
  set("ab", {2, 2});
  handler.replace_and_mark_text_in_range(std::nullopt, kNi, kit::Utf16Range{0, 1});
  const int before = h.window->redraws;
  // Gives up the mark and nothing else: the composed text becomes ordinary content, and the
  // selection 2..5 stays.
  handler.unmark_text();
  EXPECT_FALSE(f().marked_range);
  EXPECT_EQ(*f().content, "ab" + kNi);
  EXPECT_EQ(f().selected_range, (ByteRange{2, 5}));
  EXPECT_EQ(h.window->redraws, before);
}

// A platform range whose end lies before its start is served as the same span in order.
TEST_F(HandlerTest, ReversedPlatformRangesAreKeptInOrder) {
  set("abcdef", {0, 0});
  // Starts with a value that cannot be the answer, so the check below proves that the call wrote
  // it.
  kit::Utf16Range adjusted{7, 7};
  EXPECT_EQ(handler.text_for_range({4, 1}, adjusted), "bcd");
  EXPECT_EQ(adjusted, (kit::Utf16Range{1, 4}));

  // Units 4 and 1 are put in order as 1..4, so "bcd" is replaced and the caret follows "Z" to 2.
  handler.replace_text_in_range(kit::Utf16Range{4, 1}, "Z");
  EXPECT_EQ(*f().content, "aZef");
  EXPECT_EQ(f().selected_range, (ByteRange{2, 2}));

  // Works on "aZef": the ordered range 0..3 takes "aZe" and leaves "f" behind the new character.
  handler.replace_and_mark_text_in_range(kit::Utf16Range{3, 0}, kNi, std::nullopt);
  EXPECT_EQ(*f().content, kNi + "f");
  EXPECT_EQ(f().marked_range, (ByteRange{0, 3}));
  EXPECT_EQ(f().selected_range, (ByteRange{3, 3}));
  EXPECT_LE(f().selected_range.start, f().selected_range.end);
}

TEST_F(HandlerTest, TextForRangeBeyondTheTextStopsAtItsEnd) {
  set("a" + kGrin, {0, 0});
  kit::Utf16Range adjusted;
  // The text has three units, so the end 50 is cut to 3, and adjusted says so.
  EXPECT_EQ(handler.text_for_range({0, 50}, adjusted), "a" + kGrin);
  EXPECT_EQ(adjusted, (kit::Utf16Range{0, 3}));
}

TEST_F(HandlerTest, GeometryIsAbsentBeforeTheFirstPaint) {
  set("abc", {0, 0});
  // Both answers need the line and bounds stored by a paint. Until then they are absent, not a
  // guessed rectangle or index 0.
  EXPECT_FALSE(handler.bounds_for_range({0, 1}, kElement));
  EXPECT_FALSE(handler.character_index_for_point({50, 120}));
}

TEST_F(HandlerTest, AnswersNothingOnceTheFieldIsGone) {
  // A default weak handle refers to no field. Queries must then give empty answers and edits do
  // nothing, since the platform may still call after the field has gone.
  FieldInputHandler orphan{kit::WeakEntity<Field>{}, kElement};
  EXPECT_EQ(orphan.selected_text_range(), (kit::Utf16Selection{}));
  EXPECT_FALSE(orphan.marked_text_range());
  kit::Utf16Range adjusted;
  EXPECT_EQ(orphan.text_for_range({0, 1}, adjusted), "");
  orphan.replace_text_in_range(std::nullopt, "a");
  EXPECT_FALSE(orphan.character_index_for_point({0, 0}));
}

// Geometry against lines shaped the way the text element shapes them.
struct GeometryTest : ::testing::Test {
  // Shared by all lines of a test, so the positions the handler uses and the ones the test expects
  // come from the same fonts.
  std::shared_ptr<kit::TextSystem> ts = field_test::field_text_system();
  Harness h;
  kit::Entity<Field> password = h.make("Password", true);
  FieldInputHandler handler{password.downgrade(), kElement};

  // Paints `text` as the element would have: its display line and bounds.
  void paint(kit::Entity<Field>& e, std::string text, kit::Bounds bounds = kElement) {
    // The content is set before the line is shaped, because display_text() depends on it: bullets
    // for a masked field, the placeholder for an empty one.
    h.with(e, [&](Field& f, Field::Cx&) {
      set_state(f, std::move(text), {0, 0});
      f.last_layout = field_test::shape_field_line(*ts, f.display_text());
      f.last_bounds = bounds;
    });
  }
  // Needs a paint() before it. The reference points into the field, so it follows the stored line.
  const kit::ShapedLine& line(kit::Entity<Field>& e) { return *h.read(e).last_layout; }
};

// The content has three bytes and two units, but the display has two bullets of three bytes each.
// Text comes from the content and positions from the bullets.
TEST_F(GeometryTest, MaskedFieldServesTheRealTextAndMeasuresBullets) {
  paint(password, "a" + kEAcute);
  kit::Utf16Range adjusted;
  EXPECT_EQ(handler.text_for_range({0, 2}, adjusted), "a" + kEAcute);
  // Byte 3 of the display line is the end of the first bullet.
  const float bullet_end = line(password).x_for_index(3);
  ASSERT_GT(bullet_end, 0);
  auto first = handler.bounds_for_range({0, 1}, kElement);
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->left(), kElement.left());
  EXPECT_FLOAT_EQ(first->right(), kElement.left() + bullet_end);
  EXPECT_FLOAT_EQ(first->top(), kElement.top());
  EXPECT_FLOAT_EQ(first->bottom(), kElement.bottom());
  // Halfway between display bytes 3 and 6, the middle of the second bullet, which stands for unit
  // 1.
  const float second_middle = kElement.left() + (bullet_end + line(password).x_for_index(6)) / 2;
  EXPECT_EQ(handler.character_index_for_point({second_middle, kElement.top() + 13}), 1u);
  EXPECT_EQ(handler.character_index_for_point({kElement.left() + 1, kElement.top()}), 0u) << "edges are inside";
}

TEST_F(GeometryTest, EmptyRangeIsAZeroWidthRectangleAsHighAsTheElement) {
  paint(password, "abc");
  const kit::Bounds other{{5, 7}, {100, 30}};
  // Unit 2 lies behind two bullets, at display byte 6. Position and height come from the bounds
  // given here, so a stored origin of 40 would fail the check below.
  auto r = handler.bounds_for_range({2, 2}, other);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->size.width, 0);
  EXPECT_FLOAT_EQ(r->size.height, 30);
  EXPECT_FLOAT_EQ(r->left(), 5 + line(password).x_for_index(6)) << "the bounds passed in, not the last paint's";
}

TEST_F(GeometryTest, ReversedRangeGivesTheSameRectangle) {
  paint(password, "abc");
  EXPECT_EQ(handler.bounds_for_range({3, 1}, kElement), handler.bounds_for_range({1, 3}, kElement));
  // The comparison above would also hold for two empty rectangles, so the width is checked on its
  // own.
  EXPECT_GT(handler.bounds_for_range({3, 1}, kElement)->size.width, 0);
}

TEST_F(GeometryTest, NoIndexBeyondTheLineOrOutsideTheBounds) {
  paint(password, "abc");
  // The line is narrower than the element, so the first two points lie inside the bounds and are
  // refused for lying at or past the line's end. The last two are outside the bounds.
  const float width = line(password).width();
  const float y = kElement.top() + 10;
  EXPECT_FALSE(handler.character_index_for_point({kElement.left() + width, y}));
  EXPECT_FALSE(handler.character_index_for_point({kElement.left() + width + 20, y}));
  EXPECT_FALSE(handler.character_index_for_point({kElement.left() - 1, y}));
  EXPECT_FALSE(handler.character_index_for_point({kElement.left() + 2, kElement.bottom() + 1}));
}

TEST_F(GeometryTest, UnmaskedIndexCountsUnitsOfTheContent) {
  auto username = h.make("Username", false);
  FieldInputHandler plain{username.downgrade(), kElement};
  paint(username, kGrin + "ab");
  // Under the middle of "b": after the emoji's two units and "a".
  const float mid_b = kElement.left() + (line(username).x_for_index(5) + line(username).width()) / 2;
  // Unit 3 and not byte 5: the emoji counts as two units here but as four bytes in the shaped
  // line.
  EXPECT_EQ(plain.character_index_for_point({mid_b, kElement.top() + 5}), 3u);
}

TEST_F(GeometryTest, EmptyFieldAnswersZeroOverThePlaceholder) {
  // The line shaped for an empty field is the placeholder. A point over one of its letters must
  // still give 0, as the content has no other index.
  paint(password, "");
  EXPECT_EQ(handler.character_index_for_point({kElement.left() + 20, kElement.top() + 5}), 0u);
}

// Field::index_for_mouse_position, on the same lines.
TEST_F(GeometryTest, MouseBeforeThePaintOrOnAnEmptyFieldGivesZero) {
  auto username = h.make("Username", false);
  // Nothing has been painted yet, so there is no line to search. The second check has a line, but
  // it is the placeholder's.
  EXPECT_EQ(h.read(username).index_for_mouse_position({100, 120}), 0u);
  paint(username, "");
  EXPECT_EQ(h.read(username).index_for_mouse_position({100, 120}), 0u);
}

TEST_F(GeometryTest, MouseAboveGivesZeroBelowGivesTheEnd) {
  auto username = h.make("Username", false);
  paint(username, "abc");
  const Field& f = h.read(username);
  // Half a pixel right of boundary 1, so 1 is the nearest index. The answers 0 and 3 above and
  // below therefore come from the height alone.
  const float mid = kElement.left() + line(username).x_for_index(1) + 0.5f;
  EXPECT_EQ(f.index_for_mouse_position({mid, kElement.top() - 1}), 0u);
  EXPECT_EQ(f.index_for_mouse_position({mid, kElement.bottom() + 1}), 3u);
  EXPECT_EQ(f.index_for_mouse_position({mid, kElement.top()}), 1u) << "edges count as inside";
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() - 30, kElement.top() + 5}), 0u);
  // One pixel into the last character is nearer to 2, yet the answer is 3. The nearest-boundary
  // rule does not hold for the last character of a line.
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() + line(username).x_for_index(2) + 1, kElement.top() + 5}),
            3u)
      << "right of the last character's left edge";
}

TEST_F(GeometryTest, MouseBetweenCharactersTakesTheNearerBoundaryEarlierOnATie) {
  auto username = h.make("Username", false);
  paint(username, "abc");
  const Field& f = h.read(username);
  // The middle character is used because boundaries lie on both its sides. A quarter of the way in
  // gives 1, three quarters give 2, and the exact middle gives 1.
  const float x1 = line(username).x_for_index(1), x2 = line(username).x_for_index(2);
  const float y = kElement.top() + 5;
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() + x1 + (x2 - x1) * 0.25f, y}), 1u);
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() + x1 + (x2 - x1) * 0.75f, y}), 2u);
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() + (x1 + x2) / 2, y}), 1u);
}

TEST_F(GeometryTest, MouseOnTheFarHalfOfTheLastBulletGivesTheLength) {
  paint(password, kEAcute + kEAcute);
  const Field& f = h.read(password);
  // Display byte 3 separates the two bullets. The results count content bytes, so the end is 4
  // although the bullets take six bytes.
  const float x3 = line(password).x_for_index(3), w = line(password).width();
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() + x3 + (w - x3) * 0.8f, kElement.top() + 5}), 4u);
  EXPECT_EQ(f.index_for_mouse_position({kElement.left() + x3 * 0.8f, kElement.top() + 5}), 2u)
      << "the far half of the first bullet: after one character of two bytes";
}

// The hit test reads the line of the last paint; an edit made since then must not let a press
// split a character of the present content.
TEST_F(GeometryTest, MouseOnALineDrawnBeforeAnEditStillLandsOnABoundary) {
  auto username = h.make("Username", false);
  paint(username, "ab");
  const float y = kElement.top() + 5;
  const float at_1 = kElement.left() + line(username).x_for_index(1) - 0.5f;  // nearest: 1
  const float past_end = kElement.left() + line(username).width() + 5;
  // Changes the content without painting, so the stored line still shows "ab". Its index 1 now
  // falls inside a character of two bytes and has to move back to 0.
  h.with(username, [](Field& f, Field::Cx&) { set_state(f, kEAcute + "b", {0, 0}); });
  EXPECT_EQ(h.read(username).index_for_mouse_position({at_1, y}), 0u) << "byte 1 lies inside the new first character";
  // The old line ends at byte 2, but the content now has one byte, so the index is cut to 1.
  h.with(username, [](Field& f, Field::Cx&) { set_state(f, "a", {0, 0}); });
  EXPECT_EQ(h.read(username).index_for_mouse_position({past_end, y}), 1u) << "no further than the content's end";
}

}  // namespace
