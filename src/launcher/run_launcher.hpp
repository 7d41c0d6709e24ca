// The whole program: the app with the embedded assets, the launch step and the loop.
#pragma once

#include <functional>

#include "kit/entity.hpp"
#include "launcher/launcher.hpp"

namespace kit {
class App;
}

namespace vorn_launcher {

// Runs until the loop ends; the process's exit status. `started` runs right after the launch step.
int run_launcher(std::function<void(kit::App&, const kit::Entity<launcher::Launcher>&)> started = {});

}  // namespace vorn_launcher
