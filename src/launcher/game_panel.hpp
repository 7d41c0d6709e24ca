// The game panel of the signed-in screen: what it shows for each game state, and its element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/element.hpp"
#include "kit/executor.hpp"
#include "launcher/launcher.hpp"

namespace vorn_launcher::launcher {

// The progress display's values for a counter reading `done` after `elapsed`.
struct ProgressView {
  float fraction = 0;        // 0 to 1
  std::uint32_t percent = 0;
  std::string amount;        // "3 of 10 MB"
  std::string status;        // "Starting", "1.0 MB/s · 9 s left" or "Checking files"
  bool operator==(const ProgressView&) const = default;
};
ProgressView progress_view(std::uint64_t done, std::uint64_t total, kit::Duration elapsed);
// "59 s left", "about 1 min left".
std::string time_left_text(std::uint64_t seconds);

struct GameMenuRow {
  const char* id;
  const char* icon;
  const char* label;
  Launcher::MenuAction action;
};
// The game menu's rows for a state, in order; empty when the menu cannot open.
std::vector<GameMenuRow> game_menu_rows_for(const GameState& game, bool has_installed);

kit::AnyElement render_game_panel(Launcher& launcher, const GameState& game, Launcher::Cx& cx);

}  // namespace vorn_launcher::launcher
