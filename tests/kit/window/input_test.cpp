// Real input through xdotool into a real window: mouse dispatch order, propagation, outside
// presses, overlays, typing into the registered input handler, key bindings and actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/deferred.hpp"
#include "kit/div.hpp"
#include "kit_window_harness.hpp"
#include "x_keymap.hpp"
#include "xdotool.hpp"

using kit::AnyElement;
using kit::App;
using kit::MouseButton;
using kit::Window;

namespace {

// The fixture opens a real window, gives it the keyboard focus and finds its xdotool id. A test
// then installs a render function with show(), which waits for a frame so that input meets the new
// tree, and sends pointer or key input while the harness keeps pumping. Listeners and the text
// handler append strings to one shared log, whose exact order and content is compared after
// wait_for(). Cursor and style tests look at the window's cursor or at captured pixels instead.
KIT_ACTION(Poke, "test::Poke");
KIT_ACTION(QuitNow, "test::QuitNow");

constexpr kit::Rgba kRed = kit::Rgba::hex(0xff0000ff);
constexpr kit::Rgba kBlue = kit::Rgba::hex(0x0000ffff);

// Records every call the window makes.
class RecordingHandler : public kit::InputHandler {
 public:
  // The log is borrowed and must outlive the handler. Handlers are made anew on paint, so the
  // entries have to live outside them.
  explicit RecordingHandler(std::vector<std::string>* log) : log_(log) {}
  kit::Utf16Selection selected_text_range() override { return {}; }
  std::optional<kit::Utf16Range> marked_text_range() override { return std::nullopt; }
  std::optional<std::string> text_for_range(kit::Utf16Range, kit::Utf16Range&) override { return ""; }
  // The range is ignored and each call gives one entry, so typing "ab" as two keys shows as
  // "insert:a" and "insert:b".
  void replace_text_in_range(std::optional<kit::Utf16Range>, const std::string& text) override {
    log_->push_back("insert:" + text);
  }
  // A prefix of its own keeps composition text apart from committed text; a test that expects only
  // inserts fails if a mark call slips in.
  void replace_and_mark_text_in_range(std::optional<kit::Utf16Range>, const std::string& text,
                                      std::optional<kit::Utf16Range>) override {
    log_->push_back("mark:" + text);
  }
  // Leaves no entry, so the expected logs do not have to account for it.
  void unmark_text() override {}
  std::optional<kit::Bounds> bounds_for_range(kit::Utf16Range, kit::Bounds b) override { return b; }
  std::optional<std::size_t> character_index_for_point(kit::Point) override { return std::nullopt; }

 private:
  std::vector<std::string>* log_;
};

// Registers a RecordingHandler while painting, when its handle is focused.
class TextSink : public kit::Element {
 public:
  TextSink(kit::FocusHandle h, std::vector<std::string>* log) : handle_(h), log_(log) {}
  // A fixed 50 x 50 leaf without children; the size only gives the element a place in the layout.
  kit::LayoutId request_layout(Window& w, App&) override {
    kit::Style s;
    s.width = s.height = kit::Length::px(50);
    return w.request_layout(s, {});
  }
  void paint(kit::Bounds, Window& w, App&) override {
    // The handler is handed over for the frame being painted. After the focus goes away, the next
    // paint registers none, which is what the typing test depends on when it blurs the window.
    if (w.is_focused(handle_)) w.handle_input(handle_, std::make_unique<RecordingHandler>(log_));
  }

 private:
  kit::FocusHandle handle_;
  std::vector<std::string>* log_;
};

// Holds what the tests share: the harness, the window id as text ready to paste into xdotool
// commands, and the log. A fatal failure in SetUp keeps the test body from running, while one
// inside a helper such as show() or click() ends only that helper.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("kit input test", [](Window&, App&) { return AnyElement(kit::div()); });
    ASSERT_TRUE(h_);
    // The non-ASCII characters the cases type.
    ASSERT_TRUE(kit_test::map_characters_to_keys("é€"));
    // The window must have drawn before xdotool looks for it by title; the title searched for has
    // to match the one given to open().
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > 0; }));
    auto wid = kit_test::find_window("kit input test");
    ASSERT_TRUE(wid) << "xdotool does not see the window";
    wid_ = *wid;
    ASSERT_TRUE(kit_test::xdotool("windowfocus --sync " + wid_));
    // Key events go to the focused window, and the window learns of its focus only by handling
    // events, hence the pumping here.
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().is_active(); })) << "no keyboard focus";
  }

  // A press at (150, 150) shows the pressed style (blue); the release brings red back.
  void expect_blue_while_pressed_then_red() {
    // Press and release are separate commands, so that the capture between them is taken with the
    // button still down.
    ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 150 150 mousedown 1"));
    h_->pump(std::chrono::milliseconds(150));
    // Pure blue has no red and pure red has no blue, so a single channel above 200 tells the two
    // styles apart.
    EXPECT_GT(h_->capture().at(150, 150).b, 200);
    ASSERT_TRUE(xdo("mouseup 1"));
    h_->pump(std::chrono::milliseconds(150));
    EXPECT_GT(h_->capture().at(150, 150).r, 200);
  }
  void show(kit_test::RenderFn fn) {
    // Read before the new render function is set; a frame counted later is then one drawn after
    // the change, not a leftover of the old tree.
    auto before = h_->window().frame_count();
    h_->set_render(std::move(fn));
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > before; }));
  }

  // Positions must differ from the pointer's: `--sync` waits for it to move.
  void click(int x, int y, int button = 1) {
    // Coordinates are relative to the window. Buttons follow X numbering: 1 is left, 3 is right.
    ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync " + std::to_string(x) + " " + std::to_string(y) +
                    " click " + std::to_string(button)));
  }
  bool xdo(const std::string& args) {
    // The window goes on handling events while xdotool runs, so a command that waits or types with
    // delays does not stall it.
    return h_->run_while_pumping([args] { return kit_test::xdotool(args); });
  }

  // The pointer's move reaches the window within a while (Wine notices a leave on a timer).
  void expect_cursor(kit::CursorStyle want, const std::string& where) {
    // Polls instead of checking once, since the pointer event arrives some time after xdotool
    // returns.
    EXPECT_TRUE(h_->pump_until([&] { return h_->window().cursor() == want; }, std::chrono::seconds(3)))
        << where << ": cursor " << int(h_->window().cursor()) << ", not " << int(want);
  }

  // Pumps until the log holds at least n entries, then a little longer so that extra calls show.
  void wait_for(std::size_t n) {
    // The result is not checked here: on a timeout the log is merely short, and the caller's
    // comparison then prints what did arrive. The count starts from the last clear().
    h_->pump_until([&] { return log_.size() >= n; });
    h_->pump(std::chrono::milliseconds(100));
  }

  std::unique_ptr<kit_test::Harness> h_;
  std::string wid_;
  // Listeners keep the address of this vector, so tests empty it with clear() between steps.
  std::vector<std::string> log_;
};

// Builds a listener that owns its label and never stops propagation, so that it can sit anywhere
// on the dispatch path without changing who else is called.
kit::Listener<kit::MouseDownEvent> note_down(std::vector<std::string>* log, std::string what) {
  return [log, what](const kit::MouseDownEvent&, Window&, App&) { log->push_back(what); };
}

// The inner box covers 100 to 200 on both axes. A press at (150, 150) runs capture listeners from
// the outside in and bubble listeners from the inside out, and the click after the release bubbles
// too: six entries. The right-button listener must add nothing to a left press.
TEST_F(InputTest, PressesGoCaptureRootToTargetThenBubbleBackAndClickFollows) {
  auto* log = &log_;
  show([log](Window&, App&) {
    return AnyElement(
        kit::div().size_full().capture_mouse_down(MouseButton::Left, note_down(log, "outer capture"))
            .on_mouse_down(MouseButton::Left, note_down(log, "outer bubble"))
            .on_click([log](const kit::ClickEvent&, Window&, App&) { log->push_back("outer click"); })
            .child(kit::div().absolute().left(100).top(100).size(100)
                       .capture_mouse_down(MouseButton::Left, note_down(log, "inner capture"))
                       .on_mouse_down(MouseButton::Left, note_down(log, "inner bubble"))
                       .on_mouse_down(MouseButton::Right, note_down(log, "inner right"))
                       .on_click([log](const kit::ClickEvent& e, Window&, App&) {
                         // Putting the position into the entry also checks that the event carries
                         // window coordinates, 150 here.
                         log->push_back("inner click at " + std::to_string(int(e.position().x)));
                       })));
  });
  click(150, 150);
  wait_for(6);
  EXPECT_EQ(log_, (std::vector<std::string>{"outer capture", "inner capture", "inner bubble", "outer bubble",
                                            "inner click at 150", "outer click"}));
  log_.clear();
  // This point is outside the inner box, so only the three outer entries may appear.
  click(400, 400);
  wait_for(3);
  EXPECT_EQ(log_, (std::vector<std::string>{"outer capture", "outer bubble", "outer click"}));
}

// The press and the click are stopped separately. Stopping the press must not cancel the click
// that follows, so "inner click" is still expected, while neither outer entry may appear.
TEST_F(InputTest, StopPropagationEndsTheDispatch) {
  auto* log = &log_;
  show([log](Window&, App&) {
    return AnyElement(kit::div().size_full().on_mouse_down(MouseButton::Left, note_down(log, "outer"))
                          .on_click([log](const kit::ClickEvent&, Window&, App&) { log->push_back("outer click"); })
                          .child(kit::div().absolute().left(100).top(100).size(100)
                                     .on_mouse_down(MouseButton::Left,
                                                    [log](const kit::MouseDownEvent&, Window& w, App&) {
                                                      log->push_back("inner");
                                                      w.stop_propagation();
                                                    })
                                     .on_click([log](const kit::ClickEvent&, Window& w, App&) {
                                       log->push_back("inner click");
                                       w.stop_propagation();
                                     })));
  });
  click(150, 150);
  wait_for(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"inner", "inner click"}));
}

TEST_F(InputTest, MouseDownOutsideFiresOnlyForPressesOutside) {
  auto* log = &log_;
  show([log](Window&, App&) {
    return AnyElement(kit::div().size_full().child(
        kit::div().absolute().left(100).top(100).size(100).on_mouse_down_out(note_down(log, "outside"))));
  });
  click(150, 150);
  // No entry is expected, so there is no count to wait for; a fixed pause gives a wrong call time
  // to arrive.
  h_->pump(std::chrono::milliseconds(200));
  EXPECT_TRUE(log_.empty());
  click(500, 300);
  wait_for(1);
  EXPECT_EQ(log_, std::vector<std::string>{"outside"});
  log_.clear();
  // The listener names no button, so a right press outside counts as well. The point is shifted by
  // 10 so that the pointer really moves.
  click(510, 310, 3);
  wait_for(1);
  EXPECT_EQ(log_, std::vector<std::string>{"outside"});
}

// The overlay covers x 150 to 250 and y 150 to 210, inside the box beneath. It listens only for
// clicks, yet the press must not reach the lower box either, so "beneath" may not appear for the
// click at (200, 180). At (120, 120) the lower box is uncovered and gets both events.
TEST_F(InputTest, AnOverlayTakesTheClickFromTheBoxBeneath) {
  auto* log = &log_;
  show([log](Window&, App&) {
    return AnyElement(
        kit::div().size_full()
            .child(kit::div().absolute().left(100).top(100).w(300).h(200).bg(kRed)
                       .on_mouse_down(MouseButton::Left, note_down(log, "beneath"))
                       .on_click([log](const kit::ClickEvent&, Window&, App&) { log->push_back("beneath click"); }))
            .child(kit::div().absolute().left(150).top(150).child(kit::deferred(
                kit::div().w(100).h(60).bg(kBlue).on_click([log](const kit::ClickEvent&, Window&, App&) {
                  log->push_back("overlay click");
                })))));
  });
  click(200, 180);
  wait_for(1);
  EXPECT_EQ(log_, std::vector<std::string>{"overlay click"});
  log_.clear();
  click(120, 120);
  wait_for(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"beneath", "beneath click"}));
}

// The box's own background is black, so each colour has one source: blue can come only from the
// hover style and red only from the animator. The animation lasts a millisecond, which rules out
// its progress as a factor.
TEST_F(InputTest, HoverStyleFollowsThePointerAndWinsOverTheAnimator) {
  show([](Window&, App&) {
    // The animator paints it red; the hover style, applied over the animator's output, blue.
    return AnyElement(kit::div().size_full().bg(kit::Rgba::black()).child(
        kit::div().absolute().left(100).top(100).size(100).bg(kit::Rgba::black())
            .hover([](kit::Style& s) { s.background = kit::Background::solid(kBlue); })
            .with_animation("tint", kit::Animation(0.001), [](kit::Div d, float) { return std::move(d).bg(kRed); })));
  });
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 150 150"));
  h_->pump(std::chrono::milliseconds(150));
  EXPECT_FALSE(h_->window().needs_draw());  // the hover change has been drawn already
  auto c = h_->capture();
  EXPECT_GT(c.at(150, 150).b, 200);
  // Well outside the box, so the hover style must go and the animator's red must come back.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 500 500"));
  h_->pump(std::chrono::milliseconds(150));
  c = h_->capture();
  EXPECT_GT(c.at(150, 150).r, 200);
}

TEST_F(InputTest, TypedTextReachesTheFocusedInputHandler) {
  auto* log = &log_;
  kit::FocusHandle handle = h_->app().new_focus_handle();
  // Focused before show(), so that the first frame with the sink already finds the handle focused
  // and registers the handler.
  h_->window().focus(handle);
  show([log, handle](Window&, App&) {
    return AnyElement(kit::div().size_full().child(kit::div().track_focus(handle).child(TextSink(handle, log))));
  });
  ASSERT_TRUE(xdo("type --delay 30 'ab'"));
  // Both ASCII letters must have arrived before the next command types characters that need the
  // extra key mapping.
  wait_for(2);
  ASSERT_TRUE(xdo("type --delay 30 'é€'"));
  wait_for(4);
  EXPECT_EQ(log_, (std::vector<std::string>{"insert:a", "insert:b", "insert:é", "insert:€"}));

  // Without the focus nothing is registered and nothing arrives.
  log_.clear();
  h_->window().blur();
  // Lets a frame be painted without the focus, so that the earlier handler is no longer registered
  // when the keys come.
  h_->pump(std::chrono::milliseconds(100));
  ASSERT_TRUE(xdo("type --delay 30 'cd'"));
  h_->pump(std::chrono::milliseconds(300));
  EXPECT_TRUE(log_.empty());
}

// Covers three keys: "x", which carries text and is bound in the Field context; Left, which is
// bound there but has no text; and ctrl-q, which is bound without a context. Text that follows a
// bound key must still be inserted.
TEST_F(InputTest, BoundKeyDispatchesAlongTheFocusPathAndItsTextIsDropped) {
  h_->app().bind_keys({kit::KeyBinding("x", Poke{}, "Field"), kit::KeyBinding("left", Poke{}, "Field"),
                       kit::KeyBinding("ctrl-q", QuitNow{})});
  auto* log = &log_;
  h_->app().on_action<QuitNow>([log](const QuitNow&, kit::DispatchPhase phase, App&) {
    // The listener is told the phase it is called in; keeping only the bubble phase gives one
    // entry for each key press.
    if (phase == kit::DispatchPhase::Bubble) log->push_back("global quit");
  });
  kit::FocusHandle handle = h_->app().new_focus_handle();
  h_->window().focus(handle);
  // The explicit std::function type gives all four registrations the same listener signature, with
  // only the label differing.
  auto listener = [log](std::string what) {
    return std::function<void(const Poke&, Window&, App&)>([log, what](const Poke&, Window&, App&) { log->push_back(what); });
  };
  show([log, handle, listener](Window&, App&) {
    return AnyElement(kit::div().size_full().key_context("Door")
                          .capture_action<Poke>(listener("door capture"))
                          .on_action<Poke>(listener("door bubble"))
                          .child(kit::div().key_context("Field").track_focus(handle)
                                     .capture_action<Poke>(listener("field capture"))
                                     .on_action<Poke>(listener("field bubble"))
                                     .child(TextSink(handle, log))));
  });
  // The path runs from the outermost context to the focused one, the same order in which the
  // capture listeners run below.
  EXPECT_EQ(h_->window().context_path(), (std::vector<std::string>{"Door", "Field"}));
  // The x gives four action entries and must not give "insert:x"; the unbound y gives the fifth
  // entry as text.
  ASSERT_TRUE(xdo("type --delay 30 'xy'"));
  wait_for(5);
  EXPECT_EQ(log_, (std::vector<std::string>{"door capture", "field capture", "field bubble", "door bubble",
                                            "insert:y"}));

  // A bound key without text of its own does not swallow the text that comes after it.
  log_.clear();
  ASSERT_TRUE(xdo("key --delay 30 Left"));
  ASSERT_TRUE(xdo("type --delay 30 'é'"));
  wait_for(5);
  EXPECT_EQ(log_, (std::vector<std::string>{"door capture", "field capture", "field bubble", "door bubble",
                                            "insert:é"}));

  // With nothing focused the global binding still reaches the app's listener.
  log_.clear();
  h_->window().blur();
  // The empty context path checked next belongs to a frame drawn after the blur.
  h_->pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(h_->window().context_path().empty());
  ASSERT_TRUE(xdo("key ctrl+q"));
  wait_for(1);
  EXPECT_EQ(log_, std::vector<std::string>{"global quit"});
}

// Root, middle box and inner box are nested. The inner one, at 100 to 150, takes mouse events but
// sets no cursor, so the search has to go on to its parent there and reach the root's text cursor
// only at (400, 400).
TEST_F(InputTest, TheTopmostHoveredBoxWithACursorStyleSetsTheCursor) {
  show([](Window&, App&) {
    return AnyElement(kit::div().size_full().cursor_text().child(
        kit::div().absolute().left(100).top(100).size(100).cursor_pointer().child(
            kit::div().size(50).on_mouse_down(MouseButton::Left, [](const kit::MouseDownEvent&, Window&, App&) {}))));
  });
  struct Case {
    int x, y;
    kit::CursorStyle want;
  };
  // The inner 50 x 50 box has no cursor of its own: its parent's pointing hand shows.
  for (Case c : {Case{120, 120, kit::CursorStyle::PointingHand}, Case{180, 180, kit::CursorStyle::PointingHand},
                 Case{400, 400, kit::CursorStyle::IBeam}}) {
    ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync " + std::to_string(c.x) + " " + std::to_string(c.y)));
    expect_cursor(c.want, "at " + std::to_string(c.x) + ", " + std::to_string(c.y));
  }
}

TEST_F(InputTest, ReleaseOutsideReachesTheUpOutsideListenerOnly) {
  auto* log = &log_;
  show([log](Window&, App&) {
    return AnyElement(kit::div().size_full().child(
        kit::div().absolute().left(100).top(100).size(100)
            .on_mouse_up(MouseButton::Left, [log](const kit::MouseUpEvent&, Window&, App&) { log->push_back("up over"); })
            .on_mouse_up_out(MouseButton::Left,
                             [log](const kit::MouseUpEvent&, Window&, App&) { log->push_back("up outside"); })));
  });
  // Press on the box, release far from it: a drag that ends outside.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 150 150 mousedown 1"));
  // Moves with the button still held from the previous command, then releases far from the box.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 600 400 mouseup 1"));
  wait_for(1);
  EXPECT_EQ(log_, std::vector<std::string>{"up outside"});
  log_.clear();
  // Press and release now both fall on the box, so the outside listener must stay silent.
  click(160, 160);
  wait_for(1);
  EXPECT_EQ(log_, std::vector<std::string>{"up over"});
}

// The box is red at rest and blue while pressed, with no animator involved; this is the plain case
// for the test after it.
TEST_F(InputTest, ThePressedStyleShowsWhileTheButtonIsDownOnTheBox) {
  show([](Window&, App&) {
    return AnyElement(kit::div().size_full().bg(kit::Rgba::black()).child(
        kit::div().id("button").absolute().left(100).top(100).size(100).bg(kRed).active(
            [](kit::Style& s) { s.background = kit::Background::solid(kBlue); })));
  });
  expect_blue_while_pressed_then_red();
}

// The box's own background is black here, so the red seen after the release must come from the
// animator, and the blue before it shows the pressed style being applied on top.
TEST_F(InputTest, ThePressedStyleWinsOverTheAnimatorToo) {
  show([](Window&, App&) {
    return AnyElement(kit::div().size_full().bg(kit::Rgba::black()).child(
        kit::div().id("button").absolute().left(100).top(100).size(100).bg(kit::Rgba::black())
            .active([](kit::Style& s) { s.background = kit::Background::solid(kBlue); })
            .with_animation("tint", kit::Animation(0.001), [](kit::Div d, float) { return std::move(d).bg(kRed); })));
  });
  expect_blue_while_pressed_then_red();
}

TEST_F(InputTest, TheCursorFallsBackToTheArrowAwayFromStyledBoxes) {
  show([](Window&, App&) {
    return AnyElement(kit::div().size_full()
                          .child(kit::div().absolute().left(100).top(100).size(100).cursor_text())
                          .child(kit::div().absolute().left(300).top(100).size(100).cursor_pointer()));
  });
  struct Case {
    int x, y;
    kit::CursorStyle want;
  };
  // Neighbouring cases want different cursors, so each move has to cause a change and a stale
  // cursor cannot pass. (250, 150) lies in the gap between the boxes, which end at 200 and start
  // at 300.
  for (Case c : {Case{150, 150, kit::CursorStyle::IBeam}, Case{500, 400, kit::CursorStyle::Arrow},
                 Case{350, 150, kit::CursorStyle::PointingHand}, Case{250, 150, kit::CursorStyle::Arrow},
                 Case{160, 160, kit::CursorStyle::IBeam}}) {
    ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync " + std::to_string(c.x) + " " + std::to_string(c.y)));
    expect_cursor(c.want, "at " + std::to_string(c.x) + ", " + std::to_string(c.y));
  }
  // The pointer leaves the window: the arrow again.
  ASSERT_TRUE(kit_test::xdotool("mousemove --sync 5 5"));
  // The last case left the text cursor showing, so the arrow here proves that the leave was
  // noticed. The move to (5, 5) names no window and is therefore in screen coordinates.
  expect_cursor(kit::CursorStyle::Arrow, "outside the window");
}

}  // namespace
