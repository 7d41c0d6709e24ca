// The application: the run loop and everything that lives as long as it does.
//
// `App::run(launch)` initialises SDL (video and events), makes the text system, calls
// `launch(app)` once before the loop, then loops until `quit()`:
//   1. wait in SDL_WaitEventTimeout until an event, posted work, the executor's next deadline or
//      a window's next paced frame (an idle app sleeps; it never polls);
//   2. hand every pending event to the window it belongs to (see window_base.hpp);
//   3. run the posted foreground work and the due timers;
//   4. destroy the windows that asked to close (or got SDL_WINDOWEVENT_CLOSE), then call the
//      window-closed observers once per closed window;
//   5. draw each window that needs a frame.
// SDL_QUIT (e.g. SIGTERM) quits. Closing the last window does not quit by itself: an observer
// decides.
//
// The window module defines `kit::Window` (derived from WindowBase) and implements, in its own
// sources: `open_window`, `read_clipboard_text`, `write_clipboard_text`.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "kit/action.hpp"
#include "kit/asset_source.hpp"
#include "kit/entity.hpp"
#include "kit/executor.hpp"
#include "kit/focus.hpp"
#include "kit/keymap.hpp"
#include "kit/subscription.hpp"
#include "kit/window_base.hpp"
#include "kit/window_options.hpp"

namespace kit {

class TextSystem;
class Window;

struct AppOptions {
  // False: SDL_INIT_EVENTS only, no windows can open (the loop's own tests).
  bool video = true;
  // The executor's clock; none: the steady clock.
  std::shared_ptr<Clock> clock;
  // None: `text_system()` is unavailable (tests of the core that need no text). `run` makes one.
  std::shared_ptr<TextSystem> text_system;
  // Pool size; 0 means one thread per hardware thread.
  unsigned background_threads = 0;
};

class App {
 public:
  // The whole life of an application: the loop's status (0) once it has ended on `quit()`, or
  // why SDL could not start; the program decides what to say and how to stop then.
  // When a worker is still inside a job at the end (a request that does not answer), the
  // process ends here with that status, stdio flushed and exit-time clean-up skipped: that
  // clean-up would tear down the libraries (libcurl, OpenSSL) the worker is blocked in.
  static std::expected<int, std::string> run(std::function<void(App&)> launch);

  // The pieces of `run`, for tests and tools: make an app, then run its loop.
  static std::expected<std::unique_ptr<App>, std::string> create(AppOptions options);
  int run_loop(std::function<void(App&)> launch);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Ends the loop after the current step. From another thread it is posted to the UI thread.
  void quit();
  bool quit_requested() const { return quit_.load(); }

  // Raises every window (SDL_RaiseWindow); on X11 there is no "ignoring other apps" distinction.
  void activate(bool ignoring_other_apps);

  // Entities
  template <class T, class F>
  Entity<T> new_entity(F&& build) {
    return make_entity<T>(*this, std::forward<F>(build));
  }
  // A redraw request from an entity: marks every window as needing a frame.
  void notify(EntityId id);
  void request_redraw();
  FocusHandle new_focus_handle();

  // Tasks
  Executor& executor() { return *executor_; }
  template <class F>
  auto spawn(F fn) {
    return executor_->spawn(std::move(fn));
  }
  template <class F>
  auto spawn_background(F fn) {
    return executor_->spawn_background(std::move(fn));
  }
  template <class F>
  auto spawn_blocking(F fn) {
    return executor_->spawn_blocking(std::move(fn));
  }

  // Keys and actions
  void bind_keys(std::vector<KeyBinding> bindings) { keymap_.add(std::move(bindings)); }
  const Keymap& keymap() const { return keymap_; }

  // A global listener for action type A: fn(const A&, DispatchPhase, App&). The window calls
  // `dispatch_global_action` with Capture before its own capture pass and with Bubble after its
  // bubble pass (unless an element stopped the action). Listeners stay for the life of the app.
  template <class A, class F>
  void on_action(F fn) {
    global_action_listeners_[std::type_index(typeid(A))].push_back(
        [fn = std::move(fn)](const Action& action, DispatchPhase phase, App& app) mutable {
          fn(static_cast<const A&>(action), phase, app);
        });
  }
  // True when a listener for the action's type exists.
  bool dispatch_global_action(const Action& action, DispatchPhase phase);
  bool has_global_action_listener(const Action& action) const;

  // Observers
  Subscription on_window_closed(std::function<void(App&)> fn) { return window_closed_.add(std::move(fn)); }

  // Assets
  void set_asset_source(std::shared_ptr<const AssetSource> source) { asset_source_ = std::move(source); }
  const AssetSource* asset_source() const { return asset_source_.get(); }
  std::optional<std::span<const std::uint8_t>> load_asset(std::string_view path) const;

  // Text; a broken invariant when the app was made without one.
  TextSystem& text_system() const;
  bool has_text_system() const { return text_system_ != nullptr; }

  // Windows. `open_window` is the window module's: it makes a kit::Window, gives it the root
  // view that `build_root_view` returns, and adds it with `add_window`.
  std::expected<WindowHandle, std::string> open_window(const WindowOptions& options,
                                                       std::function<AnyView(Window&, App&)> build_root_view);
  WindowBase& add_window(std::unique_ptr<WindowBase> window);
  WindowBase* window(WindowHandle handle) const;  // see also kit::find_window
  std::span<const std::unique_ptr<WindowBase>> windows() const { return windows_; }

  // Clipboard, one text item; the window module's (SDL's clipboard needs the video subsystem).
  // None when the clipboard holds no text.
  std::optional<std::string> read_clipboard_text();
  void write_clipboard_text(std::string text);

  // One turn of the loop without waiting, for tests: events already queued, due work, closing,
  // drawing.
  void run_turn();

 private:
  explicit App(AppOptions options);
  friend void detail::require_ui_thread(const App& app, const char* what);
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  void route_event(const SDL_Event& event);
  void close_windows();
  void draw_windows();
  int wait_timeout_ms();

  friend EntityId detail::app_allocate_entity_id(App& app);
  using GlobalListener = std::function<void(const Action&, DispatchPhase, App&)>;

  std::thread::id ui_thread_;
  bool video_ = false;
  std::uint32_t wake_event_ = 0;
  std::atomic<bool> quit_{false};  // read by tests and tools from any thread
  std::uint64_t next_entity_id_ = 1;
  std::uint64_t next_focus_id_ = 1;
  std::shared_ptr<TextSystem> text_system_;
  std::shared_ptr<const AssetSource> asset_source_;
  std::unique_ptr<Executor> executor_;
  Keymap keymap_;
  std::unordered_map<std::type_index, std::vector<GlobalListener>> global_action_listeners_;
  ObserverList<App&> window_closed_;
  std::vector<std::unique_ptr<WindowBase>> windows_;
  std::vector<std::uint32_t> closing_;  // ids that got SDL_WINDOWEVENT_CLOSE this turn
};

}  // namespace kit
