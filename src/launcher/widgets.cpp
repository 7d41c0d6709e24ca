#include "launcher/widgets.hpp"

#include "kit/window.hpp"

namespace vorn_launcher {

void stop_mouse_down(const kit::MouseDownEvent&, kit::Window& window, kit::App&) { window.stop_propagation(); }

}  // namespace vorn_launcher
