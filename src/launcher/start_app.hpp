// The launch step: fonts, the key-binding table, quitting, and the one window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/keymap.hpp"
#include "kit/window_options.hpp"
#include "launcher/launcher.hpp"

namespace kit {
class App;
}

namespace vorn_launcher {

struct LaunchParts {
  // The font files for the text system; none: the embedded four, two of them moved into
  // "Barlow Uppercase".
  std::optional<std::vector<std::vector<std::uint8_t>>> fonts;
  launcher::Jobs jobs;
  std::optional<std::filesystem::path> vorn_folder;
};

// The exit status of the two fatal stops.
inline constexpr int kFatalStatus = 101;

// The sixteen bindings in their three batches.
std::vector<kit::KeyBinding> field_bindings();
std::vector<kit::KeyBinding> door_bindings();
std::vector<kit::KeyBinding> global_bindings();

kit::WindowOptions main_window_options();

// Writes "<what>: <why>" to the standard error stream and ends the process with status 101.
[[noreturn]] void fatal_stop(std::string_view what, std::string_view why);

// Called once by the app before its loop; the launcher entity it built, or a fatal stop.
kit::Entity<launcher::Launcher> start_app(kit::App& app, LaunchParts parts);

}  // namespace vorn_launcher
