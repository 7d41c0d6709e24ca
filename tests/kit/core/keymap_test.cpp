/*
 * Checks how a keymap turns a keystroke and a path of context names, outermost first, into an
 * action. Bindings go in by batches through add(); match() then prefers the deepest context, falls
 * back to bindings without a context, and takes the later of two in the same context. A binding is
 * built either by the constructor, for text written in code, or by parse(), which reports bad text
 * to the caller.
 */
#include "kit/keymap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kit {
namespace {

KIT_ACTION(Backspace, "test::Backspace");
KIT_ACTION(Submit, "test::Submit");
KIT_ACTION(NextField, "test::NextField");
KIT_ACTION(Quit, "test::Quit");
KIT_ACTION(Left, "test::Left");
KIT_ACTION(DoorLeft, "test::DoorLeft");
KIT_ACTION(GlobalLeft, "test::GlobalLeft");
KIT_ACTION(First, "test::First");
KIT_ACTION(Second, "test::Second");

// Meant for literals known to parse, as the value is taken without handling a failure.
Keystroke key(const char* text) { return Keystroke::parse(text).value(); }

// The launcher's shape: field keys in Field, enter/tab in Door, quit everywhere.
Keymap launcher_keymap() {
  Keymap km;
  km.add({KeyBinding("backspace", Backspace{}, "Field"), KeyBinding("left", Left{}, "Field")});
  km.add({KeyBinding("enter", Submit{}, "Door"), KeyBinding("tab", NextField{}, "Door")});
  km.add({KeyBinding("secondary-q", Quit{})});
  return km;
}

struct MatchCase {
  const char* name;
  const char* keystroke;
  std::vector<std::string> path;
  std::string_view expected;  // action name, "" for none
};

TEST(Keymap, MatchesAlongTheContextPath) {
  const Keymap km = launcher_keymap();
  const MatchCase cases[] = {
      {"field key in a field", "backspace", {"Door", "Field"}, Backspace::kName},
      {"enter in a field reaches the card", "enter", {"Door", "Field"}, Submit::kName},
      {"tab in a field reaches the card", "tab", {"Door", "Field"}, NextField::kName},
      {"enter on the card itself", "enter", {"Door"}, Submit::kName},
      {"enter without the card", "enter", {"Main"}, ""},
      {"enter with nothing focused", "enter", {}, ""},
      {"field key outside a field", "backspace", {"Door"}, ""},
      {"quit inside a field", "secondary-q", {"Door", "Field"}, Quit::kName},
      {"quit with nothing focused", "secondary-q", {}, Quit::kName},
      {"ctrl-q is secondary-q", "ctrl-q", {"Door"}, Quit::kName},
      {"other modifiers do not match", "shift-enter", {"Door"}, ""},
      {"unbound key", "escape", {"Door", "Field"}, ""},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Action* a = km.match(key(c.keystroke), c.path);
    if (c.expected.empty()) {
      // The message is evaluated just when the check fails, and then a is not null, so a->name()
      // can be called.
      EXPECT_EQ(a, nullptr) << a->name();
    } else {
      // ASSERT leaves the test on a null result, before the next line would dereference it.
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->name(), c.expected);
    }
  }
}

TEST(Keymap, DeepestContextWinsAndGlobalBindingsLoseToAnyContext) {
  Keymap km;
  // Added deepest first, so a win of "later binding" cannot explain the result.
  km.add({KeyBinding("left", Left{}, "Field")});
  km.add({KeyBinding("left", DoorLeft{}, "Door")});
  km.add({KeyBinding("left", GlobalLeft{})});
  // One keystroke is tried against ever poorer paths: Field wins, then Door, then the global
  // binding, which also serves an unrelated or empty path.
  const std::vector<std::string> field_path{"Door", "Field"};
  const std::vector<std::string> door_path{"Door"};
  const std::vector<std::string> other_path{"Main"};
  EXPECT_EQ(km.match(key("left"), field_path)->name(), Left::kName);
  EXPECT_EQ(km.match(key("left"), door_path)->name(), DoorLeft::kName);
  EXPECT_EQ(km.match(key("left"), other_path)->name(), GlobalLeft::kName);
  EXPECT_EQ(km.match(key("left"), {})->name(), GlobalLeft::kName);

  // matches() lists the candidates in order of preference, with the answer of match() first.
  const auto all = km.matches(key("left"), field_path);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->name(), Left::kName);
  EXPECT_EQ(all[1]->name(), DoorLeft::kName);
  EXPECT_EQ(all[2]->name(), GlobalLeft::kName);
}

TEST(Keymap, LaterBindingWinsWithinOneContext) {
  Keymap km;
  km.add({KeyBinding("enter", First{}, "Door"), KeyBinding("enter", Second{}, "Door")});
  km.add({KeyBinding("tab", First{})});
  km.add({KeyBinding("tab", Second{})});
  const std::vector<std::string> path{"Door"};
  EXPECT_EQ(km.match(key("enter"), path)->name(), Second::kName);  // within a batch
  EXPECT_EQ(km.match(key("tab"), path)->name(), Second::kName);    // across batches
}

TEST(Keymap, ContextNamesAreExact) {
  Keymap km;
  km.add({KeyBinding("enter", Submit{}, "Door")});
  // A difference of case, a longer name, a prefix and an empty name: none may count as Door.
  for (const char* other : {"door", "Doors", "Do", ""}) {
    const std::vector<std::string> path{other};
    EXPECT_EQ(km.match(key("enter"), path), nullptr) << other;
  }
}

TEST(KeyBinding, ParseFromDataRefusesBadText) {
  auto ok = KeyBinding::parse("shift-left", std::make_shared<Left>(), "Field");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->keystroke, key("shift-left"));
  EXPECT_EQ(ok->context, "Field");
  EXPECT_FALSE(KeyBinding::parse("shift-", std::make_shared<Left>(), std::nullopt).has_value());
  // A null action is refused here, so a binding read from data cannot enter a keymap with nothing
  // to run.
  EXPECT_FALSE(KeyBinding::parse("left", nullptr, std::nullopt).has_value());
}

TEST(KeyBindingDeathTest, BadTextInACodeTableIsABrokenInvariant) {
  // A constructor has no result through which to report failure, so bad text ends the program with
  // a message, where parse() gives back an empty result.
  EXPECT_DEATH(KeyBinding("ctrl-nothing", Left{}), "unknown key");
}

}  // namespace
}  // namespace kit
