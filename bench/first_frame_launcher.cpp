// The launcher as first_frame_bench starts it: the server, its roots and the release keys come
// from the environment (as for the end-to-end tests), and it writes to stderr, as steady-clock
// nanoseconds, when its window's first frame is on screen ("first-frame NS") and when the first
// frame of the signed-in screen is ("signed-in-frame NS").
//
// A probe every millisecond reads the window's frame count and the screen. Timers run before the
// results that arrived in the same turn, so the first signed-in frame is the first one after the
// last probe that still saw the old screen; both times are a millisecond late at most.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "client/client_settings.hpp"
#include "kit/app.hpp"
#include "kit/window.hpp"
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

}  // namespace

int main() {
  auto settings = vorn_launcher::ClientSettings::built_in();
  if (const char* v = std::getenv("VORN_TEST_API_BASE")) settings.api_base = v;
  if (const char* v = std::getenv("VORN_TEST_ROOTS_FILE")) settings.root_certs = read_text(v);
  if (const char* v = std::getenv("VORN_TEST_KEYS_FILE")) settings.trusted_keys = read_text(v);
  vorn_launcher::set_client_settings(std::move(settings));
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
                 return false;
               })
        .detach();
  });
}
