// The launcher's screens in a real window: the signed-in screen and the sign-in card, each with
// the drift running (its 30 Hz clock asking for frames) and with the drift's clock stopped and
// frames asked for at the same rate (the sprites stay, still). Counters: UI-thread CPU time per
// frame drawn and frames per second over VORN_BENCH_SECONDS (default 3); and the resident memory
// after a minute of the signed-in screen with the drift running (VORN_BENCH_RESIDENT_SECONDS,
// default 60).
//
// Needs an X display:
//   tests/support/with-display build/release/bench/screens_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "assets.hpp"
#include "launcher_harness.hpp"

namespace {

using namespace launcher_test;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double seconds_setting(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

// A line of /proc/self/status in MB ("VmRSS:", "RssAnon:", "RssFile:").
double status_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  }
  return 0;
}

enum class Which { Main, Card };

std::unique_ptr<LauncherHarness> open_on(Which which) {
  auto h = LauncherHarness::open(std::make_shared<Recorder>(), std::nullopt);
  if (!h) return nullptr;
  h->app().set_asset_source(std::make_shared<vorn_launcher::assets::EmbeddedAssets>());
  h->left_self_check();
  h->with([&](Launcher& l, kit::Window& w, Launcher::Cx& cx) {
    if (which == Which::Main) {
      l.editions = {Listed{"main", "Vorn Demo", true}};
      l.edition = "main";
      l.screen = screen::Main{std::make_shared<const Session>(Session{"ada", "s", "d"}), game_state::Ready{}};
      w.focus(l.focus);
    }
    l.generation += 1;
    cx.notify();
  });
  h->push_activation(true);
  h->pump_until([] { return false; }, std::chrono::milliseconds(800));  // the entrances end
  return h;
}

void run_screen(benchmark::State& state, Which which, bool drift) {
  auto h = open_on(which);
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  std::optional<kit::Task<void>> pacer;
  if (!drift) {
    // The drift's clock stops; the same 30 Hz of frames is asked for by a timer instead.
    h->state().drift.update(h->app(), [](vorn_launcher::drift::Drift& d, auto&) { d.tick_task.reset(); });
    pacer = h->app().executor().every(vorn_launcher::drift::TICK, [&w = h->window()] {
      w.request_redraw();
      return true;
    });
  }
  const double seconds = seconds_setting("VORN_BENCH_SECONDS", 3);
  for (auto _ : state) {
    const std::uint64_t frames0 = h->window().frame_count();
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    h->pump_until([] { return false; }, std::chrono::milliseconds(int(seconds * 1000)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = thread_cpu_seconds() - cpu0;
    const double frames = double(h->window().frame_count() - frames0);
    state.counters["frames"] = frames;
    state.counters["fps"] = frames / wall;
    state.counters["ui_cpu_ms_per_frame"] = frames > 0 ? cpu * 1000 / frames : 0;
    state.counters["ui_cpu_pct"] = cpu / wall * 100;
  }
}

void BM_MainWithDrift(benchmark::State& s) { run_screen(s, Which::Main, true); }
void BM_MainDriftStopped(benchmark::State& s) { run_screen(s, Which::Main, false); }
void BM_CardWithDrift(benchmark::State& s) { run_screen(s, Which::Card, true); }
void BM_CardDriftStopped(benchmark::State& s) { run_screen(s, Which::Card, false); }

void BM_MainResidentAfterAMinute(benchmark::State& state) {
  auto h = open_on(Which::Main);
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  const double seconds = seconds_setting("VORN_BENCH_RESIDENT_SECONDS", 60);
  for (auto _ : state) {
    h->pump_until([] { return false; }, std::chrono::milliseconds(int(seconds * 1000)));
    state.counters["resident_mb"] = status_mb("VmRSS:");
    state.counters["anon_mb"] = status_mb("RssAnon:");  // the GL driver's buffers are in here
    state.counters["file_mb"] = status_mb("RssFile:");  // mapped libraries
    state.counters["frames"] = double(h->window().frame_count());
  }
}

BENCHMARK(BM_MainWithDrift)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainDriftStopped)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardWithDrift)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardDriftStopped)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainResidentAfterAMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
