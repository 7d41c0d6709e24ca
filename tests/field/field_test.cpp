// The field's record and editing primitives, without a window.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>
#include <vector>

#include "field/field.hpp"
#include "field_harness.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using field_test::Harness;
using field_test::set_state;

namespace {

// Pins the state straight after construction. Building a field and reading it asks for no redraw,
// so the redraw counts in the later tests start from zero.
TEST(FieldNew, SecretFieldStartsEmptyMaskedWithACaretAndNoBlink) {
  Harness h;
  auto password = h.make("Password", true);
  const Field& f = h.read(password);
  EXPECT_EQ(*f.content, "");
  EXPECT_EQ(*f.placeholder, "Password");
  EXPECT_TRUE(f.secret);
  EXPECT_TRUE(f.masked);
  EXPECT_EQ(f.selected_range, (ByteRange{0, 0}));
  EXPECT_FALSE(f.selection_reversed);
  EXPECT_FALSE(f.marked_range);
  EXPECT_FALSE(f.error);
  EXPECT_FALSE(f.is_selecting);
  EXPECT_FALSE(f.focused);
  EXPECT_EQ(f.focus_changes, 0u);
  EXPECT_TRUE(f.caret_visible);
  EXPECT_FALSE(f.blink_task);
  EXPECT_FALSE(f.last_layout);
  EXPECT_FALSE(f.last_bounds);
  EXPECT_EQ(h.window->redraws, 0);
}

// Two fields from the same window must get distinct focus handles, or focusing one could not be
// told from focusing the other.
TEST(FieldNew, PlainFieldIsNeitherSecretNorMaskedAndHandlesDiffer) {
  Harness h;
  auto username = h.make("Username", false);
  auto code = h.make("Recovery code", false);
  EXPECT_FALSE(h.read(username).secret);
  EXPECT_FALSE(h.read(username).masked);
  EXPECT_FALSE(h.read(username).focus_handle == h.read(code).focus_handle);
}

// A selection is an ordered byte range plus a flag. With the flag set the caret is at the start
// and the anchor at the end; otherwise the caret is at the end. `to` is where the caret goes, and
// the anchor stays put.
struct SelectCase {
  ByteRange from;
  bool from_reversed;
  std::size_t to;
  ByteRange want;
  bool want_reversed;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of the
// type it prints. It makes a failing row readable.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.from.start << ".." << c.from.end << (c.from_reversed ? " reversed" : "") << " to " << c.to; }

class SelectTo : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectTo, MovesOnlyTheCaretEndAcrossTheAnchor) {
  const SelectCase& c = GetParam();
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abcdefgh", c.from, c.from_reversed);
    // Hidden beforehand, so that a restarted blink would show as the caret turning visible.
    f.caret_visible = false;
    f.select_to(c.to, cx);
    EXPECT_EQ(f.selected_range, c.want);
    EXPECT_EQ(f.selection_reversed, c.want_reversed);
    EXPECT_FALSE(f.caret_visible) << "select_to keeps the blink phase";
  });
  EXPECT_EQ(h.window->redraws, 1);
}

// From 3..5 reversed the caret is 3 and the anchor 5. Moving to 7 crosses the anchor, so the ends
// swap to 5..7 and the flag clears. Moving to 5 lands exactly on the anchor and gives 5..5 with
// the flag still set: it flips when the caret passes the anchor, not when they meet.
INSTANTIATE_TEST_SUITE_P(Cases, SelectTo,
                         ::testing::Values(SelectCase{{5, 5}, false, 3, {3, 5}, true},
                                           SelectCase{{3, 5}, true, 7, {5, 7}, false},
                                           SelectCase{{3, 5}, true, 5, {5, 5}, true},
                                           SelectCase{{2, 2}, false, 6, {2, 6}, false},
                                           SelectCase{{2, 6}, false, 2, {2, 2}, false},
                                           SelectCase{{2, 6}, false, 0, {0, 2}, true}));

TEST(FieldMoveTo, CollapsesKeepsTheFlagRestartsTheBlinkAndRedraws) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abcdefgh", {2, 6}, true);
    f.caret_visible = false;
    f.move_to(4, cx);
    EXPECT_EQ(f.selected_range, (ByteRange{4, 4}));
    // The flag survives a collapse. That is harmless to the caret, because with start equal to end
    // both readings of the flag give offset 4, as the next lines check by switching it.
    EXPECT_TRUE(f.selection_reversed);
    EXPECT_EQ(f.cursor_offset(), 4u);
    EXPECT_TRUE(f.caret_visible);
    f.selection_reversed = false;
    EXPECT_EQ(f.cursor_offset(), 4u);
  });
  EXPECT_EQ(h.window->redraws, 1);
}

TEST(FieldCursorOffset, IsStartWhenReversedElseEnd) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx&) {
    set_state(f, "abcdef", {1, 4}, true);
    EXPECT_EQ(f.cursor_offset(), 1u);
    f.selection_reversed = false;
    EXPECT_EQ(f.cursor_offset(), 4u);
  });
}

// Offsets are bytes into the UTF-8 text. `previous` and `next` are the nearest cluster edges
// strictly before and after `offset`, or the text's own end where there is nothing further.
struct BoundaryCase {
  const char* what;
  std::string text;
  std::size_t offset;
  std::size_t previous;
  std::size_t next;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.what; }

class Boundaries : public ::testing::TestWithParam<BoundaryCase> {};

// An offset may lie inside a cluster; both searches then go to that cluster's outer edges, so
// caret movement can't split what the user sees as one character.
TEST_P(Boundaries, FollowExtendedGraphemeClusters) {
  const BoundaryCase& c = GetParam();
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx&) {
    set_state(f, c.text, {0, 0});
    EXPECT_EQ(f.previous_boundary(c.offset), c.previous) << c.what;
    EXPECT_EQ(f.next_boundary(c.offset), c.next) << c.what;
  });
}

// 👍🏽: U+1F44D U+1F3FD. 👩‍👩‍👧: woman ZWJ woman ZWJ girl. 🇫🇮🇸🇪: two flags.
const std::string kThumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
// Three emoji of 4 bytes and two joiners of 3 bytes make 18 bytes, so after a leading "x" the
// family spans 1 to 19.
const std::string kFamily = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// Each flag is a pair of 4-byte regional indicators, so the cluster edges are 0, 8 and 16. Pairs
// are counted from the start of the run, which is why the edge at 8 can't be found from the
// neighbouring bytes alone.
const std::string kFlags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA";

// In the row with two accents, "a" takes 1 byte and each mark 2, so offset 5 is the edge before
// "z": the previous edge is 0, past both marks, and the next is 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, Boundaries,
    ::testing::Values(BoundaryCase{"empty", "", 0, 0, 0},
                      BoundaryCase{"ab at 0", "ab", 0, 0, 1},
                      BoundaryCase{"ab at 2", "ab", 2, 1, 2},
                      BoundaryCase{"ab in the middle", "ab", 1, 0, 2},
                      BoundaryCase{"e + U+0301 from the start", "e\xCC\x81", 0, 0, 3},
                      BoundaryCase{"e + U+0301 from the end", "e\xCC\x81", 3, 0, 3},
                      BoundaryCase{"inside e + U+0301", "e\xCC\x81x", 1, 0, 3},
                      BoundaryCase{"two accents on one base", "a\xCC\x81\xCC\x88z", 5, 0, 6},
                      BoundaryCase{"skin-tone thumbs up from the start", kThumbs, 0, 0, 8},
                      BoundaryCase{"skin-tone thumbs up from the end", kThumbs, 8, 0, 8},
                      BoundaryCase{"between the thumb and its modifier", kThumbs, 4, 0, 8},
                      BoundaryCase{"ZWJ family", "x" + kFamily + "y", 1, 0, 19},
                      BoundaryCase{"after the ZWJ family", "x" + kFamily + "y", 19, 1, 20},
                      BoundaryCase{"first flag", kFlags, 0, 0, 8},
                      BoundaryCase{"between the flags", kFlags, 8, 0, 16},
                      BoundaryCase{"after both flags", kFlags, 16, 8, 16},
                      BoundaryCase{"inside a flag", kFlags, 4, 0, 8},
                      BoundaryCase{"CR LF is one cluster", "a\r\nb", 1, 0, 3},
                      BoundaryCase{"Hangul syllable from jamo", "\xE1\x84\x80\xE1\x85\xA1z", 0, 0, 6}));

// Byte offsets index the stored text, while the platform's text input counts UTF-16 units. An end
// inside a character rounds up to the end of that character in both directions, and an end past
// the text stops at its length.
TEST(FieldUtf16, ConvertsEachEndOnItsOwn) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx&) {
    // The literal is split before "b" because a hex escape takes in every hex digit that follows,
    // and b is one.
    set_state(f, "a\xF0\x9F\x98\x80" "b", {0, 0});  // a, U+1F600, b: 6 bytes, 4 units
    EXPECT_EQ(f.range_to_utf16({0, 5}), (kit::Utf16Range{0, 3}));
    EXPECT_EQ(f.range_to_utf16({0, 6}), (kit::Utf16Range{0, 4}));
    EXPECT_EQ(f.range_to_utf16({2, 2}), (kit::Utf16Range{3, 3})) << "inside a character counts all of it";
    EXPECT_EQ(f.range_from_utf16({1, 2}), (ByteRange{1, 5})) << "inside a surrogate pair takes the emoji";
    EXPECT_EQ(f.range_from_utf16({0, 99}), (ByteRange{0, 6}));
    EXPECT_EQ(f.range_from_utf16({3, 4}), (ByteRange{5, 6}));
    EXPECT_EQ(f.range_from_utf16({3, 1}), (ByteRange{5, 1})) << "ends are converted, not reordered";
    set_state(f, "", {0, 0});
    EXPECT_EQ(f.range_to_utf16({0, 0}), (kit::Utf16Range{0, 0}));
    EXPECT_EQ(f.range_from_utf16({0, 7}), (ByteRange{0, 0}));
    set_state(f, "\xC3\xA9\xE4\xBA\x8C", {0, 0});  // é (2 bytes), 二 (3 bytes): one unit each
    EXPECT_EQ(f.range_to_utf16({2, 5}), (kit::Utf16Range{1, 2}));
    EXPECT_EQ(f.range_from_utf16({1, 2}), (ByteRange{2, 5}));
  });
}

// The bullet U+2022 takes 3 bytes in UTF-8. Byte 3 of the content lies after two characters, so it
// maps to display byte 6. Going back, display byte 4 is inside the second bullet and rounds down
// to one character, content byte 1; display byte 9 is past the end and stops at 3. Unmasked, both
// mappings leave the offset as it is.
TEST(FieldDisplayOffsets, CountThreeBytesPerBulletWhileMasked) {
  Harness h;
  auto field = h.make("Password", true);
  h.with(field, [&](Field& f, Field::Cx&) {
    set_state(f, "a\xC3\xA9", {0, 0});  // a, é
    EXPECT_EQ(f.display_offset(0), 0u);
    EXPECT_EQ(f.display_offset(1), 3u);
    EXPECT_EQ(f.display_offset(3), 6u);
    EXPECT_EQ(f.offset_from_display(4), 1u);
    EXPECT_EQ(f.offset_from_display(6), 3u);
    EXPECT_EQ(f.offset_from_display(9), 3u);
    EXPECT_EQ(f.display_text(), "\xE2\x80\xA2\xE2\x80\xA2");
    f.masked = false;
    EXPECT_EQ(f.display_offset(3), 3u);
    EXPECT_EQ(f.offset_from_display(2), 2u);
    EXPECT_EQ(f.display_text(), "a\xC3\xA9");
  });
}

// The placeholder is shown as written, not as bullets, since it holds nothing secret.
TEST(FieldDisplayText, IsThePlaceholderWhileEmptyEvenWhenMasked) {
  Harness h;
  auto field = h.make("Password", true);
  EXPECT_EQ(h.read(field).display_text(), "Password");
}

// With no explicit range the composition at 1..3 is the target, although the selection is 4..5.
// "bc" gives way to three bytes, so the caret lands at 1 + 3 = 4 and the composition ends.
TEST(FieldReplace, WithoutARangeReplacesTheCompositionBeforeTheSelection) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abcdef", {4, 5});
    f.marked_range = ByteRange{1, 3};
    f.replace_text_in_range(std::nullopt, "XYZ", cx);
    EXPECT_EQ(*f.content, "aXYZdef");
    EXPECT_EQ(f.selected_range, (ByteRange{4, 4}));
    EXPECT_FALSE(f.marked_range);
  });
}

// The caret goes after the inserted bytes, not characters: é takes 2, so it lands at 1 + 2 = 3.
TEST(FieldReplace, WithoutRangeOrCompositionReplacesTheSelectionKeepingTheFlag) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abcdef", {1, 4}, true);
    f.replace_text_in_range(std::nullopt, "\xC3\xA9", cx);
    EXPECT_EQ(*f.content, "a\xC3\xA9" "ef");
    EXPECT_EQ(f.selected_range, (ByteRange{3, 3}));
    EXPECT_TRUE(f.selection_reversed);
  });
}

// An insertion that changes no text still counts as an edit, with the same side effects as one
// that does.
TEST(FieldReplace, EmptyTextAtTheEndStillClearsTheErrorShowsTheCaretAndRedraws) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abc", {3, 3});
    f.error = true;
    f.caret_visible = false;
    f.replace_text_in_range(std::nullopt, "", cx);
    EXPECT_EQ(*f.content, "abc");
    EXPECT_FALSE(f.error);
    EXPECT_TRUE(f.caret_visible);
  });
  EXPECT_EQ(h.window->redraws, 1);
}

TEST(FieldReplace, MakesANewSharedTextEachTime) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abc", {3, 3});
    // Holds a second reference to the current text. Editing the shared string in place would
    // change it here too, so a replacement has to install a new string.
    const auto before = f.content;
    f.replace_text_in_range(std::nullopt, "d", cx);
    EXPECT_EQ(*before, "abc") << "a reader's copy stays as it was";
    EXPECT_EQ(*f.content, "abcd");
  });
}

// `range` is in UTF-16 units, as the platform hands it over, while `caret` is a byte offset in the
// resulting text.
struct RangeCase {
  const char* what;
  std::string text;
  kit::Utf16Range range;
  std::string insert;
  std::string want;
  std::size_t caret;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }

class ReplaceRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ReplaceRange, ServesThePlatformRange) {
  const RangeCase& c = GetParam();
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, c.text, {0, 0});
    // A composition is set at 0..1 so that the row also proves an explicit range takes precedence
    // over it.
    f.marked_range = ByteRange{0, 1};
    f.replace_text_in_range(c.range, c.insert, cx);
    EXPECT_EQ(*f.content, c.want) << c.what;
    EXPECT_EQ(f.selected_range, (ByteRange{c.caret, c.caret})) << c.what;
    EXPECT_LE(f.selected_range.start, f.selected_range.end);
    EXPECT_FALSE(f.marked_range);
  });
}

// The range {4, 1} is put in order first, so "bcd" is replaced. In {99, 1} the far end stops at 3
// and "bc" goes. {5, 9} collapses to the end of the text and appends. {2, 2} falls inside the
// emoji and moves to byte 5 behind it, so "x" leaves the caret at 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceRange,
    ::testing::Values(RangeCase{"plain", "abcdef", {1, 3}, "Z", "aZdef", 2},
                      RangeCase{"reversed range is the same span", "abcdef", {4, 1}, "Z", "aZef", 2},
                      RangeCase{"reversed past the end", "abc", {99, 1}, "", "a", 1},
                      RangeCase{"beyond the text", "abc", {5, 9}, "d", "abcd", 4},
                      RangeCase{"inside a surrogate pair", "a\xF0\x9F\x98\x80" "b", {2, 2}, "x", "a\xF0\x9F\x98\x80" "xb", 6}));

TEST(FieldReplace, RepairsTextThatIsNotUtf8) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "", {0, 0});
    // The explicit length 5 covers a stray byte and a sequence cut off after two of its three
    // bytes. Each becomes one U+FFFD of 3 bytes, so the text grows to 8 bytes and the caret has to
    // follow the repaired length, not the length passed in.
    f.replace_text_in_range(std::nullopt, std::string("a\xFF" "b\xE2\x80", 5), cx);
    EXPECT_EQ(*f.content, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(f.selected_range, (ByteRange{f.content->size(), f.content->size()}));
  });
}

// Both kinds of field go through the same steps: masking returns to whatever `secret` says, so the
// password is hidden again and the username stays readable.
TEST(FieldClear, MasksARevealedSecretAgainAndKeepsTheErrorMark) {
  Harness h;
  auto password = h.make("Password", true);
  auto username = h.make("Username", false);
  for (auto* e : {&password, &username}) {
    h.with(*e, [&](Field& f, Field::Cx& cx) {
      set_state(f, "secret", {2, 4}, true);
      f.masked = false;
      f.marked_range = ByteRange{0, 2};
      f.error = true;
      f.caret_visible = false;
      f.clear(cx);
      EXPECT_EQ(*f.content, "");
      EXPECT_EQ(f.masked, f.secret);
      EXPECT_FALSE(f.marked_range);
      EXPECT_EQ(f.selected_range, (ByteRange{0, 0}));
      EXPECT_TRUE(f.selection_reversed) << "clear leaves the flag alone";
      EXPECT_TRUE(f.error);
      EXPECT_FALSE(f.caret_visible) << "clear does not restart the blink";
      // The error mark outlasts clear, so a caller who wants it gone has to reset it separately.
      f.set_error(false, cx);
      EXPECT_FALSE(f.error);
    });
  }
  // Two fields, each with one redraw from clear and one from set_error.
  EXPECT_EQ(h.window->redraws, 4);
}

TEST(FieldSetError, SetsTheMarkAndRedraws) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) { f.set_error(true, cx); });
  EXPECT_TRUE(h.read(field).error);
  EXPECT_EQ(h.window->redraws, 1);
}

// Which primitive shows the caret (restarts the blink) and how many redraws it asks for.
struct PrimitiveCase {
  const char* what;
  std::function<void(Field&, Field::Cx&)> run;
  bool restarts_blink;
  int redraws;
};

void PrintTo(const PrimitiveCase& c, std::ostream* os) { *os << c.what; }

class Primitives : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(Primitives, RestartTheBlinkAndRedrawAsTheirRowSays) {
  const PrimitiveCase& c = GetParam();
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, "abcd", {1, 3});
    // Starts hidden, so a visible caret after the call can come from a blink restart alone.
    f.caret_visible = false;
    c.run(f, cx);
    EXPECT_EQ(f.caret_visible, c.restarts_blink) << c.what;
  });
  EXPECT_EQ(h.window->redraws, c.redraws) << c.what;
}

// restart_blink shows the caret but asks for no redraw itself, so code that calls it has to
// request one, as the total of 1 for move_to reflects. The name function at the end swaps the
// space in "composition replace" for an underscore, because GoogleTest accepts just letters,
// digits and underscores in parameter names. A new row with another character outside that set
// needs the same treatment.
INSTANTIATE_TEST_SUITE_P(
    Table, Primitives,
    ::testing::Values(
        PrimitiveCase{"move_to", [](Field& f, Field::Cx& cx) { f.move_to(2, cx); }, true, 1},
        PrimitiveCase{"select_to", [](Field& f, Field::Cx& cx) { f.select_to(4, cx); }, false, 1},
        PrimitiveCase{"replace_text_in_range", [](Field& f, Field::Cx& cx) { f.replace_text_in_range(std::nullopt, "x", cx); },
                      true, 1},
        PrimitiveCase{"composition replace",
                      [](Field& f, Field::Cx& cx) { f.replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt, cx); },
                      true, 1},
        PrimitiveCase{"clear", [](Field& f, Field::Cx& cx) { f.clear(cx); }, false, 1},
        PrimitiveCase{"set_error", [](Field& f, Field::Cx& cx) { f.set_error(true, cx); }, false, 1},
        PrimitiveCase{"restart_blink", [](Field& f, Field::Cx& cx) { f.restart_blink(cx); }, true, 0}),
    [](const ::testing::TestParamInfo<PrimitiveCase>& info) { return std::string(info.param.what) == "composition replace" ? std::string("composition_replace") : std::string(info.param.what); });

}  // namespace
