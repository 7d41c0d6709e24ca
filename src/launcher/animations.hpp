// Easing functions and animators of the window's element animations.
#pragma once

namespace vorn_launcher {

// e = 1 - (1 - t)^3: fast start, gentle landing.
float ease_out_cubic(float t);

}  // namespace vorn_launcher
