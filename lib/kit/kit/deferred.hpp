// A deferred overlay: its child is laid out on its own, placed with one of its corners at an
// anchor point (by default where the deferred element sits in its parent), shifted back inside the
// window when it would overflow, painted after everything else, and on top for hit-testing: the
// child's box blocks the mouse from whatever lies beneath it.
#pragma once

#include <cstdint>
#include <optional>

#include "kit/element.hpp"
#include "kit/styled.hpp"

namespace kit {

enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

class Deferred : public Element {
 public:
  explicit Deferred(AnyElement child) : child_(std::move(child)) {}

  KIT_BUILDER_PLAIN(Deferred, anchor, (Corner c), anchor_ = c)
  // The anchor point in window coordinates, instead of the element's own place.
  KIT_BUILDER_PLAIN(Deferred, position, (Point p), position_ = p)
  // Added to the anchor point.
  KIT_BUILDER_PLAIN(Deferred, offset, (Point p), offset_ = p)

  LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::size_t index_ = 0;
  AnyElement child_;
  LayoutId child_root_ = 0xffffffffu;
  Corner anchor_ = Corner::TopLeft;
  std::optional<Point> position_;
  Point offset_;
};

inline Deferred deferred(AnyElement child) { return Deferred(std::move(child)); }

}  // namespace kit
