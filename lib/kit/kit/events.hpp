// Mouse events as listeners receive them. Positions are logical window coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "kit/action.hpp"
#include "kit/geometry.hpp"
#include "kit/keystroke.hpp"

namespace kit {

class Window;
class App;

enum class MouseButton : std::uint8_t { Left, Middle, Right, Back, Forward };

struct MouseDownEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseUpEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

// A press and a release of the same button on the same element.
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  Point position() const { return up.position; }
  const Modifiers& modifiers() const { return up.modifiers; }
};

template <class E>
using Listener = std::function<void(const E&, Window&, App&)>;

}  // namespace kit

namespace kit {
// A hitbox of the current frame, in paint order (later = on top).
using HitboxId = std::uint32_t;
}  // namespace kit
