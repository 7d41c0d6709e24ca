/*
 * Exercises the lifetime rules between an observer list and the subscription handles that add
 * returns. A handle that is dropped or reset takes its observer out of the list, while detach
 * leaves the observer in place without a handle. The later tests change the list from inside a
 * running callback, or reset a handle after its list is gone.
 */
#include "kit/subscription.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kit {
namespace {

TEST(ObserverList, CallsObserversInTheOrderAdded) {
  ObserverList<int> list;
  std::string log;
  list.add([&](int v) { log += "a" + std::to_string(v); }).detach();
  list.add([&](int v) { log += "b" + std::to_string(v); }).detach();
  list.notify(1);
  EXPECT_EQ(log, "a1b1");
}

TEST(ObserverList, DroppingOrResettingASubscriptionRemovesItsObserver) {
  ObserverList<> list;
  int calls = 0;
  { auto s = list.add([&] { ++calls; }); }
  // The observers add 1, 10 and 100, so a total of 100 shows that just the third ran, and once.
  auto s = list.add([&] { calls += 10; });
  s.reset();
  auto moved_from = list.add([&] { calls += 100; });
  auto moved_to = std::move(moved_from);  // moving keeps the observer, once
  list.notify();
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ObserverList, AnObserverRemovedDuringANotificationIsNotCalled) {
  ObserverList<> list;
  std::string log;
  // Declared before the first observer so that its callback can capture it, and filled in once the
  // second is added.
  std::optional<Subscription> second;
  list.add([&] {
        log += "1";
        second.reset();
      }).detach();
  second = list.add([&] { log += "2"; });
  list.notify();
  EXPECT_EQ(log, "1");
}

TEST(ObserverList, AnObserverAddedDuringANotificationHearsTheNextOne) {
  ObserverList<> list;
  std::string log;
  bool added = false;
  list.add([&] {
        log += "a";
        if (!added) {
          added = true;
          list.add([&] { log += "b"; }).detach();
        }
      }).detach();
  list.notify();
  EXPECT_EQ(log, "a");
  // Now both run in the order added, which appends "ab" to the earlier "a".
  list.notify();
  EXPECT_EQ(log, "aab");
}

TEST(ObserverList, AnObserverMayDropItsOwnSubscription) {
  ObserverList<> list;
  int calls = 0;
  std::optional<Subscription> self;
  self = list.add([&] {
    ++calls;
    self.reset();  // the callback being run stays alive until it returns
  });
  list.notify();
  list.notify();
  EXPECT_EQ(calls, 1);
}

TEST(ObserverList, ASubscriptionMayOutliveItsList) {
  Subscription s;
  {
    ObserverList<> list;
    s = list.add([] {});
  }
  s.reset();  // nothing left to remove from; must not touch the gone list
  SUCCEED();
}

}  // namespace
}  // namespace kit
