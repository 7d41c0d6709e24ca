// The Windows program under Wine beside the Linux program, in the same run: the launcher of
// bench/first_frame_launcher.cpp, built for Linux and for Windows, each started with a device
// remembered in a data folder of its own against the local studio server (as
// https://localhost:PORT; Schannel under Wine refuses IP names). Per start: exec to the first
// complete frame ("first_ms") and to the first frame of the signed-in screen ("signed_in_ms"),
// both as this process sees the program's line about it (so the two are timed alike); the UI
// thread's CPU per frame on the signed-in screen with the drift running, measured by the program
// itself ("ui_cpu_ms_per_frame", "fps"); and the process's resident memory then ("rss_mb",
// /proc/PID/status of the program; for Wine that is the Windows process, without the wineserver).
// VORN_BENCH_RUNS starts of each (default 3), in rounds of one of each after one warm-up round;
// reported are the medians.
//
// The Windows program is VORN_BENCH_WINDOWS_LAUNCHER (default: the Windows build's
// vorn-windows-first-frame-launcher.exe), run by VORN_BENCH_WINE (default wine64) in WINEPREFIX
// (default the Windows build's prefix). Needs an X display and, for the Linux program's remembered
// device, a Secret Service:
//   tests/launcher/with-display-and-keyring build/release/bench/wine_launcher_bench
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

#include "process.hpp"
#include "support/studio_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

int runs() { return std::max(1, std::atoi(setting("VORN_BENCH_RUNS", "3").c_str())); }

// A host path as a Windows program under Wine sees it: the host's root is drive Z.
std::string windows_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

enum Kind { kLinux, kWindows, kKinds };

struct Start {
  double first_ms = 0, signed_in_ms = 0, ui_cpu_ms_per_frame = 0, fps = 0, rss_mb = 0;
};

struct World {
  vorn_test::StudioServer server;
  fs::path root;
  std::string error;
  double seconds = std::atof(setting("VORN_BENCH_SECONDS", "3").c_str());

  World() {
    root = fs::temp_directory_path() / ("vorn-wine-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "linux");
    fs::create_directories(root / "windows");
    std::ofstream(root / "trusted-keys.txt") << server.public_key_line() << "\n";
    if (!fs::exists(VORN_FIRST_FRAME_LAUNCHER_PATH) || !fs::exists(windows_program())) {
      error = "no " + windows_program().string() + " (build build/windows first)";
      return;
    }
    // Wine's server stays up between the starts, as a Windows system's services do.
    ::setenv("WINEPREFIX", setting("WINEPREFIX", VORN_WINDOWS_PREFIX_DEFAULT).c_str(), 1);
    vorn_test::run_tool({"/bin/sh", "-c", "wineserver -p60 2>/dev/null; true"});
    // Each program makes its own account, remembering its computer in its own data folder.
    for (int k = 0; k < kKinds; ++k) {
      auto env = this->env(Kind(k));
      env["VORN_BENCH_MAKE_ACCOUNT"] = "bench" + std::to_string(::getpid()) + "k" + std::to_string(k);
      launcher_test::Child child(program(Kind(k)), env, root / "account.out", args(Kind(k)));
      const auto status = child.wait_for_exit(std::chrono::seconds(120));
      if (status != std::optional<int>(0)) error = "no account: " + read_text(root / "account.out");
      else if (!fs::exists(root / (k == kLinux ? "linux" : "windows") / "Vorn" / "account.json"))
        error = "the device was not remembered (no Secret Service?)";
    }
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static fs::path windows_program() { return setting("VORN_BENCH_WINDOWS_LAUNCHER", VORN_WINDOWS_FIRST_FRAME_LAUNCHER); }
  static fs::path program(Kind k) {
    return k == kLinux ? fs::path(VORN_FIRST_FRAME_LAUNCHER_PATH) : fs::path(setting("VORN_BENCH_WINE", "/usr/lib/wine/wine64"));
  }
  static std::vector<std::string> args(Kind k) {
    return k == kLinux ? std::vector<std::string>{} : std::vector<std::string>{windows_program().string()};
  }

  std::map<std::string, std::string> env(Kind k) const {
    if (k == kLinux)
      return {{"LOCALAPPDATA", (root / "linux").string()},
              {"VORN_TEST_API_BASE", server.base_url()},
              {"VORN_TEST_ROOTS_FILE", server.ca_pem_path().string()},
              {"VORN_TEST_KEYS_FILE", (root / "trusted-keys.txt").string()},
              {"VORN_BENCH_SECONDS", std::to_string(seconds)},
              {"-APPIMAGE", ""},
              {"-APPDIR", ""}};
    return {{"LOCALAPPDATA", windows_path(root / "windows")},
            {"VORN_TEST_LOCALAPPDATA", windows_path(root / "windows")},
            {"VORN_TEST_API_BASE", "https://localhost:" + std::to_string(server.port())},
            {"VORN_TEST_ROOTS_FILE", windows_path(server.ca_pem_path())},
            {"VORN_TEST_KEYS_FILE", windows_path(root / "trusted-keys.txt")},
            {"VORN_BENCH_SECONDS", std::to_string(seconds)},
            {"WINEPREFIX", setting("WINEPREFIX", VORN_WINDOWS_PREFIX_DEFAULT)},
            {"WINEDEBUG", "-all"}};
  }
};

World& world() {
  static World w;
  return w;
}

// One start of the program: the times at which its lines showed, then its own CPU figure and
// its resident memory at that moment.
std::optional<Start> start_once(Kind kind) {
  World& w = world();
  const fs::path out = w.root / "output.txt";
  fs::remove(out);
  const auto t0 = Clock::now();
  launcher_test::Child child(World::program(kind), w.env(kind), out, World::args(kind));
  if (!child.started()) return std::nullopt;
  Start s;
  const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  const auto end = t0 + std::chrono::seconds(120);
  while (Clock::now() < end) {
    const std::string text = read_text(out);
    if (!s.first_ms && text.find("first-frame ") != std::string::npos) s.first_ms = since();
    if (!s.signed_in_ms && text.find("signed-in-frame ") != std::string::npos) s.signed_in_ms = since();
    if (const auto at = text.find("signed-in-cpu "); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      double frames = 0;
      std::sscanf(text.c_str() + at, "signed-in-cpu %lf %lf", &s.ui_cpu_ms_per_frame, &frames);
      s.fps = frames / w.seconds;
      s.rss_mb = rss_mb(child.pid());
      child.stop();
      return s;
    }
    if (child.wait_for_exit(std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "%s never measured the signed-in screen:\n%s\n", World::program(kind).c_str(),
               read_text(out).c_str());
  return std::nullopt;
}

const std::optional<std::array<std::vector<Start>, kKinds>>& all_starts() {
  static const auto starts = []() -> std::optional<std::array<std::vector<Start>, kKinds>> {
    if (!world().error.empty()) return std::nullopt;
    std::array<std::vector<Start>, kKinds> all;
    for (int k = 0; k < kKinds; ++k)  // warm-up: the page cache, Wine's services, the server
      if (!start_once(Kind(k))) return std::nullopt;
    for (int i = 0; i < runs(); ++i)
      for (int k = 0; k < kKinds; ++k) {
        auto s = start_once(Kind(k));
        if (!s) return std::nullopt;
        all[std::size_t(k)].push_back(*s);
      }
    return all;
  }();
  return starts;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void measure(benchmark::State& state, Kind kind) {
  const auto& starts = all_starts();
  if (!starts) {
    state.SkipWithError(world().error.empty() ? "a start measured nothing" : world().error.c_str());
    return;
  }
  const auto& list = (*starts)[std::size_t(kind)];
  const auto of = [&](double Start::*field) {
    std::vector<double> v;
    for (const auto& s : list) v.push_back(s.*field);
    return median(v);
  };
  for (auto _ : state) {
    state.SetIterationTime(of(&Start::first_ms) / 1000);
    state.counters["first_ms"] = of(&Start::first_ms);
    state.counters["signed_in_ms"] = of(&Start::signed_in_ms);
    state.counters["ui_cpu_ms_per_frame"] = of(&Start::ui_cpu_ms_per_frame);
    state.counters["fps"] = of(&Start::fps);
    state.counters["rss_mb"] = of(&Start::rss_mb);
  }
}

void BM_LinuxProgram(benchmark::State& state) { measure(state, kLinux); }
void BM_WindowsProgramUnderWine(benchmark::State& state) { measure(state, kWindows); }

BENCHMARK(BM_LinuxProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsProgramUnderWine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
