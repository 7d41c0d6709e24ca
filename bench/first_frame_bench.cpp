// Exec to the first complete frame: the launcher on its start-up screen (no account remembered)
// and on the signed-in screen with a remembered device against the local studio server, beside a
// bare SDL2 + OpenGL 3.3 window (bench/bare_window.cpp) in the same run. Each is started
// VORN_BENCH_RUNS times (default 9), in rounds of one start of each, after one warm-up start;
// reported are the median ("ms", also the benchmark's time), the fastest and slowest start, and the
// median over the bare window's ("ratio"). The launcher is bench/first_frame_launcher.cpp, which says when a frame is on screen;
// VORN_BENCH_LAUNCHER names another build of it (to compare two builds in one run).
//
// Needs an X display and a Secret Service:
//   tests/launcher/with-display-and-keyring build/release/bench/first_frame_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/client_settings.hpp"
#include "launcher/jobs.hpp"
#include "launcher/outcomes.hpp"
#include "process.hpp"
#include "support/studio_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace L = vorn_launcher::launcher;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int runs() {
  const char* v = std::getenv("VORN_BENCH_RUNS");
  return v ? std::max(1, std::atoi(v)) : 9;
}

struct World {
  vorn_test::StudioServer server;
  fs::path root;
  std::string error;

  World() {
    root = fs::temp_directory_path() / ("vorn-first-frame-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "fresh");
    fs::create_directories(root / "remembered");
    std::ofstream(root / "trusted-keys.txt") << server.public_key_line() << "\n";
    // A device remembered in the "remembered" data folder and the session's Secret Service.
    auto s = vorn_launcher::ClientSettings::built_in();
    s.api_base = server.base_url();
    s.root_certs = read_text(server.ca_pem_path());
    s.trusted_keys = read_text(root / "trusted-keys.txt");
    vorn_launcher::set_client_settings(std::move(s));
    ::setenv("LOCALAPPDATA", (root / "remembered").c_str(), 1);
    auto made = L::send_account_request({"bench" + std::to_string(::getpid()), "correct horse battery staple", ""},
                                        L::FormMode::CreateAccount);
    if (!std::holds_alternative<L::account_outcome::SignedIn>(made)) error = "the account could not be made";
    if (!fs::exists(root / "remembered" / "Vorn" / "account.json"))
      error = "no Secret Service: the device could not be remembered";
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::map<std::string, std::string> env(const std::string& data) const {
    return {{"LOCALAPPDATA", (root / data).string()},
            {"VORN_TEST_API_BASE", server.base_url()},
            {"VORN_TEST_ROOTS_FILE", server.ca_pem_path().string()},
            {"VORN_TEST_KEYS_FILE", (root / "trusted-keys.txt").string()},
            {"-APPIMAGE", ""},
            {"-APPDIR", ""}};
  }
};

World& world() {
  static World w;
  return w;
}

// Starts `program` and gives the milliseconds from just before the exec to the steady-clock time
// that it writes after `marker`; nothing when it never does within the limit.
std::optional<double> exec_to(const fs::path& program, const std::map<std::string, std::string>& env,
                              const std::string& marker) {
  const fs::path out = world().root / "output.txt";
  fs::remove(out);
  const auto start = Clock::now();
  launcher_test::Child child(program, env, out);
  if (!child.started()) return std::nullopt;
  const auto end = start + std::chrono::seconds(30);
  while (Clock::now() < end) {
    const std::string text = read_text(out);
    if (const auto at = text.find(marker + " "); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      const long long ns = std::atoll(text.c_str() + at + marker.size() + 1);
      child.stop();
      return double(ns - std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()) /
             1e6;
    }
    if (child.wait_for_exit(std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "%s never wrote \"%s\":\n%s\n", program.c_str(), marker.c_str(), read_text(out).c_str());
  return std::nullopt;
}

enum Kind { kBare, kStart, kSignedIn, kBaselineStart, kBaselineSignedIn, kKinds };

const char* baseline() { return std::getenv("VORN_BENCH_BASELINE"); }

std::optional<double> start_once(Kind kind) {
  const World& w = world();
  switch (kind) {
    case kBare: return exec_to(VORN_BARE_WINDOW_PATH, w.env("fresh"), "first-frame");
    case kStart: return exec_to(VORN_FIRST_FRAME_LAUNCHER_PATH, w.env("fresh"), "first-frame");
    case kSignedIn: return exec_to(VORN_FIRST_FRAME_LAUNCHER_PATH, w.env("remembered"), "signed-in-frame");
    case kBaselineStart: return exec_to(baseline(), w.env("fresh"), "first-frame");
    default: return exec_to(baseline(), w.env("remembered"), "signed-in-frame");
  }
}

// All starts, taken in rounds of one of each, so that a change in the machine's load falls on all
// three alike. Nothing when a start failed.
const std::optional<std::array<std::vector<double>, kKinds>>& all_starts() {
  static const auto starts = []() -> std::optional<std::array<std::vector<double>, kKinds>> {
    if (!world().error.empty()) return std::nullopt;
    std::array<std::vector<double>, kKinds> ms;
    const int kinds = baseline() ? kKinds : kBaselineStart;
    for (int k = 0; k < kinds; ++k)  // warm-up: the page cache, the server's first connection
      if (!start_once(Kind(k))) return std::nullopt;
    for (int i = 0; i < runs(); ++i)
      for (int k = 0; k < kinds; ++k) {
        const auto t = start_once(Kind(k));
        if (!t) return std::nullopt;
        ms[std::size_t(k)].push_back(*t);
      }
    for (auto& v : ms) std::sort(v.begin(), v.end());
    return ms;
  }();
  return starts;
}

double median(const std::vector<double>& sorted) {
  const std::size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

void measure(benchmark::State& state, Kind kind) {
  const auto& starts = all_starts();
  if (!starts) {
    state.SkipWithError(world().error.empty() ? "a start showed no frame" : world().error.c_str());
    return;
  }
  const std::vector<double>& ms = (*starts)[std::size_t(kind)];
  for (auto _ : state) {
    state.SetIterationTime(median(ms) / 1000);
    state.counters["ms"] = median(ms);
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
    state.counters["ratio"] = median(ms) / median((*starts)[kBare]);
  }
}

void BM_BareWindow(benchmark::State& state) { measure(state, kBare); }
void BM_LauncherStartScreen(benchmark::State& state) { measure(state, kStart); }
void BM_LauncherSignedInScreen(benchmark::State& state) { measure(state, kSignedIn); }
void BM_BaselineStartScreen(benchmark::State& state) {
  if (!baseline()) state.SkipWithError("no VORN_BENCH_BASELINE");
  else measure(state, kBaselineStart);
}
void BM_BaselineSignedInScreen(benchmark::State& state) {
  if (!baseline()) state.SkipWithError("no VORN_BENCH_BASELINE");
  else measure(state, kBaselineSignedIn);
}

BENCHMARK(BM_BareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherStartScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherSignedInScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineStartScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSignedInScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
