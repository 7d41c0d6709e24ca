/*
 * Table-driven checks of the text notation for keystrokes and of the translation from SDL key
 * events. The rows of kParses feed two tests: one compares the parsed key and modifiers with the
 * row, the other prints the keystroke and parses it again. The SDL tables pair a key code and
 * modifier mask with notation text, so Keystroke::parse serves there as the reference for
 * from_sdl. A fault in parse can therefore make the SDL tests fail as well, and the parse tests
 * are the ones to read first.
 */
#include "kit/keystroke.hpp"

#include <SDL_keyboard.h>
#include <gtest/gtest.h>

namespace kit {
namespace {

// The values fill Modifiers by position, so the parameter order must match the order of its
// fields; swapped bools would still compile. The last parameter has a default because just the
// fn-f12 row sets it.
Modifiers mods(bool control, bool alt, bool shift, bool platform, bool function = false) {
  return Modifiers{control, alt, shift, platform, function};
}

// One text with the key and modifiers it must parse to. An empty {} in the last field means no
// modifier is held.
struct ParseCase {
  const char* text;
  const char* key;
  Modifiers modifiers;
};

// The launcher's whole binding table, and the rest of the notation.
const ParseCase kParses[] = {
    {"backspace", "backspace", {}},
    {"delete", "delete", {}},
    {"left", "left", {}},
    {"right", "right", {}},
    {"shift-left", "left", mods(false, false, true, false)},
    {"shift-right", "right", mods(false, false, true, false)},
    {"home", "home", {}},
    {"end", "end", {}},
    {"secondary-a", "a", mods(true, false, false, false)},
    {"secondary-v", "v", mods(true, false, false, false)},
    {"secondary-c", "c", mods(true, false, false, false)},
    {"secondary-x", "x", mods(true, false, false, false)},
    {"ctrl-cmd-space", "space", mods(true, false, false, true)},
    {"enter", "enter", {}},
    {"tab", "tab", {}},
    {"secondary-q", "q", mods(true, false, false, false)},
    {"alt-f4", "f4", mods(false, true, false, false)},
    {"super-up", "up", mods(false, false, false, true)},
    {"win-down", "down", mods(false, false, false, true)},
    {"fn-f12", "f12", mods(false, false, false, false, true)},
    {"ctrl-alt-shift-pagedown", "pagedown", mods(true, true, true, false)},
    {"escape", "escape", {}},
    {"pageup", "pageup", {}},
    {"0", "0", {}},
    {"shift-9", "9", mods(false, false, true, false)},
    {"-", "-", {}},
    {"ctrl--", "-", mods(true, false, false, false)},
    {"ctrl-=", "=", mods(true, false, false, false)},
    {"/", "/", {}},
    {"\\", "\\", {}},
    {"`", "`", {}},
};

TEST(KeystrokeParse, ReadsEveryFormOfTheNotation) {
  for (const ParseCase& c : kParses) {
    SCOPED_TRACE(c.text);
    auto k = Keystroke::parse(c.text);
    // ASSERT leaves the test at the first text that fails to parse, since the lines below
    // dereference k.
    ASSERT_TRUE(k.has_value()) << k.error();
    EXPECT_EQ(k->key, c.key);
    EXPECT_EQ(k->modifiers, c.modifiers);
  }
}

TEST(KeystrokeParse, RefusesWhatIsNotAKeystroke) {
  const char* bad[] = {
      "",            // nothing
      "ctrl-",       // modifier without key
      "shift",       // a modifier is not a key
      "secondary",   //
      "foo",         // unknown key
      "ctrl-foo",    //
      "hyper-a",     // unknown modifier
      "ctrl-ctrl-a", // twice
      "secondary-ctrl-a",  // the same modifier on Linux
      "Enter",       // the notation is lowercase
      "A",           //
      "f13",         //
      "a-b",         // a letter is not a modifier
      "ctrl a",      //
      "--",          //
      "ctrl-a-",     //
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto k = Keystroke::parse(text);
    // Stops here if the text did parse, because error() may be read only when there is no value.
    ASSERT_FALSE(k.has_value());
    EXPECT_FALSE(k.error().empty());
  }
}

TEST(KeystrokeParse, SecondaryIsControlOnThisPlatform) {
  EXPECT_EQ(Keystroke::parse("secondary-a").value(), Keystroke::parse("ctrl-a").value());
}

TEST(KeystrokeParse, ToStringGivesTextThatParsesBackToTheSameKeystroke) {
  for (const ParseCase& c : kParses) {
    SCOPED_TRACE(c.text);
    const Keystroke k = Keystroke::parse(c.text).value();
    // The keystrokes are compared, not the texts, because several spellings name one keystroke:
    // secondary-a and ctrl-a are equal, so printing cannot give back both.
    auto again = Keystroke::parse(k.to_string());
    ASSERT_TRUE(again.has_value()) << k.to_string();
    EXPECT_EQ(*again, k);
  }
  // Printing does not keep the order of the input: cmd comes first in this text and second in the
  // result.
  EXPECT_EQ(Keystroke::parse("cmd-ctrl-space")->to_string(), "ctrl-cmd-space");
}

// An SDL key code and modifier mask with the text of the keystroke they must become. The left and
// right Ctrl masks lead to the same text.
struct SdlCase {
  SDL_Keycode code;
  std::uint16_t mod;
  const char* expected;  // nullptr: no keystroke
};

const SdlCase kSdl[] = {
    {SDLK_a, KMOD_LCTRL, "ctrl-a"},
    {SDLK_a, KMOD_RCTRL, "ctrl-a"},
    {SDLK_q, KMOD_LCTRL, "ctrl-q"},
    {SDLK_LEFT, KMOD_LSHIFT, "shift-left"},
    {SDLK_RIGHT, KMOD_RSHIFT, "shift-right"},
    {SDLK_LEFT, KMOD_NONE, "left"},
    {SDLK_BACKSPACE, KMOD_NONE, "backspace"},
    {SDLK_DELETE, KMOD_NONE, "delete"},
    {SDLK_HOME, KMOD_NONE, "home"},
    {SDLK_END, KMOD_NONE, "end"},
    {SDLK_RETURN, KMOD_NONE, "enter"},
    {SDLK_KP_ENTER, KMOD_NONE, "enter"},
    {SDLK_TAB, KMOD_NONE, "tab"},
    {SDLK_SPACE, KMOD_LCTRL | KMOD_LGUI, "ctrl-cmd-space"},
    {SDLK_v, KMOD_LCTRL | KMOD_CAPS, "ctrl-v"},  // lock keys do not count
    {SDLK_c, KMOD_LCTRL | KMOD_NUM, "ctrl-c"},
    {SDLK_x, KMOD_LCTRL | KMOD_LSHIFT, "ctrl-shift-x"},
    {SDLK_F4, KMOD_LALT, "alt-f4"},
    {SDLK_ESCAPE, KMOD_NONE, "escape"},
    {SDLK_PAGEDOWN, KMOD_NONE, "pagedown"},
    {SDLK_7, KMOD_LSHIFT, "shift-7"},
    {SDLK_MINUS, KMOD_LCTRL, "ctrl--"},
    {SDLK_SLASH, KMOD_NONE, "/"},
    {SDLK_LCTRL, KMOD_LCTRL, nullptr},  // a modifier alone
    {SDLK_LSHIFT, KMOD_LSHIFT, nullptr},
    {SDLK_CAPSLOCK, KMOD_NONE, nullptr},
    {SDLK_F13, KMOD_NONE, nullptr},  // no name in the notation
};

TEST(KeystrokeFromSdl, NamesTheKeyAndItsModifiers) {
  for (const SdlCase& c : kSdl) {
    // A null expected text cannot serve as the trace message, so those rows are labelled with
    // SDL's name for the key.
    SCOPED_TRACE(c.expected ? c.expected : SDL_GetKeyName(c.code));
    auto k = Keystroke::from_sdl(c.code, c.mod);
    if (!c.expected) {
      // The streamed part is evaluated only on failure, that is when k does hold a value, so the
      // dereference is valid.
      EXPECT_FALSE(k.has_value()) << k->to_string();
      continue;
    }
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(*k, Keystroke::parse(c.expected).value()) << k->to_string();
  }
}

TEST(KeystrokeFromSdl, EveryLauncherBindingCanBeTyped) {
  // Each text of the binding table, as the SDL key event that types it on Linux.
  const SdlCase typed[] = {
      {SDLK_BACKSPACE, 0, "backspace"},       {SDLK_DELETE, 0, "delete"},
      {SDLK_LEFT, 0, "left"},                 {SDLK_RIGHT, 0, "right"},
      {SDLK_LEFT, KMOD_LSHIFT, "shift-left"}, {SDLK_RIGHT, KMOD_LSHIFT, "shift-right"},
      {SDLK_HOME, 0, "home"},                 {SDLK_END, 0, "end"},
      {SDLK_a, KMOD_LCTRL, "secondary-a"},    {SDLK_v, KMOD_LCTRL, "secondary-v"},
      {SDLK_c, KMOD_LCTRL, "secondary-c"},    {SDLK_x, KMOD_LCTRL, "secondary-x"},
      {SDLK_SPACE, KMOD_LCTRL | KMOD_LGUI, "ctrl-cmd-space"},
      {SDLK_RETURN, 0, "enter"},              {SDLK_TAB, 0, "tab"},
      {SDLK_q, KMOD_LCTRL, "secondary-q"},
  };
  for (const SdlCase& c : typed) {
    SCOPED_TRACE(c.expected);
    // A result without a value compares unequal to a keystroke, so this one check also covers a
    // key that was not recognised.
    EXPECT_EQ(Keystroke::from_sdl(c.code, c.mod), Keystroke::parse(c.expected).value());
  }
}

}  // namespace
}  // namespace kit
