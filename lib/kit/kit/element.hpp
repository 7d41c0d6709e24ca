// The element tree of one frame. A render builds a fresh tree of elements; the window then runs
// three passes over it: request_layout (children before their parent), prepaint (with the laid-out
// bounds) and paint (into the scene, with hitboxes and listeners). Elements are made anew every
// frame, so whatever a custom element computes in prepaint for its paint lives in its members.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "kit/geometry.hpp"
#include "kit/layout.hpp"
#include "kit/style.hpp"
#include "kit/text_run.hpp"

// A builder for a value type, callable on temporaries and on named values alike.
#define KIT_BUILDER_PLAIN(TYPE, NAME, PARAMS, BODY) \
  TYPE& NAME PARAMS& {                              \
    BODY;                                           \
    return *this;                                   \
  }                                                 \
  TYPE&& NAME PARAMS&& {                            \
    BODY;                                           \
    return std::move(*this);                        \
  }

namespace kit {

class Window;
class App;

// A name, or a name with a number ("rise" 300). Names the per-element state the window keeps
// across frames (hover, pressed, animation start times). Animation ids are element ids.
struct ElementId {
  std::string name;
  std::optional<std::uint64_t> number;

  ElementId() = default;
  ElementId(const char* n) : name(n) {}
  ElementId(std::string n) : name(std::move(n)) {}
  ElementId(std::string n, std::uint64_t num) : name(std::move(n)), number(num) {}
  ElementId(const char* n, std::uint64_t num) : name(n), number(num) {}
  bool operator==(const ElementId&) const = default;
};
using AnimationId = ElementId;

// Identity of an element across frames: the ids (or child positions) on its path from the root.
using ElementKey = std::uint64_t;

// The text style in force at a point of the tree, every field resolved.
struct TextStyle {
  std::string font_family;
  std::uint16_t font_weight = 400;
  float font_size = 16;
  std::optional<float> line_height;  // px; unset = 1.25 x font size
  Rgba color = Rgba::black();
  TextAlign align = TextAlign::Left;
  WhiteSpace white_space = WhiteSpace::Normal;
  std::optional<std::uint32_t> max_lines;
  std::optional<float> min_font_size;

  Font font() const { return {font_family, font_weight}; }
  float resolved_line_height() const { return line_height ? *line_height : font_size * 1.25f; }
  void refine(const TextStyleRefinement& r) {
    if (r.font_family) font_family = *r.font_family;
    if (r.font_weight) font_weight = *r.font_weight;
    if (r.font_size) font_size = *r.font_size;
    if (r.line_height) line_height = *r.line_height;
    if (r.color) color = *r.color;
    if (r.align) align = *r.align;
    if (r.white_space) white_space = *r.white_space;
    if (r.max_lines) max_lines = *r.max_lines;
    if (r.min_font_size) min_font_size = *r.min_font_size;
  }
};

// The interface of every element, built-in or custom.
class Element {
 public:
  virtual ~Element() = default;
  virtual LayoutId request_layout(Window& window, App& app) = 0;
  virtual void prepaint(Bounds bounds, Window& window, App& app) {
    (void)bounds, (void)window, (void)app;
  }
  virtual void paint(Bounds bounds, Window& window, App& app) {
    (void)bounds, (void)window, (void)app;
  }
  // An explicit id makes the element's identity independent of its position among siblings.
  virtual const ElementId* element_id() const { return nullptr; }
};

// A type-erased, move-only element, and the driver of the three passes for one child: it keeps
// the layout id and the key that request_layout gave it. Made from any element value (moved in)
// or from a text, which becomes a Text element.
class AnyElement {
 public:
  AnyElement() = default;
  template <class E>
    requires std::derived_from<std::remove_cvref_t<E>, Element> && (!std::is_lvalue_reference_v<E>)
  AnyElement(E&& e) : element_(std::make_unique<std::remove_cvref_t<E>>(std::forward<E>(e))) {}
  explicit AnyElement(std::unique_ptr<Element> e) : element_(std::move(e)) {}
  AnyElement(std::string text);
  AnyElement(const char* text) : AnyElement(std::string(text)) {}
  AnyElement(AnyElement&&) noexcept = default;
  AnyElement& operator=(AnyElement&&) noexcept = default;

  explicit operator bool() const { return element_ != nullptr; }
  Element* get() const { return element_.get(); }

  LayoutId request_layout(Window& window, App& app);
  void prepaint(Window& window, App& app);
  void paint(Window& window, App& app);

  LayoutId layout_id() const { return layout_id_; }
  ElementKey key() const { return key_; }
  // The bounds of the last prepaint.
  Bounds bounds() const { return bounds_; }

 private:
  std::unique_ptr<Element> element_;
  LayoutId layout_id_ = 0xffffffffu;
  ElementKey key_ = 0;
  Bounds bounds_;
};

}  // namespace kit
