/*
 * Drives the application loop without a display, using windows that merely record what the loop
 * does to them. Tests either call run_loop, whose launch step sets up work and a way to quit, or
 * call run_turn to step through single turns and look at the counts in between. Input comes in
 * through SDL's real event queue, which is shared by the process. Within a turn events are
 * delivered first, then tasks run, then windows that need it are drawn. The last tests cover
 * global actions, assets and an app without native windows or a text system.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/app.hpp"

namespace kit {
namespace {

using namespace std::chrono_literals;

// A window without a native window: it counts what the loop does to it.
struct Counts {
  // The record is kept apart from the window, so that a test can still read it once the loop has
  // destroyed the window.
  std::vector<std::uint32_t> events;  // event types, in order
  int draws = 0;
  int needs_draw_asks = 0;
  bool destroyed = false;
};

class CountingWindow final : public WindowBase {
 public:
  CountingWindow(std::uint32_t id, Counts* counts) : id_(id), counts_(counts) {}
  ~CountingWindow() override { counts_->destroyed = true; }

  std::uint32_t sdl_window_id() const override { return id_; }
  SDL_Window* sdl_window() const override { return nullptr; }
  // Keeps the type alone and never sets close_, so a window that goes away after a close event was
  // closed by the app itself.
  void handle_event(const SDL_Event& e) override { counts_->events.push_back(e.type); }
  void request_redraw() override { dirty_ = true; }
  // Counts the question as well as answering it, which is how the idle test notices a loop that
  // spins. The count can change in a const method because it sits behind a pointer.
  bool needs_draw() const override {
    ++counts_->needs_draw_asks;
    return dirty_;
  }
  void draw() override {
    ++counts_->draws;
    // Without this reset needs_draw() would stay true and a later turn would draw again.
    dirty_ = false;
  }
  bool close_requested() const override { return close_; }

  // The second way to close: the flag is set without any SDL event, and the loop finds it through
  // close_requested().
  void request_close() { close_ = true; }

 private:
  std::uint32_t id_;
  Counts* counts_;
  bool dirty_ = false;
  bool close_ = false;
};

std::unique_ptr<App> make_app() {
  // No video, so the tests need no display. The two background threads serve spawn_background.
  auto app = App::create({.video = false, .background_threads = 2});
  EXPECT_TRUE(app.has_value()) << app.error();
  return std::move(*app);
}

// SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
// number on failure. It copies the event, so passing a local is fine. A failed ASSERT leaves just
// this helper, not the calling test.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

SDL_Event key_down(std::uint32_t window_id) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window_id;
  e.key.keysym.sym = SDLK_a;
  return e;
}

SDL_Event window_event(std::uint32_t window_id, Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = what;
  return e;
}

// Stops a loop that would otherwise hang the test; its firing is a failure.
void guard(App& app) {
  app.executor()
      .after(10s, [&app] {
        // A non-fatal failure, so that control goes on to quit() and the test can finish.
        ADD_FAILURE() << "the loop did not end by itself";
        app.quit();
      })
      .detach();
}

// The quit task is ready at once and the timer is due 1 ms later, so a loop that kept turning
// after the quit would run the timer and raise the count.
TEST(AppLoop, QuitFromAForegroundTaskEndsRun) {
  auto app = make_app();
  int turns_after_quit = 0;
  const int rc = app->run_loop([&](App& a) {
    guard(a);
    a.spawn([&a] { a.quit(); }).detach();
    a.executor().after(1ms, [&] { ++turns_after_quit; }).detach();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(turns_after_quit, 0);
}

// A window and a redraw request are both waiting when quit() is called, so even a single turn
// would show up as a draw.
TEST(AppLoop, QuitInsideTheLaunchStepEndsBeforeTheLoop) {
  auto app = make_app();
  Counts counts;
  EXPECT_EQ(app->run_loop([&](App& a) {
    a.add_window(std::make_unique<CountingWindow>(1, &counts));
    a.request_redraw();
    a.quit();
  }),
            0);
  EXPECT_EQ(counts.draws, 0);
}

TEST(AppLoop, QuitFromABackgroundThreadIsPostedAndWakesTheLoop) {
  auto app = make_app();
  // Starts as true so that the test also fails if the worker never runs. The worker must see
  // false, since its quit() is merely on its way to the UI thread at that point.
  bool quit_ran_on_worker = true;
  const int rc = app->run_loop([&](App& a) {
    guard(a);
    a.spawn_background([&a, &quit_ran_on_worker] {
       a.quit();
       // Posted, not applied here: the flag belongs to the UI thread.
       quit_ran_on_worker = a.quit_requested();
     }).detach();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(quit_ran_on_worker);
}

// The 500 ms timer is the one thing that should wake this loop. At two questions a turn, the limit
// of 8 leaves room for four turns.
TEST(AppLoop, AnIdleLoopSleepsAndDrawsNothing) {
  auto app = make_app();
  Counts counts;
  app->run_loop([&](App& a) {
    a.add_window(std::make_unique<CountingWindow>(1, &counts));
    a.executor().after(500ms, [&a] { a.quit(); }).detach();
  });
  EXPECT_EQ(counts.draws, 0);
  // Each turn asks once before waiting and once before drawing; a loop that spun through the
  // half second would have asked thousands of times.
  EXPECT_LE(counts.needs_draw_asks, 8) << counts.needs_draw_asks;
}

TEST(AppLoop, ARedrawRequestGivesOneFrame) {
  auto app = make_app();
  Counts counts;
  auto& w = app->add_window(std::make_unique<CountingWindow>(1, &counts));
  (void)w;
  auto e = app->new_entity<int>([](Context<int>&) { return 0; });
  // The notify happens in a task, which runs before the draw step, so the first turn must already
  // show the change. The two turns after it must add no draw.
  app->spawn([&] { e.update(*app, [](int&, Context<int>& cx) { cx.notify(); }); }).detach();
  app->run_turn();
  EXPECT_EQ(counts.draws, 1) << "drawn in the turn that asked";
  app->run_turn();
  app->run_turn();
  EXPECT_EQ(counts.draws, 1);
}

TEST(AppLoop, EventsGoToTheirWindowAndWindowlessOnesToAll) {
  auto app = make_app();
  Counts a, b;
  app->add_window(std::make_unique<CountingWindow>(11, &a));
  app->add_window(std::make_unique<CountingWindow>(12, &b));
  push(key_down(12));
  push(key_down(0));   // no keyboard focus: nowhere to go
  push(key_down(99));  // not one of ours
  SDL_Event clip{};
  clip.type = SDL_CLIPBOARDUPDATE;
  push(clip);
  // One turn takes all four events off the queue. The keys for windows 0 and 99 reach nobody, so
  // the first window hears nothing but the clipboard change.
  app->run_turn();
  EXPECT_EQ(a.events, std::vector<std::uint32_t>{SDL_CLIPBOARDUPDATE});
  EXPECT_EQ(b.events, (std::vector<std::uint32_t>{SDL_KEYDOWN, SDL_CLIPBOARDUPDATE}));
}

// SDL's own allocator, with a record of what went back to it.
struct FreeLog {
  // Static members because SDL takes plain function pointers, which cannot carry an object along.
  static inline SDL_malloc_func malloc_fn;
  static inline SDL_calloc_func calloc_fn;
  static inline SDL_realloc_func realloc_fn;
  static inline SDL_free_func free_fn;
  static inline std::vector<void*> freed;
  // free_fn must have been filled by SDL_GetMemoryFunctions before this is installed. The log
  // itself grows through the C++ allocator, so noting a pointer does not call back into SDL's
  // functions.
  static void free_and_note(void* p) {
    freed.push_back(p);
    free_fn(p);
  }
};

// The text of an extended composition event belongs to whoever receives it; one that no window
// receives must not leak it.
TEST(AppLoop, AnExtendedCompositionThatNoWindowTakesIsFreed) {
  auto app = make_app();
  Counts a;
  app->add_window(std::make_unique<CountingWindow>(11, &a));
  SDL_GetMemoryFunctions(&FreeLog::malloc_fn, &FreeLog::calloc_fn, &FreeLog::realloc_fn, &FreeLog::free_fn);
  // Just the free function is replaced, and it forwards to the original. Blocks allocated before
  // the swap can therefore be released during it, and the other way round.
  ASSERT_EQ(SDL_SetMemoryFunctions(FreeLog::malloc_fn, FreeLog::calloc_fn, FreeLog::realloc_fn,
                                   &FreeLog::free_and_note),
            0);
  FreeLog::freed.clear();
  std::vector<void*> texts;
  // Two ways to have no receiver: 0 means no window at all, and 99 is an id the app does not know.
  for (std::uint32_t window_id : {0u, 99u}) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING_EXT;
    e.editExt.windowID = window_id;
    // The text must come from SDL's allocator, since it is released with SDL's free function.
    e.editExt.text = SDL_strdup("a composition longer than thirty-two bytes");
    texts.push_back(e.editExt.text);
    push(e);
  }
  app->run_turn();
  // Restored before the checks, so that later tests run with SDL's own functions again.
  SDL_SetMemoryFunctions(FreeLog::malloc_fn, FreeLog::calloc_fn, FreeLog::realloc_fn, FreeLog::free_fn);
  EXPECT_TRUE(a.events.empty());
  // Compares addresses and never reads through them, because the texts have been freed by now.
  for (void* t : texts) EXPECT_NE(std::find(FreeLog::freed.begin(), FreeLog::freed.end(), t), FreeLog::freed.end());
}

TEST(AppLoop, EventsTasksAndDrawsComeInThatOrderWithinATurn) {
  auto app = make_app();
  Counts counts;
  app->add_window(std::make_unique<CountingWindow>(1, &counts));
  std::vector<std::string> log;
  // Spawned before the key is pushed, yet it must see one event: the order comes from the steps of
  // the turn, not from the order of these calls. The redraw it asks for is drawn in the same turn.
  app->spawn([&] {
       log.push_back("task saw " + std::to_string(counts.events.size()) + " events");
       app->request_redraw();
     }).detach();
  push(key_down(1));
  app->run_turn();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "task saw 1 events");
  EXPECT_EQ(counts.draws, 1);
}

TEST(AppLoop, AClosedWindowIsDestroyedThenObserversHear) {
  auto app = make_app();
  Counts a, b;
  app->add_window(std::make_unique<CountingWindow>(1, &a));
  auto& wb = static_cast<CountingWindow&>(app->add_window(std::make_unique<CountingWindow>(2, &b)));
  std::vector<std::string> heard;
  // The subscription has to be held for the whole test, because dropping it would stop the
  // observer.
  auto keep = app->on_window_closed([&](App& x) {
    // Records at the moment of the call which windows are gone and how many are left. "a gone,b
    // open,1" thus proves that the first window was destroyed and removed from the list before the
    // observer ran.
    heard.push_back(std::string(a.destroyed ? "a gone" : "a open") + "," + (b.destroyed ? "b gone" : "b open") +
                    "," + std::to_string(x.windows().size()));
  });
  push(window_event(1, SDL_WINDOWEVENT_CLOSE));
  app->run_turn();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], "a gone,b open,1");
  EXPECT_EQ(a.events, std::vector<std::uint32_t>{SDL_WINDOWEVENT}) << "the window hears its close first";
  EXPECT_EQ(app->window(WindowHandle{1}), nullptr);
  EXPECT_NE(app->window(WindowHandle{2}), nullptr);

  // Closes the second window through its flag, with no event pushed. The reference must not be
  // used after the next turn, which destroys the window.
  wb.request_close();
  app->run_turn();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], "a gone,b gone,0");
  EXPECT_FALSE(app->quit_requested()) << "closing the last window quits only when an observer says so";
}

// The first subscription ends with its block, before any window closes. The second is detached, so
// its observer stays although nobody holds it.
TEST(AppLoop, DroppingASubscriptionStopsItsObserverAndDetachKeepsIt) {
  auto app = make_app();
  int dropped_calls = 0, kept_calls = 0;
  { auto sub = app->on_window_closed([&](App&) { ++dropped_calls; }); }
  app->on_window_closed([&](App&) { ++kept_calls; }).detach();
  Counts counts;
  app->add_window(std::make_unique<CountingWindow>(1, &counts));
  push(window_event(1, SDL_WINDOWEVENT_CLOSE));
  app->run_turn();
  EXPECT_EQ(dropped_calls, 0);
  EXPECT_EQ(kept_calls, 1);
}

TEST(AppLoop, QuitOnWindowClosedEndsTheLoop) {
  auto app = make_app();
  Counts counts;
  const int rc = app->run_loop([&](App& a) {
    guard(a);
    a.on_window_closed([](App& x) { x.quit(); }).detach();
    a.add_window(std::make_unique<CountingWindow>(5, &counts));
    // Pushed from the launch step, so the event is already queued when the loop starts.
    push(window_event(5, SDL_WINDOWEVENT_CLOSE));
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(counts.destroyed);
}

TEST(AppLoop, SdlQuitEndsTheLoop) {
  auto app = make_app();
  SDL_Event e{};
  e.type = SDL_QUIT;
  const int rc = app->run_loop([&](App& a) {
    guard(a);
    push(e);
  });
  EXPECT_EQ(rc, 0);
}

// The 30 ms timer is set before the 10 ms one, so the result "ab" shows that the due time decides,
// not the order of the calls.
TEST(AppLoop, TimersWakeTheLoopInOrder) {
  auto app = make_app();
  std::string order;
  app->run_loop([&](App& a) {
    guard(a);
    a.executor().after(30ms, [&] { order += 'b'; }).detach();
    a.executor().after(10ms, [&] { order += 'a'; }).detach();
    a.executor().after(50ms, [&] { a.quit(); }).detach();
  });
  EXPECT_EQ(order, "ab");
}

// Neither action is registered by name. Listeners and key bindings work from the action object and
// its type, so these tests do not need the registry.
KIT_ACTION(Ping, "test::Ping");
KIT_ACTION(Pong, "test::Pong");

TEST(AppActions, GlobalListenersHearTheirActionTypeInBothPhases) {
  auto app = make_app();
  std::vector<DispatchPhase> phases;
  int pongs = 0;
  app->on_action<Ping>([&](const Ping&, DispatchPhase phase, App&) { phases.push_back(phase); });
  app->on_action<Pong>([&](const Pong&, DispatchPhase, App&) { ++pongs; });
  // The return value says whether a listener heard the action. It is true in both phases, and the
  // listener is told which phase it is in.
  EXPECT_TRUE(app->dispatch_global_action(Ping{}, DispatchPhase::Capture));
  EXPECT_TRUE(app->dispatch_global_action(Ping{}, DispatchPhase::Bubble));
  EXPECT_EQ(phases, (std::vector<DispatchPhase>{DispatchPhase::Capture, DispatchPhase::Bubble}));
  EXPECT_EQ(pongs, 0);
  EXPECT_TRUE(app->has_global_action_listener(Pong{}));
}

TEST(AppActions, AnActionWithoutListenersIsNotHandled) {
  auto app = make_app();
  EXPECT_FALSE(app->dispatch_global_action(Ping{}, DispatchPhase::Bubble));
  EXPECT_FALSE(app->has_global_action_listener(Ping{}));
}

TEST(AppActions, QuitOnActionInTheBubblePhaseEndsTheLoop) {
  auto app = make_app();
  app->bind_keys({KeyBinding("secondary-q", Ping{})});
  app->on_action<Ping>([](const Ping&, DispatchPhase phase, App& a) {
    if (phase == DispatchPhase::Bubble) a.quit();
  });
  const int rc = app->run_loop([&](App& a) {
    guard(a);
    a.spawn([&a] {
       // Left Ctrl with Q has to match the "secondary-q" binding, with an empty context.
       const Action* action = a.keymap().match(Keystroke::from_sdl(SDLK_q, KMOD_LCTRL).value(), {});
       // A failure here returns from the task alone. The loop would then go on until guard() ends
       // it.
       ASSERT_NE(action, nullptr);
       a.dispatch_global_action(*action, DispatchPhase::Capture);
       EXPECT_FALSE(a.quit_requested());
       a.dispatch_global_action(*action, DispatchPhase::Bubble);
     }).detach();
  });
  EXPECT_EQ(rc, 0);
}

// load() hands out a view of the svg member, not a copy, so the bytes are valid as long as this
// object lives and the vector is left alone.
struct Bytes final : AssetSource {
  std::vector<std::uint8_t> svg{'<', 's', 'v', 'g'};
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    if (path == "icons/x.svg") return std::span<const std::uint8_t>(svg);
    return std::nullopt;
  }
};

TEST(AppAssets, LoadsThroughTheInstalledSource) {
  auto app = make_app();
  // With no source installed a load gives an empty result, the same as an unknown path does
  // further down.
  EXPECT_FALSE(app->load_asset("icons/x.svg").has_value());
  app->set_asset_source(std::make_shared<Bytes>());
  auto got = app->load_asset("icons/x.svg");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 4u);
  EXPECT_FALSE(app->load_asset("icons/y.svg").has_value());
}

// sdl_window() is null for this window, so activate() has to cope with a window that it cannot
// raise.
TEST(App, ActivateWithoutNativeWindowsDoesNothing) {
  auto app = make_app();
  Counts counts;
  app->add_window(std::make_unique<CountingWindow>(1, &counts));
  app->activate(true);
  EXPECT_EQ(counts.draws, 0);
}

// make_app() passes no text system. Asking for it must end the process with a message containing
// "text system", and that happens in the child process of the death test.
TEST(AppDeathTest, TextSystemIsABrokenInvariantWhenNoneWasGiven) {
  auto app = make_app();
  EXPECT_DEATH((void)app->text_system(), "text system");
}

}  // namespace
}  // namespace kit
