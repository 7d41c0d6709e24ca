// The game jobs as the launcher runs them, and the handlers behind the game panel's controls.
#include <utility>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "launcher/edition_file.hpp"
#include "launcher/launcher.hpp"
#include "platform/platform.hpp"
#include "vorn_update/apply.hpp"

namespace vorn_launcher::launcher {

// --- the jobs ---

const game_state::Working* Launcher::running_job(const std::string& name) const {
  auto it = running_jobs_.find(name);
  // The pointer refers to the map's own entry, so it must not be used after finish_job erases that
  // entry.
  return it == running_jobs_.end() ? nullptr : &it->second;
}

// Registers the job, shows it on the panel and runs it on a worker; the result comes back through
// finish_job. Without a signed-in screen, a chosen edition or a release, nothing happens.
void Launcher::start_job(SharedManifest release, bool repair, kit::Window& window, Cx& cx) {
  auto* main = std::get_if<screen::Main>(&screen);
  if (!main || !edition || !release) return;
  // One job per install folder: a job of an earlier sign-in may still work on this one. Its
  // panel is shown instead, and its result ends it.
  if (const auto* job = running_job(*edition)) {
    main->game = *job;
    cx.notify();
    return;
  }
  // Sized from the manifest in memory, only for the progress display; the job does its own
  // planning once it holds the folder's lock.
  const std::uint64_t total = planned_total(installed, *release, repair);
  // The worker adds to this counter while the panel reads it. The pointer also identifies the job
  // when finish_job looks at the panel.
  auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
  game_state::Working working{std::string(job_label(repair, installed.has_value())), total, done,
                              cx.app().executor().now()};
  // The map gets its copy before the original is moved into the panel. Both copies share one
  // counter, so either shows live progress.
  running_jobs_.emplace(*edition, working);
  main->game = std::move(working);
  cx.notify();

  // Name, release and session are captured by value, so the job stays with its own edition even if
  // another is chosen while it runs.
  cx.spawn_blocking([job = jobs_.apply_game, name = *edition, release, session = main->session, done, repair] {
      return job(name, release, session, done, repair);
    })
      .then_in(window.handle(), cx.weak_entity(),
               [name = *edition, done](Launcher& l, JobResult result, kit::Window& w, Cx& c) {
                 l.finish_job(name, done, std::move(result), w, c);
               })
      .detach();
}

void Launcher::finish_job(const std::string& job_edition, const ProgressCounter& counter, JobResult result,
                          kit::Window& window, Cx& cx) {
  running_jobs_.erase(job_edition);
  const bool chosen = edition == job_edition;
  // Only the chosen edition's installed manifest may change: PLAY and REPAIR act on it.
  if (result && chosen) {
    const auto folder = game_dir(vorn_folder_, job_edition);
    installed = folder ? vorn_update::load_installed_manifest(*folder) : std::nullopt;
  }
  auto* main = std::get_if<screen::Main>(&screen);
  if (!main) return;
  const auto* working = std::get_if<game_state::Working>(&main->game);
  const bool shows_this_job = working && working->progress == counter;
  if (chosen) {
    if (result) {
      main->game = game_state::Ready{};
    } else {
      std::string message = std::move(result).error();
      const bool busy = message == FOLDER_BUSY_TEXT;
      main->game = game_state::Failed{std::move(message), busy};
    }
    cx.notify();
  } else if (shows_this_job) {
    // The panel waited on a job of another edition: find out what the chosen one needs.
    check_for_updates(window, cx);
  }
}

void Launcher::repair_game(kit::Window& window, Cx& cx) {
  if (!installed) return;
  // The installed manifest itself serves as the release, so a repair restores the same version and
  // never moves to a newer one.
  start_job(std::make_shared<const vorn_update::Manifest>(*installed), true, window, cx);
}

// --- the primary action ---

void Launcher::primary_action(kit::Window& window, Cx& cx) {
  auto* main = std::get_if<screen::Main>(&screen);
  if (!main) return;
  if (std::holds_alternative<game_state::Ready>(main->game)) {
    play_game(window, cx);
  } else if (const auto* offer = std::get_if<game_state::Offer>(&main->game)) {
    start_job(offer->manifest, false, window, cx);
  } else if (const auto* failed = std::get_if<game_state::Failed>(&main->game)) {
    if (installed && !failed->folder_busy) {
      main->game = game_state::Ready{};
      cx.notify();
      play_game(window, cx);
    } else {
      check_for_updates(window, cx);
    }
  }
}

void Launcher::play_game(kit::Window&, Cx& cx) {
  auto* main = std::get_if<screen::Main>(&screen);
  if (!main || !edition || !installed) return;
  const auto folder = game_dir(vorn_folder_, *edition);
  if (!folder) {
    main->game = game_state::Failed{std::string(NO_FOLDER_TEXT)};
    cx.notify();
    return;
  }
  // Another launcher process may be moving a new release into the folder.
  if (game_folder_busy(vorn_folder_, *edition)) {
    main->game = game_state::Failed{std::string(FOLDER_BUSY_TEXT), true};
    cx.notify();
    return;
  }
  auto started = platform::start_game(*folder / std::filesystem::path(installed->run), *folder, "VORN_DEVICE_TOKEN",
                                      main->session->device_token);
  if (started) {
    cx.app().quit();
    return;
  }
  main->game = game_state::Failed{"Vorn did not start: " + started.error() + "."};
  cx.notify();
}

// --- the game menu ---

void Launcher::menu_check_for_updates(kit::Window& window, Cx& cx) { check_for_updates(window, cx); }

void Launcher::open_game_folder(kit::Window&, Cx&) {
  if (!edition) return;
  const auto folder = game_dir(vorn_folder_, *edition);
  if (!folder) return;
  (void)platform::open_file_browser(*folder);  // a missing file browser shows nothing
}

void Launcher::toggle_game_menu(Cx& cx) {
  game_menu_open = !game_menu_open;
  cx.notify();
}

void Launcher::close_game_menu(Cx& cx) {
  game_menu_open = false;
  cx.notify();
}

void Launcher::run_game_menu_item(MenuAction action, kit::Window& window, Cx& cx) {
  // Closed before the action runs, so the menu is gone whatever state the action sets.
  game_menu_open = false;
  cx.notify();
  (this->*action)(window, cx);
}

}  // namespace vorn_launcher::launcher
