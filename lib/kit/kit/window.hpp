// The window: an SDL window with its OpenGL context, and everything one frame of the element tree
// needs (layout, the inherited text style, opacity and clip stacks, the scene, hitboxes and
// listeners, the dispatch tree of key contexts, focus and action listeners, the registered text
// input handler). Created by `App::open_window`; the app's loop drives it through `WindowBase`.
//
// A frame is drawn only when asked for: an entity notify, a `request_animation_frame` during the
// previous frame (running animations do that), input that changed the hover or pressed state or
// reached a listener, and expose / focus events. An idle window draws nothing. Frames that only
// an animation asked for are paced to the display's refresh (60 Hz when it is unknown); the
// others are drawn at the loop's next turn. A minimised or hidden window draws nothing and is
// drawn again when restored or exposed.
//
// A window opened to be shown stays hidden until its first frame is drawn and appears with that
// frame, so it is never seen empty or half drawn. Images, icons and glyphs are made ready while
// the frame is painted (decoded, rasterised, uploaded), so every drawn frame holds all of them;
// once-animations that begin in that first frame are drawn at their end: the window's appearing
// is their entrance.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/action.hpp"
#include "kit/entity.hpp"
#include "kit/executor.hpp"
#include "kit/element.hpp"
#include "kit/events.hpp"
#include "kit/focus.hpp"
#include "kit/input_handler.hpp"
#include "kit/layout.hpp"
#include "kit/scene.hpp"
#include "kit/shaped_line.hpp"
#include "kit/subscription.hpp"
#include "kit/window_base.hpp"
#include "kit/window_options.hpp"

struct SDL_Cursor;
typedef void* SDL_GLContext;

namespace kit {

class App;
class GlRenderer;
class Image;
class TextSystem;
struct Animation;
enum class ObjectFit : std::uint8_t;

// What a focus observer hears: the focus before and after a change.
struct FocusChange {
  std::optional<FocusHandle> previous;
  std::optional<FocusHandle> current;
};

class Window final : public WindowBase {
 public:
  // Makes the root view once, when the window opens; the view renders every frame's tree.
  using RootFn = std::function<AnyView(Window&, App&)>;

  static std::expected<std::unique_ptr<Window>, std::string> create(App& app, const WindowOptions& options,
                                                                    RootFn root);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // --- WindowBase ---
  std::uint32_t sdl_window_id() const override;
  SDL_Window* sdl_window() const override { return window_; }
  void handle_event(const SDL_Event& event) override;
  void request_redraw() override { dirty_ = true; }
  bool needs_draw() const override;
  std::optional<Clock::time_point> next_draw_at() const override;
  void draw() override;
  bool close_requested() const override { return close_requested_; }

  // --- the platform window ---
  WindowHandle handle() const { return {sdl_window_id()}; }
  float scale_factor() const { return scale_; }
  // Of the display the window is on; 60 when the display does not say.
  float refresh_rate() const { return refresh_rate_; }
  // Neither minimised nor hidden.
  bool is_visible() const;
  // Logical bounds on the screen.
  Bounds bounds() const;
  Size viewport_size() const { return size_; }
  // Whether the window has the keyboard focus.
  bool is_active() const { return active_; }
  Subscription observe_activation(std::function<void(Window&, App&)> fn);
  void minimize();
  // The window's icon from pixels; where the program carries an icon of its own (the Windows
  // resource), that one stays.
  void set_icon(const WindowIcon& icon);
  // Asks the app to remove the window (it then calls the window-closed observers).
  void close() { close_requested_ = true; }
  // The system's id of the window: the X11 window, the HWND (0 where there is none).
  std::uint64_t native_handle() const;
  // Hands the pointer to the window manager for a move, as a title-bar drag would. Boxes marked
  // `window_drag_area()` need no call: the system's hit test moves the window, and where the
  // system refuses a hit test a left press on such a box calls this.
  void start_move();
  // Whether the system took the hit test that drags the window from drag areas.
  bool has_drag_hit_test() const { return drag_hit_test_; }
  // Whether a press at `p` (window coordinates) lands on a drag area of the last frame.
  bool drag_area_hit(Point p) const;
  void set_cursor(CursorStyle style);
  CursorStyle cursor() const { return current_cursor_; }
  // Another frame after this one (or after now, between frames), paced to the refresh rate.
  void request_animation_frame() { animation_frame_ = true; }
  std::uint64_t frame_count() const { return frame_count_; }
  App& app() const { return app_; }

  // --- focus ---
  void focus(const FocusHandle& handle);
  std::optional<FocusHandle> focused() const { return focused_; }
  bool is_focused(const FocusHandle& handle) const { return focused_ && *focused_ == handle; }
  void blur();
  // Called after the focus moved: by `focus`, by `blur`, and when a drawn frame no longer holds
  // the focused element (the focus is then dropped). Delivered at the loop's next turn, outside
  // the update that moved the focus, so an observer may update any entity.
  Subscription observe_focus(std::function<void(const FocusChange&, Window&, App&)> fn);
  // Key contexts on the focus path of the last frame, root first.
  std::vector<std::string> context_path() const;

  // --- dispatch ---
  // Stops the event or action being dispatched from reaching further listeners.
  void stop_propagation() { propagate_ = false; }
  // Runs an action along the focus path (capture, bubble) and then to the app's global listeners.
  void dispatch_action(const Action& action);
  void dispatch_keystroke(const Keystroke& keystroke);

  // --- text ---
  const TextStyle& text_style() const { return text_styles_.back(); }
  float line_height() const { return text_style().resolved_line_height(); }
  float rem_size() const { return 16; }
  void show_character_palette() {}
  // Registers the platform text-input handler for this frame (call while painting the focused
  // element). Ignored when the handle does not hold the focus.
  void handle_input(const FocusHandle& handle, std::unique_ptr<InputHandler> handler);
  // The same with the element bounds given explicitly (else those of the element being painted).
  void handle_input(const FocusHandle& handle, Bounds element_bounds, std::unique_ptr<InputHandler> handler);

  // --- for elements: layout ---
  LayoutId request_layout(const Style& style, std::span<const LayoutId> children);
  LayoutId request_measured_layout(const Style& style, MeasureFn measure);
  Bounds layout_bounds(LayoutId id) const;
  TextSystem& text_system() const;

  // --- for elements: inherited state ---
  ElementKey current_key() const { return keys_.empty() ? 0 : keys_.back().key; }
  ElementKey begin_element(const ElementId* id);  // during request_layout: derives and pushes the key
  void push_key(ElementKey key) { keys_.push_back({key, 0}); }
  void push_element_bounds(Bounds b) { element_bounds_.push_back(b); }
  void pop_element_bounds() { element_bounds_.pop_back(); }
  void pop_key() { keys_.pop_back(); }
  void push_text_style(const TextStyleRefinement& r);
  void pop_text_style() { text_styles_.pop_back(); }
  // Below full opacity, what is painted until the matching pop goes into a layer of its own,
  // laid over the frame with that opacity.
  void push_opacity(float o);
  void pop_opacity();
  // The product of the opacities in force (the layers apply it; painting passes colours as they are).
  float opacity() const { return opacities_.back(); }
  // Intersects with the mask in force.
  void push_content_mask(const ContentMask& mask);
  void pop_content_mask() { masks_.pop_back(); }
  const ContentMask& content_mask() const { return masks_.back(); }
  // Per-element state kept from frame to frame.
  bool was_hovered(ElementKey key) const { return hovered_keys_.contains(key); }
  bool is_pressed(ElementKey key) const { return pressed_keys_.contains(key); }
  float animation_progress(ElementKey key, const Animation& animation);
  Clock::time_point frame_time() const { return frame_time_; }

  // --- for elements: painting (the current mask and opacity apply) ---
  void paint_quad(Quad quad);
  void paint_shadow(Shadow shadow);
  void paint_sprite(MonochromeSprite sprite);
  void paint_image_sprite(PolychromeSprite sprite);
  void paint_path(Path path);
  void paint_stroke(std::span<const Point> points, float width, Rgba color);
  // The line's glyphs with their decorations' colours and underlines; `origin` is the top-left of
  // a line box `line_height` high, the baseline centred in it.
  void paint_line(const ShapedLine& line, Point origin, float line_height);
  std::expected<void, std::string> paint_svg(Bounds bounds, const std::string& path, Rgba color, float rotation);
  // Decodes and uploads the image at its first draw; a picture that does not decode draws nothing
  // and gives its error (again at every later draw, without decoding again).
  std::expected<void, std::string> paint_image(Bounds bounds, const Image& image, ObjectFit fit, Corners radii);

  // --- for elements: hit-testing and listeners ---
  HitboxId insert_hitbox(Bounds bounds, ElementKey key, bool occlude);
  // Presses on this hitbox (where nothing lies over it) move the window.
  void mark_drag_area(HitboxId id);
  // Whether the pointer is over the hitbox (of the frame being dispatched to).
  bool is_hovered(HitboxId id) const;
  void set_cursor_style(CursorStyle style, HitboxId hitbox);
  // Returning true means the listener handled the event (the window redraws).
  template <class E>
  void on_mouse_event(std::function<bool(const E&, DispatchPhase, Window&, App&)> fn);
  void on_click(HitboxId hitbox, ElementKey key, Listener<ClickEvent> fn);
  // A dispatch node for key contexts, focus and action listeners; children nest inside.
  void push_dispatch_node(std::optional<std::string> key_context, std::optional<FocusHandle> focus);
  void pop_dispatch_node();
  void on_action(std::type_index type, DispatchPhase phase, std::function<void(const Action&, Window&, App&)> fn);
  // Deferred overlays: the Deferred element registers its child in prepaint, and in paint it
  // names the dispatch node its actions bubble to (the node in force where it stands).
  std::size_t defer(AnyElement* child, LayoutId root, Point anchor, std::uint8_t corner);
  void set_deferred_dispatch_parent(std::size_t index);

  // --- tests ---
  GlRenderer& renderer() { return *renderer_; }
  // Called after painting, before the swap: the place to read pixels back.
  void set_after_paint(std::function<void(Window&)> fn) { after_paint_ = std::move(fn); }

  struct Frame;  // one frame's hitboxes, listeners, dispatch tree and input handler

 private:
  Window(App& app);
  void dispatch_action_on_path(const Action& action, const std::vector<int>& path);
  std::vector<int> focus_path() const;  // dispatch nodes of the last frame, root first
  void begin_frame();
  void end_frame();
  void focus_moved(std::optional<FocusHandle> previous);
  void deliver_focus_change();
  void read_refresh_rate();
  void present_first_frame();
  Duration frame_interval() const;
  void hit_test(Point position);
  void dispatch_mouse_down(const MouseDownEvent& e);
  void dispatch_mouse_up(const MouseUpEvent& e);
  void dispatch_mouse_move(const MouseMoveEvent& e);
  void handle_key_down(const SDL_Event& e);
  void handle_text_input(const char* text);
  void handle_text_editing(const char* text, int start, int length);
  void update_text_input();
  void update_cursor();
  InputHandler* active_input_handler();

  App& app_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<GlRenderer> renderer_;
  Size size_{960, 600};
  float scale_ = 1;
  bool active_ = false;
  bool dirty_ = true;
  bool close_requested_ = false;
  bool animation_frame_ = false;  // a paced frame is wanted
  Clock::time_point last_frame_start_{};
  float refresh_rate_ = 60;
  bool drag_hit_test_ = false;
  bool program_icon_ = false;  // the system's icon from the program's resources
  bool propagate_ = true;
  bool drop_next_text_input_ = false;
  bool swallow_release_ = false;  // the release queued by start_move
  bool show_pending_ = false;     // opened to be shown: shown with its first drawn frame
  bool raise_on_show_ = false;
  bool appearing_ = false;        // the frame being drawn is the one the window appears with
  bool text_input_on_ = false;
  std::uint64_t frame_count_ = 0;
  Clock::time_point frame_time_{};
  ObserverList<Window&, App&> activation_observers_;
  std::function<void(Window&)> after_paint_;

  // Focus, and the change not delivered to observers yet.
  std::optional<FocusHandle> focused_;
  std::optional<std::optional<FocusHandle>> focus_before_;
  ObserverList<const FocusChange&, Window&, App&> focus_observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted work checks it

  // Mouse state between frames.
  Point mouse_position_{-1e9f, -1e9f};  // nowhere until the pointer enters
  std::vector<HitboxId> hovered_hitboxes_;  // topmost first, of the last drawn frame
  std::unordered_set<ElementKey> hovered_keys_;
  std::unordered_set<ElementKey> pressed_keys_;
  std::optional<MouseDownEvent> pressed_down_;
  Modifiers modifiers_;

  // Cursors.
  std::optional<CursorStyle> cursor_override_;
  CursorStyle current_cursor_ = CursorStyle::Arrow;
  SDL_Cursor* cursors_[3] = {nullptr, nullptr, nullptr};

  // Animations: start times by key; the keys rendered in the last frame and in this one.
  std::unordered_map<ElementKey, Clock::time_point> animation_starts_;
  std::unordered_set<ElementKey> animations_prev_;
  std::unordered_set<ElementKey> animations_now_;

  // Per-frame build state.
  LayoutEngine layout_;
  struct KeyLevel {
    ElementKey key;
    std::uint32_t next_child;
  };
  std::vector<KeyLevel> keys_;
  std::vector<TextStyle> text_styles_;
  std::vector<float> opacities_;
  std::vector<bool> opacity_layers_;  // per push: whether it opened a layer
  std::vector<ContentMask> masks_;
  std::vector<Point> offsets_;
  std::vector<Bounds> element_bounds_;
  Scene scene_;
  std::optional<AnyView> root_view_;
  struct Caches;  // glyph placements, failed assets
  std::unique_ptr<Caches> caches_;
  std::unique_ptr<Frame> frame_;       // being built
  std::unique_ptr<Frame> last_frame_;  // what events are dispatched against
};

template <>
void Window::on_mouse_event<MouseDownEvent>(std::function<bool(const MouseDownEvent&, DispatchPhase, Window&, App&)>);
template <>
void Window::on_mouse_event<MouseUpEvent>(std::function<bool(const MouseUpEvent&, DispatchPhase, Window&, App&)>);
template <>
void Window::on_mouse_event<MouseMoveEvent>(std::function<bool(const MouseMoveEvent&, DispatchPhase, Window&, App&)>);

}  // namespace kit
