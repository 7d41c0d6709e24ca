// Input: hit-testing, mouse dispatch (capture root → target, bubble back), clicks, focus, key
// bindings and actions along the focus path, and the text-input handler.
#include <SDL.h>

#include <algorithm>

#include "frame.hpp"
#include "kit/app.hpp"

namespace kit {

namespace {

// UTF-16 length of the first `chars` code points of a UTF-8 text.
std::size_t utf16_units_of_chars(const char* text, int chars) {
  std::size_t units = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < chars && *p; ++i) {
    unsigned char c = *p;
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    for (int k = 0; k < len && *p; ++k) ++p;
  }
  return units;
}

template <class E>
bool run_listeners(std::vector<MouseFn<E>>& listeners, const E& e, Window& w, App& app, bool& propagate) {
  bool handled = false;
  propagate = true;
  for (auto& l : listeners) {
    handled |= l(e, DispatchPhase::Capture, w, app);
    if (!propagate) return handled;
  }
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    handled |= (*it)(e, DispatchPhase::Bubble, w, app);
    if (!propagate) return handled;
  }
  return handled;
}

}  // namespace

void Window::hit_test(Point p) {
  hovered_hitboxes_.clear();
  hovered_keys_.clear();
  const auto& hs = last_frame_->hitboxes;
  for (std::size_t i = hs.size(); i-- > 0;) {
    if (!hs[i].bounds.contains(p)) continue;
    hovered_hitboxes_.push_back(HitboxId(i));
    hovered_keys_.insert(hs[i].key);
    if (hs[i].occlude) break;
  }
  if (hovered_keys_ != last_frame_->hovered_keys_used) dirty_ = true;
  update_cursor();
}

bool Window::is_hovered(HitboxId id) const {
  return std::find(hovered_hitboxes_.begin(), hovered_hitboxes_.end(), id) != hovered_hitboxes_.end();
}

void Window::update_cursor() {
  CursorStyle style = CursorStyle::Arrow;
  for (HitboxId id : hovered_hitboxes_) {
    const Hitbox& h = last_frame_->hitboxes[id];
    if (h.cursor) {
      style = *h.cursor;
      break;
    }
  }
  set_cursor(style);
}

void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
  mouse_position_ = e.position;
  hit_test(e.position);
  // Listeners that change what is shown notify; a move by itself redraws only when hover changed.
  run_listeners(last_frame_->mouse_move, e, *this, app_, propagate_);
}

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
  mouse_position_ = e.position;
  hit_test(e.position);
  pressed_down_ = e;
  pressed_keys_ = hovered_keys_;
  dirty_ = true;  // pressed styles
  run_listeners(last_frame_->mouse_down, e, *this, app_, propagate_);
  // Where the system's hit test is refused, drag areas move the window themselves.
  if (!drag_hit_test_ && e.button == MouseButton::Left && drag_area_hit(e.position)) start_move();
}

bool Window::drag_area_hit(Point p) const {
  const auto& hs = last_frame_->hitboxes;
  for (std::size_t i = hs.size(); i-- > 0;)
    if (hs[i].bounds.contains(p)) return hs[i].drag_area;
  return false;
}

void Window::dispatch_mouse_up(const MouseUpEvent& e) {
  mouse_position_ = e.position;
  hit_test(e.position);
  run_listeners(last_frame_->mouse_up, e, *this, app_, propagate_);
  if (pressed_down_ && pressed_down_->button == e.button && e.button == MouseButton::Left) {
    MouseDownEvent down = *pressed_down_;
    // Clicks bubble from the innermost box that saw both the press and the release.
    propagate_ = true;
    auto& clicks = last_frame_->clicks;
    for (auto it = clicks.rbegin(); it != clicks.rend() && propagate_; ++it) {
      if (!is_hovered(it->hitbox) || !pressed_keys_.contains(it->key)) continue;
      it->fn(ClickEvent{down, e}, *this, app_);
    }
  }
  if (!pressed_keys_.empty()) dirty_ = true;  // pressed styles end
  pressed_keys_.clear();
  pressed_down_.reset();
}

// --- focus ---

void Window::focus(const FocusHandle& handle) {
  if (focused_ && *focused_ == handle) return;
  auto previous = std::exchange(focused_, handle);
  dirty_ = true;
  focus_moved(previous);
}

void Window::blur() {
  if (!focused_) return;
  auto previous = std::exchange(focused_, std::nullopt);
  dirty_ = true;
  focus_moved(previous);
}

Subscription Window::observe_focus(std::function<void(const FocusChange&, Window&, App&)> fn) {
  return focus_observers_.add(std::move(fn));
}

void Window::focus_moved(std::optional<FocusHandle> previous) {
  // Several moves in one turn make one change, from the first focus to the last.
  if (focus_before_) return;
  focus_before_ = previous;
  app_.executor().post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) deliver_focus_change();
  });
}

void Window::deliver_focus_change() {
  if (!focus_before_) return;
  FocusChange change{*focus_before_, focused_};
  focus_before_.reset();
  if (change.previous != change.current) focus_observers_.notify(change, *this, app_);
}

std::vector<int> Window::focus_path() const {
  const auto& nodes = last_frame_->nodes;
  int target = 0;
  if (focused_) {
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].focus && *nodes[i].focus == *focused_) target = int(i);
  }
  std::vector<int> path;
  for (int n = target; n >= 0; n = nodes[n].parent) path.push_back(n);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<std::string> Window::context_path() const {
  std::vector<std::string> out;
  for (int n : focus_path())
    if (const auto& c = last_frame_->nodes[n].key_context) out.push_back(*c);
  return out;
}

// --- keys and actions ---

void Window::handle_key_down(const SDL_Event& e) {
  drop_next_text_input_ = false;
  modifiers_ = Modifiers{};
  auto ks = Keystroke::from_sdl(e.key.keysym.sym, e.key.keysym.mod);
  if (!ks) return;
  modifiers_ = ks->modifiers;
  dispatch_keystroke(*ks);
}

void Window::dispatch_keystroke(const Keystroke& keystroke) {
  std::vector<int> path = focus_path();
  std::vector<std::string> contexts;
  for (int n : path)
    if (const auto& c = last_frame_->nodes[n].key_context) contexts.push_back(*c);
  const Action* action = app_.keymap().match(keystroke, contexts);
  if (!action) return;
  // The key is taken: the text event SDL sends for the same press is not typed.
  drop_next_text_input_ = true;
  std::unique_ptr<Action> owned = action->boxed_clone();
  dispatch_action_on_path(*owned, path);
}

void Window::dispatch_action(const Action& action) { dispatch_action_on_path(action, focus_path()); }

void Window::dispatch_action_on_path(const Action& action, const std::vector<int>& path) {
  dirty_ = true;
  std::type_index type = action.type();
  app_.dispatch_global_action(action, DispatchPhase::Capture);
  propagate_ = true;
  auto& nodes = last_frame_->nodes;
  for (int n : path) {
    for (auto& reg : nodes[n].actions) {
      if (reg.phase != DispatchPhase::Capture || reg.type != type) continue;
      reg.fn(action, *this, app_);
      if (!propagate_) return;
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    for (auto& reg : nodes[*it].actions) {
      if (reg.phase != DispatchPhase::Bubble || reg.type != type) continue;
      reg.fn(action, *this, app_);
      if (!propagate_) return;
    }
  }
  app_.dispatch_global_action(action, DispatchPhase::Bubble);
}

// --- text input ---

InputHandler* Window::active_input_handler() {
  // Handlers are registered while painting, so after a focus move (a Tab, then typing before the
  // next frame) the last frame's handler belongs to the element that lost the focus: draw first.
  if ((!last_frame_->input || !is_focused(last_frame_->input->handle)) && dirty_ && is_visible()) draw();
  auto& in = last_frame_->input;
  if (!in || !is_focused(in->handle)) return nullptr;
  return in->handler.get();
}

void Window::handle_text_input(const char* text) {
  if (drop_next_text_input_) {
    drop_next_text_input_ = false;
    return;
  }
  InputHandler* h = active_input_handler();
  if (!h || !text || !*text) return;
  h->replace_text_in_range(std::nullopt, text);
  dirty_ = true;
}

void Window::handle_text_editing(const char* text, int start, int length) {
  InputHandler* h = active_input_handler();
  if (!h) return;
  std::string t = text ? text : "";
  if (t.empty()) {
    // The composition ended without a commit; with nothing marked there is nothing to end.
    if (h->marked_text_range()) h->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
    dirty_ = true;
    return;
  }
  std::size_t a = utf16_units_of_chars(t.c_str(), std::max(0, start));
  std::size_t b = utf16_units_of_chars(t.c_str(), std::max(0, start) + std::max(0, length));
  h->replace_and_mark_text_in_range(std::nullopt, t, Utf16Range{a, b});
  dirty_ = true;
}

void Window::update_text_input() {
  auto& in = last_frame_->input;
  bool want = in && is_focused(in->handle) && in->handler->accepts_text_input();
  if (want && !text_input_on_) SDL_StartTextInput();
  if (!want && text_input_on_) SDL_StopTextInput();
  text_input_on_ = want;
  if (!want) return;
  Utf16Selection sel = in->handler->selected_text_range();
  if (auto r = in->handler->bounds_for_range(sel.range, in->bounds)) {
    SDL_Rect rect{int(r->origin.x), int(r->origin.y), std::max(1, int(r->size.width)), int(r->size.height)};
    SDL_SetTextInputRect(&rect);
  }
}

}  // namespace kit
