// The contents of the four screens, placed by `Launcher::render` inside the window frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/element.hpp"
#include "launcher/launcher.hpp"

namespace vorn_launcher::launcher {

kit::AnyElement render_self_check();
kit::AnyElement render_door(const screen::Door& door, Launcher& launcher, Launcher::Cx& cx);
kit::AnyElement render_recovery_code(const screen::RecoveryCode& waiting, Launcher& launcher, Launcher::Cx& cx);
kit::AnyElement render_main(const screen::Main& main, Launcher& launcher, Launcher::Cx& cx);

// --- display values of the signed-in screen ---

// The version the signed-in screen shows for a game state.
std::optional<std::string> version_to_show(const GameState& game,
                                           const std::optional<vorn_update::Manifest>& installed);
// The chosen edition's title as shown: without a leading product word, trimmed, in capitals.
std::optional<std::string> edition_title(const std::vector<Listed>& editions, const std::optional<std::string>& edition);
// Full Unicode upper-casing (a sharp s becomes "SS"); ill-formed input comes back as it is.
std::string upper_case(std::string_view utf8);

}  // namespace vorn_launcher::launcher
