// The Vorn launcher.
#include "launcher/run_launcher.hpp"
#include "platform/platform.hpp"

// Exits with 0 after clean-up duty, otherwise with whatever the launcher run returns.
int main() {
  if (vorn_launcher::platform::finished_as_cleanup_copy()) return 0;
  return vorn_launcher::run_launcher();
}
