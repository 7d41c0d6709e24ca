// Kept apart from app.cpp so that programs which make their App with `create` (the core's tests)
// do not link the text system.
#include <cstdio>

#include "kit/app.hpp"
#include "kit/text_system.hpp"

namespace kit {

int App::run(std::function<void(App&)> launch) {
  AppOptions options;
  options.text_system = std::make_shared<TextSystem>();
  auto app = create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "kit: the app cannot start: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run_loop(std::move(launch));
}

}  // namespace kit
