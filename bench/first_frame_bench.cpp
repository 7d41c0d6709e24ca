// Exec to the first complete frame: the launcher on its start-up screen (no account remembered)
// and on the signed-in screen with a remembered device against the local studio server, beside a
// bare SDL2 + OpenGL 3.3 window (bench/bare_window.cpp) in the same run. Each program is started
// VORN_BENCH_RUNS times (default 9) after one warm-up start; reported are the median ("ms", also
// the benchmark's time), the fastest and slowest start, and the median over the bare window's
// ("ratio"). The launcher is bench/first_frame_launcher.cpp, which says when a frame is on screen;
// VORN_BENCH_LAUNCHER names another build of it (to compare two builds in one run).
//
// Needs an X display and a Secret Service:
//   tests/launcher/with-display-and-keyring build/release/bench/first_frame_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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

double bare_median_ms = 0;

void measure(benchmark::State& state, const fs::path& program, const std::string& data, const std::string& marker,
             bool is_bare) {
  World& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<double> ms;
    if (!exec_to(program, w.env(data), marker)) {  // warm-up: the page cache, the server's first connection
      state.SkipWithError("no first frame");
      return;
    }
    for (int i = 0; i < runs(); ++i) {
      const auto t = exec_to(program, w.env(data), marker);
      if (!t) {
        state.SkipWithError("no first frame");
        return;
      }
      ms.push_back(*t);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    state.SetIterationTime(median / 1000);
    state.counters["ms"] = median;
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
    if (is_bare) bare_median_ms = median;
    if (bare_median_ms > 0) state.counters["ratio"] = median / bare_median_ms;
  }
}

void BM_BareWindow(benchmark::State& state) { measure(state, VORN_BARE_WINDOW_PATH, "fresh", "first-frame", true); }
fs::path launcher() {
  const char* v = std::getenv("VORN_BENCH_LAUNCHER");
  return v ? fs::path(v) : fs::path(VORN_FIRST_FRAME_LAUNCHER_PATH);
}
void BM_LauncherStartScreen(benchmark::State& state) { measure(state, launcher(), "fresh", "first-frame", false); }
void BM_LauncherSignedInScreen(benchmark::State& state) {
  measure(state, launcher(), "remembered", "signed-in-frame", false);
}

// In this order: the ratios need the bare window's median first.
BENCHMARK(BM_BareWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherStartScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LauncherSignedInScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
