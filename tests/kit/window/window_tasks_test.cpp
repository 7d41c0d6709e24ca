// Work bound to a window: continuations and repeating timers that reach the window and are
// dropped once the window or the entity is gone, and the typed window lookup behind them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Window;
using namespace std::chrono_literals;

namespace {

// A live window and a Job entity in the same app form the pair that the work under test is bound
// to; the callbacks write into the Job and the tests read it back to see what arrived. The tests
// drive the app's turns themselves, through run_turn or pump_until. close_window takes away the
// window and resetting job_ gives up the entity, so a test can remove either one while work is
// still pending.
struct Job {
  int applied = 0;
  int ticks = 0;
  Window* seen = nullptr;
  std::optional<kit::Task<void>> loop;
};

class WindowTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("kit window tasks test", [](Window&, App&) { return AnyElement(kit::div()); });
    ASSERT_TRUE(h_);
    handle_ = h_->window().handle();
    job_ = h_->app().new_entity<Job>([](kit::Context<Job>&) { return Job{}; });
  }
  // Closes the window the way a user does, and lets the loop remove it.
  void close_window() {
    h_->window().close();
    h_->app().run_turn();
    // A failed ASSERT returns from this helper only; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(h_->app().window(handle_), nullptr);
  }
  const Job& job() { return job_->read(h_->app()); }

  std::unique_ptr<kit_test::Harness> h_;
  kit::WindowHandle handle_;
  std::optional<kit::Entity<Job>> job_;
  // The entity before its app.
  void TearDown() override {
    // TearDown runs even after a failed SetUp, and both resets accept an empty holder.
    job_.reset();
    h_.reset();
  }
};

enum class Gone { Nothing, Window, Entity };
struct ContinuationCase {
  const char* name;
  Gone gone;  // before the result comes back
  bool runs;
};

struct WindowBoundContinuation : WindowTasksTest, ::testing::WithParamInterface<ContinuationCase> {};

TEST_P(WindowBoundContinuation, RunsWithItsWindowOnlyWhileWindowAndEntityLive) {
  const ContinuationCase& c = GetParam();
  // The worker shares ownership of the flag, so it can go on polling even if the test body has
  // returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // A strong handle here would keep the entity alive after job_.reset() and spoil the Entity case.
  auto weak = job_->downgrade();
  bool ran = false;
  h_->app()
      .spawn_blocking([release] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        return 5;
      })
      .then_in(handle_, weak, [&ran](Job& j, int v, Window& w, kit::Context<Job>&) {
        ran = true;
        j.applied = v;
        j.seen = &w;
      })
      .detach();
  Window* window = &h_->window();
  if (c.gone == Gone::Window) close_window();
  if (c.gone == Gone::Entity) job_.reset();
  // Only now may the worker finish, so the result cannot come back before the window or entity is
  // gone.
  release->store(true);
  // The result comes back and is handed on (or dropped) within a few turns.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < end && h_->app().executor().jobs_in_flight() > 0) h_->app().run_turn();
  // One more turn after the count reaches zero, in case the continuation is still waiting.
  h_->app().run_turn();
  EXPECT_EQ(ran, c.runs);
  // In the Entity case job_ is empty, so job() must not be called.
  if (c.runs) {
    EXPECT_EQ(job().applied, 5);
    EXPECT_EQ(job().seen, window);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowBoundContinuation,
                         ::testing::Values(ContinuationCase{"BothLive", Gone::Nothing, true},
                                           ContinuationCase{"TheWindowClosed", Gone::Window, false},
                                           ContinuationCase{"TheEntityWasDropped", Gone::Entity, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTasksTest, AWindowBoundTimerTicksUntilItsWindowCloses) {
  job_->update(h_->app(), [&](Job& j, kit::Context<Job>& cx) {
    j.loop = cx.every_in(handle_, 20ms, [w = &h_->window()](Job& jj, Window& in, kit::Context<Job>&) {
      EXPECT_EQ(&in, w);
      ++jj.ticks;
    });
  });
  ASSERT_TRUE(h_->pump_until([&] { return job().ticks >= 3; }, 2s));
  close_window();
  const int at_close = job().ticks;
  // 200 ms is ten periods of the 20 ms timer, enough for one that still ran to show itself.
  const auto end = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < end) {
    h_->app().run_turn();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(job().ticks, at_close) << "ticked after its window closed";
  // No deadline left means the timer itself is gone, not merely that its callback is held back.
  EXPECT_FALSE(h_->app().executor().next_deadline()) << "the loop stayed armed";
}

TEST_F(WindowTasksTest, TheTypedLookupGivesNullOnceTheWindowAskedToClose) {
  EXPECT_EQ(kit::find_window(h_->app(), handle_), &h_->window());
  EXPECT_EQ(kit::find_window(h_->app(), kit::WindowHandle{handle_.sdl_window_id + 1000}), nullptr);
  // No turn runs before the next lookup, so its null comes from the request to close, not from the
  // removal.
  h_->window().close();
  EXPECT_EQ(kit::find_window(h_->app(), handle_), nullptr) << "a closing window is gone for its work";
  h_->app().run_turn();
  EXPECT_EQ(kit::find_window(h_->app(), handle_), nullptr);
}

}  // namespace
