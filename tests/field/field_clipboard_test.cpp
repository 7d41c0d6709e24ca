// Paste, Copy and Cut through the real clipboard of the test X server (no window is opened:
// SDL's video subsystem owns the selection for this process).
#include <gtest/gtest.h>

#include <string>

#include "field/field.hpp"
#include "field_harness.hpp"
#include "x11_clipboard.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using field_test::ExternalClipboard;
using field_test::Harness;
using field_test::set_state;
using field_test::xclip_read;

namespace {

// A plain and a secret field in one app, so both work against the same clipboard.
struct ClipboardTest : ::testing::Test {
  // Declared first because the fields below are made from it. It is also destroyed after them.
  Harness h{true};
  kit::Entity<Field> username = h.make("Username", false);
  kit::Entity<Field> password = h.make("Password", true);

  template <class F>
  void in(kit::Entity<Field>& e, F fn) {
    h.with(e, [&](Field& f, Field::Cx& cx) { fn(f, cx); });
  }
  const Field& f(kit::Entity<Field>& e) { return h.read(e); }
};

// Only the line feed is changed: "a\r\nb" goes in as "a\r b". These four bytes at offset 1 put the
// caret at 5.
TEST_F(ClipboardTest, PasteTurnsLineFeedsIntoSpacesAndKeepsCarriageReturns) {
  ExternalClipboard other("a\r\nb");
  ASSERT_TRUE(other.ready());
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "xy", {1, 1});
    fl.paste({}, cx);
  });
  EXPECT_EQ(*f(username).content, "xa\r by");
  EXPECT_EQ(f(username).selected_range, (ByteRange{5, 5}));
}

// The text has nine bytes but eight characters, since the last one takes two bytes. The content
// keeps the real bytes, while the display shows one bullet per character.
TEST_F(ClipboardTest, PasteIntoTheMaskedFieldInsertsTheText) {
  ExternalClipboard other("hunter2\xC3\xA9");
  ASSERT_TRUE(other.ready());
  in(password, [](Field& fl, Field::Cx& cx) { fl.paste({}, cx); });
  EXPECT_EQ(*f(password).content, "hunter2\xC3\xA9");
  EXPECT_TRUE(f(password).masked);
  std::string eight_bullets;
  for (int i = 0; i < 8; ++i) eight_bullets += "\xE2\x80\xA2";
  EXPECT_EQ(f(password).display_text(), eight_bullets);
}

// The marked "bc" is replaced although the selection lies at 5..6. The caret follows the inserted
// letter to 2, and the old selection is dropped.
TEST_F(ClipboardTest, PasteReplacesTheCompositionFirst) {
  ExternalClipboard other("Z");
  ASSERT_TRUE(other.ready());
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "abcdef", {5, 6});
    fl.marked_range = ByteRange{1, 3};
    fl.paste({}, cx);
  });
  EXPECT_EQ(*f(username).content, "aZdef");
  EXPECT_EQ(f(username).selected_range, (ByteRange{2, 2}));
}

// An empty text is still a clipboard item, so it replaces the selection with nothing and clears
// the error. The next test covers having no item at all.
TEST_F(ClipboardTest, PasteOfAnEmptyTextDeletesTheSelection) {
  h.app->write_clipboard_text("");
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "abcd", {1, 3});
    fl.error = true;
    fl.paste({}, cx);
  });
  EXPECT_EQ(*f(username).content, "ad");
  EXPECT_FALSE(f(username).error);
}

TEST_F(ClipboardTest, PasteWithNoClipboardItemChangesNothing) {
  // Our own last write is what the kit answers while we own the selection; give it one, then
  // take the selection away from everybody.
  h.app->write_clipboard_text("x");
  // The owner has to be in place before it is cleared. Otherwise the write could take effect after
  // the clearing.
  field_test::wait_until_clipboard_owned();
  field_test::clear_clipboard_owner();
  ASSERT_FALSE(h.app->read_clipboard_text());
  // The state is set in an update of its own, before the redraw count is read, so that the count
  // covers the paste alone.
  in(username, [](Field& fl, Field::Cx&) {
    set_state(fl, "abcd", {1, 3});
    fl.error = true;
    fl.caret_visible = false;
  });
  const int before = h.window->redraws;
  // Without an item, paste must return before it touches anything: selection, error, hidden caret
  // and redraw count all stay.
  in(username, [](Field& fl, Field::Cx& cx) { fl.paste({}, cx); });
  EXPECT_EQ(*f(username).content, "abcd");
  EXPECT_EQ(f(username).selected_range, (ByteRange{1, 3}));
  EXPECT_TRUE(f(username).error);
  EXPECT_FALSE(f(username).caret_visible);
  EXPECT_EQ(h.window->redraws, before);
}

// The accented letter takes two bytes, so 4..10 covers five characters. The text is read back both
// through the helper and through the app, and the reversed direction makes no difference.
TEST_F(ClipboardTest, CopyWritesTheSelectionAndChangesNothing) {
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "say h\xC3\xA9llo", {4, 10}, true);
    fl.copy({}, cx);
  });
  EXPECT_EQ(xclip_read(), "h\xC3\xA9llo");
  EXPECT_EQ(h.app->read_clipboard_text(), "h\xC3\xA9llo");
  EXPECT_EQ(*f(username).content, "say h\xC3\xA9llo");
  EXPECT_EQ(f(username).selected_range, (ByteRange{4, 10}));
  EXPECT_EQ(h.window->redraws, 0);
}

// With a bare caret both actions do nothing. Writing an empty text instead would wipe what the
// user had copied before.
TEST_F(ClipboardTest, CopyAndCutWithoutASelectionLeaveTheClipboard) {
  h.app->write_clipboard_text("kept");
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "abc", {1, 1});
    fl.copy({}, cx);
    fl.cut({}, cx);
  });
  EXPECT_EQ(xclip_read(), "kept");
  EXPECT_EQ(*f(username).content, "abc");
}

// Bytes 1..4 go to the clipboard and out of the text. The caret ends where the selection began,
// and like other edits this clears the error.
TEST_F(ClipboardTest, CutWritesAndRemovesTheSelection) {
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "abcdef", {1, 4});
    fl.error = true;
    fl.cut({}, cx);
  });
  EXPECT_EQ(xclip_read(), "bcd");
  EXPECT_EQ(*f(username).content, "aef");
  EXPECT_EQ(f(username).selected_range, (ByteRange{1, 1}));
  EXPECT_FALSE(f(username).error);
}

// Cut removes what it put on the clipboard, also while a composition is marked elsewhere.
TEST_F(ClipboardTest, CutRemovesTheCopiedTextNotTheComposition) {
  // The selection "ef" is copied and removed while "ab" is marked. A replacement without an
  // explicit range would take the marked text instead, so the clipboard and the removed text would
  // differ. The mark is gone afterwards.
  in(username, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "abcdef", {4, 6});
    fl.marked_range = ByteRange{0, 2};
    fl.cut({}, cx);
  });
  EXPECT_EQ(xclip_read(), "ef");
  EXPECT_EQ(*f(username).content, "abcd");
  EXPECT_FALSE(f(username).marked_range);
}

TEST_F(ClipboardTest, MaskedFieldRefusesCopyAndCutUntilRevealed) {
  h.app->write_clipboard_text("kept");
  in(password, [](Field& fl, Field::Cx& cx) {
    set_state(fl, "secret", {0, 0});
    // Selects the whole text, so the refusal comes from the mask and not from an empty selection.
    fl.select_all({}, cx);
    fl.copy({}, cx);
    fl.cut({}, cx);
  });
  EXPECT_EQ(xclip_read(), "kept");
  EXPECT_EQ(h.app->read_clipboard_text(), "kept");
  EXPECT_EQ(*f(password).content, "secret");

  in(password, [](Field& fl, Field::Cx& cx) {
    // The selection 0..6 is still in place after the refused cut, so copy has the whole word to
    // write.
    fl.masked = false;  // what the reveal button does
    fl.copy({}, cx);
  });
  EXPECT_EQ(xclip_read(), "secret");
  in(password, [](Field& fl, Field::Cx& cx) {
    // Moves the free end of 0..6 back to 3, which leaves "sec" selected.
    fl.select_to(3, cx);
    fl.cut({}, cx);
  });
  EXPECT_EQ(xclip_read(), "sec");
  EXPECT_EQ(*f(password).content, "ret");
}

}  // namespace
