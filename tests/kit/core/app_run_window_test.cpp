// The loop with SDL's video subsystem up (needs an X display): there SDL_WaitEventTimeout sleeps
// on the X connection, so only a pushed wake-up event brings posted work in.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit/app.hpp"
#include "kit/text_system.hpp"

namespace kit {
namespace {

using namespace std::chrono_literals;

// The app takes ownership of the window, so the counts live in ints of the test, which must
// outlive it. Nothing in the tests calls draw() or needs_draw() directly, so the counts show what
// the loop did.
class CountingWindow final : public WindowBase {
 public:
  explicit CountingWindow(int* draws, int* asks) : draws_(draws), asks_(asks) {}
  std::uint32_t sdl_window_id() const override { return 77; }
  SDL_Window* sdl_window() const override { return nullptr; }
  void handle_event(const SDL_Event&) override {}
  void request_redraw() override { dirty_ = true; }
  bool needs_draw() const override {
    ++*asks_;
    return dirty_;
  }
  void draw() override {
    ++*draws_;
    dirty_ = false;
  }
  bool close_requested() const override { return false; }

 private:
  int* draws_;
  int* asks_;
  bool dirty_ = false;
};

// Turns a loop that never wakes for its work into a failed test instead of a hang: after ten
// seconds it sets the flag and quits. The flag must outlive the run.
void guard(App& app, bool* fired) {
  app.executor()
      .after(10s, [&app, fired] {
        *fired = true;
        app.quit();
      })
      .detach();
}

TEST(AppRun, StartsVideoAndTextAndReturnsZeroOnQuit) {
  bool video = false, text = false;
  const auto rc = App::run([&](App& app) {
    video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    text = app.text_system().add_fonts({}).has_value();
    app.quit();
  });
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(video);
  EXPECT_TRUE(text);
}

TEST(AppRun, WorkPostedFromAWorkerWakesAWaitingLoop) {
  bool guard_fired = false;
  std::thread::id quit_thread;
  const auto rc = App::run([&](App& app) {
    guard(app, &guard_fired);
    app.spawn_background([] {
         std::this_thread::sleep_for(50ms);  // long enough for the loop to be asleep
         return 1;
       })
        .then([&app, &quit_thread](int) {
          // Recorded to compare with the thread that called App::run: the result must be applied
          // there, not on the worker.
          quit_thread = std::this_thread::get_id();
          app.quit();
        })
        .detach();
  });
  ASSERT_TRUE(rc) << rc.error();
  EXPECT_EQ(*rc, 0);
  EXPECT_FALSE(guard_fired) << "the loop slept through the posted result";
  EXPECT_EQ(quit_thread, std::this_thread::get_id());
}

TEST(AppRun, AnIdleLoopDrawsNothing) {
  int draws = 0, asks = 0;
  App::run([&](App& app) {
    app.add_window(std::make_unique<CountingWindow>(&draws, &asks));
    app.executor().after(500ms, [&app] { app.quit(); }).detach();
  });
  EXPECT_EQ(draws, 0);
  // Nothing requests a redraw, so dirty_ stays false. Eight leaves room for a few turns; a loop
  // polling every 10 ms would ask about 50 times in the 500 ms.
  EXPECT_LE(asks, 8) << "the loop woke " << asks << " times while idle";
}

}  // namespace
}  // namespace kit
