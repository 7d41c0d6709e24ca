// The launcher as the end-to-end tests run it: the server, its roots and the release keys come
// from the environment, and the screen it shows is written to a file whenever it changes.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/client_settings.hpp"
#include "kit/app.hpp"
#include "launcher/launcher.hpp"
#include "launcher/run_launcher.hpp"

namespace {

using namespace vorn_launcher::launcher;

// Reads the file byte for byte; one that cannot be opened gives an empty string.
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tries the alternatives in turn, so the last line expects Main: std::get throws for anything
// else, and a new kind of screen needs its own branch above it. A busy door of mode 1 without an
// error gives "door 1 busy: ".
std::string screen_text(const Launcher& l) {
  if (std::holds_alternative<screen::SelfCheck>(l.screen)) return "self-check";
  if (const auto* door = std::get_if<screen::Door>(&l.screen)) {
    return "door " + std::to_string(int(door->mode)) + (door->busy ? " busy" : "") + ": " + door->error.value_or("");
  }
  if (std::holds_alternative<screen::RecoveryCode>(l.screen)) return "recovery-code";
  return "main: " + std::get<screen::Main>(l.screen).session->username;
}

// The game panel of the signed-in screen: "<state>|<edition>|<installed version>".
std::string game_text(const Launcher& l) {
  // Outside the main screen the text is empty, which also overwrites an earlier report once the
  // user leaves that screen.
  const auto* main = std::get_if<screen::Main>(&l.screen);
  if (!main) return "";
  // std::visit needs an overload for each alternative, so a state added to the variant without one
  // here stops the build.
  struct {
    std::string operator()(const game_state::Checking&) const { return "checking"; }
    std::string operator()(const game_state::NotOut&) const { return "not-out"; }
    std::string operator()(const game_state::Ready&) const { return "ready"; }
    std::string operator()(const game_state::Offer& o) const { return "offer " + o.manifest->version; }
    std::string operator()(const game_state::Working& w) const { return "working " + w.label; }
    std::string operator()(const game_state::Failed& f) const {
      return (f.folder_busy ? "busy " : "failed ") + f.message;
    }
  } visit;
  // Both bars stay even when a part is missing: a ready game with no edition and nothing installed
  // gives "ready||".
  return std::visit(visit, main->game) + "|" + l.edition.value_or("") + "|" + (l.installed ? l.installed->version : "");
}

// The text goes to a temporary file that is then renamed over the report, so a reader finds the
// old text or the new one, never half of it. As `last` starts empty, an empty first text creates
// no file.
void write_if_changed(const std::filesystem::path& path, std::string now, std::string& last) {
  if (now == last) return;
  const auto temp = path.string() + ".tmp";
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // the rename.
  std::ofstream(temp, std::ios::binary | std::ios::trunc) << now;
  std::filesystem::rename(temp, path);
  last = std::move(now);
}

}  // namespace

int main() {
  auto settings = vorn_launcher::ClientSettings::built_in();
  // A variable that is not set leaves the built-in value in place.
  if (const char* v = std::getenv("VORN_TEST_API_BASE")) settings.api_base = v;
  if (const char* v = std::getenv("VORN_TEST_ROOTS_FILE")) settings.root_certs = read_text(v);
  if (const char* v = std::getenv("VORN_TEST_KEYS_FILE")) settings.trusted_keys = read_text(v);
  if (const char* v = std::getenv("VORN_TEST_FOLDER_LOCK_WAIT_MS"))
    settings.folder_lock_wait = std::chrono::milliseconds(std::atoll(v));
  // The settings are moved away here, so overrides belong above this line.
  vorn_launcher::set_client_settings(std::move(settings));
  const char* report = std::getenv("VORN_TEST_SCREEN_FILE");
  const char* game_report = std::getenv("VORN_TEST_GAME_FILE");
  return vorn_launcher::run_launcher([report, game_report](kit::App& app, const kit::Entity<Launcher>& root) {
    // The game report depends on this too: without a screen file no timer is started.
    if (!report) return;
    app.executor()
        .every(std::chrono::milliseconds(20),
               [&app, weak = root.downgrade(), path = std::filesystem::path(report),
                game_path = std::filesystem::path(game_report ? game_report : ""), last = std::string(),
                last_game = std::string()]() mutable {
                 // The timer holds only a weak handle between ticks, so it does not keep the
                 // launcher alive.
                 auto strong = weak.upgrade();
                 if (!strong) return false;
                 const Launcher& l = strong->read(app);
                 // A screen that comes and goes between two ticks is not reported.
                 write_if_changed(path, screen_text(l), last);
                 if (!game_path.empty()) write_if_changed(game_path, game_text(l), last_game);
                 return true;
               })
        .detach();
  });
}
