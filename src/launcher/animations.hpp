// Easing functions and animators of the window's element animations, and the animations
// themselves, so that every screen names them the same way.
#pragma once

#include <cstdint>

#include "kit/animation.hpp"
#include "kit/div.hpp"
#include "kit/svg_element.hpp"

namespace vorn_launcher {

// e = 1 - (1 - t)^3: fast start, gentle landing.
float ease_out_cubic(float t);
// Waits `delay` seconds of `total`, then eases out over 0.32 s.
float rise_easing(float total, float delay, float t);
// A smooth swing between `min` and `max`, starting and ending at the midpoint.
float pulse_easing(float min, float max, float t);
float ease_in_out_quad(float t);

kit::Div animate_fade(kit::Div el, float e);
kit::Div animate_rise(kit::Div el, float e);
kit::Div animate_breathe(kit::Div el, float e);
kit::Div animate_sweep(kit::Div el, float e);
kit::Div animate_sheen(kit::Div el, float e);
kit::Svg animate_spin(kit::Svg el, float e);

// The rise entrance of item `index`: 0.32 s plus 0.03 s per index, in 32-bit seconds.
float rise_total(std::uint32_t index);
kit::Animation rise_animation(std::uint32_t index);
kit::AnimationId rise_id(std::uint64_t generation, std::uint32_t index);

kit::Animation screen_fade();
kit::Animation breathe();
kit::Animation sweep();
kit::Animation spinner();  // "door-spin" and "act-spin"
kit::Animation checking_pulse();
kit::Animation sheen();

}  // namespace vorn_launcher
