// The launcher as first_frame_bench starts it: the server, its roots and the release keys come
// from the environment (as for the end-to-end tests), and it writes to stderr, as steady-clock
// nanoseconds, when its window's first frame is on screen ("first-frame NS") and when the first
// frame of the signed-in screen is ("signed-in-frame NS").
//
// A probe every millisecond reads the window's frame count and the screen. Timers run before the
// results that arrived in the same turn, so the first signed-in frame is the first one after the
// last probe that still saw the old screen; both times are a millisecond late at most.
//
// After the signed-in frame it goes on: a second later, over VORN_BENCH_SECONDS (default 3) of
// the signed-in screen with the drift running, it measures the UI thread's CPU time per frame
// drawn and writes "signed-in-cpu MS_PER_FRAME FRAMES", then runs on until it is stopped.
// With VORN_BENCH_MAKE_ACCOUNT=NAME it only makes that account, remembering this computer in its
// data folder, and ends (status 0 when it did).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <time.h>

#include "client/client_settings.hpp"
#include "kit/app.hpp"
#include "kit/window.hpp"
#include "launcher/jobs.hpp"
#include "launcher/launcher.hpp"
#include "launcher/run_launcher.hpp"

namespace {

using namespace vorn_launcher::launcher;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void report(const char* what) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::fprintf(stderr, "%s %lld\n", what, static_cast<long long>(ns));
  std::fflush(stderr);
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The UI thread's CPU per frame over a stretch of the signed-in screen, a second after it showed.
void measure_signed_in(kit::App& app) {
  const char* v = std::getenv("VORN_BENCH_SECONDS");
  const auto stretch = std::chrono::milliseconds(long((v && *v ? std::atof(v) : 3.0) * 1000));
  app.executor()
      .every(std::chrono::milliseconds(100),
             [&app, stretch, shown = std::chrono::steady_clock::now(), started = false, cpu0 = 0.0,
              frames0 = std::uint64_t(0)]() mutable {
               if (app.windows().empty()) return false;
               const auto& window = static_cast<kit::Window&>(*app.windows().front());
               const auto now = std::chrono::steady_clock::now();
               if (!started) {
                 if (now - shown < std::chrono::seconds(1)) return true;
                 started = true;
                 shown = now;
                 cpu0 = thread_cpu_seconds();
                 frames0 = window.frame_count();
                 return true;
               }
               if (now - shown < stretch) return true;
               const double frames = double(window.frame_count() - frames0);
               const double cpu = thread_cpu_seconds() - cpu0;
               std::fprintf(stderr, "signed-in-cpu %.4f %.0f\n", frames > 0 ? cpu * 1000 / frames : 0.0, frames);
               std::fflush(stderr);
               return false;
             })
      .detach();
}

}  // namespace

int main() {
  auto settings = vorn_launcher::ClientSettings::built_in();
  if (const char* v = std::getenv("VORN_TEST_API_BASE")) settings.api_base = v;
  if (const char* v = std::getenv("VORN_TEST_ROOTS_FILE")) settings.root_certs = read_text(v);
  if (const char* v = std::getenv("VORN_TEST_KEYS_FILE")) settings.trusted_keys = read_text(v);
  vorn_launcher::set_client_settings(std::move(settings));
  if (const char* name = std::getenv("VORN_BENCH_MAKE_ACCOUNT")) {
    auto made = send_account_request({name, "correct horse battery staple", ""}, FormMode::CreateAccount);
    return std::holds_alternative<account_outcome::SignedIn>(made) ? 0 : 1;
  }
  return vorn_launcher::run_launcher([](kit::App& app, const kit::Entity<Launcher>& root) {
    app.executor()
        .every(std::chrono::milliseconds(1),
               [&app, weak = root.downgrade(), first = false, frames_before_main = std::uint64_t(0)]() mutable {
                 auto strong = weak.upgrade();
                 if (!strong || app.windows().empty()) return false;
                 const std::uint64_t frames = static_cast<kit::Window&>(*app.windows().front()).frame_count();
                 if (!first && frames > 0) {
                   report("first-frame");
                   first = true;
                 }
                 if (!std::holds_alternative<screen::Main>(strong->read(app).screen)) {
                   frames_before_main = frames;
                   return true;
                 }
                 if (frames <= frames_before_main) return true;
                 report("signed-in-frame");
                 measure_signed_in(app);
                 return false;
               })
        .detach();
  });
}
