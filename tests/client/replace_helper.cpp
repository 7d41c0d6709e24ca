// Stands in for the running launcher: puts the program named by its argument in place of itself
// (or of the AppImage) and starts what install_new_launcher gives. Prints that path, or the error.
#include <cstdio>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace platform = vorn_launcher::platform;
  auto target = platform::install_new_launcher(argv[1]);
  if (!target) {
    std::printf("error: %s\n", target.error().c_str());
    return 1;
  }
  if (auto started = platform::start_detached(*target); !started) {
    std::printf("error: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("%s\n", target->c_str());
  return 0;
}
