// Foreground tasks and timers on the UI thread, a background pool, and task handles.
//
// Foreground work runs on the UI thread in the order (deadline, insertion): a posted task has
// the deadline "now". Nothing here sleeps or owns a timer thread: the run loop asks
// `next_deadline()`, waits for events until then, and calls `run_due()`. Background jobs run on
// a pool of std::jthreads (one per hardware thread, started on the first job); their results are
// posted back to the UI thread through a thread-safe inbox, and the waker (set by the app: an
// SDL user event) wakes the loop.
//
// A `Task<R>` handle cancels on destruction: a cancelled foreground task or timer never runs
// again; a background job whose handle was dropped still runs to its end, but its result is
// discarded. `detach()` lets the work go on without a handle. `then(...)` hands the result to a
// foreground continuation; the returned handle governs the continuation (and with it the result).
//
// Blocking work (requests, game jobs) goes to `spawn_blocking` instead: it never waits behind
// other blocking work, since each job gets an idle blocking thread or a new one (up to a cap).
//
// Task handles, spawn, after, every and timer are UI-thread only; `post` and the inbox are the
// only parts that other threads touch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kit/window_options.hpp"

namespace kit {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

using Instant = Clock::time_point;
using Duration = Clock::duration;

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Time that moves only when told to: for tests of timers and loops.
class ManualClock final : public Clock {
 public:
  time_point now() const override { return now_; }
  void advance(duration d) { now_ += d; }
  void set(time_point t) { now_ = t; }

 private:
  time_point now_{};
};

namespace detail {

// The thread-safe side of an executor: posted foreground work and the count of background jobs
// whose result has not come back yet.
class ExecutorShared {
 public:
  using Fn = std::move_only_function<void()>;

  // False (and `fn` dropped here) once the executor is gone.
  bool post(Fn fn);
  std::vector<Fn> take();
  bool has_posts() const;
  void set_waker(std::function<void()> waker);
  void close();

  void begin_job();
  // Posts the job's result and counts the job as done, in one step.
  void finish_job(Fn deliver);
  int jobs_in_flight() const;
  // Blocks until something is posted or no job is in flight; true when something was posted.
  bool wait_for_post();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Fn> inbox_;
  std::function<void()> waker_;
  bool wake_pending_ = false;
  bool closed_ = false;
  int jobs_in_flight_ = 0;

  void push_locked(Fn fn);
};

struct TaskStateBase {
  std::atomic<bool> cancelled{false};
  std::weak_ptr<ExecutorShared> shared;
};

template <class R>
struct TaskState : TaskStateBase {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  bool completed = false;
  std::optional<Value> result;                         // kept until a continuation takes it
  std::move_only_function<void(Value)> continuation;  // set by Task::then

  void complete(Value v) {
    if (cancelled.load()) return;
    completed = true;
    if (continuation) {
      auto c = std::exchange(continuation, nullptr);
      c(std::move(v));
    } else {
      result.emplace(std::move(v));
    }
  }

  void hand_on_stored() {
    if (!continuation || !result) return;
    auto c = std::exchange(continuation, nullptr);
    Value v = std::move(*result);
    result.reset();
    c(std::move(v));
  }
};

[[noreturn]] void broken_invariant(const char* what);

}  // namespace detail

template <class R>
class [[nodiscard]] Task {
 public:
  using Value = typename detail::TaskState<R>::Value;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<R>> state) : state_(std::move(state)) {}
  Task(Task&& o) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  // True while this handle governs some work (not empty, not detached, not cancelled).
  bool valid() const { return state_ != nullptr; }
  // The work has finished (its result is held here or was handed on).
  bool is_ready() const { return state_ && state_->completed; }

  void cancel() {
    if (state_) {
      state_->cancelled.store(true);
      state_.reset();
    }
  }
  // Lets the work go on without a handle.
  void detach() { state_.reset(); }

  // `fn(R)` (or `fn()` for a Task<void>) runs on the UI thread once the result is there, never
  // within this call. Dropping the returned handle cancels the continuation and discards the
  // result.
  template <class F>
  Task<void> then(F fn) && {
    if (!state_) detail::broken_invariant("Task::then on an empty task handle");
    auto next = std::make_shared<detail::TaskState<void>>();
    next->shared = state_->shared;
    auto st = std::move(state_);
    st->continuation = [next, fn = std::move(fn)](Value v) mutable {
      if (next->cancelled.load()) return;
      if constexpr (std::is_void_v<R>) {
        (void)v;
        fn();
      } else {
        fn(std::move(v));
      }
      next->complete({});
    };
    if (st->result) {
      if (auto shared = st->shared.lock()) shared->post([st] { st->hand_on_stored(); });
    }
    return Task<void>(std::move(next));
  }

  // As above, as an update of the entity behind `weak` (a WeakEntity<T>): `fn(T&, R,
  // Context<T>&)`, or `fn(T&, Context<T>&)` for a Task<void>. Runs only while the entity lives;
  // otherwise the result is dropped quietly.
  template <class W, class F>
  Task<void> then(W weak, F fn) && {
    return std::move(*this).then([weak = std::move(weak), fn = std::move(fn)](auto&&... v) mutable {
      weak.update([&](auto& target, auto& cx) { fn(target, std::move(v)..., cx); });
    });
  }

  // As `then(weak, fn)`, with the window too: `fn(T&, R, Window&, Context<T>&)`, or
  // `fn(T&, Window&, Context<T>&)` for a Task<void>. Runs only while both the entity and the
  // window live (a window that asked to close counts as gone); otherwise the result is dropped.
  template <class W, class F>
  Task<void> then_in(WindowHandle window, W weak, F fn) && {
    return std::move(*this).then([window, weak = std::move(weak), fn = std::move(fn)](auto&&... v) mutable {
      weak.update([&](auto& target, auto& cx) {
        // Found by argument-dependent lookup: the window module defines it.
        if (auto* w = find_window(cx.app(), window)) fn(target, std::move(v)..., *w, cx);
      });
    });
  }

 private:
  std::shared_ptr<detail::TaskState<R>> state_;
};

namespace detail {
class Pool;
class BlockingPool;
}

class Executor {
 public:
  // `background_threads` 0 means one per hardware thread. `blocking_threads` caps the threads
  // of `spawn_blocking`.
  explicit Executor(std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>(),
                    unsigned background_threads = 0, unsigned blocking_threads = kDefaultBlockingThreads);
  static constexpr unsigned kDefaultBlockingThreads = 64;
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  Instant now() const { return clock_->now(); }
  Clock& clock() const { return *clock_; }

  // Runs `fn` on the UI thread at the next turn. The handle carries fn's result.
  template <class F>
  auto spawn(F fn) {
    return after(Duration::zero(), std::move(fn));
  }

  // Runs `fn` on the UI thread once `delay` has passed.
  template <class F>
  auto after(Duration delay, F fn) {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    auto st = make_state<R>();
    schedule(now() + clamp(delay), st, [st, fn = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        st->complete({});
      } else {
        st->complete(fn());
      }
    });
    return Task<R>(std::move(st));
  }

  // A task that completes once `delay` has passed; go on with `then`.
  Task<void> timer(Duration delay);

  // Calls `tick` every `period` (first after one period) for as long as it returns true and the
  // handle lives. A turn that comes late re-arms from its own deadline, so a loop does not drift;
  // when more than a whole period was missed it re-arms one period from now (no bursts).
  Task<void> every(Duration period, std::move_only_function<bool()> tick);

  // Runs `fn` on the pool. May be called from the UI thread only; `fn` and its result move
  // between threads.
  template <class F>
  auto spawn_background(F fn) {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    auto st = make_state<R>();
    shared_->begin_job();
    submit_background(wrap_job<R>(st, std::move(fn)));
    return Task<R>(std::move(st));
  }

  // Runs `fn`, which may block for a long time (a request, a game job), on a thread of its own
  // kind: an idle blocking thread, else a new one; only past the cap does it queue. UI thread
  // only; the handle behaves as spawn_background's.
  template <class F>
  auto spawn_blocking(F fn) {
    using R = std::decay_t<std::invoke_result_t<F&>>;
    auto st = make_state<R>();
    shared_->begin_job();
    submit_blocking(wrap_job<R>(st, std::move(fn)));
    return Task<R>(std::move(st));
  }

  // Background and blocking jobs whose result has not come back yet (for a clean exit: see
  // App::run).
  int jobs_in_flight() const { return shared_->jobs_in_flight(); }

  // Runs `fn` on the UI thread at the next turn; callable from any thread. No handle.
  void post(std::move_only_function<void()> fn);

  // Called (from any thread) when work is posted while the UI thread may be waiting.
  void set_waker(std::function<void()> waker);

  // For the run loop: the earliest deadline of pending foreground work ("now" when work was
  // posted), none when there is nothing to wait for.
  std::optional<Instant> next_deadline();
  // Runs the posted work and everything due by now, in order; work that these add for "now"
  // waits for the next turn. True when anything ran.
  bool run_due();

  // For tests: runs turns until nothing is due, waiting for background jobs in flight. Timers in
  // the future are left alone.
  void run_until_idle();
  // For tests with a ManualClock: moves the clock forward by `d`, stopping at every deadline on
  // the way and running what is due there, as a responsive UI thread would.
  void advance(Duration d);

 private:
  struct Item {
    std::shared_ptr<detail::TaskStateBase> state;  // null for posted work
    std::move_only_function<void()> run;
  };
  struct EveryLoop;

  template <class R>
  std::shared_ptr<detail::TaskState<R>> make_state() {
    auto st = std::make_shared<detail::TaskState<R>>();
    st->shared = shared_;
    return st;
  }
  // The worker's side of a job: run it and post its result back.
  template <class R, class F>
  std::move_only_function<void()> wrap_job(std::shared_ptr<detail::TaskState<R>> st, F fn) {
    return [st = std::move(st), fn = std::move(fn), shared = shared_]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        shared->finish_job([st = std::move(st)]() mutable { st->complete({}); });
      } else {
        R r = fn();
        shared->finish_job([st = std::move(st), r = std::move(r)]() mutable { st->complete(std::move(r)); });
      }
    };
  }
  static Duration clamp(Duration d) { return d < Duration::zero() ? Duration::zero() : d; }
  void schedule(Instant deadline, std::shared_ptr<detail::TaskStateBase> state,
                std::move_only_function<void()> run);
  void arm(std::shared_ptr<EveryLoop> loop, Instant deadline);
  void submit_background(std::move_only_function<void()> job);
  void submit_blocking(std::move_only_function<void()> job);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<detail::ExecutorShared> shared_ = std::make_shared<detail::ExecutorShared>();
  std::map<std::pair<Instant, std::uint64_t>, Item> queue_;
  std::uint64_t next_seq_ = 0;
  unsigned background_threads_;
  unsigned blocking_threads_;
  std::unique_ptr<detail::Pool> pool_;
  std::unique_ptr<detail::BlockingPool> blocking_;
};

}  // namespace kit
