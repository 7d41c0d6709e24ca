// The drift in a real window under Xvfb: what a frame shows, and the clock that moves the drift
// only while the window is the active one. The app runs on a manual clock, so ticks happen
// exactly when a case moves the time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "drift/drift.hpp"
#include "kit/div.hpp"
#include "kit/view.hpp"
#include "kit_window_harness.hpp"
#include "xdotool.hpp"

// Last: Xlib defines names such as None that the kit uses.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using vorn_launcher::drift::Drift;

namespace {

constexpr kit::Rgba kBackground = kit::Rgba::hex(0x0E1117FF);

class DriftWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_->set(kit::Instant{} + 1h);
    h_ = kit_test::Harness::open("drift test", [](kit::Window&, kit::App&) { return kit::AnyElement(kit::div()); },
                                 clock_);
    ASSERT_TRUE(h_);
    drift_ = h_->app().new_entity<Drift>([&](Drift::Cx& cx) { return Drift(h_->window(), cx); });
    h_->set_render([this](kit::Window&, kit::App&) {
      return kit::AnyElement(kit::div().size_full().bg(kBackground).child(
          kit::AnyElement(kit::div().size_full().opacity(opacity_).child(kit::view(*drift_)))));
    });
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > 0; }));
    auto wid = kit_test::find_window("drift test");
    ASSERT_TRUE(wid);
    wid_ = *wid;
    display_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(display_);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  void activate() {
    ASSERT_TRUE(kit_test::xdotool("windowfocus --sync " + wid_));
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().is_active(); })) << "no keyboard focus";
  }
  void deactivate() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(h_->pump_until([&] { return !h_->window().is_active(); }));
  }
  float t() { return drift_->read(h_->app()).t; }
  // Draws any frame that is due, then moves the manual clock, running each tick on the way.
  void advance(kit::Duration d) {
    h_->window().draw();
    h_->app().executor().advance(d);
  }

  std::shared_ptr<kit::ManualClock> clock_ = std::make_shared<kit::ManualClock>();
  std::unique_ptr<kit_test::Harness> h_;
  std::optional<kit::Entity<Drift>> drift_;
  float opacity_ = 1;
  std::string wid_;
  ::Display* display_ = nullptr;
};

TEST_F(DriftWindow, TimeMovesOnlyWhileTheWindowIsActive) {
  activate();
  EXPECT_EQ(t(), 0.0f);
  const float tick = std::chrono::duration<float>(vorn_launcher::drift::TICK).count();
  advance(10 * vorn_launcher::drift::TICK);
  EXPECT_NEAR(t(), 10 * tick, 1e-4f);
  EXPECT_TRUE(h_->window().needs_draw()) << "each active tick asks for a redraw";

  // A stall of the UI thread: the next tick comes a second late and adds 0.1 s only.
  float before = t();
  clock_->advance(1s);
  h_->app().run_turn();
  EXPECT_NEAR(t() - before, 0.1f, 1e-5f);

  deactivate();
  h_->window().draw();
  before = t();
  advance(5s);
  EXPECT_EQ(t(), before) << "the picture stands still";
  EXPECT_FALSE(h_->window().needs_draw()) << "and nothing asks for a frame";

  // Back again after a long spell: no jump, only the time since the last tick.
  activate();
  before = t();
  advance(vorn_launcher::drift::TICK);
  EXPECT_NEAR(t() - before, tick, 1e-4f);
}

TEST_F(DriftWindow, TheClockEndsWithTheEntity) {
  activate();
  const kit::WeakEntity<Drift> weak = drift_->downgrade();
  drift_.reset();
  h_->set_render([](kit::Window&, kit::App&) { return kit::AnyElement(kit::div()); });
  h_->window().draw();
  EXPECT_FALSE(weak.upgrade()) << "the tick task held no strong handle";
  advance(1s);  // a tick of a dead entity must not run
  SUCCEED();
}

// The frame's pixels where a single front-layer run is the topmost thing painted, against the
// colour of its path; the window background where nothing is painted.
TEST_F(DriftWindow, PaintsTheSpritesAtTheirPlacesAndColours) {
  const kit::Bounds bounds{{0, 0}, {960, 600}};
  const std::vector<kit::Path> paths = vorn_launcher::drift::drift_paths(0, bounds, vorn_launcher::drift::sprites());
  ASSERT_FALSE(paths.empty());
  // A point is a clean probe when no path painted after the one it is taken from covers it.
  auto inside = [](kit::Point p, const kit::Point* tri) {
    auto side = [&](kit::Point a, kit::Point b) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    const float d1 = side(tri[0], tri[1]), d2 = side(tri[1], tri[2]), d3 = side(tri[2], tri[0]);
    return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
  };
  auto covered_after = [&](kit::Point p, std::size_t from) {
    for (std::size_t k = from + 1; k < paths.size(); ++k)
      for (std::size_t v = 0; v + 2 < paths[k].vertices.size(); v += 3)
        if (inside(p, &paths[k].vertices[v])) return true;
    return false;
  };
  auto covered_by = [&](kit::Point p, std::size_t k) {
    for (std::size_t v = 0; v + 2 < paths[k].vertices.size(); v += 3)
      if (inside(p, &paths[k].vertices[v])) return true;
    return false;
  };
  struct Probe {
    int x, y;
    kit::Rgba colour;
  };
  std::vector<Probe> probes;
  for (std::size_t k = paths.size(); k-- > 0 && probes.size() < 24;) {
    const auto& v = paths[k].vertices;
    for (std::size_t q = 0; q + 5 < v.size() && probes.size() < 24; q += 6 * 7) {
      const kit::Point c{(v[q].x + v[q + 2].x) / 2, (v[q].y + v[q + 2].y) / 2};
      if (c.x < 4 || c.y < 4 || c.x > 956 || c.y > 596) continue;
      // The pixel's whole square is inside this run's quad and under nothing painted later.
      bool clean = true;
      for (float dx : {-1.0f, 1.0f})
        for (float dy : {-1.0f, 1.0f}) {
          const kit::Point corner{std::floor(c.x) + 0.5f + dx, std::floor(c.y) + 0.5f + dy};
          clean = clean && inside(corner, &v[q]) + inside(corner, &v[q + 3]) > 0 && !covered_after(corner, k);
        }
      if (clean) probes.push_back({int(c.x), int(c.y), paths[k].color});
    }
  }
  ASSERT_GE(probes.size(), 8u) << "enough unobstructed runs to look at";
  // A place that no sprite covers.
  std::optional<kit::Point> empty;
  for (int y = 8; y < 600 && !empty; y += 16)
    for (int x = 8; x < 960 && !empty; x += 16) {
      bool any = false;
      for (float dx = -3; dx <= 3 && !any; dx += 1.5f)
        for (float dy = -3; dy <= 3 && !any; dy += 1.5f)
          for (std::size_t k = 0; k < paths.size() && !any; ++k) any = covered_by({x + dx, y + dy}, k);
      if (!any) empty = kit::Point{float(x), float(y)};
    }
  ASSERT_TRUE(empty);

  for (float opacity : {1.0f, 0.5f}) {
    opacity_ = opacity;
    h_->window().request_redraw();
    const kit_test::Capture frame = h_->capture();
    ASSERT_EQ(frame.width, 960);
    auto expect_pixel = [&](int x, int y, kit::Rgba want, const char* what) {
      const kit_test::Rgba8 got = frame.at(x, y);
      const float r = want.r * opacity + kBackground.r * (1 - opacity);
      const float g = want.g * opacity + kBackground.g * (1 - opacity);
      const float b = want.b * opacity + kBackground.b * (1 - opacity);
      EXPECT_NEAR(got.r, r * 255, 3) << what << " at " << x << "," << y << " opacity " << opacity;
      EXPECT_NEAR(got.g, g * 255, 3) << what << " at " << x << "," << y << " opacity " << opacity;
      EXPECT_NEAR(got.b, b * 255, 3) << what << " at " << x << "," << y << " opacity " << opacity;
    };
    for (const Probe& p : probes) expect_pixel(p.x, p.y, p.colour, "sprite");
    expect_pixel(int(empty->x), int(empty->y), kBackground, "background");
  }
}

}  // namespace
