#include "kit/executor.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace kit {

namespace detail {

void broken_invariant(const char* what) {
  // Same ending as the program's own fatal stops: a line on stderr, exit status 101.
  std::fprintf(stderr, "kit: broken invariant: %s\n", what);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, hence the explicit flush before it.
  std::_Exit(101);
}

void ExecutorShared::push_locked(Fn fn) {
  inbox_.push_back(std::move(fn));
  // One wake-up per batch: the loop drains the whole inbox when it wakes.
  if (!wake_pending_ && waker_) {
    wake_pending_ = true;
    // Called with mutex_ held, so a waker must not call back into this object or it would
    // deadlock.
    waker_();
  }
  cv_.notify_all();
}

bool ExecutorShared::post(Fn fn) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return false;  // fn is dropped on this thread, outside the lock
  }
  push_locked(std::move(fn));
  return true;
}

std::vector<ExecutorShared::Fn> ExecutorShared::take() {
  std::lock_guard lock(mutex_);
  // Cleared under the same lock that empties the inbox, so the next post is sure to wake the loop
  // again.
  wake_pending_ = false;
  return std::exchange(inbox_, {});
}

bool ExecutorShared::has_posts() const {
  std::lock_guard lock(mutex_);
  return !inbox_.empty();
}

void ExecutorShared::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
  wake_pending_ = false;
  // Work posted before there was a waker has woken nobody, so it is announced now.
  if (!inbox_.empty() && waker_) {
    wake_pending_ = true;
    waker_();
  }
}

void ExecutorShared::close() {
  // Declared outside the locked scope so the dropped functions are destroyed after unlocking;
  // their destructors may run arbitrary code.
  std::vector<Fn> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waker_ = nullptr;
    dropped = std::exchange(inbox_, {});
    cv_.notify_all();
  }
}

void ExecutorShared::begin_job() {
  std::lock_guard lock(mutex_);
  ++jobs_in_flight_;
}

void ExecutorShared::finish_job(Fn deliver) {
  std::unique_lock lock(mutex_);
  // The count falls and the result is queued under one lock, so wait_for_post() cannot see zero
  // jobs and an empty inbox in between.
  --jobs_in_flight_;
  if (closed_) {
    cv_.notify_all();
    lock.unlock();
    return;
  }
  push_locked(std::move(deliver));
}

int ExecutorShared::jobs_in_flight() const {
  std::lock_guard lock(mutex_);
  return jobs_in_flight_;
}

bool ExecutorShared::wait_for_post() {
  std::unique_lock lock(mutex_);
  // Without the job count this would block forever once nothing is left that could post. False
  // means no work came and none is expected.
  cv_.wait(lock, [&] { return !inbox_.empty() || jobs_in_flight_ == 0 || closed_; });
  return !inbox_.empty();
}

// Worker threads. They share this state through a shared_ptr, so a worker still busy with a
// blocking job when the app goes can be left to finish on its own: quitting must not wait for a
// network request. A fixed pool starts all its threads with the first job; a growing one adds a
// thread whenever a job would otherwise wait for a busy one, up to its cap.
class Pool {
 public:
  Pool(unsigned threads, bool grow) : state_(std::make_shared<State>()), cap_(threads), grow_(grow) {
    if (!grow_)
      for (unsigned i = 0; i < cap_; ++i) add_worker();
  }

  ~Pool() {
    std::vector<bool> busy;
    std::deque<std::move_only_function<void()>> unstarted;
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      // The flags are copied under the lock that sets stopping: a worker idle here can start no
      // further job, so joining it is quick, while a busy one is detached. Entry i belongs to
      // workers_[i].
      busy = state_->busy;
      unstarted = std::move(state_->jobs);
      state_->jobs.clear();
    }
    state_->cv.notify_all();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      if (busy[i])
        workers_[i].detach();
      else
        workers_[i].join();
    }
  }

  void submit(std::move_only_function<void()> job) {
    bool add = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->jobs.push_back(std::move(job));
      // With one idle worker, a first queued job adds no thread; a second before it is taken makes
      // 2 > 1 and does, if the cap allows. The worker list is changed outside this lock, so
      // submit() must be called from one thread at a time.
      add = grow_ && state_->jobs.size() > state_->idle && workers_.size() < cap_;
    }
    if (add) add_worker();
    state_->cv.notify_one();
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::move_only_function<void()>> jobs;
    std::vector<bool> busy;
    std::size_t idle = 0;  // workers waiting for a job
    bool stopping = false;
  };

  void add_worker() {
    unsigned index = 0;
    {
      std::lock_guard lock(state_->mutex);
      index = unsigned(state_->busy.size());
      state_->busy.push_back(false);
    }
    // The thread holds its own reference to the state, which keeps the mutex and queue alive for a
    // detached worker after the Pool is gone.
    workers_.emplace_back([state = state_, index](std::stop_token) { work(*state, index); });
  }

  static void work(State& state, unsigned index) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      ++state.idle;
      state.cv.wait(lock, [&] { return state.stopping || !state.jobs.empty(); });
      --state.idle;
      // Stopping wins over queued jobs, so those not yet started are never run.
      if (state.stopping) return;
      auto job = std::move(state.jobs.front());
      state.jobs.pop_front();
      state.busy[index] = true;
      lock.unlock();
      job();
      // Destroys the job's captures before the lock is taken again and while the worker still
      // counts as busy.
      job = nullptr;
      lock.lock();
      state.busy[index] = false;
    }
  }

  std::shared_ptr<State> state_;
  std::vector<std::jthread> workers_;
  unsigned cap_;
  bool grow_;
};

class BlockingPool : public Pool {
 public:
  explicit BlockingPool(unsigned cap) : Pool(cap, true) {}
};

}  // namespace detail

// One repeating timer, handed from each queue entry to the next; its state is what the caller's
// task handle refers to.
struct Executor::EveryLoop {
  Duration period;
  std::move_only_function<bool()> tick;
  std::shared_ptr<detail::TaskState<void>> state;
};

Executor::Executor(std::shared_ptr<Clock> clock, unsigned background_threads, unsigned blocking_threads)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      background_threads_(background_threads),
      blocking_threads_(std::max(1u, blocking_threads)) {
  // hardware_concurrency() may return 0, so at least one thread is assured.
  if (background_threads_ == 0) background_threads_ = std::max(1u, std::thread::hardware_concurrency());
}

Executor::~Executor() {
  // Closing first makes workers that finish later drop their results instead of queueing them for
  // an executor that is going away.
  shared_->close();
  pool_.reset();
  blocking_.reset();
  // Dropping queued work can drop entities whose values hold task handles; those only flip
  // flags, but keep the map we iterate out of their reach anyway.
  auto queue = std::move(queue_);
  queue_.clear();
  queue.clear();
}

void Executor::schedule(Instant deadline, std::shared_ptr<detail::TaskStateBase> state,
                        std::move_only_function<void()> run) {
  // The sequence number makes keys unique and runs entries with equal deadlines in the order they
  // were scheduled.
  queue_.emplace(std::pair{deadline, next_seq_++}, Item{std::move(state), std::move(run)});
}

Task<void> Executor::timer(Duration delay) {
  return after(delay, [] {});
}

Task<void> Executor::every(Duration period, std::move_only_function<bool()> tick) {
  if (period <= Duration::zero()) detail::broken_invariant("a repeating timer needs a positive period");
  auto loop = std::make_shared<EveryLoop>(EveryLoop{period, std::move(tick), make_state<void>()});
  Task<void> handle(loop->state);
  arm(loop, now() + period);
  return handle;
}

void Executor::arm(std::shared_ptr<EveryLoop> loop, Instant deadline) {
  auto state = loop->state;
  schedule(deadline, std::move(state), [this, loop, deadline]() mutable {
    if (!loop->tick()) {
      loop->state->complete({});
      return;
    }
    Instant next = deadline + loop->period;
    const Instant t = now();
    // Beats stay on the original grid unless one was missed. With period 10 and deadline 100, a
    // run at 104 gives 110; a run at 125 gives 135, with no burst to catch up.
    if (next <= t) next = t + loop->period;
    arm(std::move(loop), next);
  });
}

void Executor::submit_background(std::move_only_function<void()> job) {
  // Grown as jobs would wait, up to one thread a core: an app that runs a few jobs at a time
  // keeps a few threads (each a stack and a malloc arena) rather than one a core from its first.
  if (!pool_) pool_ = std::make_unique<detail::Pool>(background_threads_, true);
  pool_->submit(std::move(job));
}

void Executor::submit_blocking(std::move_only_function<void()> job) {
  if (!blocking_) blocking_ = std::make_unique<detail::BlockingPool>(blocking_threads_);
  blocking_->submit(std::move(job));
}



void Executor::post(std::move_only_function<void()> fn) {
  shared_->post(std::move(fn));
}

void Executor::set_waker(std::function<void()> waker) {
  shared_->set_waker(std::move(waker));
}

std::optional<Instant> Executor::next_deadline() {
  // Posts still in the inbox count as due at once.
  if (shared_->has_posts()) return now();
  while (!queue_.empty()) {
    auto it = queue_.begin();
    // Cancelled entries at the front are discarded here so they do not wake the loop for nothing.
    if (it->second.state && it->second.state->cancelled.load()) {
      queue_.erase(it);
      continue;
    }
    return it->first.first;
  }
  return std::nullopt;
}

bool Executor::run_due() {
  const Instant t = now();
  for (auto& fn : shared_->take()) schedule(t, nullptr, std::move(fn));
  // Taken after the posts are queued, so they run in this call, while anything scheduled by the
  // running work waits for the next one. Otherwise work that keeps rescheduling itself at once
  // could hold the caller here forever.
  const std::uint64_t limit = next_seq_;
  bool ran = false;
  while (!queue_.empty()) {
    auto it = queue_.begin();
    if (it->first.first > t || it->first.second >= limit) break;
    // Moved out and erased before running, because the work may change the queue.
    Item item = std::move(it->second);
    queue_.erase(it);
    if (item.state && item.state->cancelled.load()) continue;
    item.run();
    ran = true;
  }
  return ran;
}

// Returns when nothing is due, posted or in flight. It blocks for running jobs but does not wait
// for timers that lie in the future.
void Executor::run_until_idle() {
  for (;;) {
    if (run_due()) continue;
    if (auto d = next_deadline(); d && *d <= now()) continue;
    if (!shared_->wait_for_post()) return;
  }
}

void Executor::advance(Duration d) {
  auto* manual = dynamic_cast<ManualClock*>(clock_.get());
  if (!manual) detail::broken_invariant("Executor::advance needs a ManualClock");
  const Instant target = manual->now() + clamp(d);
  for (;;) {
    run_until_idle();
    auto next = next_deadline();
    if (!next || *next > target) break;
    // Time moves from deadline to deadline, so each callback sees the moment it was due. From 0
    // with timers at 10 and 30, advancing by 20 stops at 10, then ends at 20 with the second still
    // waiting.
    if (*next > manual->now()) manual->set(*next);
  }
  manual->set(target);
  run_until_idle();
}

}  // namespace kit
