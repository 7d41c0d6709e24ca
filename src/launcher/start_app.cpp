#include "launcher/start_app.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "assets.hpp"
#include "field/field_actions.hpp"
#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/text_system.hpp"
#include "kit/window.hpp"
#include "theme/fonts.hpp"

namespace vorn_launcher {

// The context limits these keys to a focused text field, so they do nothing elsewhere.
std::vector<kit::KeyBinding> field_bindings() {
  const std::string ctx = "Field";
  return {
      {"backspace", field::Backspace{}, ctx},   {"delete", field::Delete{}, ctx},
      {"left", field::Left{}, ctx},             {"right", field::Right{}, ctx},
      {"shift-left", field::SelectLeft{}, ctx}, {"shift-right", field::SelectRight{}, ctx},
      {"home", field::Home{}, ctx},             {"end", field::End{}, ctx},
      {"secondary-a", field::SelectAll{}, ctx}, {"secondary-v", field::Paste{}, ctx},
      {"secondary-c", field::Copy{}, ctx},      {"secondary-x", field::Cut{}, ctx},
      {"ctrl-cmd-space", field::ShowCharacterPalette{}, ctx},
  };
}

// These apply inside the element that render marks with the key context "Door", which exists only
// while the sign-in card is shown.
std::vector<kit::KeyBinding> door_bindings() {
  return {{"enter", launcher::Submit{}, "Door"}, {"tab", launcher::NextField{}, "Door"}};
}

// Has no context, so it works on every screen.
std::vector<kit::KeyBinding> global_bindings() { return {{"secondary-q", app::Quit{}}}; }

kit::WindowOptions main_window_options() {
  kit::WindowOptions o;
  o.title = "Vorn";
  o.size = {960, 600};
  o.position = std::nullopt;  // centred on the primary display
  o.min_size = kit::Size{960, 600};
  o.resizable = false;
  o.minimizable = true;
  o.movable = true;
  o.focus = true;
  o.show = true;
  o.transparent_titlebar = true;
  o.app_id = "com.tarvo.vorn.launcher";
  return o;
}

void fatal_stop(std::string_view what, std::string_view why) {
  // A string_view need not end in a null byte, so its length is passed as the precision, which
  // printf expects as an int.
  std::fprintf(stderr, "%.*s: %.*s\n", int(what.size()), what.data(), int(why.size()), why.data());
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers, so the message is flushed by hand before it.
  std::_Exit(kFatalStatus);
}

namespace {

// The emblem as the window's icon, decoded on a worker: the first frame does not show it. A window
// without one is still usable; where the program carries an icon resource, the kit keeps that one.
void set_window_icon(kit::App& app, kit::WindowHandle handle) {
  app.spawn_background([] { return assets::emblem_icon(64); })
      .then([&app, handle](kit::RgbaImage icon) {
        kit::Window* window = kit::find_window(app, handle);
        if (!window) return;
        window->set_icon(kit::WindowIcon{icon.width, icon.height, std::move(icon.pixels)});
      })
      .detach();
}

// The start-up check (the self-update, then the saved device's sign-in) waits on the network
// and the keyring, not on the window: it starts before the window and its GL context are made,
// and the launcher's own job hands over its outcome.
void start_check_early(kit::App& app, launcher::Jobs& jobs) {
  if (!jobs.startup_check) return;
  struct Early {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<launcher::StartupOutcome> outcome;
  };
  auto early = std::make_shared<Early>();
  app.spawn_blocking([early, check = std::move(jobs.startup_check)] {
       auto outcome = check();
       {
         std::lock_guard lock(early->mutex);
         early->outcome = std::move(outcome);
       }
       early->ready.notify_all();
     })
      .detach();
  jobs.startup_check = [early] {
    std::unique_lock lock(early->mutex);
    early->ready.wait(lock, [&] { return early->outcome.has_value(); });
    return std::move(*early->outcome);
  };
}

}  // namespace

kit::Entity<launcher::Launcher> start_app(kit::App& app, LaunchParts parts) {
  start_check_early(app, parts.jobs);
  // Every screen's first frame draws the backdrop and the wordmark: decoded on workers while the
  // fonts load and the window and its GL context are made.
  assets::backdrop()->decode_ahead();
  assets::wordmark()->decode_ahead();
  auto fonts = parts.fonts ? std::move(*parts.fonts) : theme::launcher_fonts();
  if (!fonts) fatal_stop("the kit's fonts load", fonts.error());
  if (auto added = app.text_system().add_fonts(std::move(*fonts)); !added) {
    fatal_stop("the kit's fonts load", added.error());
  }
  app.bind_keys(field_bindings());
  app.bind_keys(door_bindings());
  app.on_action<app::Quit>([](const app::Quit&, kit::DispatchPhase phase, kit::App& a) {
    if (phase == kit::DispatchPhase::Bubble) a.quit();
  });
  app.bind_keys(global_bindings());
  app.on_window_closed([](kit::App& a) { a.quit(); }).detach();

  std::optional<kit::Entity<launcher::Launcher>> root;
  auto opened = app.open_window(main_window_options(), [&](kit::Window& window, kit::App& a) {
    root = launcher::Launcher::make(window, a, std::move(parts.jobs), std::move(parts.vorn_folder));
    return kit::any_view<launcher::Launcher, kit::AnyElement>(*root);
  });
  if (!opened || !root) fatal_stop("the launcher's window opens", opened ? "no root view" : opened.error());
  set_window_icon(app, *opened);
  app.activate(true);
  return *root;
}

}  // namespace vorn_launcher
