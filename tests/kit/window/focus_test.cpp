// Focus in a real window: focus and blur, the key contexts on the focus path, which bindings a
// key reaches from there, the input handler only for the focused element, the focus observers,
// and what happens when the focused element leaves the tree and comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Window;
using namespace std::chrono_literals;

namespace {

// Each test opens a real window, renders a small tree with two focusable boxes, moves the focus
// and compares what the window reports. Key contexts in that tree decide which of two bindings for
// the same key applies, and listeners on the app append to a log that the key helper clears and
// returns. A probe element offers an input handler on every paint, so SDL's text input state tells
// whether the window took one. Contexts and handlers are checked after a draw, focus observers
// after a turn of the app.
KIT_ACTION(FieldKey, "focus_test::FieldKey");
KIT_ACTION(DoorKey, "focus_test::DoorKey");
KIT_ACTION(AnyKey, "focus_test::AnyKey");

// Answers with empty values and ignores edits, because the tests look only at whether a handler
// was registered, not at what it receives.
class NullHandler : public kit::InputHandler {
 public:
  kit::Utf16Selection selected_text_range() override { return {}; }
  std::optional<kit::Utf16Range> marked_text_range() override { return std::nullopt; }
  std::optional<std::string> text_for_range(kit::Utf16Range, kit::Utf16Range&) override { return ""; }
  void replace_text_in_range(std::optional<kit::Utf16Range>, const std::string&) override {}
  void replace_and_mark_text_in_range(std::optional<kit::Utf16Range>, const std::string&,
                                      std::optional<kit::Utf16Range>) override {}
  void unmark_text() override {}
  std::optional<kit::Bounds> bounds_for_range(kit::Utf16Range, kit::Bounds b) override { return b; }
  std::optional<std::size_t> character_index_for_point(kit::Point) override { return std::nullopt; }
};

// Tries to register a handler for its handle on every paint, focused or not.
class Registrar : public kit::Element {
 public:
  explicit Registrar(kit::FocusHandle h) : handle_(h) {}
  kit::LayoutId request_layout(Window& w, App&) override {
    kit::Style s;
    s.width = s.height = kit::Length::px(20);
    return w.request_layout(s, {});
  }
  // No focus check here on purpose: the window has to refuse the offer itself. With a check, the
  // handler tests would pass even if the window accepted a handler from an unfocused element.
  void paint(kit::Bounds, Window& w, App&) override { w.handle_input(handle_, std::make_unique<NullHandler>()); }

 private:
  kit::FocusHandle handle_;
};

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("kit focus test", [](Window&, App&) { return AnyElement(kit::div()); });
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use h_ without
    // checking it.
    ASSERT_TRUE(h_);
    // Handles come from the app, so they are optionals filled in once it exists. They outlive each
    // rebuilt tree, which lets a box come back under the same handle.
    a_ = h_->app().new_focus_handle();
    b_ = h_->app().new_focus_handle();
    // Both contexts are on the path when the field has the focus, so "x" matches two bindings
    // there. The third binding names no context and applies anywhere.
    h_->app().bind_keys({kit::KeyBinding("x", FieldKey{}, "Field"), kit::KeyBinding("x", DoorKey{}, "Door"),
                         kit::KeyBinding("ctrl-q", AnyKey{})});
    auto* log = &log_;
    // The listener is told the phase. Recording only Bubble gives one entry per key even when it
    // is called for other phases too.
    h_->app().on_action<FieldKey>([log](const FieldKey&, kit::DispatchPhase p, App&) {
      if (p == kit::DispatchPhase::Bubble) log->push_back("field");
    });
    h_->app().on_action<DoorKey>([log](const DoorKey&, kit::DispatchPhase p, App&) {
      if (p == kit::DispatchPhase::Bubble) log->push_back("door");
    });
    h_->app().on_action<AnyKey>([log](const AnyKey&, kit::DispatchPhase p, App&) {
      if (p == kit::DispatchPhase::Bubble) log->push_back("global");
    });
  }

  // A "Door" holding a "Field" that tracks `a` and a plain box that tracks `b`; `with_a` false
  // leaves the field out of the tree.
  void show(bool with_a) {
    // Copies, because the render function is kept for later draws and must not depend on these
    // locals.
    kit::FocusHandle a = *a_, b = *b_;
    h_->set_render([a, b, with_a](Window&, App&) {
      auto door = kit::div().key_context("Door").size_full();
      // Only this box adds a context. With the focus on `b` the path holds just "Door".
      if (with_a) door.child(kit::div().key_context("Field").track_focus(a).child(Registrar(a)));
      door.child(kit::div().track_focus(b).child(Registrar(b)));
      return AnyElement(std::move(door));
    });
    // Draws at once, so on return the new tree is in effect and no frame is pending.
    h_->window().draw();
  }

  // Skips SDL and the event loop: the keystroke is dispatched directly and the log is read
  // straight after. `key` must be a spelling that parses, since the result is dereferenced
  // unchecked.
  std::vector<std::string> press(const char* key) {
    log_.clear();
    h_->window().dispatch_keystroke(*kit::Keystroke::parse(key));
    return log_;
  }

  std::unique_ptr<kit_test::Harness> h_;
  std::optional<kit::FocusHandle> a_, b_;
  std::vector<std::string> log_;
};

TEST_F(FocusTest, TheFocusPathGivesTheContextsAndTheBindingsAKeyReaches) {
  show(true);
  struct Case {
    const char* name;
    std::optional<kit::FocusHandle> focus;
    std::vector<std::string> contexts;
    std::vector<std::string> x_reaches;
  };
  // Contexts are listed from the outermost in. For the field "x" matches Door and Field, yet only
  // "field" is expected: the deeper context wins. With no focus there is no context, so neither
  // binding for "x" applies.
  for (const Case& c : {Case{"field", a_, {"Door", "Field"}, {"field"}},
                        Case{"plain box", b_, {"Door"}, {"door"}},
                        Case{"nothing", std::nullopt, {}, {}}}) {
    SCOPED_TRACE(c.name);
    if (c.focus) h_->window().focus(*c.focus);
    else h_->window().blur();
    h_->window().draw();
    EXPECT_EQ(h_->window().focused(), c.focus);
    EXPECT_EQ(h_->window().context_path(), c.contexts);
    EXPECT_EQ(press("x"), c.x_reaches);
    // The global binding reaches its listener wherever the focus is, and with none.
    EXPECT_EQ(press("ctrl-q"), std::vector<std::string>{"global"});
  }
}

TEST_F(FocusTest, FocusAndBlurAskForAFrameOnlyWhenTheFocusChanges) {
  show(true);
  // Without this baseline, a frame already pending would make the next expectation pass for the
  // wrong reason.
  ASSERT_FALSE(h_->window().needs_draw());
  h_->window().focus(*a_);
  EXPECT_TRUE(h_->window().needs_draw());
  h_->window().draw();
  // The draw above cleared the request, so one seen now could come only from this repeated call.
  h_->window().focus(*a_);
  EXPECT_FALSE(h_->window().needs_draw());
  h_->window().blur();
  EXPECT_TRUE(h_->window().needs_draw());
  h_->window().draw();
  h_->window().blur();
  EXPECT_FALSE(h_->window().needs_draw());
}

TEST_F(FocusTest, OnlyTheFocusedElementRegistersAnInputHandler) {
  show(true);
  // Both probes paint and both offer a handler, in this frame and in the one after the blur. Only
  // the focus differs, so it alone decides whether text input is on.
  h_->window().focus(*b_);
  h_->window().draw();
  EXPECT_TRUE(SDL_IsTextInputActive());
  h_->window().blur();
  h_->window().draw();
  EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(FocusTest, AFocusedElementThatLeavesTheTreeLosesTheFocusAndDoesNotGetItBackOnReturn) {
  show(true);
  h_->window().focus(*a_);
  h_->window().draw();
  ASSERT_TRUE(SDL_IsTextInputActive());

  // Gone: the focus goes with it, so only global bindings reach a listener.
  show(false);
  EXPECT_EQ(h_->window().focused(), std::nullopt);
  EXPECT_TRUE(h_->window().context_path().empty());
  // Both bindings for "x" need a context, and the empty path has none.
  EXPECT_TRUE(press("x").empty());
  EXPECT_EQ(press("ctrl-q"), std::vector<std::string>{"global"});
  EXPECT_FALSE(SDL_IsTextInputActive());

  // Back, but unfocused: neither its contexts nor its handler return.
  show(true);
  EXPECT_EQ(h_->window().focused(), std::nullopt);
  EXPECT_TRUE(h_->window().context_path().empty());
  EXPECT_TRUE(press("x").empty());
  EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(FocusTest, FocusObserversHearEveryMoveAtTheNextTurnOncePerTurn) {
  show(true);
  std::vector<kit::FocusChange> heard;
  // Declared after `heard`, so it is destroyed first and the callback cannot outlive the vector it
  // writes to.
  kit::Subscription sub = h_->window().observe_focus(
      [&](const kit::FocusChange& c, Window&, App&) { heard.push_back(c); });
  using Handle = std::optional<kit::FocusHandle>;
  const Handle none, a = *a_, b = *b_;
  struct Case {
    const char* name;
    std::function<void(Window&)> move;
    std::optional<kit::FocusChange> expected;  // none: nobody hears anything
  };
  // The order matters: each case starts from the focus the one before it left. "There and back"
  // begins with b focused, so a and then b is no change, while the same two calls one case earlier
  // began with nothing focused and count as a move.
  const Case cases[] = {
      {"focus", [&](Window& w) { w.focus(*a_); }, kit::FocusChange{none, a}},
      {"focus another", [&](Window& w) { w.focus(*b_); }, kit::FocusChange{a, b}},
      {"focus the same again", [&](Window& w) { w.focus(*b_); }, std::nullopt},
      {"blur", [&](Window& w) { w.blur(); }, kit::FocusChange{b, none}},
      {"blur when nothing is focused", [&](Window& w) { w.blur(); }, std::nullopt},
      {"two moves in one turn", [&](Window& w) { w.focus(*a_); w.focus(*b_); }, kit::FocusChange{none, b}},
      {"there and back in one turn", [&](Window& w) { w.focus(*a_); w.focus(*b_); }, std::nullopt},
      {"the focused element leaves the tree", [&](Window&) { h_->window().focus(*a_); h_->app().run_turn(); heard.clear(); show(false); },
       kit::FocusChange{a, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(true);
    // Delivers anything left from the previous case before the log is cleared. The last case
    // repeats this inside its move, so that focusing `a` is not counted, only losing it.
    h_->app().run_turn();
    heard.clear();
    c.move(h_->window());
    EXPECT_TRUE(heard.empty()) << "heard inside the call that moved the focus";
    h_->app().run_turn();
    if (c.expected) {
      // Moves within a turn merge into one change: none to a to b arrives as previous none,
      // current b, and a is not mentioned.
      ASSERT_EQ(heard.size(), 1u);
      EXPECT_EQ(heard[0].previous, c.expected->previous);
      EXPECT_EQ(heard[0].current, c.expected->current);
    } else {
      EXPECT_TRUE(heard.empty());
    }
  }
}

}  // namespace
