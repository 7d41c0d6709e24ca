// Kept apart from app.cpp so that programs which make their App with `create` (the core's tests)
// do not link the text system.
#include <cstdio>
#include <cstdlib>

#include "kit/app.hpp"
#include "kit/text_system.hpp"

namespace kit {

std::expected<int, std::string> App::run(std::function<void(App&)> launch) {
  AppOptions options;
  // The system's font list is loaded on a worker once the first frame is up (see Window), not
  // beside the window's opening: reading fontconfig's caches then slowed SDL's start.
  options.text_system = std::make_shared<TextSystem>();
  auto app = create(std::move(options));
  if (!app) return std::unexpected(std::move(app.error()));
  const int status = (*app)->run_loop(std::move(launch));
  const bool busy = (*app)->executor().jobs_in_flight() > 0;
  app->reset();
  if (busy) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kit
