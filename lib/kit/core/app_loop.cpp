#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "kit/app.hpp"

namespace kit {

int App::run_loop(std::function<void(App&)> launch) {
  if (launch) launch(*this);
  while (!quit_) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, wait_timeout_ms())) route_event(event);
    run_turn();
  }
  return 0;
}

void App::run_turn() {
  SDL_Event event;
  while (!quit_ && SDL_PollEvent(&event)) route_event(event);
  if (quit_) return;
  executor_->run_due();
  if (quit_) return;
  close_windows();
  if (quit_) return;
  draw_windows();
}

// How long the loop may sleep: not at all when a frame or a close is pending, until the next
// deadline when there is one, otherwise until an event arrives (-1).
int App::wait_timeout_ms() {
  if (!closing_.empty()) return 0;
  for (const auto& w : windows_)
    if (w->needs_draw() || w->close_requested()) return 0;
  auto deadline = executor_->next_deadline();
  for (const auto& w : windows_)
    if (auto at = w->next_draw_at(); at && (!deadline || *at < *deadline)) deadline = at;
  if (!deadline) return -1;
  const Instant now = executor_->now();
  if (*deadline <= now) return 0;
  // Round up: waking a little early would only spin until the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

void App::route_event(const SDL_Event& event) {
  std::uint32_t window_id = 0;
  switch (event.type) {
    case SDL_QUIT:
      quit_ = true;
      return;
    case SDL_WINDOWEVENT:
      window_id = event.window.windowID;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) closing_.push_back(window_id);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: window_id = event.key.windowID; break;
    case SDL_TEXTEDITING: window_id = event.edit.windowID; break;
    case SDL_TEXTEDITING_EXT: window_id = event.editExt.windowID; break;
    case SDL_TEXTINPUT: window_id = event.text.windowID; break;
    case SDL_MOUSEMOTION: window_id = event.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: window_id = event.button.windowID; break;
    case SDL_MOUSEWHEEL: window_id = event.wheel.windowID; break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: window_id = event.drop.windowID; break;
    default:
      // The executor's wake-up carries nothing: the posted work runs in this turn anyway.
      if (event.type == wake_event_) return;
      if (event.type >= SDL_USEREVENT && event.user.windowID != 0) {
        window_id = event.user.windowID;
        break;
      }
      // Not about one window (clipboard, keymap, displays): every window hears it.
      for (std::size_t i = 0; i < windows_.size(); ++i) windows_[i]->handle_event(event);
      return;
  }
  // Input with no window (no keyboard or mouse focus) has nowhere to go.
  for (std::size_t i = 0; window_id != 0 && i < windows_.size(); ++i) {
    if (windows_[i]->sdl_window_id() == window_id) {
      windows_[i]->handle_event(event);
      return;
    }
  }
  // Whoever takes an extended composition owns its text; nobody took this one.
  if (event.type == SDL_TEXTEDITING_EXT) SDL_free(event.editExt.text);
}

void App::close_windows() {
  std::vector<std::unique_ptr<WindowBase>> closed;
  for (auto& w : windows_) {
    const bool got_close = std::find(closing_.begin(), closing_.end(), w->sdl_window_id()) != closing_.end();
    if (got_close || w->close_requested()) closed.push_back(std::move(w));
  }
  closing_.clear();
  if (closed.empty()) return;
  std::erase(windows_, nullptr);
  for (auto& w : closed) {
    w.reset();
    window_closed_.notify(*this);
  }
}

void App::draw_windows() {
  // By index: a draw may open another window.
  for (std::size_t i = 0; i < windows_.size(); ++i)
    if (windows_[i]->needs_draw()) windows_[i]->draw();
}

}  // namespace kit
