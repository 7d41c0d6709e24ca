/*
 * Computes the texts and numbers the game panel shows, and which menu rows a state offers. The
 * progress values all come from one counter reading, the planned total and the elapsed time, with
 * no state kept between calls. Speed is therefore the average since the job began, not the current
 * rate.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "launcher/game_panel.hpp"

namespace vorn_launcher::launcher {

namespace {

constexpr float kMiB = 1048576.0f;

std::string printed(const char* format, auto... values) {
  char text[96];
  // Text longer than 95 characters is cut off, so formats must stay short.
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Rounds to the nearest whole number, a tie to the even one.
long long whole_mb(float bytes) { return std::llrint(bytes / kMiB); }

// Converting a float outside the integer's range is undefined, so both ends are cut off first. The
// negated test also sends NaN to 0.
std::uint64_t saturated_seconds(float seconds) {
  if (!(seconds > 0.0f)) return 0;
  if (seconds >= float(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(seconds);
}

}  // namespace

std::string time_left_text(std::uint64_t seconds) {
  if (seconds < 60) return printed("%llu s left", static_cast<unsigned long long>(seconds));
  // Rounds up: 60 s gives 1 minute, 61 s gives 2.
  const std::uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  return printed("about %llu min left", static_cast<unsigned long long>(minutes));
}

ProgressView progress_view(std::uint64_t done, std::uint64_t total, kit::Duration elapsed) {
  ProgressView v;
  const float u = float(done);
  const float t = float(std::max<std::uint64_t>(total, 1));
  // The counter can pass the planned total, so the fraction stops at 1.
  v.fraction = std::min(u / t, 1.0f);
  v.percent = std::uint32_t(std::floor(100.0f * v.fraction));
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Whole seconds and the remainder are converted separately, which keeps the fraction more exact
  // than one large float would.
  const float seconds = nanos <= 0 ? 0.0f : float(nanos / 1000000000) + float(nanos % 1000000000) / 1e9f;
  // No speed is given during the first second, so the status stays at "Starting" instead of
  // showing a wild estimate.
  const float speed = seconds > 1.0f ? u / seconds : 0.0f;
  v.amount = printed("%lld of %lld MB", whole_mb(float(std::min(done, total))), whole_mb(float(total)));
  if (v.fraction >= 1.0f) {
    v.status = "Checking files";
  } else if (speed > 0.0f) {
    const float rest = float(total > done ? total - done : 0);
    // With 3 of 10 MiB done after 3 s, speed is 1 MiB/s and 7 MiB remain, which gives "1.0 MB/s ·
    // 7 s left".
    const std::uint64_t left = saturated_seconds(std::ceil(rest / speed));
    const double shown = double(std::uint64_t(speed)) / double(kMiB);
    v.status = printed("%.1f MB/s \u00B7 ", shown) + time_left_text(left);
  } else {
    v.status = "Starting";
  }
  return v;
}

std::vector<GameMenuRow> game_menu_rows_for(const GameState& game, bool has_installed) {
  const GameMenuRow repair{"repair", "glyphs/hammer.svg", "REPAIR", &Launcher::repair_game};
  const GameMenuRow check{"check", "glyphs/refresh.svg", "CHECK FOR UPDATES", &Launcher::menu_check_for_updates};
  const GameMenuRow folder{"folder", "glyphs/folder.svg", "OPEN GAME FOLDER", &Launcher::open_game_folder};
  const bool busy =
      std::holds_alternative<game_state::Checking>(game) || std::holds_alternative<game_state::Working>(game);
  // While a check or job runs, only opening the folder is offered, so the menu cannot start a
  // second one.
  if (busy) return has_installed ? std::vector<GameMenuRow>{folder} : std::vector<GameMenuRow>{};
  return has_installed ? std::vector<GameMenuRow>{repair, check, folder} : std::vector<GameMenuRow>{check};
}

}  // namespace vorn_launcher::launcher
