// The kinds of state the launcher shows: the screen and, once signed in, the game panel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kit/executor.hpp"
#include "launcher/form.hpp"
#include "client/session.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

using SharedManifest = std::shared_ptr<const vorn_update::Manifest>;

namespace game_state {
struct Checking {
  std::optional<std::string> version;  // what the panel keeps showing meanwhile
  bool operator==(const Checking&) const = default;
};
struct NotOut {
  bool operator==(const NotOut&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct Offer {
  SharedManifest manifest;
  bool operator==(const Offer&) const = default;
};
struct Working {
  std::string label;
  std::uint64_t total = 1;  // bytes to download, at least 1
  // The shared byte count, read afresh at each draw; null counts as 0 bytes. Equality compares the
  // pointer and not the count, so a growing download leaves two copies of a Working equal.
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  kit::Instant started{};
  bool operator==(const Working&) const = default;
};
struct Failed {
  std::string message;
  // Another launcher process works on the folder: the panel offers no PLAY, only TRY AGAIN.
  bool folder_busy = false;
  bool operator==(const Failed&) const = default;
};
}  // namespace game_state

using GameState = std::variant<game_state::Checking, game_state::NotOut, game_state::Ready, game_state::Offer,
                               game_state::Working, game_state::Failed>;

namespace screen {
// The first alternative of Screen, so a default-built Screen starts here.
struct SelfCheck {
  bool operator==(const SelfCheck&) const = default;
};
struct Door {
  // Shown under the password field while set.
  std::optional<std::string> error;
  bool busy = false;
  FormMode mode = FormMode::SignIn;
  bool operator==(const Door&) const = default;
};
struct RecoveryCode {
  std::string code;
  SharedSession session;
  bool operator==(const RecoveryCode&) const = default;
};
struct Main {
  // Must not be null: render_main dereferences it.
  SharedSession session;
  GameState game;
  bool operator==(const Main&) const = default;
};
}  // namespace screen

using Screen = std::variant<screen::SelfCheck, screen::Door, screen::RecoveryCode, screen::Main>;

}  // namespace vorn_launcher::launcher
