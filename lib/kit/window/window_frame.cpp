// Drawing one frame: render the root view, lay out, prepaint, paint into the scene, draw, swap.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "frame.hpp"
#include "kit/animation.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/render_gl.hpp"
#include "kit/text_system.hpp"
#include "native_window.hpp"

namespace kit {

namespace {

// Not symmetric in h and v, so a key folded down the tree depends on the order of its levels as
// well as on their values.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdull;
}

// The number is an extra step, so an id "row" without a number and "row" with number 0 get
// different hashes.
std::uint64_t hash_id(const ElementId& id) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : id.name) h = (h ^ c) * 1099511628211ull;
  if (id.number) h = mix(h, *id.number + 1);
  return h;
}

// The overlay's corner at the anchor, held off it by the margins on the anchored sides, then
// shifted back inside the window.
Point overlay_origin(Point anchor, std::uint8_t corner, Size s, Edges<float> margin, Size window) {
  // Corner 0 to 3 is top left, top right, bottom left, bottom right of the overlay. With corner 1,
  // anchor x 100, width 40 and right margin 4, the origin is 56 and the right edge 96.
  const bool right = corner == 1 || corner == 3, bottom = corner == 2 || corner == 3;
  Point o = anchor;
  o.x += right ? -(s.width + margin.right) : margin.left;
  o.y += bottom ? -(s.height + margin.bottom) : margin.top;
  // The max comes last: an overlay 900 wide in a window of 800 gives -100, then 0, so it keeps its
  // left edge and overflows on the right.
  o.x = std::max(0.0f, std::min(o.x, window.width - s.width));
  o.y = std::max(0.0f, std::min(o.y, window.height - s.height));
  return o;
}

}  // namespace

// Each inherited-state stack restarts with one base entry, so back() is valid before anything is
// pushed. Only opacity_layers_ starts empty, as the base opacity opens no layer. Until
// end_frame(), last_frame_ still holds the frame before.
void Window::begin_frame() {
  frame_time_ = app_.executor().now();
  frame_ = std::make_unique<Frame>();
  // The hover this frame is drawn with; hit_test() compares against it to decide whether another
  // frame is needed.
  frame_->hovered_keys_used = hovered_keys_;
  layout_.clear();
  scene_.clear();
  keys_.assign(1, KeyLevel{0x5eedull, 0});
  // Shrinks to the base style and keeps its value, where the other stacks are refilled.
  text_styles_.resize(1);
  opacities_.assign(1, 1.0f);
  opacity_layers_.clear();
  masks_.assign(1, ContentMask{{{0, 0}, size_}, {}});
  offsets_.assign(1, {0, 0});
  element_bounds_.clear();
  animations_now_.clear();
  animation_frame_ = false;
  last_frame_start_ = frame_time_;
  appearing_ = show_pending_;
}

void Window::draw() {
  SDL_GL_MakeCurrent(window_, gl_);
  // Cleared before rendering, so that a change made while this frame is drawn marks the window for
  // the next one.
  dirty_ = false;
  begin_frame();

  AnyElement root;
  if (root_view_) root = root_view_->render_fn()(*this, app_);
  if (root) {
    LayoutId id = root.request_layout(*this, app_);
    layout_.compute_layout(id, size_);
    root.prepaint(*this, app_);
    // Overlays are laid out on their own, then placed against their anchor inside the window.
    for (std::size_t i = 0; i < frame_->deferred.size(); ++i) {
      // The loop reads the size on each pass, so an overlay deferred by another overlay's prepaint
      // is reached too. Such a defer() may move the entries, so d must not be used after the
      // child's prepaint.
      DeferredDraw& d = frame_->deferred[i];
      layout_.compute_layout(d.root, size_);
      Point o = overlay_origin(d.anchor, d.corner, layout_.layout_bounds(d.root).size,
                               layout_.margin(d.root, size_.width), size_);
      d.origin = o;
      text_styles_.push_back(d.text_style);
      keys_.push_back({d.key, 0});
      // The overlay was laid out from its own root; this offset makes layout_bounds() give window
      // coordinates.
      offsets_.push_back(o);
      d.child->prepaint(*this, app_);
      offsets_.pop_back();
      keys_.pop_back();
      text_styles_.pop_back();
    }
    root.paint(*this, app_);
    for (std::size_t i = 0; i < frame_->deferred.size(); ++i) {
      DeferredDraw d = frame_->deferred[i];
      text_styles_.push_back(d.text_style);
      // The layers of the overlay's ancestors are closed by now, so the whole product saved by
      // defer() is applied here as one layer.
      push_opacity(d.opacity);
      keys_.push_back({d.key, 0});
      masks_.push_back(ContentMask{{{0, 0}, size_}, {}});
      // Focus inside the overlay then has a path through the node it was attached to, so that
      // node's key contexts and actions apply as well.
      frame_->node_stack.push_back(d.dispatch_parent);
      // The overlay's box blocks the mouse from everything painted before it.
      insert_hitbox(d.child->bounds(), d.child->key(), true);
      d.child->paint(*this, app_);
      frame_->node_stack.pop_back();
      masks_.pop_back();
      keys_.pop_back();
      pop_opacity();
      text_styles_.pop_back();
    }
  }

  renderer_->draw(scene_, size_, scale_, Rgba::black());
  if (renderer_->last_stats().freed_targets) native::release_free_memory();
  // Has to run before the swap, after which the contents of the back buffer are undefined.
  if (after_paint_) after_paint_(*this);
  if (show_pending_) present_first_frame();
  else SDL_GL_SwapWindow(window_);
  ++frame_count_;
  end_frame();
}

void Window::end_frame() {
  // Input is dispatched against the new frame from here on, and the hit test below needs its
  // hitboxes.
  last_frame_ = std::move(frame_);
  // The element tree goes with this frame.
  for (DeferredDraw& d : last_frame_->deferred) d.child = nullptr;
  // A focused element that this frame no longer drew cannot keep the focus.
  if (focused_ && std::none_of(last_frame_->nodes.begin(), last_frame_->nodes.end(),
                               [&](const DispatchNode& n) { return n.focus == focused_; })) {
    auto previous = std::exchange(focused_, std::nullopt);
    focus_moved(previous);
  }
  // Animations not rendered this frame start over when they come back.
  for (auto it = animation_starts_.begin(); it != animation_starts_.end();)
    it = animations_now_.contains(it->first) ? std::next(it) : animation_starts_.erase(it);
  animations_prev_ = animations_now_;
  app_.text_system().end_frame();

  // The pointer may stand over different boxes now; a change of hover needs one more frame.
  hit_test(mouse_position_);
  if (hovered_keys_ != last_frame_->hovered_keys_used) dirty_ = true;
  update_cursor();
  update_text_input();
}

// --- element identity and inherited state ---

ElementKey Window::begin_element(const ElementId* id) {
  // Unnamed children are keyed by position, so inserting a sibling before them changes their keys;
  // a named one keeps its key when moved among its siblings. The reference must not be used after
  // the push_back below, which may reallocate.
  KeyLevel& parent = keys_.back();
  std::uint32_t index = parent.next_child++;
  ElementKey key = id ? mix(parent.key, hash_id(*id)) : mix(parent.key, 0xabcdull + index);
  keys_.push_back({key, 0});
  return key;
}

void Window::push_text_style(const TextStyleRefinement& r) {
  TextStyle s = text_styles_.back();
  s.refine(r);
  text_styles_.push_back(std::move(s));
}

// Masks only ever shrink. A mask without radii takes the outer ones only if the bounds stay the
// same: inside a rounded 0..100 box, a 10..50 box gets square corners, since the outer curves are
// not at its corners.
void Window::push_content_mask(const ContentMask& mask) {
  const ContentMask& outer = masks_.back();
  ContentMask m;
  m.bounds = outer.bounds.intersect(mask.bounds);
  if (!mask.radii.is_zero()) m.radii = mask.radii;
  else if (m.bounds == outer.bounds) m.radii = outer.radii;
  masks_.push_back(m);
}

// Gives progress from 0 to 1. At 0.05 s into 0.2 s it is 0.25; a repeating animation of 1 s is
// also at 0.25 after 2.25 s.
float Window::animation_progress(ElementKey key, const Animation& animation) {
  auto it = animation_starts_.find(key);
  if (it == animation_starts_.end() || !animations_prev_.contains(key)) {
    // The window's appearing is the entrance of what it first shows: animations that start in
    // that frame count as having run once already (a repeating one keeps its phase).
    Clock::time_point start = frame_time_;
    if (appearing_) start -= std::chrono::duration_cast<Duration>(std::chrono::duration<double>(animation.duration));
    it = animation_starts_.insert_or_assign(key, start).first;
  }
  // Must come before the early returns: end_frame() erases the start time of a key not noted here,
  // and a finished animation would run again.
  animations_now_.insert(key);
  double elapsed = std::chrono::duration<double>(frame_time_ - it->second).count();
  // Avoids dividing by zero; such an animation counts as finished, even a repeating one, and asks
  // for no further frame.
  if (animation.duration <= 0) return 1;
  double t = elapsed / animation.duration;
  if (animation.repeats) {
    request_animation_frame();
    return float(t - std::floor(t));
  }
  if (t >= 1) return 1;
  request_animation_frame();
  return float(std::max(0.0, t));
}

float animation_progress(Window& window, const Animation& animation) {
  return window.animation_progress(window.current_key(), animation);
}

// --- layout ---

LayoutId Window::request_layout(const Style& style, std::span<const LayoutId> children) {
  return layout_.request_layout(style, children);
}

LayoutId Window::request_measured_layout(const Style& style, MeasureFn measure) {
  return layout_.request_measured_layout(style, std::move(measure));
}

// draw() pushes an overlay's origin for its prepaint but not for its paint, so elements have to
// take their bounds during prepaint.
Bounds Window::layout_bounds(LayoutId id) const { return layout_.layout_bounds(id).offset(offsets_.back()); }

TextSystem& Window::text_system() const { return app_.text_system(); }

LayoutId request_canvas_layout(Window& window, const Style& style) { return window.request_layout(style, {}); }

// --- painting ---

void Window::push_opacity(float o) {
  o = std::clamp(o, 0.0f, 1.0f);
  // The stack holds the product, the layer just its own factor: 0.5 inside 0.5 gives opacity()
  // 0.25 from two nested layers of 0.5. The flag tells pop_opacity() whether there is a layer to
  // end.
  opacities_.push_back(opacities_.back() * o);
  opacity_layers_.push_back(o < 1);
  if (o < 1) scene_.push(LayerBegin{o});
}

void Window::pop_opacity() {
  if (opacity_layers_.empty()) return;
  if (opacity_layers_.back()) scene_.push(LayerEnd{});
  opacity_layers_.pop_back();
  opacities_.pop_back();
}

void Window::paint_quad(Quad q) {
  q.mask = content_mask();
  if (q.bounds.intersect(q.mask.bounds).is_empty()) return;
  scene_.push(std::move(q));
}

void Window::paint_shadow(Shadow s) {
  s.mask = content_mask();
  scene_.push(std::move(s));
}

void Window::paint_sprite(MonochromeSprite s) {
  s.mask = content_mask();
  scene_.push(std::move(s));
}

void Window::paint_image_sprite(PolychromeSprite s) {
  s.mask = content_mask();
  scene_.push(std::move(s));
}

void Window::paint_path(Path p) {
  p.mask = content_mask();
  scene_.push(std::move(p));
}

void Window::paint_stroke(std::span<const Point> points, float width, Rgba color) {
  Path p;
  p.vertices = stroke_polyline(points, width);
  p.color = color;
  p.cover_once = true;
  if (!p.vertices.empty()) paint_path(std::move(p));
}

// --- hitboxes and listeners ---

HitboxId Window::insert_hitbox(Bounds b, ElementKey key, bool occlude) {
  // The id is an index into this frame's list and means nothing in another frame; the key is what
  // is compared across frames. Later boxes lie on top, since hit_test() walks from the end.
  Hitbox h;
  // Parts cut off by the mask take no mouse.
  h.bounds = b.intersect(content_mask().bounds);
  h.key = key;
  h.occlude = occlude;
  frame_->hitboxes.push_back(h);
  return HitboxId(frame_->hitboxes.size() - 1);
}

void Window::mark_drag_area(HitboxId id) {
  if (id < frame_->hitboxes.size()) frame_->hitboxes[id].drag_area = true;
}

void Window::set_cursor_style(CursorStyle style, HitboxId hitbox) {
  if (hitbox < frame_->hitboxes.size()) frame_->hitboxes[hitbox].cursor = style;
}

// Order of registration matters: run_listeners() goes forward for capture and backward for bubble,
// so the listener added last bubbles first.
template <>
void Window::on_mouse_event<MouseDownEvent>(std::function<bool(const MouseDownEvent&, DispatchPhase, Window&, App&)> fn) {
  frame_->mouse_down.push_back(std::move(fn));
}
template <>
void Window::on_mouse_event<MouseUpEvent>(std::function<bool(const MouseUpEvent&, DispatchPhase, Window&, App&)> fn) {
  frame_->mouse_up.push_back(std::move(fn));
}
template <>
void Window::on_mouse_event<MouseMoveEvent>(std::function<bool(const MouseMoveEvent&, DispatchPhase, Window&, App&)> fn) {
  frame_->mouse_move.push_back(std::move(fn));
}

// Both are needed: the hitbox is tested at the release, while the key is matched with the press,
// which may have come frames earlier.
void Window::on_click(HitboxId hitbox, ElementKey key, Listener<ClickEvent> fn) {
  frame_->clicks.push_back({hitbox, key, std::move(fn)});
}

// Needs a matching pop_dispatch_node(). The parent is the innermost open node, and focus_path()
// climbs these links.
void Window::push_dispatch_node(std::optional<std::string> key_context, std::optional<FocusHandle> focus) {
  DispatchNode n;
  n.parent = frame_->node_stack.back();
  n.key_context = std::move(key_context);
  n.focus = focus;
  frame_->nodes.push_back(std::move(n));
  frame_->node_stack.push_back(int(frame_->nodes.size() - 1));
}

void Window::pop_dispatch_node() { frame_->node_stack.pop_back(); }

void Window::on_action(std::type_index type, DispatchPhase phase, std::function<void(const Action&, Window&, App&)> fn) {
  frame_->nodes[frame_->node_stack.back()].actions.push_back({type, phase, std::move(fn)});
}

void Window::set_deferred_dispatch_parent(std::size_t index) {
  if (index < frame_->deferred.size()) frame_->deferred[index].dispatch_parent = frame_->node_stack.back();
}

// Saves the inherited state, because the stacks have unwound by the time draw() places the
// overlay. The child is not owned and must live until end_frame() clears the pointer.
std::size_t Window::defer(AnyElement* child, LayoutId root, Point anchor, std::uint8_t corner) {
  DeferredDraw d;
  d.child = child;
  d.root = root;
  d.anchor = anchor;
  d.corner = corner;
  d.text_style = text_style();
  d.opacity = opacity();
  d.key = current_key();
  frame_->deferred.push_back(std::move(d));
  return frame_->deferred.size() - 1;
}

void Window::handle_input(const FocusHandle& handle, std::unique_ptr<InputHandler> handler) {
  Bounds b = element_bounds_.empty() ? Bounds{} : element_bounds_.back();
  handle_input(handle, b, std::move(handler));
}

void Window::handle_input(const FocusHandle& handle, Bounds element_bounds, std::unique_ptr<InputHandler> handler) {
  // One handler is kept per frame, the last one given for the focused element; others are
  // destroyed on return.
  if (!is_focused(handle) || !handler) return;
  frame_->input = Frame::Input{handle, element_bounds, std::move(handler)};
}

}  // namespace kit
