// The launcher's screens in a real window: the signed-in screen and the sign-in card, each with
// the drift running (its 30 Hz clock asking for frames) and with the drift's clock stopped and
// frames asked for at the same rate (the sprites stay, still). Counters: UI-thread CPU time per
// frame drawn and frames per second over VORN_BENCH_SECONDS (default 3); the process's CPU (all
// threads, "cpu_pct" in % of one core) and resident memory ("rss_mb") on each screen with the
// drift running and during an install from the local studio server (VORN_BENCH_GAME_MIB, default
// 256), each beside a bare SDL + GL window (bench/bare_gl_window) drawn at the same frame rate
// in a process of its own ("bare_cpu_pct", "bare_rss_mb", and the launcher's over the bare
// window's: "cpu_x", "rss_x"); and the resident memory after a minute of the signed-in screen
// with the drift running (VORN_BENCH_RESIDENT_SECONDS, default 60).
//
// Needs an X display:
//   tests/support/with-display build/release/bench/screens_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "assets.hpp"
#include "client/client_settings.hpp"
#include "launcher/form.hpp"
#include "launcher/jobs.hpp"
#include "launcher_harness.hpp"
#include "client/signed_fetch.hpp"
#include "install_world.hpp"
#include "support/studio_server.hpp"

namespace {

using namespace launcher_test;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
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

// The bare window's process: CPU seconds (all threads) and resident MB from /proc.
double pid_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) {
      stime = std::atof(field.c_str());
      break;
    }
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double pid_rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Runs the bare SDL + GL window at `fps` for `seconds` after a second of warming up; sets
// bare_cpu_pct and bare_rss_mb, and the launcher's figures over them.
void bare_window_beside(benchmark::State& state, double fps, double seconds, double cpu_pct, double rss_mb) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string rate = std::to_string(fps);
    execl(VORN_BARE_GL_WINDOW, VORN_BARE_GL_WINDOW, rate.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = pid_cpu_seconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bare_cpu = (pid_cpu_seconds(pid) - cpu0) / wall * 100;
  const double bare_rss = pid_rss_mb(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  state.counters["bare_cpu_pct"] = bare_cpu;
  state.counters["bare_rss_mb"] = bare_rss;
  state.counters["cpu_x"] = bare_cpu > 0 ? cpu_pct / bare_cpu : 0;
  state.counters["rss_x"] = bare_rss > 0 ? rss_mb / bare_rss : 0;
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
    const double process0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    h->pump_until([] { return false; }, std::chrono::milliseconds(int(seconds * 1000)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = thread_cpu_seconds() - cpu0;
    const double process = process_cpu_seconds() - process0;
    const double frames = double(h->window().frame_count() - frames0);
    state.counters["frames"] = frames;
    state.counters["fps"] = frames / wall;
    state.counters["ui_cpu_ms_per_frame"] = frames > 0 ? cpu * 1000 / frames : 0;
    state.counters["ui_cpu_pct"] = cpu / wall * 100;
    state.counters["cpu_pct"] = process / wall * 100;
    state.counters["rss_mb"] = status_mb("VmRSS:");
    if (drift) bare_window_beside(state, frames / wall, seconds, process / wall * 100, status_mb("VmRSS:"));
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

namespace L = vorn_launcher::launcher;
namespace fs = std::filesystem;


// The signed-in screen while the real job installs the release (the panel redrawn every frame).
void BM_MainDuringInstall(benchmark::State& state) {
  static vorn_bench::InstallWorld w("screens", 256);
  auto h = vorn_bench::open_offering(w);
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  const auto release = std::make_shared<const vorn_update::Manifest>(w.release);
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(w.root / "data", ec);
    h->with([&](Launcher& l, kit::Window& win, Launcher::Cx& cx) {
      l.edition = "main";
      l.installed.reset();
      l.screen = L::screen::Main{std::make_shared<const L::Session>(w.session), L::game_state::Offer{release}};
      win.focus(l.focus);
      l.generation += 1;
      cx.notify();
    });
    h->push_activation(true);
    h->pump_until([&] {
      const auto* main = std::get_if<L::screen::Main>(&h->state().screen);
      return main && std::holds_alternative<L::game_state::Offer>(main->game);
    });
    h->pump_until([] { return false; }, std::chrono::milliseconds(800));  // the entrances end
    const std::uint64_t frames0 = h->window().frame_count();
    const double process0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    h->with([&](Launcher& l, kit::Window& win, Launcher::Cx& cx) { l.primary_action(win, cx); });
    h->pump_until(
        [&] {
          const auto* main = std::get_if<L::screen::Main>(&h->state().screen);
          return main && !std::holds_alternative<L::game_state::Working>(main->game);
        },
        std::chrono::minutes(10));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double process = process_cpu_seconds() - process0;
    const double frames = double(h->window().frame_count() - frames0);
    const double rss = status_mb("VmRSS:");
    state.counters["seconds"] = wall;
    state.counters["fps"] = frames / wall;
    state.counters["cpu_pct"] = process / wall * 100;
    state.counters["rss_mb"] = rss;
    bare_window_beside(state, frames / wall, std::min(wall, 5.0), process / wall * 100, rss);
  }
}

BENCHMARK(BM_MainWithDrift)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainDriftStopped)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardWithDrift)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardDriftStopped)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainDuringInstall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainResidentAfterAMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
