// The field's actions: their registration and the handlers that need no clipboard.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "field/field.hpp"
#include "field/field_actions.hpp"
#include "field_harness.hpp"
#include "kit/action.hpp"

namespace fld = vorn_launcher::field;
using fld::ByteRange;
using fld::Field;
using field_test::Harness;
using field_test::set_state;

namespace {

// Walks the name list and looks each name up in the global registry, so a name in the list without
// a registration fails here.
TEST(FieldActions, AllThirteenAreRegisteredAndBuildFromAnyJson) {
  const auto& registry = kit::ActionRegistry::global();
  for (std::string_view name : fld::kActionNames) {
    const kit::ActionData* data = registry.find(name);
    ASSERT_NE(data, nullptr) << name;
    EXPECT_EQ(data->name, name);
    EXPECT_FALSE(data->json_schema());
    EXPECT_TRUE(data->deprecated_aliases.empty());
    EXPECT_FALSE(data->deprecation_message);
    EXPECT_FALSE(data->documentation);
    // These actions carry no data, so null, an object with an unknown key and a plain string must
    // all build the same action instead of giving an error.
    for (const nlohmann::json& value :
         {nlohmann::json(nullptr), nlohmann::json{{"unexpected", 1}}, nlohmann::json("text")}) {
      auto built = registry.build(name, value);
      ASSERT_TRUE(built) << name << ": " << built.error();
      EXPECT_EQ((*built)->name(), name);
      EXPECT_EQ((*built)->type(), data->type);
      // A clone has to compare equal to its source even though it is reached through the base
      // type.
      EXPECT_TRUE((*built)->partial_eq(*(*built)->boxed_clone()));
    }
  }
}

// Neither action has data to compare, so the type alone decides: Backspace equals another
// Backspace but not Delete.
TEST(FieldActions, EqualOnlyToTheirOwnType) {
  const fld::Backspace backspace;
  const fld::Delete del;
  EXPECT_TRUE(backspace.partial_eq(fld::Backspace{}));
  EXPECT_FALSE(backspace.partial_eq(del));
  EXPECT_EQ(backspace.boxed_clone()->name(), "field::Backspace");
}

using Handler = std::function<void(Field&, Field::Cx&)>;

// One row of the table: the state before the handler, the handler, and the state wanted after it.
// Ranges count UTF-8 bytes, so one visible character can span several.
struct EditCase {
  const char* what;
  std::string text;
  ByteRange selection;
  bool reversed;
  // The composition range, or empty for none. A replacement without an explicit range goes to it
  // first, even when the selection is elsewhere.
  std::optional<ByteRange> marked;
  Handler run;
  std::string want_text;
  ByteRange want_selection;
  bool want_reversed;
  // The test hides the caret beforehand, so a visible caret afterwards means that the handler
  // restarted the blink. In this table just the handlers that extend a selection leave it hidden.
  bool restarts_blink;
  // Redraw requests for the whole handler. Backspace at a caret expects two, one for selecting the
  // neighbour and one for the replacement; with a selection in place it expects one.
  int redraws;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

// The wrappers give all handlers one signature, so that a table row can name the one it runs.
Handler backspace = [](Field& f, Field::Cx& c) { f.backspace({}, c); };
Handler del = [](Field& f, Field::Cx& c) { f.delete_({}, c); };
Handler left = [](Field& f, Field::Cx& c) { f.left({}, c); };
Handler right = [](Field& f, Field::Cx& c) { f.right({}, c); };
Handler select_left = [](Field& f, Field::Cx& c) { f.select_left({}, c); };
Handler select_right = [](Field& f, Field::Cx& c) { f.select_right({}, c); };
// Two steps in one row show the selection turning round: from 3..4 reversed, the first step closes
// it at 4 and the second opens 4..5 forwards.
Handler select_right_twice = [](Field& f, Field::Cx& c) {
  f.select_right({}, c);
  f.select_right({}, c);
};
Handler select_all = [](Field& f, Field::Cx& c) { f.select_all({}, c); };
Handler home = [](Field& f, Field::Cx& c) { f.home({}, c); };
Handler end = [](Field& f, Field::Cx& c) { f.end({}, c); };

// Three bytes that form one grapheme cluster. Moves and deletions must step over all three, so the
// rows go from 4 to 1 or from 0 to 3.
const std::string kAcute = "e\xCC\x81";  // e + U+0301

class EditActions : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditActions, LeaveTextSelectionBlinkAndRedrawsAsExpected) {
  const EditCase& c = GetParam();
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    set_state(f, c.text, c.selection, c.reversed);
    // set_state leaves the composition alone, so it is set separately.
    f.marked_range = c.marked;
    f.error = true;
    f.caret_visible = false;
    c.run(f, cx);
    EXPECT_EQ(*f.content, c.want_text);
    EXPECT_EQ(f.selected_range, c.want_selection);
    EXPECT_EQ(f.selection_reversed, c.want_reversed);
    EXPECT_EQ(f.caret_visible, c.restarts_blink) << "blink restart";
  });
  // Each case has its own harness and window, so the total holds no redraws from other cases.
  EXPECT_EQ(h.window->redraws, c.redraws);
}

// In the composition rows the marked bytes 1..3 of "abcd" go and "ad" stays, although the caret is
// at 3 or 0. The wanted direction flag shows the route taken: backspace at a caret selects
// leftwards and leaves the flag set, while left, right, home and end on an existing selection keep
// the flag they found. At either end of the text a deletion changes nothing but still restarts the
// blink and asks for redraws.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditActions,
    ::testing::Values(
        EditCase{"backspace at 0", "ab", {0, 0}, false, {}, backspace, "ab", {0, 0}, false, true, 2},
        EditCase{"backspace a letter", "abc", {2, 2}, false, {}, backspace, "ac", {1, 1}, true, true, 2},
        EditCase{"backspace a selection", "abcd", {1, 3}, false, {}, backspace, "ad", {1, 1}, false, true, 1},
        EditCase{"backspace a reversed selection", "abcd", {1, 3}, true, {}, backspace, "ad", {1, 1}, true, true, 1},
        EditCase{"backspace a whole cluster", "x" + kAcute, {4, 4}, false, {}, backspace, "x", {1, 1}, true, true, 2},
        EditCase{"backspace removes the composition", "abcd", {3, 3}, false, ByteRange{1, 3}, backspace, "ad",
                 {1, 1}, true, true, 2},
        EditCase{"delete at the end", "ab", {2, 2}, false, {}, del, "ab", {2, 2}, false, true, 2},
        EditCase{"delete a letter", "abc", {1, 1}, false, {}, del, "ac", {1, 1}, false, true, 2},
        EditCase{"delete a selection", "abcd", {1, 3}, true, {}, del, "ad", {1, 1}, true, true, 1},
        EditCase{"delete a whole cluster", kAcute + "x", {0, 0}, false, {}, del, "x", {0, 0}, false, true, 2},
        EditCase{"delete removes the composition", "abcd", {0, 0}, false, ByteRange{1, 3}, del, "ad", {1, 1},
                 false, true, 2},
        EditCase{"left on a selection", "abcdef", {2, 5}, false, {}, left, "abcdef", {2, 2}, false, true, 1},
        EditCase{"left on a reversed selection", "abcdef", {2, 5}, true, {}, left, "abcdef", {2, 2}, true, true, 1},
        EditCase{"left at 0", "ab", {0, 0}, false, {}, left, "ab", {0, 0}, false, true, 1},
        EditCase{"left over a cluster", "x" + kAcute, {4, 4}, false, {}, left, "x" + kAcute, {1, 1}, false, true, 1},
        EditCase{"right on a selection", "abcdef", {2, 5}, true, {}, right, "abcdef", {5, 5}, true, true, 1},
        EditCase{"right at the end", "ab", {2, 2}, false, {}, right, "ab", {2, 2}, false, true, 1},
        EditCase{"right over a cluster", kAcute + "x", {0, 0}, false, {}, right, kAcute + "x", {3, 3}, false, true, 1},
        EditCase{"select left from 4", "abcdef", {4, 4}, false, {}, select_left, "abcdef", {3, 4}, true, false, 1},
        EditCase{"select right twice from 3..4 reversed", "abcdef", {3, 4}, true, {}, select_right_twice, "abcdef",
                 {4, 5}, false, false, 2},
        EditCase{"select right over a cluster", kAcute, {0, 0}, false, {}, select_right, kAcute, {0, 3}, false,
                 false, 1},
        EditCase{"select all of nothing", "", {0, 0}, true, {}, select_all, "", {0, 0}, true, true, 2},
        EditCase{"select all after a reversed selection", "ab", {0, 1}, true, {}, select_all, "ab", {0, 2}, false,
                 true, 2},
        EditCase{"home drops the selection", "abc", {1, 3}, false, {}, home, "abc", {0, 0}, false, true, 1},
        EditCase{"end drops the selection", "abc", {0, 2}, true, {}, end, "abc", {3, 3}, true, true, 1}),
    [](const ::testing::TestParamInfo<EditCase>& info) {
      // gtest allows only letters, digits and underscores in a test name, so "backspace at 0"
      // becomes backspace_at_0. Descriptions must stay distinct after this replacement.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      // The cast above keeps isalnum defined for char values that are negative.
      return name;
    });

TEST(FieldActions, ReplacementsClearTheErrorAndMovesDoNot) {
  Harness h;
  auto field = h.make("Username", false);
  h.with(field, [&](Field& f, Field::Cx& cx) {
    // The moves run from caret 1 to 0, then select 0..1, then 0..3, then go to 0 and to 3, all
    // with the error still set.
    set_state(f, "abc", {1, 1});
    f.error = true;
    f.left({}, cx);
    f.select_right({}, cx);
    f.select_all({}, cx);
    f.home({}, cx);
    f.end({}, cx);
    EXPECT_TRUE(f.error);
    f.backspace({}, cx);
    EXPECT_FALSE(f.error);
    f.error = true;
    // The backspace left "ab" with the caret at its end, so this delete removes nothing. It clears
    // the error all the same.
    f.delete_({}, cx);
    EXPECT_FALSE(f.error);
  });
}

}  // namespace
