/*
 * Checks how entities live, change and reach the event loop, using an app without video whose
 * clock the tests move by hand. State is made by a builder given to the app, read through handles
 * and changed inside update(), which hands the callback the value and a context. The context makes
 * listeners, tasks and timers that come back later as further updates of the same entity. Strong
 * handles keep the value alive, while work tied to a weak one falls silent once it is gone.
 * Deferred work needs the executor to be turned or advanced before its effect can be read.
 */
#include "kit/entity.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "kit/app.hpp"

// This program links the app core alone, without the window module, so it gives the two types
// the window module owns a small stand-in of its own: the listener and view helpers only ever
// pass them along.
namespace kit {
class Window {};
class AnyElement {
 public:
  explicit AnyElement(std::string text) : text(std::move(text)) {}
  std::string text;
};
}  // namespace kit

namespace kit {
namespace {

using namespace std::chrono_literals;

// Counts the redraw requests that reach it.
class CountingWindow final : public WindowBase {
 public:
  explicit CountingWindow(int* redraws) : redraws_(redraws) {}
  std::uint32_t sdl_window_id() const override { return 1; }
  SDL_Window* sdl_window() const override { return nullptr; }
  void handle_event(const SDL_Event&) override {}
  void request_redraw() override { ++*redraws_; }
  bool needs_draw() const override { return false; }
  void draw() override {}
  bool close_requested() const override { return false; }

 private:
  int* redraws_;
};

struct Counter {
  int value = 0;
  std::string label;
  std::vector<Task<void>> tasks;
  std::shared_ptr<int> drops;
  // Moving out of a shared_ptr leaves it null, so moved-from temporaries do not count; *drops
  // rises when the object that still holds the pointer dies.
  ~Counter() {
    if (drops) ++*drops;
  }
  Counter(int v, std::shared_ptr<int> d = nullptr) : value(v), drops(std::move(d)) {}
  // The declared destructor would otherwise suppress the implicit move constructor. Declaring this
  // one also deletes the copy constructor, so a stray copy cannot count a second drop.
  Counter(Counter&&) = default;

  AnyElement render(Window&, Context<Counter>&) { return AnyElement("count " + std::to_string(value)); }
};

// Never copied or moved: the app makes it in place.
struct Pinned {
  explicit Pinned(int v) : value(v) {}
  Pinned(const Pinned&) = delete;
  Pinned(Pinned&&) = delete;
  int value;
};

struct EntityTest : ::testing::Test {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // The clock member is declared first because this initialiser reads it. With a ManualClock,
  // timers come due when a test advances time, not as real time passes.
  std::unique_ptr<App> app = App::create({.video = false, .clock = clock, .background_threads = 2}).value();
  Window window;

  Entity<Counter> counter(int v, std::shared_ptr<int> drops = nullptr) {
    return app->new_entity<Counter>([&](Context<Counter>&) { return Counter(v, drops); });
  }
};

TEST_F(EntityTest, UpdateGivesBackTheResult) {
  auto e = counter(2);
  const int doubled = e.update(*app, [](Counter& c, Context<Counter>&) { return c.value *= 2; });
  EXPECT_EQ(doubled, 4);
  EXPECT_EQ(e.read(*app).value, 4);
  e.update(*app, [](Counter& c, Context<Counter>&) { c.label = "x"; });
  EXPECT_EQ(e.read(*app).label, "x");
}

TEST_F(EntityTest, EntitiesHaveDistinctIdsAndHandlesCompareByEntity) {
  auto a = counter(1);
  auto b = counter(1);
  EXPECT_NE(a.entity_id(), b.entity_id());
  auto a2 = a;
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.downgrade().entity_id(), a.entity_id());
  EXPECT_EQ(a.downgrade(), a2.downgrade());
}

TEST_F(EntityTest, TheValueGoesWithTheLastStrongHandle) {
  auto drops = std::make_shared<int>(0);
  WeakEntity<Counter> weak;
  {
    auto e = counter(5, drops);
    weak = e.downgrade();
    auto copy = e;
    {
      // At this point e, copy and held are all strong handles. The inner braces end held, and the
      // count stays 0 until e and copy go at the outer brace.
      auto held = weak.upgrade();
      ASSERT_TRUE(held.has_value());
    }
    EXPECT_EQ(*drops, 0);
  }
  EXPECT_EQ(*drops, 1);
  EXPECT_FALSE(weak.upgrade().has_value());
}

TEST_F(EntityTest, AnUpdateMayDropTheHandleItRunsThrough) {
  auto drops = std::make_shared<int>(0);
  std::optional<Entity<Counter>> holder = counter(1, drops);
  // The update has to hold the value alive itself, since holder.reset() gives up the last strong
  // handle while c is still in use. The drop is counted by the time update returns.
  const int seen = holder->update(*app, [&](Counter& c, Context<Counter>&) {
    holder.reset();  // e.g. a window dropping its root view from inside the view's handler
    c.value = 5;     // the value stays until the update returns
    return c.value;
  });
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(*drops, 1);
}

TEST_F(EntityTest, UpdateThroughADeadWeakHandleFailsQuietly) {
  auto e = counter(1);
  auto weak = e.downgrade();
  // The result type follows the callback: one returning int yields optional<int>, here 1 + 1 = 2,
  // and one returning void yields something that tests true if the update ran.
  EXPECT_EQ(weak.update(*app, [](Counter& c, Context<Counter>&) { return c.value + 1; }), std::optional<int>(2));
  EXPECT_TRUE(weak.update(*app, [](Counter& c, Context<Counter>&) { ++c.value; }));
  { auto gone = std::move(e); }
  int calls = 0;
  EXPECT_EQ(weak.update(*app, [&](Counter&, Context<Counter>&) { return ++calls; }), std::nullopt);
  EXPECT_FALSE(weak.update(*app, [&](Counter&, Context<Counter>&) { ++calls; }));
  EXPECT_FALSE(WeakEntity<Counter>().update(*app, [&](Counter&, Context<Counter>&) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST_F(EntityTest, NotifyAsksEveryWindowForAFrame) {
  int redraws_a = 0, redraws_b = 0;
  app->add_window(std::make_unique<CountingWindow>(&redraws_a));
  app->add_window(std::make_unique<CountingWindow>(&redraws_b));
  auto e = counter(0);
  e.update(*app, [](Counter& c, Context<Counter>&) { ++c.value; });
  EXPECT_EQ(redraws_a, 0) << "an update alone is not a redraw request";
  e.update(*app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(redraws_a, 1);
  EXPECT_EQ(redraws_b, 1);
}

TEST_F(EntityTest, ContextKnowsItsEntityAndMakesOthers) {
  auto parent = app->new_entity<Counter>([&](Context<Counter>& cx) {
    Counter c(1);
    // The id is already known while the builder runs, before the entity has its value, so a value
    // can record its own id.
    c.label = std::to_string(cx.entity_id().value);
    return c;
  });
  EXPECT_EQ(parent.read(*app).label, std::to_string(parent.entity_id().value));

  auto child = parent.update(*app, [](Counter&, Context<Counter>& cx) {
    EXPECT_EQ(cx.weak_entity().entity_id(), cx.entity_id());
    return cx.new_entity<Counter>([](Context<Counter>&) { return Counter(7); });
  });
  EXPECT_EQ(child.read(*app).value, 7);
  EXPECT_NE(child.entity_id(), parent.entity_id());

  // Works because returning a prvalue builds the object straight in its destination; a builder
  // that returned a named Pinned would not compile.
  auto pinned = app->new_entity<Pinned>([](Context<Pinned>&) { return Pinned(3); });
  EXPECT_EQ(pinned.read(*app).value, 3);
}

TEST_F(EntityTest, FocusHandlesAreFreshAndCompareById) {
  auto e = counter(0);
  auto [a, b] = e.update(*app, [](Counter&, Context<Counter>& cx) {
    return std::pair{cx.focus_handle(), cx.focus_handle()};
  });
  EXPECT_NE(a, b);
  const FocusHandle copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_NE(app->new_focus_handle(), a);
}

TEST_F(EntityTest, AListenerUpdatesThroughAWeakHandle) {
  struct Click {
    int x;
  };
  auto e = counter(0);
  // The listener outlives this update, so it is handed a fresh Counter& and context when called
  // instead of capturing these. The two clicks add 3 + 4 = 7.
  auto listener = e.update(*app, [](Counter&, Context<Counter>& cx) {
    return cx.listener([](Counter& c, const Click& click, Window&, Context<Counter>& cx2) {
      c.value += click.x;
      cx2.notify();
    });
  });
  static_assert(std::is_same_v<decltype(listener), std::function<void(const Click&, Window&, App&)>>);
  listener(Click{3}, window, *app);
  listener(Click{4}, window, *app);
  EXPECT_EQ(e.read(*app).value, 7);
  { auto gone = std::move(e); }
  listener(Click{5}, window, *app);  // does nothing, quietly
}

TEST_F(EntityTest, ThenRunsOnlyWhileTheEntityLives) {
  auto alive = counter(0);
  auto dying = counter(0);
  int dead_calls = 0;
  alive.update(*app, [](Counter&, Context<Counter>& cx) {
    cx.spawn_background([] { return 40; })
        .then(cx.weak_entity(), [](Counter& c, int v, Context<Counter>& cx2) {
          c.value = v + 2;
          cx2.notify();
        })
        .detach();
  });
  auto dying_weak = dying.downgrade();
  app->executor()
      .spawn_background([] { return 1; })
      .then(dying_weak, [&](Counter&, int, Context<Counter>&) { ++dead_calls; })
      .detach();
  app->executor().timer(5ms).then(dying_weak, [&](Counter&, Context<Counter>&) { ++dead_calls; }).detach();
  { auto gone = std::move(dying); }
  // Ten milliseconds cover the 5 ms timer. The check for 42 also relies on this call to bring in
  // the background result, since nothing else turns the executor.
  app->executor().advance(10ms);
  EXPECT_EQ(alive.read(*app).value, 42);
  EXPECT_EQ(dead_calls, 0);
}

TEST_F(EntityTest, ABlinkLoopTogglesEvery530msAndEndsWithItsHandleOrEntity) {
  struct Blink {
    bool visible = true;
    int toggles = 0;
    Task<void> task;
    void restart(Context<Blink>& cx) {
      visible = true;
      // Assigning the new task drops the old one, which cancels the former loop, so two loops
      // never toggle the same value.
      task = cx.every(530ms, [](Blink& b, Context<Blink>& cx2) {
        b.visible = !b.visible;
        ++b.toggles;
        cx2.notify();
      });
    }
  };
  auto e = app->new_entity<Blink>([](Context<Blink>& cx) {
    Blink b;
    // The loop is started before b has reached its entity. That works because the tick is handed
    // the entity's own Blink& instead of capturing b.
    b.restart(cx);
    return b;
  });
  auto& ex = app->executor();
  ex.advance(529ms);
  EXPECT_TRUE(e.read(*app).visible);
  ex.advance(1ms);
  EXPECT_FALSE(e.read(*app).visible);
  ex.advance(530ms);
  EXPECT_TRUE(e.read(*app).visible);
  EXPECT_EQ(e.read(*app).toggles, 2);

  // A restart replaces the loop: shown for a full period again, and only one loop runs.
  ex.advance(100ms);
  // The restart comes at 1160 ms. The old loop would have toggled at 1590 ms, inside the 529 ms
  // that follow; the count staying at 2 shows it is gone, and the new one toggles at 1690 ms.
  e.update(*app, [](Blink& b, Context<Blink>& cx) { b.restart(cx); });
  ex.advance(529ms);
  EXPECT_EQ(e.read(*app).toggles, 2);
  ex.advance(1ms);
  EXPECT_EQ(e.read(*app).toggles, 3);

  e.update(*app, [](Blink& b, Context<Blink>&) { b.task = Task<void>(); });
  ex.advance(5s);
  EXPECT_EQ(e.read(*app).toggles, 3);
  EXPECT_FALSE(ex.next_deadline().has_value());
}

TEST_F(EntityTest, ALoopWhoseEntityIsGoneEndsQuietly) {
  auto e = counter(0);
  auto weak = e.downgrade();
  auto loop = e.update(*app, [](Counter&, Context<Counter>& cx) {
    return cx.every(10ms, [](Counter& c, Context<Counter>&) { ++c.value; });
  });
  app->executor().advance(25ms);
  EXPECT_EQ(e.read(*app).value, 2);
  { auto gone = std::move(e); }
  // Ticks at 10 and 20 ms made the value 2. The one due at 30 ms finds the entity gone, and the
  // loop finishes by itself although its handle is still held.
  app->executor().advance(100ms);
  EXPECT_TRUE(loop.is_ready()) << "the loop noticed and ended";
  EXPECT_FALSE(app->executor().next_deadline().has_value());
}

TEST_F(EntityTest, SpawnAndTimerRunAsUpdatesLater) {
  auto e = counter(0);
  e.update(*app, [](Counter& c, Context<Counter>& cx) {
    // The handles are kept in the counter because dropping one cancels its work. The spawned call
    // brings the value to 1 on the next turn and the 50 ms timer to 11; the 60 ms one would have
    // made it 111.
    c.tasks.push_back(cx.spawn([](Counter& c2, Context<Counter>&) { c2.value += 1; }));
    c.tasks.push_back(cx.timer(50ms, [](Counter& c2, Context<Counter>&) { c2.value += 10; }));
    c.tasks.push_back(cx.timer(60ms, [](Counter& c2, Context<Counter>&) { c2.value += 100; }));
  });
  EXPECT_EQ(e.read(*app).value, 0);
  app->executor().run_until_idle();
  EXPECT_EQ(e.read(*app).value, 1);
  e.update(*app, [](Counter& c, Context<Counter>&) { c.tasks.pop_back(); });  // cancels the 60 ms one
  app->executor().advance(100ms);
  EXPECT_EQ(e.read(*app).value, 11);
}

TEST_F(EntityTest, AnyViewRendersItsEntityAndKeepsItAlive) {
  auto drops = std::make_shared<int>(0);
  std::optional<AnyView> view;
  {
    auto e = counter(3, drops);
    // The view takes a strong hold, so the counter outlives e and dies when the view is reset.
    view = any_view(e);
    EXPECT_EQ(view->entity_id(), e.entity_id());
  }
  EXPECT_EQ(*drops, 0);
  EXPECT_EQ(view->render_fn()(window, *app).text, "count 3");
  view.reset();
  EXPECT_EQ(*drops, 1);
}

TEST_F(EntityTest, UpdatingAnotherEntityInsideAnUpdateIsFine) {
  auto a = counter(1);
  auto b = counter(2);
  a.update(*app, [&](Counter& ca, Context<Counter>& cx) {
    // The inner update takes the outer context where other tests pass the app; 1 + 2 = 3.
    ca.value += b.update(cx, [](Counter& cb, Context<Counter>&) { return cb.value; });
  });
  EXPECT_EQ(a.read(*app).value, 3);
}

using EntityDeathTest = EntityTest;

TEST_F(EntityDeathTest, EntityWorkOffTheUiThreadStopsWithAMessage) {
  auto e = counter(0);
  auto weak = e.downgrade();
  struct Case {
    const char* name;
    std::function<void()> off_thread;
    const char* message;
  };
  const Case cases[] = {
      {"make", [&] { (void)counter(1); }, "an entity was made off the UI thread"},
      {"update", [&] { e.update(*app, [](Counter& c, Context<Counter>&) { ++c.value; }); }, "updated off the UI thread"},
      {"weak update", [&] { weak.update(*app, [](Counter& c, Context<Counter>&) { ++c.value; }); }, "updated off the UI thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_DEATH runs the statement in a child process, so its end leaves this process and the
    // entity usable for the next case. The message is searched for in the child's error output.
    EXPECT_DEATH(std::thread(c.off_thread).join(), c.message);
  }
}

TEST_F(EntityTest, NotifyAndSpawnStayOnTheUiThread) {
  // The checks cost a thread-id comparison and let the UI thread through.
  auto e = counter(0);
  int ran = 0;
  e.update(*app, [&](Counter& c, Context<Counter>& cx) {
    cx.notify();
    c.tasks.push_back(cx.spawn([&](Counter&, Context<Counter>&) { ++ran; }));
  });
  app->executor().run_until_idle();
  EXPECT_EQ(ran, 1);
}

TEST_F(EntityDeathTest, UpdatingAnEntityInsideItsOwnUpdateIsABrokenInvariant) {
  auto e = counter(0);
  auto weak = e.downgrade();
  EXPECT_DEATH(e.update(*app,
                        [&](Counter&, Context<Counter>& cx) {
                          // The outer update still holds a Counter& when this one asks for
                          // another, so the program stops with a message instead of handing out
                          // two references to the same value.
                          weak.update(cx, [](Counter& c, Context<Counter>&) { ++c.value; });
                        }),
               "updated while it was being updated");
}

}  // namespace
}  // namespace kit
