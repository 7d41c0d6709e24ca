// The part of a window that the app's run loop drives. The window module's `kit::Window` derives
// from it; the loop and its tests know windows only through this interface.
//
// One turn of the loop: every pending SDL event that carries this window's id goes to
// `handle_event` (window-less events such as clipboard updates go to every window), then the
// due foreground tasks and timers run, then windows with `close_requested()` are destroyed, then
// every window with `needs_draw()` gets one `draw()`. An SDL_WINDOWEVENT_CLOSE for the window is
// handed to `handle_event` and then closes it like `close_requested()` does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

union SDL_Event;
struct SDL_Window;

namespace kit {

class WindowBase {
 public:
  virtual ~WindowBase() = default;

  virtual std::uint32_t sdl_window_id() const = 0;
  // Null for windows without a native window (the loop's own tests).
  virtual SDL_Window* sdl_window() const = 0;

  virtual void handle_event(const SDL_Event& event) = 0;
  // Something changed that this window may show (`App::notify`, `App::request_redraw`).
  virtual void request_redraw() = 0;
  virtual bool needs_draw() const = 0;
  // When a window that needs no frame now will want one (a paced animation frame), on the
  // executor's clock; the loop sleeps no longer than that.
  virtual std::optional<std::chrono::steady_clock::time_point> next_draw_at() const { return std::nullopt; }
  virtual void draw() = 0;
  virtual bool close_requested() const = 0;
};

}  // namespace kit
