// A game install from the local studio server over TLS, beside curl fetching the same chunks one
// after another from the same server in the same run.
//
//   VORN_BENCH_GAME_MIB    release size in MiB (default 512), in files of 8 MiB
//
// The curl runs: plain (one connection reused, no gzip), and as the launcher's client asks (gzip
// accepted, a new connection per chunk). Reported: MB/s of each, the launcher's time over curl's ("ratio"), the launcher's peak resident
// growth during the job ("peak_rss_mb") and the largest chunk ("chunk_mb").

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <time.h>

#include "assets.hpp"
#include "client/client_settings.hpp"
#include "launcher_harness.hpp"
#include "launcher/form.hpp"
#include "launcher/game_jobs.hpp"
#include "launcher/jobs.hpp"
#include "client/signed_fetch.hpp"
#include "install_world.hpp"
#include "support/studio_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace L = vorn_launcher::launcher;
using Clock = std::chrono::steady_clock;

// Scans the kernel's status text for this process and returns its resident size in KiB, or 0 when
// no such line is found.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  // The prefix is six characters long, so parsing starts right after it; atol skips the blanks and
  // stops at the unit, so "VmRSS:   20480 kB" gives 20480.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}


// Built on the first call and shared by the benchmarks here, so the release is generated and
// published once per run. Its constructor also sets the process-wide client settings and
// LOCALAPPDATA, which the installs depend on.
vorn_bench::InstallWorld& world() {
  static vorn_bench::InstallWorld w("install", 512);
  return w;
}

// Runs the install job directly on the benchmark thread, with no window, while a second thread
// samples memory.
void BM_LauncherInstall(benchmark::State& state) {
  vorn_bench::InstallWorld& w = world();
  const auto release = std::make_shared<const vorn_update::Manifest>(w.release);
  const auto session = std::make_shared<const L::Session>(w.session);
  double seconds = 0;
  long peak = 0;
  std::uint32_t biggest = 0;
  for (const auto& f : w.release.files)
    for (const auto& c : f.chunks) biggest = std::max(biggest, c.size);
  for (auto _ : state) {
    std::error_code ec;
    // LOCALAPPDATA points at this folder, so emptying it makes each iteration install from
    // nothing. The deletion falls outside the span added to seconds.
    fs::remove_all(w.root / "data", ec);
    const long base = resident_kib();
    std::atomic<bool> running{true};
    // Starting at the base keeps the reported growth from going below zero.
    std::atomic<long> high{base};
    std::thread sampler([&] {
      while (running) {
        // Only this thread writes high, so the separate load and store cannot lose an update. A
        // spike shorter than the 2 ms pause can go unseen.
        high = std::max(high.load(), resident_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const auto start = Clock::now();
    auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto result = L::apply_job("main", release, session, done, false);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // The flag must drop before the join, or the sampler would never end; after the join, high is
    // final and can be read.
    running = false;
    sampler.join();
    peak = std::max(peak, high.load() - base);
    if (!result) state.SkipWithError(result.error().c_str());
  }
  // With 512 MiB and two iterations this is about 1024, so 8 seconds in total would report about
  // 128 MB/s.
  const double mb = double(w.bytes) / 1048576.0 * double(state.iterations());
  state.counters["MB_per_s"] = mb / seconds;
  state.counters["peak_rss_mb"] = double(peak) / 1024.0;
  state.counters["chunk_mb"] = double(biggest) / 1048576.0;
  state.counters["seconds"] = seconds / double(state.iterations());
}

// range(0) 1: curl asks for gzip and closes each connection, as the launcher's client does.
void BM_CurlSameChunks(benchmark::State& state) {
  vorn_bench::InstallWorld& w = world();
  const bool as_launcher = state.range(0) == 1;
  const fs::path config = w.root / (as_launcher ? "curl-launcher.conf" : "curl.conf");
  {
    // The enclosing block closes the stream, so the whole config is on disk before curl reads it.
    std::ofstream out(config);
    std::set<std::string> seen;
    out << "silent\nfail\ncacert = \"" << w.server.ca_pem_path().string() << "\"\n";
    if (as_launcher) out << "compressed\nheader = \"Connection: close\"\n";
    out << "header = \"Authorization: Bearer " << w.session.session_token << "\"\n";
    for (const auto& f : w.release.files)
      for (const auto& c : f.chunks) {
        const std::string path = L::game_chunk_path("main", c);
        // Chunks that share a path are requested once.
        if (!seen.insert(path).second) continue;
        out << "url = \"" << w.server.base_url() << path << "\"\noutput = \"/dev/null\"\n";
      }
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int status = std::system(("curl -K '" + config.string() + "'").c_str());
    // The span includes starting the shell and curl, not just the transfers.
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) state.SkipWithError("curl failed");
  }
  state.counters["MB_per_s"] = double(w.bytes) / 1048576.0 * double(state.iterations()) / seconds;
  state.counters["seconds"] = seconds / double(state.iterations());
}

// Counts the calling thread only, so work done on other threads during an install does not show up
// here.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_InstallInWindow(benchmark::State& state) {
  vorn_bench::InstallWorld& w = world();
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  // The check that the window's activation starts finds the release on offer.
  auto h = vorn_bench::open_offering(w);
  if (!h) {
    state.SkipWithError("no window");
    return;
  }
  const auto release = std::make_shared<const vorn_update::Manifest>(w.release);
  double seconds = 0, frames = 0, cpu = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(w.root / "data", ec);
    // Puts the launcher back on the offer with nothing recorded as installed, matching the emptied
    // data folder.
    h->with([&](L::Launcher& l, kit::Window& win, L::Launcher::Cx& cx) {
      l.edition = "main";
      l.installed.reset();
      l.screen = L::screen::Main{std::make_shared<const L::Session>(w.session), L::game_state::Offer{release}};
      win.focus(l.focus);
      cx.notify();
    });
    h->push_activation(true);
    h->pump_until([&] {
      const auto* main = std::get_if<L::screen::Main>(&h->state().screen);
      return main && std::holds_alternative<L::game_state::Offer>(main->game);
    });
    // The baselines are taken after the offer has settled, so frames drawn while getting there are
    // not counted.
    const std::uint64_t frames0 = h->window().frame_count();
    const double cpu0 = thread_cpu_seconds();
    const auto start = Clock::now();
    h->with([&](L::Launcher& l, kit::Window& win, L::Launcher::Cx& cx) { l.primary_action(win, cx); });
    // Pumping ends once the main screen's game leaves Working, whether it succeeded or failed; on
    // another screen the wait goes on up to the ten minutes.
    h->pump_until(
        [&] {
          const auto* main = std::get_if<L::screen::Main>(&h->state().screen);
          return main && !std::holds_alternative<L::game_state::Working>(main->game);
        },
        std::chrono::minutes(10));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += thread_cpu_seconds() - cpu0;
    frames += double(h->window().frame_count() - frames0);
    // Looked up afresh, because the pumping may have replaced the screen's state. A job still
    // Working after the time limit lands in the last branch, as does any state other than Failed
    // or Ready.
    const auto* main = std::get_if<L::screen::Main>(&h->state().screen);
    if (const auto* failed = main ? std::get_if<L::game_state::Failed>(&main->game) : nullptr)
      state.SkipWithError(failed->message.c_str());
    else if (!main || !std::holds_alternative<L::game_state::Ready>(main->game))
      state.SkipWithError("the job did not end in READY");
  }
  state.counters["MB_per_s"] = double(w.bytes) / 1048576.0 * double(state.iterations()) / seconds;
  state.counters["fps"] = frames / seconds;
  // For example, 1.2 s of UI-thread CPU over 600 frames gives 2 ms per frame; with no frames drawn
  // it reports 0 instead of dividing by zero.
  state.counters["ui_cpu_ms_per_frame"] = frames > 0 ? cpu * 1000 / frames : 0;
}

// Iteration counts are fixed because each pass moves the whole release. Real time is used since
// much of the work, such as curl's, happens outside the benchmark thread.
BENCHMARK(BM_CurlSameChunks)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_LauncherInstall)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_InstallInWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
