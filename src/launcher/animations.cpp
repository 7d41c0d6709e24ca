#include "launcher/animations.hpp"

namespace vorn_launcher {

float ease_out_cubic(float t) {
  const float u = 1.0f - t;
  return 1.0f - u * u * u;
}

}  // namespace vorn_launcher
