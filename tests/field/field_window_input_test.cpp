// The field in a real window, typed into and clicked on with xdotool.
#include <gtest/gtest.h>

#include "field_window.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using field_test::WindowRig;
using namespace std::chrono_literals;

namespace {

// googletest builds a new fixture, and with it a new window with two empty fields, for each test.
struct FieldWindow : ::testing::Test {
  WindowRig rig;

  void SetUp() override {
    // `last_bounds` is empty until a field has been drawn, and the helpers below dereference it
    // without a check.
    ASSERT_TRUE(rig.read(rig.username()).last_bounds) << "the window drew its first frame";
    rig.focus_window();
  }
  const Field& user() { return rig.read(rig.username()); }
  const Field& pass() { return rig.read(rig.password()); }
  // A press in the empty end of a field's text area: focus and a caret at the end.
  void click_field(const kit::Entity<Field>& f) {
    // 10 in from the right edge is past the end of the short texts used here, and 13 down is the
    // middle of the 26-high text element. A text that filled the area would get its caret
    // elsewhere.
    const Field& field = rig.read(f);
    rig.click_at({field.last_bounds->right() - 10, field.last_bounds->top() + 13});
  }
};

TEST_F(FieldWindow, TypesAsciiAndNonAsciiText) {
  click_field(rig.username());
  ASSERT_TRUE(rig.window().is_focused(user().focus_handle));
  // The escapes are UTF-8: two bytes for the o with diaeresis, three for the check mark. Offsets
  // count bytes, so these 13 characters leave the caret at 16.
  rig.type("Hello w\xC3\xB6rld \xE2\x9C\x93");
  EXPECT_EQ(*user().content, "Hello w\xC3\xB6rld \xE2\x9C\x93");
  EXPECT_EQ(user().selected_range, (ByteRange{user().content->size(), user().content->size()}));
  EXPECT_EQ(*pass().content, "") << "only the focused field takes text";
}

TEST_F(FieldWindow, BackspaceArrowsHomeEndAndSelectAll) {
  click_field(rig.username());
  rig.type("abcd");
  rig.key("BackSpace");
  EXPECT_EQ(*user().content, "abc");
  // Two steps left from the end at 3 put the caret at 1, which becomes the fixed end of the
  // selection that follows.
  rig.key("Left Left");
  EXPECT_EQ(user().selected_range, (ByteRange{1, 1}));
  rig.key("shift+Right shift+Right");
  EXPECT_EQ(user().selected_range, (ByteRange{1, 3}));
  EXPECT_FALSE(user().selection_reversed);
  rig.key("Home");
  EXPECT_EQ(user().selected_range, (ByteRange{0, 0}));
  rig.key("End");
  EXPECT_EQ(user().selected_range, (ByteRange{3, 3}));
  // The range is kept low end first whichever way it was made; `selection_reversed` tells that the
  // caret is at the low end, here 2.
  rig.key("shift+Left");
  EXPECT_EQ(user().selected_range, (ByteRange{2, 3}));
  EXPECT_TRUE(user().selection_reversed);
  // With a selection, Delete removes the selected "c" and leaves "ab".
  rig.key("Delete");
  EXPECT_EQ(*user().content, "ab");
  rig.key("ctrl+a");
  EXPECT_EQ(user().selected_range, (ByteRange{0, 2}));
  rig.type("Z");
  EXPECT_EQ(*user().content, "Z");
}

TEST_F(FieldWindow, EnterAndTabAreNotTheFieldsAndKeysGoOnlyToTheFocusedField) {
  click_field(rig.username());
  rig.type("ab");
  rig.key("Return Tab ctrl+super+space");
  EXPECT_EQ(*user().content, "ab") << "the character palette is a no-op here, and types nothing";
  EXPECT_EQ(user().selected_range, (ByteRange{2, 2}));
  // The blur is settled before the next keys are sent. With focus kept, BackSpace would have left
  // "a", and the later "c" would have replaced the selection.
  rig.window().blur();
  rig.settle();
  rig.key("BackSpace ctrl+a");
  rig.type("c");
  EXPECT_EQ(*user().content, "ab") << "no focus, no edits";
  EXPECT_EQ(*pass().content, "");
}

TEST_F(FieldWindow, CopyAndPasteThroughTheRealClipboard) {
  click_field(rig.username());
  rig.type("copy me");
  rig.key("ctrl+a ctrl+c");
  EXPECT_EQ(field_test::xclip_read(), "copy me");

  click_field(rig.password());
  ASSERT_TRUE(rig.window().is_focused(pass().focus_handle));
  rig.key("ctrl+v");
  EXPECT_EQ(*pass().content, "copy me");
  rig.key("ctrl+a ctrl+c ctrl+x");
  EXPECT_EQ(*pass().content, "copy me") << "cut is refused while masked";
  EXPECT_EQ(field_test::xclip_read(), "copy me");

  {
    // Under X11 the program that owns the clipboard hands out its content on request, so `other`
    // has to stay alive until the paste is done. The line break arrives as a space, since the
    // field holds a single line.
    field_test::ExternalClipboard other("two\nlines");
    ASSERT_TRUE(other.ready());
    click_field(rig.username());
    rig.key("ctrl+a ctrl+v");
    EXPECT_EQ(*user().content, "two lines");
  }
}

TEST_F(FieldWindow, CutMovesTheSelectionToTheClipboard) {
  click_field(rig.username());
  rig.type("keep cut");
  // Three steps back from the end at 8 select bytes 5 to 8, "cut"; the space at 4 is outside and
  // stays.
  rig.key("shift+Left shift+Left shift+Left ctrl+x");
  EXPECT_EQ(*user().content, "keep ");
  EXPECT_EQ(field_test::xclip_read(), "cut");
}

TEST_F(FieldWindow, ClickPlacesTheCaretDragSelectsShiftClickExtends) {
  click_field(rig.username());
  rig.type("abcdef");
  // On the left third of the glyph after index 2: the nearer boundary is 2.
  const float glyph = rig.read(rig.username()).last_layout->x_for_index(3) -
                      rig.read(rig.username()).last_layout->x_for_index(2);
  rig.click_at(rig.text_point(rig.username(), 2, glyph * 0.25f));
  EXPECT_EQ(user().selected_range, (ByteRange{2, 2}));

  // Shift keeps the fixed end at 2 and moves only the caret. One pixel left of boundary 5 is still
  // nearest to 5.
  rig.click_at(rig.text_point(rig.username(), 5, -1), {"shift"});
  EXPECT_EQ(user().selected_range, (ByteRange{2, 5}));
  EXPECT_FALSE(user().selection_reversed);
  // Three pixels left of the text counts as index 0. The caret has crossed the fixed end at 2, so
  // the selection turns round to 0 to 2, reversed.
  rig.click_at(rig.text_point(rig.username(), 0, -3), {"shift"});
  EXPECT_EQ(user().selected_range, (ByteRange{0, 2}));
  EXPECT_TRUE(user().selection_reversed);

  // Drag from 4 to 1: a reversed selection whose caret follows the pointer.
  rig.move_to(rig.text_point(rig.username(), 4, -1));
  // Press and release are sent separately, so that the moves in between happen with the button
  // held and the fixed end at 4.
  EXPECT_EQ(rig.xdotool({"mousedown", "1"}), 0);
  EXPECT_TRUE(user().is_selecting);
  rig.move_to(rig.text_point(rig.username(), 1, -1));
  EXPECT_EQ(user().selected_range, (ByteRange{1, 4}));
  EXPECT_TRUE(user().selection_reversed);
  // Outside the box the selection stops following; the release out there ends the drag.
  rig.move_to({700, 400});
  EXPECT_EQ(user().selected_range, (ByteRange{1, 4}));
  EXPECT_EQ(rig.xdotool({"mouseup", "1"}), 0);
  EXPECT_FALSE(user().is_selecting);
  // Had the drag outlived its release, this move to the end of the text would have changed the
  // selection to 4 to 6.
  rig.move_to(rig.text_point(rig.username(), 6, -1));
  EXPECT_EQ(user().selected_range, (ByteRange{1, 4}));
}

TEST_F(FieldWindow, PressesAboveOrBelowTheTextAndDoubleClicks) {
  click_field(rig.username());
  rig.type("abc def");
  // A copy, so every press below is aimed with the same geometry. The box leaves 11 above and
  // below the text, 2 of them border, so a press 6 outside the text lands in the padding.
  const kit::Bounds text = *user().last_bounds;  // 26 high, centred in the 48-high box
  // 30 to the right is well inside the text, so index 0 can only come from the height of the
  // press. The next press does the reverse: near the left edge, yet it gives the end.
  rig.click_at({text.left() + 30, text.top() - 6});
  EXPECT_EQ(user().selected_range, (ByteRange{0, 0})) << "above the text element: the start";
  rig.click_at({text.left() + 5, text.bottom() + 6});
  EXPECT_EQ(user().selected_range, (ByteRange{7, 7})) << "below it: the end";
  rig.move_to(rig.text_point(rig.username(), 5, -1));
  // Index 5 is inside "def", so selecting the word would have given 4 to 7.
  EXPECT_EQ(rig.xdotool({"click", "--repeat", "2", "--delay", "60", "1"}), 0);
  EXPECT_EQ(user().selected_range, (ByteRange{5, 5})) << "a double click places a caret, it selects no word";
}

TEST_F(FieldWindow, RevealToggleShowsAndHidesWithoutTouchingFocusOrSelection) {
  click_field(rig.password());
  rig.type("pw");
  // A reversed, non-empty selection, so that a toggle which moved the caret or dropped the
  // direction would show.
  rig.key("shift+Left");
  click_field(rig.username());
  ASSERT_TRUE(rig.window().is_focused(user().focus_handle));
  EXPECT_TRUE(pass().masked);
  rig.click_at(rig.reveal_point());
  EXPECT_FALSE(pass().masked);
  EXPECT_TRUE(rig.window().is_focused(user().focus_handle)) << "the button's press does not focus the field";
  EXPECT_EQ(pass().selected_range, (ByteRange{1, 2}));
  EXPECT_TRUE(pass().selection_reversed);
  EXPECT_EQ(rig.read(rig.password()).last_layout->len(), 2u) << "drawn as its own text now";
  // Now the password field itself has the focus and a caret at 2, so the second press on the
  // button checks that neither is disturbed.
  click_field(rig.password());
  EXPECT_EQ(pass().selected_range, (ByteRange{2, 2}));
  rig.click_at(rig.reveal_point());
  EXPECT_TRUE(pass().masked);
  EXPECT_EQ(pass().selected_range, (ByteRange{2, 2})) << "the press on the button placed no caret";
  EXPECT_TRUE(rig.window().is_focused(pass().focus_handle));
  EXPECT_EQ(rig.read(rig.password()).last_layout->len(), 6u) << "two bullets of three bytes";
}

TEST_F(FieldWindow, HoverBrightensOnlyAQuietBorderAndTheRevealButton) {
  // Outside both boxes, so neither border nor button is hovered while the resting colours are
  // read.
  const kit::Point away{700, 500};
  const kit::Point over_user = rig.text_point(rig.username(), 0, 30);
  rig.move_to(away);
  const int rest = rig.border_pixel(rig.username()).brightness();
  rig.move_to(over_user);
  const int hovered = rig.border_pixel(rig.username()).brightness();
  EXPECT_GT(hovered, rest + 10) << "white 0.1 becomes white 0.2";

  rig.username().update(rig.app(), [](Field& f, Field::Cx& cx) { f.set_error(true, cx); });
  rig.move_to(away);
  const auto red_rest = rig.border_pixel(rig.username());
  rig.move_to(over_user);
  const auto red_hovered = rig.border_pixel(rig.username());
  EXPECT_GT(red_rest.r, 200);
  EXPECT_EQ(red_hovered.r, red_rest.r);
  EXPECT_EQ(red_hovered.g, red_rest.g) << "an erroneous field keeps its border under the pointer";

  // The error is cleared first, as its border would hide both the hover and the focus ring.
  rig.username().update(rig.app(), [](Field& f, Field::Cx& cx) { f.set_error(false, cx); });
  click_field(rig.username());
  rig.move_to(away);
  const int focused_rest = rig.border_pixel(rig.username()).brightness();
  rig.move_to(over_user);
  EXPECT_EQ(rig.border_pixel(rig.username()).brightness(), focused_rest) << "a focused ring ignores the hover";

  // White at opacity 0.6 comes to about 153 over black, below the limit of 170. The brightest
  // pixel of the whole button is taken, so the icon's shape does not matter.
  const int icon_rest = rig.brightest(rig.reveal_bounds());
  rig.move_to(rig.reveal_point());
  const int icon_hovered = rig.brightest(rig.reveal_bounds());
  EXPECT_LT(icon_rest, 170) << "drawn at opacity 0.6";
  EXPECT_GT(icon_hovered, 230) << "and fully while hovered";
}

TEST_F(FieldWindow, FocusMovesTheBlinkTaskToTheOtherField) {
  click_field(rig.username());
  EXPECT_TRUE(user().blink_task);
  // The counter goes up on gaining and on losing focus: Username reaches 2 when the focus leaves
  // it, while Password is at 1.
  EXPECT_EQ(user().focus_changes, 1u);
  click_field(rig.password());
  EXPECT_FALSE(user().blink_task);
  // The field that lost the focus ends its blink with the flag back at true, not stuck in a hidden
  // phase.
  EXPECT_TRUE(user().caret_visible);
  EXPECT_TRUE(pass().blink_task);
  EXPECT_TRUE(pass().caret_visible);
  EXPECT_EQ(user().focus_changes, 2u);
  EXPECT_EQ(pass().focus_changes, 1u);
}

}  // namespace

namespace {

// Text that arrives after the focus moved but before the next frame was drawn (fast typing after
// a Tab) goes to the newly focused field, not nowhere.
TEST_F(FieldWindow, TextRightAfterAFocusMoveReachesTheNewlyFocusedField) {
  click_field(rig.username());
  rig.settle();
  // Nothing may settle between this call and the pushed event: a frame drawn in between would
  // remove the situation under test.
  rig.window().focus(pass().focus_handle);
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The event carries the window's id, as SDL's own text events do.
  e.text.windowID = rig.window().sdl_window_id();
  // SDL keeps the text in a fixed array inside the event; the size given here bounds the copy and
  // leaves it terminated.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", "pw");
  // SDL returns 1 when the event was queued, 0 when a filter dropped it and a negative value on
  // failure.
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  rig.settle();
  EXPECT_EQ(*pass().content, "pw");
  EXPECT_EQ(*user().content, "");
}

}  // namespace
