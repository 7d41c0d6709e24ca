/*
 * Holds the easing curves, the animators that apply an eased value to an element, and the
 * durations that go with them. A curve turns linear progress t from 0 to 1 into e, and an animator
 * maps e to opacity, offset or rotation. Pairing an animation with its animator is left to the
 * caller.
 */
#include "launcher/animations.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorn_launcher {

float ease_out_cubic(float t) {
  const float u = 1.0f - t;
  return 1.0f - u * u * u;
}

float rise_easing(float total, float delay, float t) {
  // The clamp holds x at 0 during the delay. For index 2, total is 0.38 and delay 0.06, so t = 0.5
  // gives x of about 0.41 and an eased value of about 0.79.
  const float x = std::clamp((t * total - delay) / 0.32f, 0.0f, 1.0f);
  return ease_out_cubic(x);
}

float pulse_easing(float min, float max, float t) {
  const float s = std::sin(2.0f * std::numbers::pi_v<float> * t);
  // The mix of s and its cube stays within -1 to 1, so the result stays between min and max: the
  // maximum at t = 0.25, the minimum at 0.75.
  return min + (max - min) * ((s + s * s * s) / 2.0f + 1.0f) / 2.0f;
}

float ease_in_out_quad(float t) {
  // Both branches reach 0.5 at the middle, so there is no jump.
  if (t < 0.5f) return 2.0f * t * t;
  const float u = 2.0f - 2.0f * t;
  return 1.0f - u * u / 2.0f;
}

kit::Div animate_fade(kit::Div el, float e) { return std::move(el).opacity(e); }
kit::Div animate_rise(kit::Div el, float e) { return std::move(el).opacity(e).top((1.0f - e) * 12.0f); }
kit::Div animate_breathe(kit::Div el, float e) { return std::move(el).top(-3.0f * e); }
// Runs from -72 to 180 as e goes from 0 to 1.
kit::Div animate_sweep(kit::Div el, float e) { return std::move(el).left(252.0f * e - 72.0f); }
kit::Div animate_sheen(kit::Div el, float e) { return std::move(el).left(400.0f * e - 60.0f); }
kit::Svg animate_spin(kit::Svg el, float e) { return std::move(el).rotate(2.0f * std::numbers::pi_v<float> * e); }

float rise_total(std::uint32_t index) { return 0.32f + 0.03f * float(index); }

kit::Animation rise_animation(std::uint32_t index) {
  // The total includes the delay, so each item moves for the same 0.32 s and x reaches 1 just at t
  // = 1.
  const float total = rise_total(index);
  const float delay = 0.03f * float(index);
  return kit::Animation(double(total)).with_easing([total, delay](float t) { return rise_easing(total, delay, t); });
}

kit::AnimationId rise_id(std::uint64_t generation, std::uint32_t index) {
  // Ids stay distinct while index is below 100: generation 3, index 7 gives 307.
  return kit::AnimationId("rise", generation * 100 + index);
}

kit::Animation screen_fade() { return kit::Animation(0.26).with_easing(ease_out_cubic); }
kit::Animation breathe() {
  return kit::Animation(2.4).repeat().with_easing([](float t) { return pulse_easing(0.0f, 1.0f, t); });
}
kit::Animation sweep() { return kit::Animation(1.3).repeat().with_easing(ease_in_out_quad); }
kit::Animation spinner() { return kit::Animation(0.8).repeat(); }
kit::Animation checking_pulse() {
  return kit::Animation(1.4).repeat().with_easing([](float t) { return pulse_easing(0.45f, 1.0f, t); });
}
kit::Animation sheen() { return kit::Animation(1.6).repeat().with_easing(ease_in_out_quad); }

}  // namespace vorn_launcher
