// Element animations. An element wrapped with an id, an `Animation` and an animator is restyled
// at every frame from the eased progress. The window keeps each animation's start time under its
// id: an id that was not rendered in the previous frame starts from 0; a running animation asks
// for the next frame; a finished one holds t = 1 and asks for nothing.
#pragma once

#include <functional>
#include <utility>

#include "kit/element.hpp"

namespace kit {

using Easing = std::function<float(float)>;

inline float linear(float t) { return t; }

struct Animation {
  double duration = 0;  // seconds
  bool repeats = false;
  Easing easing = linear;

  explicit Animation(double seconds) : duration(seconds) {}
  Animation& repeat() & {
    repeats = true;
    return *this;
  }
  Animation&& repeat() && {
    repeats = true;
    return std::move(*this);
  }
  Animation& with_easing(Easing e) & {
    easing = std::move(e);
    return *this;
  }
  Animation&& with_easing(Easing e) && {
    easing = std::move(e);
    return std::move(*this);
  }
};

// Linear progress in [0, 1] of `animation` for the element being laid out (its key includes the
// animation id), keeping the start time and asking for frames. Defined with the window.
float animation_progress(Window& window, const Animation& animation);

template <class E>
class AnimationElement : public Element {
 public:
  using Animator = std::function<E(E, float)>;
  AnimationElement(E element, AnimationId id, Animation animation, Animator animator)
      : element_(std::move(element)), id_(std::move(id)), animation_(std::move(animation)),
        animator_(std::move(animator)) {}

  const ElementId* element_id() const override { return &id_; }

  LayoutId request_layout(Window& window, App& app) override {
    float t = animation_progress(window, animation_);
    float e = animation_.easing ? animation_.easing(t) : t;
    inner_ = AnyElement(animator_(std::move(element_), e));
    return inner_.request_layout(window, app);
  }
  void prepaint(Bounds, Window& window, App& app) override { inner_.prepaint(window, app); }
  void paint(Bounds, Window& window, App& app) override { inner_.paint(window, app); }

 private:
  E element_;
  AnimationId id_;
  Animation animation_;
  Animator animator_;
  AnyElement inner_;
};

// Wraps any element value; Div and Svg also offer it as a member.
template <class E>
AnimationElement<E> with_animation(E element, AnimationId id, Animation animation,
                                   typename AnimationElement<E>::Animator animator) {
  return AnimationElement<E>(std::move(element), std::move(id), std::move(animation), std::move(animator));
}

}  // namespace kit
