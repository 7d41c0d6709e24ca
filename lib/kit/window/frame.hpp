// One frame's record, built while painting and dispatched against until the next frame.
// Private to the window module.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/atlas.hpp"
#include "kit/window.hpp"

namespace kit {

struct Hitbox {
  Bounds bounds;
  ElementKey key = 0;
  bool occlude = false;
  bool drag_area = false;
  std::optional<CursorStyle> cursor;
};

struct ActionRegistration {
  std::type_index type;
  DispatchPhase phase;
  std::function<void(const Action&, Window&, App&)> fn;
};

struct DispatchNode {
  int parent = -1;
  std::optional<std::string> key_context;
  std::optional<FocusHandle> focus;
  std::vector<ActionRegistration> actions;
};

struct ClickRegistration {
  HitboxId hitbox;
  ElementKey key;
  Listener<ClickEvent> fn;
};

template <class E>
using MouseFn = std::function<bool(const E&, DispatchPhase, Window&, App&)>;

struct DeferredDraw {
  AnyElement* child = nullptr;
  LayoutId root = 0;
  Point anchor;
  std::uint8_t corner = 0;
  TextStyle text_style;
  float opacity = 1;
  ElementKey key = 0;
  Point origin;
  int dispatch_parent = 0;
};

struct Window::Frame {
  std::vector<Hitbox> hitboxes;
  std::vector<MouseFn<MouseDownEvent>> mouse_down;
  std::vector<MouseFn<MouseUpEvent>> mouse_up;
  std::vector<MouseFn<MouseMoveEvent>> mouse_move;
  std::vector<ClickRegistration> clicks;
  std::vector<DispatchNode> nodes{DispatchNode{}};  // node 0 is the window's root
  std::vector<int> node_stack{0};
  std::vector<DeferredDraw> deferred;
  struct Input {
    FocusHandle handle;
    Bounds bounds;
    std::unique_ptr<InputHandler> handler;
  };
  std::optional<Input> input;
  std::unordered_set<ElementKey> hovered_keys_used;  // hover state the frame was rendered with
};

struct GlyphSlot {
  AtlasTile tile;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct Window::Caches {
  std::unordered_map<AtlasKey, GlyphSlot, AtlasKeyHash> glyphs;
  std::unordered_set<AtlasKey, AtlasKeyHash> failed;  // assets that did not load; not retried
};

}  // namespace kit
