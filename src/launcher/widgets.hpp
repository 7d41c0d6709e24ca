// Widgets and the shared event handlers of the launcher's screens.
#pragma once

#include "kit/events.hpp"

namespace kit {
class App;
class Window;
}  // namespace kit

namespace vorn_launcher {

// A left-button mouse-down listener (bubble phase, over the element) that keeps the press from
// reaching any element beneath.
void stop_mouse_down(const kit::MouseDownEvent& event, kit::Window& window, kit::App& app);

}  // namespace vorn_launcher
