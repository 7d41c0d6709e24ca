// The shared event handlers in a window of their own, on an X server with a window manager: what
// each lets through to the listeners beneath, and the title strip's move where no drag area is
// marked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"
#include "launcher/widgets.hpp"
#include "xdotool.hpp"

#include "support/window_manager.hpp"  // last: it brings Xlib

namespace {

using kit::AnyElement;
using kit::App;
using kit::MouseButton;
using kit_test::start_display_with_window_manager;


// The root counts the left presses and clicks that reach it, and four children above it carry one
// shared handler each. The tests aim at the children by window coordinates, so moving a child
// means changing the numbers in its test. GoogleTest makes a new fixture for each test, so the
// counters start at 0.
class Handlers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_display_with_window_manager(display_)) << "no X server with openbox";
    h_ = kit_test::Harness::open("handlers", [this](kit::Window&, App&) {
      // The event parameter is generic so that one helper serves both presses and clicks. The
      // handlers keep a reference to the fixture's member, which lives longer than the window.
      const auto count = [](int& n) { return [&n](const auto&, kit::Window&, App&) { ++n; }; };
      return AnyElement(
          kit::div()
              .size_full()
              .relative()
              .on_mouse_down(MouseButton::Left, count(root_presses_))
              .on_click(count(root_clicks_))
              // A strip without the drag-area mark: drag_window asks for the move itself.
              .child(kit::div().absolute().top(0).left(0).w(400).h(36).on_mouse_down(MouseButton::Left,
                                                                                      vorn_launcher::drag_window))
              .child(kit::div().absolute().left(100).top(200).size(80).on_mouse_down(MouseButton::Left,
                                                                                     vorn_launcher::stop_mouse_down))
              .child(kit::div().absolute().left(300).top(200).size(80).on_click(
                  vorn_launcher::stop_then_call([this](kit::Window&, App&) { ++actions_; })))
              .child(kit::div().absolute().left(500).top(200).size(80).on_click(vorn_launcher::copy_text(""))));
    });
    ASSERT_TRUE(h_);
    // Input is sent only after a first frame has been drawn, and after a further 300 ms of turns
    // once the window has been found by its title.
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > 0; }));
    auto wid = kit_test::find_window("handlers");
    ASSERT_TRUE(wid);
    wid_ = *wid;
    h_->pump(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    // The window and its app go first, while the X server they are connected to is still running.
    h_.reset();
    display_.stop();
  }
  bool xdo(const std::string& args) {
    // xdotool runs on another thread while the loop turns here, so the window can handle its
    // events as they arrive.
    return h_->run_while_pumping([args] { return kit_test::xdotool(args); });
  }

  kit_test::OwnDisplay display_;
  std::unique_ptr<kit_test::Harness> h_;
  std::string wid_;
  int root_presses_ = 0;
  int root_clicks_ = 0;
  int actions_ = 0;
};

TEST_F(Handlers, StopMouseDownKeepsThePressFromThoseBeneathButNotTheClick) {
  // 140, 240 is the middle of the 80-pixel square at 100, 200; the other squares are hit the same
  // way at 340 and 540.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 140 240 click 1"));
  // Nothing signals that a press did not arrive, so this waits a fixed time instead of for a
  // condition.
  h_->pump(std::chrono::milliseconds(100));
  EXPECT_EQ(root_presses_, 0);
  EXPECT_EQ(root_clicks_, 1) << "only the press is stopped";
  // This point lies outside the four children and shows that the root does count a press nobody
  // stops.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 700 400 click 1"));
  h_->pump(std::chrono::milliseconds(100));
  EXPECT_EQ(root_presses_, 1);
}

TEST_F(Handlers, StopThenCallRunsTheActionAndStopsTheClick) {
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 340 240 click 1"));
  ASSERT_TRUE(h_->pump_until([&] { return actions_ == 1; }));
  EXPECT_EQ(root_clicks_, 0);
  EXPECT_EQ(root_presses_, 1) << "the press itself goes on";
}

TEST_F(Handlers, CopyTextOfNothingWritesOneEmptyItem) {
  // Known text goes in first, so that reading back an empty string proves that the click wrote it.
  h_->app().write_clipboard_text("before");
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 540 240 click 1"));
  h_->pump(std::chrono::milliseconds(100));
  EXPECT_EQ(h_->app().read_clipboard_text(), std::optional<std::string>(""));
}

TEST_F(Handlers, DragWindowMovesTheWindowAndStopsThePress) {
  // The window manager chooses the position, so only the difference from this origin is checked.
  const kit::Point before = h_->window().bounds().origin;
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 200 12 mousedown 1"));
  // The button stays down while the move request reaches the window manager; only then does the
  // pointer travel.
  h_->pump(std::chrono::milliseconds(150));
  ASSERT_TRUE(xdo("mousemove_relative 70 30 sleep 0.1"));
  h_->pump(std::chrono::milliseconds(150));
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(h_->pump_until([&] { return h_->window().bounds().origin != before; }));
  // The wait above ends at the first change of origin, which may be partway through the move, so
  // the last position gets time to arrive.
  h_->pump(std::chrono::milliseconds(200));
  EXPECT_EQ(h_->window().bounds().origin.x - before.x, 70);
  EXPECT_EQ(h_->window().bounds().origin.y - before.y, 30);
  EXPECT_EQ(root_presses_, 0);
  // A right press there does nothing at all.
  const kit::Point moved = h_->window().bounds().origin;
  // (The pointer already sits at 200, 12 of the moved window: no --sync, which would wait for motion.)
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " 200 12 mousedown 3 sleep 0.1 mousemove_relative 40 40 sleep 0.1 mouseup 3"));
  h_->pump(std::chrono::milliseconds(200));
  // The pointer moved 40, 40 with the right button held, so a move started by that press would
  // show as a different origin.
  EXPECT_EQ(h_->window().bounds().origin, moved);
}

}  // namespace
