// When the window draws: only when asked. And the animation clock rules, driven by a manual clock.
#include <gtest/gtest.h>

#include <vector>

#include <SDL.h>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Window;
using namespace std::chrono_literals;

namespace {

TEST(IdleWindow, DrawsNoFramesWhileNothingChanges) {
  auto h = kit_test::Harness::open("kit idle test", [](Window&, App&) {
    return AnyElement(kit::div().size_full().bg(kit::Rgba::hex(0x203040ff)).child("idle"));
  });
  ASSERT_TRUE(h);
  h->pump(300ms);
  const auto settled = h->window().frame_count();
  EXPECT_GE(settled, 1u);
  h->pump(2000ms);
  EXPECT_EQ(h->window().frame_count(), settled);
  EXPECT_FALSE(h->window().needs_draw());

  // A redraw request gives a frame, and then the window is idle again.
  h->app().request_redraw();
  h->pump(200ms);
  EXPECT_EQ(h->window().frame_count(), settled + 1);
}

// Pointer motion over a box with a move listener draws a frame only when the listener changes
// something (it notifies) or the hover state changes; a listener that only looks draws none.
TEST(IdleWindow, PointerMotionDrawsOnlyWhatChanged) {
  int moves = 0;
  bool notify = false;
  auto h = kit_test::Harness::open("kit motion test", [&](Window&, App&) {
    return AnyElement(kit::div().size_full().on_mouse_move([&](const kit::MouseMoveEvent&, Window&, App& app) {
      ++moves;
      if (notify) app.request_redraw();
    }));
  });
  ASSERT_TRUE(h);
  const auto move_to = [&](int x, int y) {
    SDL_Event ev{};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.windowID = SDL_GetWindowID(h->window().sdl_window());
    ev.motion.x = x;
    ev.motion.y = y;
    SDL_PushEvent(&ev);
    h->pump(100ms);
  };
  move_to(10, 10);  // the first motion enters the box: hover changes
  h->pump(200ms);
  const auto settled = h->window().frame_count();
  const int moves_before = moves;
  for (int i = 0; i < 5; ++i) move_to(20 + i * 7, 30 + i * 3);
  EXPECT_EQ(moves, moves_before + 5);
  EXPECT_EQ(h->window().frame_count(), settled);
  notify = true;
  move_to(80, 80);
  EXPECT_EQ(h->window().frame_count(), settled + 1);
}

TEST(IdleWindow, AFrameRequestedWhileRenderingKeepsFramesComing) {
  bool keep_going = true;
  auto h = kit_test::Harness::open("kit frames test", [&](Window& w, App&) {
    if (keep_going) w.request_animation_frame();
    return AnyElement(kit::div().size_full());
  });
  ASSERT_TRUE(h);
  h->pump(300ms);
  const auto a = h->window().frame_count();
  h->pump(300ms);
  EXPECT_GT(h->window().frame_count(), a + 5);
  keep_going = false;
  h->pump(100ms);
  const auto b = h->window().frame_count();
  h->pump(500ms);
  EXPECT_EQ(h->window().frame_count(), b);
}

// One request from inside one render gives exactly one more frame, and then the window is idle.
TEST(IdleWindow, AFrameRequestedOnceWhileRenderingGivesExactlyOneMoreFrame) {
  int requests_left = 0;
  auto h = kit_test::Harness::open("kit one frame test", [&](Window& w, App&) {
    if (requests_left > 0) {
      --requests_left;
      w.request_animation_frame();
    }
    return AnyElement(kit::div().size_full());
  });
  ASSERT_TRUE(h);
  h->pump(300ms);
  const auto settled = h->window().frame_count();
  requests_left = 1;
  h->app().request_redraw();
  h->pump(500ms);
  EXPECT_EQ(h->window().frame_count(), settled + 2);
  EXPECT_EQ(requests_left, 0);
  EXPECT_FALSE(h->window().needs_draw());

  // A request made between frames asks for the next frame only, not for one after it.
  h->window().request_animation_frame();
  h->pump(500ms);
  EXPECT_EQ(h->window().frame_count(), settled + 3);
}

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<kit::ManualClock>();
    clock_->set(kit::Instant{} + 1000s);
    h_ = kit_test::Harness::open("kit animation test", [](Window&, App&) { return AnyElement(kit::div()); }, clock_);
    ASSERT_TRUE(h_);
  }
  // Renders `id` (or nothing) with a one-second animation and records the eased values.
  void show(std::optional<kit::AnimationId> id, kit::Animation animation = kit::Animation(1.0)) {
    auto* seen = &seen_;
    h_->set_render([id, animation, seen](Window&, App&) {
      auto root = kit::div().size_full();
      if (id)
        root.child(kit::div().w(10).h(10).with_animation(*id, animation, [seen](kit::Div d, float e) {
          seen->push_back(e);
          return d;
        }));
      return AnyElement(std::move(root));
    });
  }
  float frame_at(double seconds_later) {
    clock_->advance(std::chrono::duration_cast<kit::Duration>(std::chrono::duration<double>(seconds_later)));
    h_->window().draw();
    return seen_.empty() ? -1 : seen_.back();
  }
  // A frame is asked for: now, or paced to the next refresh.
  bool wants_frame() { return h_->window().needs_draw() || h_->window().next_draw_at(); }
  std::shared_ptr<kit::ManualClock> clock_;
  std::unique_ptr<kit_test::Harness> h_;
  std::vector<float> seen_;
};

TEST_F(AnimationTest, RunsFromZeroToOneThenHoldsAndStopsAskingForFrames) {
  show(kit::AnimationId("fade"));
  EXPECT_FLOAT_EQ(frame_at(0), 0.0f);
  EXPECT_TRUE(wants_frame());
  EXPECT_NEAR(frame_at(0.25), 0.25f, 1e-4);
  EXPECT_NEAR(frame_at(0.5), 0.75f, 1e-4);
  EXPECT_TRUE(wants_frame());
  EXPECT_FLOAT_EQ(frame_at(0.5), 1.0f);
  EXPECT_FALSE(wants_frame());
  EXPECT_FLOAT_EQ(frame_at(3), 1.0f);
}

TEST_F(AnimationTest, EasingShapesTheProgress) {
  show(kit::AnimationId("ease"), kit::Animation(1.0).with_easing([](float t) { return 1 - (1 - t) * (1 - t) * (1 - t); }));
  frame_at(0);
  EXPECT_NEAR(frame_at(0.5), 0.875f, 1e-4);
}

TEST_F(AnimationTest, RepeatingAnimationStartsOverAndNeverStops) {
  show(kit::AnimationId("spin"), kit::Animation(1.0).repeat());
  frame_at(0);
  EXPECT_NEAR(frame_at(1.25), 0.25f, 1e-4);
  EXPECT_NEAR(frame_at(1.5), 0.75f, 1e-4);
  EXPECT_TRUE(wants_frame());
}

TEST_F(AnimationTest, AnIdAbsentFromThePreviousFrameStartsAgain) {
  show(kit::AnimationId("rise", 1));
  frame_at(0);
  EXPECT_NEAR(frame_at(0.5), 0.5f, 1e-4);
  // Same id on the next frame: it keeps running.
  EXPECT_NEAR(frame_at(0.25), 0.75f, 1e-4);
  // A new number is a new id: from the beginning.
  show(kit::AnimationId("rise", 2));
  EXPECT_FLOAT_EQ(frame_at(0.1), 0.0f);
  EXPECT_NEAR(frame_at(0.5), 0.5f, 1e-4);
  // Gone for one frame, then back: from the beginning again.
  show(std::nullopt);
  frame_at(0.1);
  show(kit::AnimationId("rise", 2));
  EXPECT_FLOAT_EQ(frame_at(0.1), 0.0f);
}

}  // namespace
