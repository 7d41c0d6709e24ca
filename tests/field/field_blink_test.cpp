// The caret blink on the executor's controllable clock.
#include <gtest/gtest.h>

#include <chrono>

#include "field/field.hpp"
#include "field_harness.hpp"

using namespace std::chrono_literals;
using vorn_launcher::field::Field;
using field_test::Harness;
using field_test::set_state;

namespace {

// A field as a render that has just seen it focused leaves it.
kit::Entity<Field> focused_field(Harness& h) {
  auto field = h.make("Username", false);
  h.with(field, [](Field& f, Field::Cx& cx) {
    // Must come before restart_blink, which starts a task for a focused field only.
    f.focused = true;
    f.restart_blink(cx);
  });
  return field;
}

bool visible(Harness& h, const kit::Entity<Field>& f) { return h.read(f).caret_visible; }

// The caret changes every 530 ms. Each change is checked one millisecond early and then on time,
// which pins the moment exactly.
TEST(FieldBlink, HidesAt530AndShowsAgainAt1060) {
  Harness h;
  auto field = focused_field(h);
  ASSERT_TRUE(h.read(field).blink_task);
  h.app->executor().advance(529ms);
  EXPECT_TRUE(visible(h, field));
  h.app->executor().advance(1ms);
  EXPECT_FALSE(visible(h, field));
  h.app->executor().advance(529ms);
  EXPECT_FALSE(visible(h, field));
  h.app->executor().advance(1ms);
  EXPECT_TRUE(visible(h, field));
  h.app->executor().advance(530ms);
  EXPECT_FALSE(visible(h, field));
}

TEST(FieldBlink, EveryFlipAsksForARedraw) {
  Harness h;
  auto field = focused_field(h);
  // Taken after the setup, whose own redraw requests must not count as flips.
  const int before = h.window->redraws;
  // 2120 ms hold four flips, at 530, 1060, 1590 and 2120.
  h.app->executor().advance(530ms * 4);
  EXPECT_EQ(h.window->redraws - before, 4);
}

TEST(FieldBlink, TypingAt800ShowsTheCaretUntil1330) {
  Harness h;
  auto field = focused_field(h);
  // The caret has been hidden since 530. The edit at 800 shows it and starts a new interval, which
  // ends at 800 + 530 = 1330.
  h.app->executor().advance(800ms);
  EXPECT_FALSE(visible(h, field));
  h.with(field, [](Field& f, Field::Cx& cx) { f.replace_text_in_range(std::nullopt, "a", cx); });
  EXPECT_TRUE(visible(h, field));
  h.app->executor().advance(529ms);  // 1329 ms
  EXPECT_TRUE(visible(h, field)) << "the old task must not flip it at 1060";
  h.app->executor().advance(1ms);  // 1330 ms
  EXPECT_FALSE(visible(h, field));
}

TEST(FieldBlink, ExtendingTheSelectionDoesNotRestartIt) {
  Harness h;
  auto field = focused_field(h);
  // Writes the state directly, so the blink that began at 0 keeps running.
  h.with(field, [](Field& f, Field::Cx&) { set_state(f, "abc", {3, 3}); });
  h.app->executor().advance(600ms);
  // Happens at 600, in the hidden phase. A restart would show the caret at once, and the check
  // below would fail.
  h.with(field, [](Field& f, Field::Cx& cx) { f.select_to(1, cx); });
  EXPECT_FALSE(visible(h, field));
  h.app->executor().advance(460ms);  // 1060 ms: the original rhythm
  EXPECT_TRUE(visible(h, field));
}

TEST(FieldBlink, AnUnfocusedFieldHasNoTaskAndAVisibleCaret) {
  Harness h;
  auto field = focused_field(h);
  h.app->executor().advance(530ms);
  EXPECT_FALSE(visible(h, field));
  // The render that sees the focus leave does this.
  h.with(field, [](Field& f, Field::Cx& cx) {
    // With the flag cleared first, restart_blink drops the task and leaves the caret visible
    // instead of starting a new interval.
    f.focused = false;
    f.restart_blink(cx);
  });
  EXPECT_FALSE(h.read(field).blink_task);
  EXPECT_TRUE(visible(h, field));
  const int before = h.window->redraws;
  h.app->executor().advance(5s);
  EXPECT_TRUE(visible(h, field));
  EXPECT_EQ(h.window->redraws, before) << "nothing blinks, nothing is drawn";
  EXPECT_FALSE(h.app->executor().next_deadline()) << "no timer is left waiting";
}

TEST(FieldBlink, EditsOfAnUnfocusedFieldStartNoTask) {
  Harness h;
  auto field = h.make("Username", false);
  // Both calls restart the blink in a focused field. Here the restart must not leave a timer
  // behind.
  h.with(field, [](Field& f, Field::Cx& cx) {
    f.replace_text_in_range(std::nullopt, "a", cx);
    f.move_to(0, cx);
  });
  EXPECT_FALSE(h.read(field).blink_task);
  EXPECT_FALSE(h.app->executor().next_deadline());
}

TEST(FieldBlink, ARestartLeavesOneTask) {
  Harness h;
  auto field = focused_field(h);
  // Restarts at 100, 200, 300, 400 and 500 ms. Tasks left over from 0 to 400 would flip between
  // 530 and 930, inside the span measured below, and each would add a redraw.
  for (int i = 0; i < 5; ++i) {
    h.app->executor().advance(100ms);
    h.with(field, [](Field& f, Field::Cx& cx) { f.restart_blink(cx); });
  }
  const int before = h.window->redraws;
  // Ends at 1030, the first flip of the task started at 500.
  h.app->executor().advance(530ms);
  EXPECT_EQ(h.window->redraws - before, 1) << "only the latest task flips the caret";
  EXPECT_FALSE(visible(h, field));
}

TEST(FieldBlink, TheLoopEndsWithTheField) {
  Harness h;
  {
    // The handle lives in this block only, so the field goes while its blink is running. The loop
    // must not keep the field alive.
    auto field = focused_field(h);
    h.app->executor().advance(530ms);
  }
  // Long enough for any wait begun before the field went to run out. After that no new one may be
  // set.
  h.app->executor().advance(2s);
  EXPECT_FALSE(h.app->executor().next_deadline());
}

}  // namespace
