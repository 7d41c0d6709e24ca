// What a window costs when it is idle or animating: frames that only an animation asked for are
// paced to the refresh rate, other requests draw at the next turn, and a hidden window draws
// nothing until it is shown again.
#include <gtest/gtest.h>

#include <chrono>

#include "kit/animation.hpp"
#include "kit/div.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Window;
using namespace std::chrono_literals;

namespace {

kit_test::RenderFn spinner() {
  return [](Window&, App&) {
    return AnyElement(kit::div().size_full().child(
        kit::div().w(40).h(40).bg(kit::Rgba::white()).with_animation(
            kit::AnimationId("spin"), kit::Animation(1.0).repeat(),
            [](kit::Div d, float t) { return std::move(d).left(400 * t); })));
  };
}

TEST(FramePacing, ARepeatingAnimationDrawsAtMostOneFramePerRefresh) {
  auto h = kit_test::Harness::open("kit pacing test", spinner());
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->pump_until([&] { return h->window().frame_count() > 0; }));
  const float refresh = h->window().refresh_rate();
  EXPECT_GT(refresh, 0);
  // The app's own loop, as a program runs it, for one second.
  const std::uint64_t before = h->window().frame_count();
  h->app().run_loop([](App& app) { app.executor().after(1s, [&app] { app.quit(); }).detach(); });
  const std::uint64_t frames = h->window().frame_count() - before;
  EXPECT_LE(double(frames), refresh * 1.1) << "at " << refresh << " Hz";
  EXPECT_GE(double(frames), refresh * 0.3) << "the animation stalled";
}

TEST(FramePacing, OnlyAnimationFramesWaitForTheRefreshInterval) {
  auto clock = std::make_shared<kit::ManualClock>();
  clock->set(kit::Instant{} + 100s);
  auto h = kit_test::Harness::open("kit pacing clock test", spinner(), clock);
  ASSERT_TRUE(h);
  Window& w = h->window();
  w.draw();
  const kit::Duration interval =
      std::chrono::duration_cast<kit::Duration>(std::chrono::duration<double>(1.0 / w.refresh_rate()));
  ASSERT_TRUE(w.next_draw_at());
  EXPECT_EQ(*w.next_draw_at(), clock->now() + interval);

  struct Case {
    const char* name;
    kit::Duration later;
    bool redraw;  // a notify or input asked for a frame as well
    bool draws_now;
  };
  const Case cases[] = {
      {"just after a frame", 1ms, false, false},
      {"just after a frame, with a redraw request", 1ms, true, true},
      {"one interval after the frame", interval, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.draw();
    clock->advance(c.later);
    if (c.redraw) w.request_redraw();
    EXPECT_EQ(w.needs_draw(), c.draws_now);
  }
}

TEST(FramePacing, AHiddenWindowDrawsNothingUntilShownAgain) {
  auto h = kit_test::Harness::open("kit hidden test", spinner());
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->pump_until([&] { return h->window().frame_count() > 2; }));
  SDL_HideWindow(h->window().sdl_window());
  h->pump(100ms);
  const std::uint64_t hidden = h->window().frame_count();
  h->pump(500ms);
  EXPECT_EQ(h->window().frame_count(), hidden) << "drew while hidden";
  EXPECT_EQ(h->window().next_draw_at(), std::nullopt) << "the loop would wake for frames it does not draw";

  SDL_ShowWindow(h->window().sdl_window());
  EXPECT_TRUE(h->pump_until([&] { return h->window().frame_count() > hidden + 2; }, 2s)) << "not drawn again";
}

}  // namespace
