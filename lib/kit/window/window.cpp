// The platform window: SDL window, GL context, renderer, cursors, and SDL's events.
#include "kit/window.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include "frame.hpp"
#include "kit/app.hpp"
#include "kit/render_gl.hpp"
#include "kit/text_system.hpp"
#include "native_window.hpp"

namespace kit {

namespace {

Modifiers modifiers_from_sdl(std::uint16_t mod) {
  Modifiers m;
  m.control = (mod & KMOD_CTRL) != 0;
  m.alt = (mod & KMOD_ALT) != 0;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.platform = (mod & KMOD_GUI) != 0;
  return m;
}

std::optional<MouseButton> button_from_sdl(std::uint8_t b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_X1: return MouseButton::Back;
    case SDL_BUTTON_X2: return MouseButton::Forward;
    default: return std::nullopt;
  }
}

// Draggable where the last frame put a drag area on top; everything else is the window's own.
SDL_HitTestResult hit_test_drag(SDL_Window*, const SDL_Point* p, void* data) {
  // The pointer is the one create() registered; the hit test runs against the last painted frame.
  const auto* w = static_cast<const Window*>(data);
  return w->drag_area_hit(Point{float(p->x), float(p->y)}) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

void apply_icon(SDL_Window* window, const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * std::size_t(icon.height) * 4)
    return;
  // SDL copies the pixels into the window's property; the surface only lends them.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width,
                                                      icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!s) return;
  SDL_SetWindowIcon(window, s);
  SDL_FreeSurface(s);
}

}  // namespace

// The stacks start with a base entry, so there is a current style, opacity, mask and offset before
// anything is pushed. The empty last frame lets events be dispatched before the first draw: its
// node 0 alone forms the focus path.
Window::Window(App& app) : app_(app), caches_(std::make_unique<Caches>()) {
  text_styles_.push_back(TextStyle{});
  opacities_.push_back(1);
  masks_.push_back(ContentMask{});
  offsets_.push_back({0, 0});
  last_frame_ = std::make_unique<Frame>();
}

std::expected<std::unique_ptr<Window>, std::string> Window::create(App& app, const WindowOptions& options,
                                                                   RootFn root) {
  std::unique_ptr<Window> self(new Window(app));
  // Compositions longer than an SDL event's 32 bytes come whole, as SDL_TEXTEDITING_EXT.
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  // A desktop window, not a full-screen game: the compositor keeps drawing the desktop round it.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  set_gl_attributes();
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.transparent_titlebar) flags |= SDL_WINDOW_BORDERLESS;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  int x = options.position ? int(options.position->x) : int(SDL_WINDOWPOS_CENTERED);
  int y = options.position ? int(options.position->y) : int(SDL_WINDOWPOS_CENTERED);
  self->window_ = SDL_CreateWindow(options.title.c_str(), x, y, int(options.size.width), int(options.size.height), flags);
  if (!self->window_) return std::unexpected(std::string("SDL_CreateWindow: ") + SDL_GetError());
  if (options.min_size) SDL_SetWindowMinimumSize(self->window_, int(options.min_size->width), int(options.min_size->height));
  if (!options.resizable) {
    SDL_SetWindowMinimumSize(self->window_, int(options.size.width), int(options.size.height));
    SDL_SetWindowMaximumSize(self->window_, int(options.size.width), int(options.size.height));
  }
  // SDL reads its WM_CLASS only at video start-up, so the application id is set here, before
  // the window is first mapped.
  if (!options.app_id.empty()) native::set_app_id(self->window_, options.app_id);
  self->program_icon_ = native::apply_program_icon(self->window_);
  if (options.icon && !self->program_icon_) apply_icon(self->window_, *options.icon);
  self->drag_hit_test_ =
      native::drags_by_hit_test() && SDL_SetWindowHitTest(self->window_, hit_test_drag, self.get()) == 0;
  self->read_refresh_rate();
  self->gl_ = SDL_GL_CreateContext(self->window_);
  if (!self->gl_) return std::unexpected(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
  SDL_GL_MakeCurrent(self->window_, self->gl_);
  // Vsync where the driver offers it; frames are paced by the loop either way.
  if (SDL_GL_SetSwapInterval(1) != 0) SDL_ClearError();
  auto renderer = GlRenderer::create();
  if (!renderer) return std::unexpected("renderer: " + renderer.error());
  self->renderer_ = std::move(*renderer);

  self->cursors_[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  self->cursors_[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  self->cursors_[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
  // SDL starts with text input on; it is on only while a handler is registered.
  SDL_StopTextInput();

  int lw = 0, lh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(self->window_, &lw, &lh);
  SDL_GL_GetDrawableSize(self->window_, &dw, &dh);
  self->size_ = {float(lw), float(lh)};
  self->scale_ = lw > 0 ? float(dw) / float(lw) : 1.0f;

  // Shown with its first frame (draw), never empty.
  self->show_pending_ = options.show;
  self->raise_on_show_ = options.focus;
  self->root_view_.emplace(root(*self, app));
  return self;
}

// Teardown runs against the order of creation. The context is made current first so the renderer
// is destroyed with it in place; then the context goes, and last the window it was made for.
Window::~Window() {
  if (gl_) SDL_GL_MakeCurrent(window_, gl_);
  last_frame_.reset();
  frame_.reset();
  renderer_.reset();
  for (SDL_Cursor* c : cursors_)
    if (c) SDL_FreeCursor(c);
  if (gl_) SDL_GL_DeleteContext(gl_);
  if (window_) SDL_DestroyWindow(window_);
}

std::uint32_t Window::sdl_window_id() const { return window_ ? SDL_GetWindowID(window_) : 0; }

Bounds Window::bounds() const {
  int x = 0, y = 0;
  if (!native::window_position(window_, x, y)) SDL_GetWindowPosition(window_, &x, &y);
  return {{float(x), float(y)}, size_};
}

// Only hidden and minimized count as not visible; a window covered by others still draws.
bool Window::is_visible() const {
  return window_ && (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

// Leaves refresh_rate_ above zero in every case, which frame_interval() relies on when it divides
// by it. It runs again when the window moves, since another display may have another rate.
void Window::read_refresh_rate() {
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
    refresh_rate_ = float(mode.refresh_rate);
  else
    refresh_rate_ = 60;
}

Duration Window::frame_interval() const {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / refresh_rate_));
}

bool Window::needs_draw() const {
  if (!is_visible() && !show_pending_) return false;
  if (dirty_) return true;
  return animation_frame_ && app_.executor().now() >= last_frame_start_ + frame_interval();
}

std::optional<Clock::time_point> Window::next_draw_at() const {
  if (!animation_frame_ || dirty_ || (!is_visible() && !show_pending_)) return std::nullopt;
  return last_frame_start_ + frame_interval();
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> fn) {
  return activation_observers_.add(std::move(fn));
}

void Window::present_first_frame() {
  show_pending_ = false;
  // The frame is finished first (a software rasteriser draws at the swap), then on X11 the map
  // goes out right before it, so that the server never shows the window without it. (A window
  // manager maps it later; the expose then draws it again.)
  glFinish();
  if (!native::map_raised(window_)) SDL_ShowWindow(window_);
  SDL_GL_SwapWindow(window_);
  SDL_ShowWindow(window_);  // SDL's own record, and the input focus where no window manager gives it
  if (raise_on_show_) SDL_RaiseWindow(window_);
  // The fallback fonts are read while the user looks at the first frame, which needs none of
  // them (a fallback before then loads them where it is asked).
  if (app_.has_text_system()) app_.text_system().preload_system_fonts();
}

void Window::set_icon(const WindowIcon& icon) {
  if (!program_icon_) apply_icon(window_, icon);
}

void Window::minimize() { SDL_MinimizeWindow(window_); }

std::uint64_t Window::native_handle() const { return native::window_handle(window_); }

void Window::start_move() {
  // After the system takes the pointer no release reaches us.
  pressed_keys_.clear();
  pressed_down_.reset();
  dirty_ = true;
  if (native::start_move(window_)) swallow_release_ = true;
}

// Each hit test ends up here, so an unchanged style returns early. The style is recorded even if
// its cursor could not be created; the old one then stays on screen.
void Window::set_cursor(CursorStyle style) {
  if (style == current_cursor_) return;
  current_cursor_ = style;
  if (SDL_Cursor* c = cursors_[static_cast<int>(style)]) SDL_SetCursor(c);
}

// Translates one SDL event into window state or a dispatch call. Most window changes only set
// dirty_, leaving the drawing for later.
void Window::handle_event(const SDL_Event& e) {
  // SDL queues a key's text right behind its key-down; anything else in between means the text
  // event to come (an input method's commit, say) is not that key's.
  if (e.type != SDL_TEXTINPUT && e.type != SDL_KEYDOWN) drop_next_text_input_ = false;
  switch (e.type) {
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // The state changes before the observers run, so they already see the new value.
          active_ = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          dirty_ = true;
          activation_observers_.notify(*this, app_);
          break;
        case SDL_WINDOWEVENT_LEAVE:
          // A point far outside the window ends all hovering through the ordinary hit test, which
          // marks the window dirty only if the hovered keys changed.
          mouse_position_ = {-1e9f, -1e9f};
          hit_test(mouse_position_);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED: {
          int lw = 0, lh = 0, dw = 0, dh = 0;
          // The event carries only the logical size, so both sizes are read afresh; moving to a
          // display of another density can change the scale.
          SDL_GetWindowSize(window_, &lw, &lh);
          SDL_GL_GetDrawableSize(window_, &dw, &dh);
          size_ = {float(lw), float(lh)};
          scale_ = lw > 0 ? float(dw) / float(lw) : 1.0f;
          dirty_ = true;
          break;
        }
        // Only raises a flag. The window lives on, but find_window() no longer returns it.
        case SDL_WINDOWEVENT_CLOSE: close_requested_ = true; break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        case SDL_WINDOWEVENT_MOVED:
          read_refresh_rate();
          dirty_ = true;
          break;
        default: dirty_ = true; break;  // shown, exposed, restored, ...
      }
      break;
    case SDL_MOUSEMOTION: {
      // SDL's mouse events carry no modifiers, so the current keyboard state is read instead.
      modifiers_ = modifiers_from_sdl(SDL_GetModState());
      MouseMoveEvent m;
      m.position = {float(e.motion.x), float(e.motion.y)};
      m.modifiers = modifiers_;
      // One button is reported even when several are held: left before right before middle.
      if (e.motion.state & SDL_BUTTON_LMASK) m.pressed_button = MouseButton::Left;
      else if (e.motion.state & SDL_BUTTON_RMASK) m.pressed_button = MouseButton::Right;
      else if (e.motion.state & SDL_BUTTON_MMASK) m.pressed_button = MouseButton::Middle;
      dispatch_mouse_move(m);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      auto button = button_from_sdl(e.button.button);
      if (!button) break;
      // This is the release start_move() queued to correct SDL's button state. No listener sees
      // it, and the flag is cleared so the next real release gets through.
      if (e.type == SDL_MOUSEBUTTONUP && swallow_release_ && *button == MouseButton::Left) {
        swallow_release_ = false;
        break;
      }
      modifiers_ = modifiers_from_sdl(SDL_GetModState());
      Point p{float(e.button.x), float(e.button.y)};
      if (e.type == SDL_MOUSEBUTTONDOWN)
        dispatch_mouse_down(MouseDownEvent{p, *button, modifiers_, std::max<int>(1, e.button.clicks)});
      else
        dispatch_mouse_up(MouseUpEvent{p, *button, modifiers_, std::max<int>(1, e.button.clicks)});
      break;
    }
    case SDL_KEYDOWN: handle_key_down(e); break;
    // Releasing a key dispatches nothing; it only keeps the modifiers current.
    case SDL_KEYUP: modifiers_ = modifiers_from_sdl(e.key.keysym.mod); break;
    case SDL_TEXTINPUT: handle_text_input(e.text.text); break;
    case SDL_TEXTEDITING: handle_text_editing(e.edit.text, e.edit.start, e.edit.length); break;
    case SDL_TEXTEDITING_EXT:
      handle_text_editing(e.editExt.text, e.editExt.start, e.editExt.length);
      SDL_free(e.editExt.text);  // the receiver owns an extended event's text
      break;
    default: break;
  }
}

}  // namespace kit
