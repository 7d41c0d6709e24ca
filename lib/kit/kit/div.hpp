// The box element: a `Style`, children, and its interactivity (hover and pressed styles,
// listeners, key context, focus tracking). Built with chained value builders.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "kit/action.hpp"
#include "kit/animation.hpp"
#include "kit/element.hpp"
#include "kit/events.hpp"
#include "kit/focus.hpp"
#include "kit/styled.hpp"

namespace kit {

class Div : public Element, public Styled<Div> {
 public:
  using StyleFn = std::function<void(Style&)>;

  KIT_BUILDER_PLAIN(Div, id, (ElementId i), id_ = std::move(i))
  KIT_BUILDER_PLAIN(Div, child, (AnyElement c), if (c) children_.push_back(std::move(c)))
  KIT_BUILDER_PLAIN(Div, children, (std::vector<AnyElement> cs),
                    for (auto& c : cs) if (c) children_.push_back(std::move(c)))
  // Applied over the style (and over an animator's output) while hovered / pressed.
  KIT_BUILDER_PLAIN(Div, hover, (StyleFn f), hover_ = std::move(f))
  KIT_BUILDER_PLAIN(Div, active, (StyleFn f), active_ = std::move(f))
  KIT_BUILDER_PLAIN(Div, key_context, (std::string ctx), key_context_ = std::move(ctx))
  // Key events and actions go through this box while the handle holds the focus.
  KIT_BUILDER_PLAIN(Div, track_focus, (const FocusHandle& h), focus_ = h)
  // Blocks the mouse from what lies beneath (hover and presses do not pass through).
  KIT_BUILDER_PLAIN(Div, occlude, (), occlude_ = true)
  // Pressing here (where no child box with a hitbox lies over it) moves the window, as a title
  // bar does.
  KIT_BUILDER_PLAIN(Div, window_drag_area, (), drag_area_ = true)

  // Mouse listeners, bubble phase over the box unless said otherwise.
  KIT_BUILDER_PLAIN(Div, on_mouse_down, (MouseButton b, Listener<MouseDownEvent> f),
                    add_button_listener<MouseDownEvent>(b, DispatchPhase::Bubble, true, std::move(f)))
  KIT_BUILDER_PLAIN(Div, capture_mouse_down, (MouseButton b, Listener<MouseDownEvent> f),
                    add_button_listener<MouseDownEvent>(b, DispatchPhase::Capture, true, std::move(f)))
  KIT_BUILDER_PLAIN(Div, on_mouse_up, (MouseButton b, Listener<MouseUpEvent> f),
                    add_button_listener<MouseUpEvent>(b, DispatchPhase::Bubble, true, std::move(f)))
  KIT_BUILDER_PLAIN(Div, capture_mouse_up, (MouseButton b, Listener<MouseUpEvent> f),
                    add_button_listener<MouseUpEvent>(b, DispatchPhase::Capture, true, std::move(f)))
  // A press of the button anywhere outside the box (capture phase).
  KIT_BUILDER_PLAIN(Div, on_mouse_down_out, (MouseButton b, Listener<MouseDownEvent> f),
                    add_outside_listener<MouseDownEvent>(b, std::move(f)))
  KIT_BUILDER_PLAIN(Div, on_mouse_down_out, (Listener<MouseDownEvent> f),
                    add_outside_listener<MouseDownEvent>(std::nullopt, std::move(f)))
  // A release of the button anywhere outside the box (capture phase).
  KIT_BUILDER_PLAIN(Div, on_mouse_up_out, (MouseButton b, Listener<MouseUpEvent> f),
                    add_outside_listener<MouseUpEvent>(b, std::move(f)))
  KIT_BUILDER_PLAIN(Div, on_mouse_move, (Listener<MouseMoveEvent> f),
                    add_move_listener(DispatchPhase::Bubble, std::move(f)))
  KIT_BUILDER_PLAIN(Div, capture_mouse_move, (Listener<MouseMoveEvent> f),
                    add_move_listener(DispatchPhase::Capture, std::move(f)))
  // Left-button press and release over this box.
  KIT_BUILDER_PLAIN(Div, on_click, (Listener<ClickEvent> f), click_listeners_.push_back(std::move(f)))

  // Action listeners along the focus path.
  template <class A>
  Div& on_action(std::function<void(const A&, Window&, App&)> f) & {
    add_action<A>(DispatchPhase::Bubble, std::move(f));
    return *this;
  }
  template <class A>
  Div&& on_action(std::function<void(const A&, Window&, App&)> f) && {
    add_action<A>(DispatchPhase::Bubble, std::move(f));
    return std::move(*this);
  }
  template <class A>
  Div& capture_action(std::function<void(const A&, Window&, App&)> f) & {
    add_action<A>(DispatchPhase::Capture, std::move(f));
    return *this;
  }
  template <class A>
  Div&& capture_action(std::function<void(const A&, Window&, App&)> f) && {
    add_action<A>(DispatchPhase::Capture, std::move(f));
    return std::move(*this);
  }

  AnimationElement<Div> with_animation(AnimationId id, Animation animation,
                                       std::function<Div(Div, float)> animator) &&;

  const ElementId* element_id() const override { return id_ ? &*id_ : nullptr; }
  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

  struct ActionListener {
    std::type_index type;
    DispatchPhase phase;
    std::function<void(const Action&, Window&, App&)> fn;
  };
  // Registers window-level mouse listeners for this box's hitbox at paint.
  using Interaction = std::function<void(Window&, HitboxId, Bounds)>;

 private:
  template <class E>
  void add_button_listener(MouseButton b, DispatchPhase phase, bool over, Listener<E> f);
  template <class E>
  void add_outside_listener(std::optional<MouseButton> b, Listener<E> f);
  void add_move_listener(DispatchPhase phase, Listener<MouseMoveEvent> f);
  template <class A>
  void add_action(DispatchPhase phase, std::function<void(const A&, Window&, App&)> f) {
    actions_.push_back({typeid(A), phase, [f = std::move(f)](const Action& a, Window& w, App& app) {
                          f(static_cast<const A&>(a), w, app);
                        }});
  }
  bool interactive() const;

  std::optional<ElementId> id_;
  std::vector<AnyElement> children_;
  StyleFn hover_;
  StyleFn active_;
  std::optional<std::string> key_context_;
  std::optional<FocusHandle> focus_;
  bool occlude_ = false;
  bool drag_area_ = false;
  std::vector<Interaction> interactions_;
  std::vector<Listener<ClickEvent>> click_listeners_;
  std::vector<ActionListener> actions_;
  ElementKey key_ = 0;
  bool hovered_ = false;
};

inline Div div() { return Div(); }

inline AnimationElement<Div> Div::with_animation(AnimationId id, Animation animation,
                                               std::function<Div(Div, float)> animator) && {
  return AnimationElement<Div>(std::move(*this), std::move(id), std::move(animation), std::move(animator));
}

}  // namespace kit
