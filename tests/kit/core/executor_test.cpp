/*
 * Checks the executor that runs timers, spawned calls and the results of background jobs on one UI
 * thread. Queued work runs when a test turns the executor: run_due() makes one turn,
 * run_until_idle() also waits for jobs in flight, and advance() moves the manual clock through the
 * deadlines on the way. Functions handed to spawn_background and spawn_blocking run on other
 * threads, and their results come back through then() on a later turn. A task handle owns its
 * work: dropping it cancels the work or discards the result, while detach() lets it go on alone.
 */
#include "kit/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kit {
namespace {

using namespace std::chrono_literals;

struct ExecutorTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Built from clock, so clock must stay declared above it.
  Executor ex{clock, 2};
  Instant start = clock->now();

  Duration since_start() const { return clock->now() - start; }
};

TEST_F(ExecutorTest, RunsByDeadlineThenByInsertion) {
  std::string order;
  auto a = ex.after(20ms, [&] { order += 'a'; });
  auto b = ex.after(10ms, [&] { order += 'b'; });
  auto c = ex.after(10ms, [&] { order += 'c'; });
  auto d = ex.spawn([&] { order += 'd'; });
  // Due at once, like the spawned d, so the two run in insertion order; a was added first but is
  // due last, at 20 ms.
  auto e = ex.after(0ms, [&] { order += 'e'; });
  ex.run_until_idle();
  EXPECT_EQ(order, "de");
  ex.advance(10ms);
  EXPECT_EQ(order, "debc");
  ex.advance(9ms);
  EXPECT_EQ(order, "debc");
  ex.advance(1ms);
  EXPECT_EQ(order, "debca");
}

TEST_F(ExecutorTest, NothingRunsInsideTheCallThatSchedulesIt) {
  int runs = 0;
  auto t = ex.spawn([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  ex.run_until_idle();
  EXPECT_EQ(runs, 1);
}

TEST_F(ExecutorTest, WorkAddedForNowWaitsForTheNextTurn) {
  std::string order;
  ex.spawn([&] {
      order += '1';
      ex.spawn([&] { order += '3'; }).detach();
    }).detach();
  ex.spawn([&] { order += '2'; }).detach();
  // The first turn takes the two calls already queued, giving 12; the 3 queued meanwhile comes in
  // the second, and the third finds nothing and returns false.
  EXPECT_TRUE(ex.run_due());
  EXPECT_EQ(order, "12");
  EXPECT_TRUE(ex.run_due());
  EXPECT_EQ(order, "123");
  EXPECT_FALSE(ex.run_due());
}

TEST_F(ExecutorTest, DroppingAHandleCancels) {
  int runs = 0;
  { auto t = ex.after(10ms, [&] { ++runs; }); }
  { auto t = ex.spawn([&] { ++runs; }); }
  auto kept = ex.after(10ms, [&] { runs += 100; });
  kept.cancel();
  auto replaced = ex.after(5ms, [&] { runs += 1000; });
  replaced = ex.after(5ms, [&] { runs += 10; });  // assigning drops the old task
  ex.advance(1s);
  // The cancelled tasks would have added 1, 1, 100 and 1000; the 10 comes from the one handle
  // still held.
  EXPECT_EQ(runs, 10);
  EXPECT_FALSE(ex.next_deadline().has_value());
}

TEST_F(ExecutorTest, DetachKeepsTheTaskRunning) {
  int runs = 0;
  ex.after(10ms, [&] { ++runs; }).detach();
  ex.spawn([&] { ++runs; }).detach();
  ex.advance(10ms);
  EXPECT_EQ(runs, 2);
}

TEST_F(ExecutorTest, NextDeadlineIsTheEarliestLiveOne) {
  EXPECT_FALSE(ex.next_deadline().has_value());
  auto far = ex.after(100ms, [] {});
  auto near = ex.after(30ms, [] {});
  EXPECT_EQ(ex.next_deadline(), start + 30ms);
  near.cancel();  // a cancelled timer must not wake the loop
  EXPECT_EQ(ex.next_deadline(), start + 100ms);
  ex.post([] {});
  EXPECT_EQ(ex.next_deadline(), clock->now());
}

TEST_F(ExecutorTest, ARepeatingTimerFiresEveryPeriodUntilItsHandleDrops) {
  for (Duration period : {Duration(530ms), Duration(33333us)}) {
    SCOPED_TRACE(period.count());
    // The second round starts with the clock already moved by the first, so firing times are
    // measured from here.
    const Instant begin = clock->now();
    std::vector<Duration> fired;
    auto loop = std::make_unique<Task<void>>(ex.every(period, [&] {
      fired.push_back(clock->now() - begin);
      return true;
    }));
    // One microsecond short of the fourth period, 2119.999 ms when the period is 530 ms, so three
    // ticks have come. The next microsecond brings the fourth.
    ex.advance(period * 4 - 1us);
    ASSERT_EQ(fired.size(), 3u);
    for (std::size_t i = 0; i < fired.size(); ++i) EXPECT_EQ(fired[i], period * (i + 1));
    ex.advance(1us);
    EXPECT_EQ(fired.size(), 4u);
    loop.reset();
    ex.advance(period * 10);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_FALSE(ex.next_deadline().has_value());
  }
}

TEST_F(ExecutorTest, DriftPeriodKeepsMicrosecondPrecision) {
  int ticks = 0;
  auto loop = ex.every(33333us, [&] {
    ++ticks;
    return true;
  });
  ex.advance(1s);
  EXPECT_EQ(ticks, 30);  // 30 × 33.333 ms = 999.99 ms
  ex.advance(33330us);
  EXPECT_EQ(ticks, 31);  // 31 × 33.333 ms = 1033.323 ms: no drift accumulated
}

TEST_F(ExecutorTest, ARepeatingTimerStopsWhenItsTickSaysSo) {
  int ticks = 0;
  // Returning true asks for another tick: counts 1 and 2 do, 3 does not, and the task then reports
  // itself ready.
  auto loop = ex.every(10ms, [&] { return ++ticks < 3; });
  ex.advance(1s);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(loop.is_ready());
}

TEST_F(ExecutorTest, ATickThatDropsItsOwnHandleNeverRunsAgain) {
  int ticks = 0;
  Task<void> loop;
  loop = ex.every(10ms, [&] {
    ++ticks;
    // Destroys the handle of the tick that is still running, so the executor must not rely on it
    // after the call. True is returned, yet no further tick follows.
    loop = Task<void>();  // as a blink restarted from inside its own update
    return true;
  });
  ex.advance(1s);
  EXPECT_EQ(ticks, 1);
}

TEST_F(ExecutorTest, ALateTurnDoesNotBurstMissedTicks) {
  int ticks = 0;
  auto loop = ex.every(10ms, [&] {
    ++ticks;
    return true;
  });
  clock->advance(35ms);  // the UI thread was stalled for three periods
  ex.run_until_idle();
  EXPECT_EQ(ticks, 1);
  // The ticks due at 10, 20 and 30 ms collapse into one, and the next is set a full period after
  // the late turn: 35 + 10 = 45 ms.
  EXPECT_EQ(ex.next_deadline(), start + 45ms);
}

TEST_F(ExecutorTest, ThenHandsTheResultOnOnceItIsThere) {
  std::vector<int> got;
  auto t = ex.spawn([] { return 7; }).then([&](int v) { got.push_back(v); });
  EXPECT_TRUE(got.empty());
  ex.run_until_idle();
  EXPECT_EQ(got, std::vector<int>{7});
  EXPECT_TRUE(t.is_ready());
}

TEST_F(ExecutorTest, ThenOnAFinishedTaskStillRunsLater) {
  auto first = ex.spawn([] { return std::string("done"); });
  ex.run_until_idle();
  ASSERT_TRUE(first.is_ready());
  std::string got;
  // then() consumes the task, hence the move. Its callback is queued even though the result is
  // already there, so the caller does not see it run inside then().
  auto t = std::move(first).then([&](std::string s) { got = std::move(s); });
  EXPECT_EQ(got, "");
  ex.run_until_idle();
  EXPECT_EQ(got, "done");
}

TEST_F(ExecutorTest, DroppingTheContinuationHandleDiscardsTheResult) {
  int runs = 0;
  { auto t = ex.spawn([] { return 1; }).then([&](int) { ++runs; }); }
  ex.timer(5ms).then([&] { runs += 10; }).detach();
  ex.advance(10ms);
  EXPECT_EQ(runs, 10);
}

TEST_F(ExecutorTest, BackgroundResultIsAppliedOnTheUiThread) {
  const auto ui = std::this_thread::get_id();
  std::thread::id worker;
  std::thread::id applied;
  int result = 0;
  auto t = ex.spawn_background([&] {
               worker = std::this_thread::get_id();
               return 41 + 1;
             }).then([&](int v) {
    applied = std::this_thread::get_id();
    result = v;
  });
  ex.run_until_idle();  // waits for the job in flight
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, ui);
  EXPECT_EQ(applied, ui);
}

TEST_F(ExecutorTest, ABackgroundJobWhoseHandleWasDroppedStillRunsButItsResultIsDiscarded) {
  // Atomic because a worker thread writes it. Dropping a handle does not stop the background job,
  // just the step that would have applied its result.
  std::atomic<bool> ran{false};
  int applied = 0;
  {
    auto t = ex.spawn_background([&] {
                 ran = true;
                 return 5;
               }).then([&](int v) { applied = v; });
  }
  { auto t = ex.spawn_background([&] { ran = true; }); }
  ex.run_until_idle();
  EXPECT_TRUE(ran);
  EXPECT_EQ(applied, 0);
}

TEST_F(ExecutorTest, MoveOnlyResultsCrossThreads) {
  std::unique_ptr<int> got;
  ex.spawn_background([] { return std::make_unique<int>(9); })
      .then([&](std::unique_ptr<int> p) { got = std::move(p); })
      .detach();
  ex.run_until_idle();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, 9);
}

TEST_F(ExecutorTest, ManyBackgroundJobsAllComeBack) {
  int sum = 0;
  // The callbacks run on the UI thread, so sum needs no lock; 1 to 100 add up to 5050.
  for (int i = 1; i <= 100; ++i) ex.spawn_background([i] { return i; }).then([&](int v) { sum += v; }).detach();
  ex.run_until_idle();
  EXPECT_EQ(sum, 5050);
}

TEST_F(ExecutorTest, PostFromAnotherThreadWakesAndRunsOnTheUiThread) {
  std::atomic<int> wakes{0};
  ex.set_waker([&] { ++wakes; });
  const auto ui = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread poster([&] {
    ex.post([&] { ran_on = std::this_thread::get_id(); });
    ex.post([] {});
  });
  poster.join();
  // Two posts gave one wake-up, as the second found the first still pending. Turning the executor
  // clears that, so the post after run_due() wakes again.
  EXPECT_EQ(wakes, 1) << "one wake-up per batch";
  ex.run_due();
  EXPECT_EQ(ran_on, ui);
  ex.post([] {});
  EXPECT_EQ(wakes, 2);
}

TEST(ExecutorShutdown, DestroyingTheExecutorDoesNotWaitForABlockedJob) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    Executor ex(std::make_shared<ManualClock>(), 1);
    // Captures the flag by value so that the worker, which goes on after the executor is gone,
    // keeps it alive by itself.
    ex.spawn_background([release] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        return 1;
      }).detach();
    std::this_thread::sleep_for(5ms);  // let the worker pick the job up
  }
  // Reaching this line is the test; then let the abandoned worker finish.
  release->store(true);
  std::this_thread::sleep_for(5ms);
}

// Polls the executor's turns until `done` or two seconds pass; the blocked jobs keep
// run_until_idle from ever returning.
bool turn_until(Executor& ex, const std::function<bool()>& done) {
  // Measured on the real clock, since the manual one stands still here and the jobs run in real
  // time. The condition is asked once more at the end, so one met during the last sleep still
  // counts.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!done() && std::chrono::steady_clock::now() < end) {
    ex.run_due();
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(BlockingWork, BlockedJobsNeverDelayTheNextOne) {
  for (int blocked : {1, 3, 16}) {
    SCOPED_TRACE(testing::Message() << blocked << " blocked jobs");
    // One pool thread, so that a job which waited for a pool thread would show.
    Executor ex(std::make_shared<ManualClock>(), 1);
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> started{0};
    for (int i = 0; i < blocked; ++i)
      ex.spawn_blocking([release, &started] {
          ++started;
          while (!release->load()) std::this_thread::sleep_for(1ms);
        }).detach();
    bool next_done = false;
    auto next = ex.spawn_blocking([] { return 7; }).then([&](int v) { next_done = v == 7; });
    EXPECT_TRUE(turn_until(ex, [&] { return next_done; })) << "the next job waited behind blocked ones";
    EXPECT_EQ(started.load(), blocked) << "every blocked job had a thread of its own";
    // CPU work still has its pool while every blocking thread is taken.
    bool cpu_done = false;
    auto cpu = ex.spawn_background([] { return 1; }).then([&](int) { cpu_done = true; });
    EXPECT_TRUE(turn_until(ex, [&] { return cpu_done; }));
    // The blocked jobs leave their loops now and the executor waits for them, so they are done
    // with started before it goes out of scope.
    release->store(true);
    ex.run_until_idle();
  }
}

TEST(BlockingWork, PastTheCapJobsQueueUntilAThreadIsFree) {
  Executor ex(std::make_shared<ManualClock>(), 1, 2);
  // Job i waits until release exceeds i: 1 frees the first and 2 the second. With both threads
  // taken, the third job stays queued until release is 1.
  auto release = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i)
    ex.spawn_blocking([release, i] {
        while (release->load() <= i) std::this_thread::sleep_for(1ms);
      }).detach();
  std::atomic<bool> third_ran{false};
  ex.spawn_blocking([&] { third_ran = true; }).detach();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(third_ran.load()) << "a third thread was started past the cap of two";
  release->store(1);  // frees the first thread
  EXPECT_TRUE(turn_until(ex, [&] { return third_ran.load(); }));
  release->store(2);
  ex.run_until_idle();
}

TEST(ExecutorDeathTest, AdvanceNeedsAManualClock) {
  Executor ex(std::make_shared<SteadyClock>(), 1);
  EXPECT_DEATH(ex.advance(1ms), "ManualClock");
}

}  // namespace
}  // namespace kit
