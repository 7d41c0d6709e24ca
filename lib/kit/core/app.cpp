#include "kit/app.hpp"

#include <SDL.h>

namespace kit {

namespace detail {
// These forwarders need only a declaration of App, so callers can do without its full definition.
void app_notify(App& app, EntityId id) { app.notify(id); }
EntityId app_allocate_entity_id(App& app);
FocusHandle app_new_focus_handle(App& app) { return app.new_focus_handle(); }
Executor& app_executor(App& app) { return app.executor(); }
void require_ui_thread(const App& app, const char* what) {
  if (!app.on_ui_thread()) broken_invariant(what);
}
}  // namespace detail

// The constructing thread becomes the UI thread for the app's whole life, so create() must be
// called on the thread that will run the loop.
App::App(AppOptions options)
    : ui_thread_(std::this_thread::get_id()),
      video_(options.video),
      text_system_(std::move(options.text_system)),
      executor_(std::make_unique<Executor>(std::move(options.clock), options.background_threads)) {}

std::expected<std::unique_ptr<App>, std::string> App::create(AppOptions options) {
  // Closing a window is the app's decision (window-closed observers), not SDL's.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // On Windows: sizes in logical pixels, drawn at the monitor's DPI (per-monitor aware, as the
  // program's manifest declares), never stretched by the system. Other systems ignore these.
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
  const Uint32 flags = options.video ? (SDL_INIT_VIDEO | SDL_INIT_EVENTS) : SDL_INIT_EVENTS;
  if (SDL_Init(flags) != 0) return std::unexpected(std::string("SDL_Init: ") + SDL_GetError());
  const Uint32 wake = SDL_RegisterEvents(1);
  if (wake == static_cast<Uint32>(-1)) {
    SDL_Quit();
    return std::unexpected("SDL_RegisterEvents: no user event left");
  }
  std::unique_ptr<App> app(new App(std::move(options)));
  app->wake_event_ = wake;
  // Runs on whichever thread posted; SDL_PushEvent is thread-safe and wakes SDL_WaitEventTimeout.
  app->executor_->set_waker([wake] {
    SDL_Event e{};
    e.type = wake;
    SDL_PushEvent(&e);
  });
  return app;
}

App::~App() {
  // Windows first: they hold the root views and GL contexts. Then the executor, whose queued
  // work may hold entities. SDL goes last.
  windows_.clear();
  executor_.reset();
  text_system_.reset();
  SDL_Quit();
}

void App::quit() {
  // From another thread the flag is set by posted work, so quit_ is written on the UI thread and
  // the post also wakes a sleeping loop.
  if (!on_ui_thread()) {
    executor_->post([this] { quit_ = true; });
    return;
  }
  quit_ = true;
}

void App::activate(bool /*ignoring_other_apps*/) {
  for (const auto& w : windows_)
    if (SDL_Window* native = w->sdl_window()) SDL_RaiseWindow(native);
}

// The id is not used: a change to any entity asks every window to redraw.
void App::notify(EntityId) { request_redraw(); }

void App::request_redraw() {
  for (const auto& w : windows_) w->request_redraw();
}

FocusHandle App::new_focus_handle() { return FocusHandle(FocusId{next_focus_id_++}); }

EntityId detail::app_allocate_entity_id(App& app) { return EntityId{app.next_entity_id_++}; }

bool App::dispatch_global_action(const Action& action, DispatchPhase phase) {
  auto it = global_action_listeners_.find(action.type());
  if (it == global_action_listeners_.end() || it->second.empty()) return false;
  // A listener may add listeners; call the ones there were when the dispatch began.
  const auto listeners = it->second;
  for (const auto& listener : listeners) listener(action, phase, *this);
  // True means that listeners were called, not that one of them acted on the action.
  return true;
}

bool App::has_global_action_listener(const Action& action) const {
  auto it = global_action_listeners_.find(action.type());
  return it != global_action_listeners_.end() && !it->second.empty();
}

std::optional<std::span<const std::uint8_t>> App::load_asset(std::string_view path) const {
  if (!asset_source_) return std::nullopt;
  return asset_source_->load(path);
}

TextSystem& App::text_system() const {
  if (!text_system_) detail::broken_invariant("this app was made without a text system");
  return *text_system_;
}

// The reference is to the heap object, so it survives growth of windows_ and ends when the window
// is closed.
WindowBase& App::add_window(std::unique_ptr<WindowBase> window) {
  windows_.push_back(std::move(window));
  return *windows_.back();
}

WindowBase* App::window(WindowHandle handle) const {
  for (const auto& w : windows_)
    if (w->sdl_window_id() == handle.sdl_window_id) return w.get();
  return nullptr;
}

}  // namespace kit
