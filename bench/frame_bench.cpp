// Frame cost of a scene like the launcher's heaviest: a full-window backdrop image, a canvas of
// ~14,000 path triangles in 24 colours, 40 text runs and 20 rounded quads; every iteration is one
// whole frame (render, layout, prepaint, paint, GL draw, swap). And the count of frames an idle
// window draws in two seconds (should be 0). And one second of the app's own loop with a repeating
// animation beside one second idle: frames drawn and the UI thread's CPU time (the animation
// should draw about one frame per refresh, idle none).
//
// Needs an X display:
//   tests/support/with-display build-window/bench/frame_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <random>

#include "kit/animation.hpp"
#include "kit/canvas.hpp"
#include "kit/div.hpp"
#include "kit/img_element.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Window;

namespace {

std::shared_ptr<const kit::Image> backdrop() {
  kit::RgbaImage px{1200, 750, {}};
  px.pixels.resize(std::size_t(1200) * 750 * 4);
  for (int y = 0; y < 750; ++y)
    for (int x = 0; x < 1200; ++x) {
      std::uint8_t* p = &px.pixels[(std::size_t(y) * 1200 + std::size_t(x)) * 4];
      p[0] = std::uint8_t(x * 255 / 1200);
      p[1] = std::uint8_t(y * 255 / 750);
      p[2] = 96;
      p[3] = 255;
    }
  return kit::Image::from_rgba(std::move(px));
}

// 24 colours x 584 triangles, small rotated squares' halves scattered over the window.
std::shared_ptr<std::vector<kit::Path>> sprite_paths() {
  auto paths = std::make_shared<std::vector<kit::Path>>();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> px(0, 960), py(0, 600), ang(0, 6.28f);
  for (int c = 0; c < 24; ++c) {
    kit::Path p;
    p.color = kit::Rgba{float(c % 4) / 3, float(c % 3) / 2, float(c % 5) / 4, 1};
    for (int q = 0; q < 292; ++q) {
      kit::Point o{px(rng), py(rng)};
      float a = ang(rng), s = 3;
      kit::Point u{std::cos(a) * s, std::sin(a) * s}, v{-u.y, u.x};
      kit::Point p0 = o, p1 = o + u, p2 = o + u + v, p3 = o + v;
      p.vertices.insert(p.vertices.end(), {p0, p1, p2, p0, p2, p3});
    }
    paths->push_back(std::move(p));
  }
  return paths;
}

kit_test::RenderFn heavy_frame() {
  auto image = backdrop();
  auto paths = sprite_paths();
  return [image, paths](Window&, App&) {
    auto root = kit::div().size_full().relative().bg(kit::Rgba::hex(0x101418ff)).text_color(kit::Rgba::white());
    root.child(kit::img(image).object_fit(kit::ObjectFit::Cover).absolute().top(0).left(0).size_full());
    root.child(kit::canvas([paths](kit::Bounds, Window& w, App&) {
                 for (const kit::Path& p : *paths) w.paint_path(p);
               }).absolute().top(0).left(0).size_full());
    auto texts = kit::div().absolute().left(40).top(40).flex().flex_col().gap(2).text_size(15).line_height(12);
    for (int i = 0; i < 40; ++i) texts.child("Text run number " + std::to_string(i) + " of the frame");
    root.child(std::move(texts));
    auto quads = kit::div().absolute().right(40).top(40).flex().flex_col().gap(6);
    for (int i = 0; i < 20; ++i)
      quads.child(kit::div().w(200).h(20).rounded(6).bg(kit::Rgba::hex(0x2a3140d0)).border(1)
                      .border_color(kit::Rgba::white(0.2f)));
    root.child(std::move(quads));
    return AnyElement(std::move(root));
  };
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_HeavyFrame(benchmark::State& state) {
  auto h = kit_test::Harness::open("kit frame bench", heavy_frame());
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  h->window().draw();
  // Process CPU time includes llvmpipe's rasteriser threads; the UI thread's own share is the
  // framework's cost (render, layout, paint, scene upload).
  double ui_start = thread_cpu_seconds();
  for (auto _ : state) h->window().draw();
  double ui = thread_cpu_seconds() - ui_start;
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ui_thread_ms"] = ui * 1000 / double(state.iterations());
}
BENCHMARK(BM_HeavyFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_IdleTwoSeconds(benchmark::State& state) {
  auto h = kit_test::Harness::open("kit idle bench", heavy_frame());
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  h->pump(std::chrono::milliseconds(300));
  std::uint64_t drawn = 0;
  for (auto _ : state) {
    auto before = h->window().frame_count();
    h->pump(std::chrono::seconds(2));
    drawn += h->window().frame_count() - before;
  }
  state.counters["idle_frames"] = double(drawn);
}
BENCHMARK(BM_IdleTwoSeconds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 1: a box sliding in a repeating animation; arg 0: the same window with nothing moving.
void BM_OneSecondOfTheLoop(benchmark::State& state) {
  const bool animate = state.range(0) == 1;
  auto h = kit_test::Harness::open("kit loop bench", [animate](Window&, App&) {
    auto box = kit::div().w(40).h(40).bg(kit::Rgba::white());
    auto root = kit::div().size_full().bg(kit::Rgba::hex(0x101418ff));
    if (!animate) return AnyElement(std::move(root).child(std::move(box)));
    return AnyElement(std::move(root).child(std::move(box).with_animation(
        kit::AnimationId("slide"), kit::Animation(1.0).repeat(),
        [](kit::Div d, float t) { return std::move(d).left(400 * t); })));
  });
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  h->pump(std::chrono::milliseconds(300));
  std::uint64_t frames = 0;
  double ui = 0;
  // One iteration: a loop that has quit stays quit.
  for (auto _ : state) {
    const auto before = h->window().frame_count();
    const double cpu = thread_cpu_seconds();
    h->app().run_loop([](App& app) { app.executor().after(std::chrono::seconds(1), [&app] { app.quit(); }).detach(); });
    ui += thread_cpu_seconds() - cpu;
    frames += h->window().frame_count() - before;
  }
  const double n = double(state.iterations());
  state.counters["frames_per_s"] = double(frames) / n;
  state.counters["ui_thread_cpu_ms_per_s"] = ui * 1000 / n;
  state.counters["refresh_hz"] = h->window().refresh_rate();
}
BENCHMARK(BM_OneSecondOfTheLoop)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
