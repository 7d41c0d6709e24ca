// The style of a box: the flex layout properties the layout engine reads, and the visual
// properties the element paints. Plain values; builders in element.hpp fill them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/geometry.hpp"
#include "kit/scene.hpp"

namespace kit {

// A length: auto, logical pixels, or a fraction of the parent's inner size (0.5 = 50 %).
struct Length {
  enum class Kind : std::uint8_t { Auto, Px, Fraction };
  Kind kind = Kind::Auto;
  float value = 0;
  bool operator==(const Length&) const = default;

  static constexpr Length auto_() { return {Kind::Auto, 0}; }
  static constexpr Length px(float v) { return {Kind::Px, v}; }
  static constexpr Length fraction(float f) { return {Kind::Fraction, f}; }
  static constexpr Length percent(float p) { return {Kind::Fraction, p / 100.0f}; }
  static constexpr Length full() { return {Kind::Fraction, 1.0f}; }
  bool is_auto() const { return kind == Kind::Auto; }
};

enum class Display : std::uint8_t { Flex, None };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class AlignItems : std::uint8_t { Stretch, Start, End, Center };
enum class JustifyContent : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Clip };
enum class CursorStyle : std::uint8_t { Arrow, PointingHand, IBeam };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };

// Text properties a box hands down to the text in it; unset fields inherit.
struct TextStyleRefinement {
  std::optional<std::string> font_family;
  std::optional<std::uint16_t> font_weight;
  std::optional<float> font_size;    // px
  std::optional<float> line_height;  // px
  std::optional<Rgba> color;
  std::optional<TextAlign> align;
  std::optional<WhiteSpace> white_space;
  // At most this many lines, and no more than fit the height the text is given; the last line
  // shown ends in an ellipsis when text is left out.
  std::optional<std::uint32_t> max_lines;
  // Shrink to fit: a line wider than the text's width is drawn smaller, at the largest size
  // down to this one at which it fits (the line height stays that of the full size).
  std::optional<float> min_font_size;  // px
  bool operator==(const TextStyleRefinement&) const = default;
};

struct Style {
  // Layout.
  Display display = Display::Flex;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  AlignItems align_items = AlignItems::Stretch;
  std::optional<AlignItems> align_self;
  JustifyContent justify_content = JustifyContent::Start;
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis = Length::auto_();
  Length width, height;                      // auto by default
  Length min_width, min_height;              // auto = 0 for the engine (no content minimum)
  Length max_width, max_height;              // auto = none
  Edges<Length> padding{Length::px(0), Length::px(0), Length::px(0), Length::px(0)};
  Edges<Length> margin{Length::px(0), Length::px(0), Length::px(0), Length::px(0)};  // auto allowed
  Edges<float> border_widths;
  Position position = Position::Relative;
  Edges<Length> inset;  // top/right/bottom/left, auto = unset
  float column_gap = 0;  // between items of a row
  float row_gap = 0;     // between items of a column
  std::optional<float> aspect_ratio;

  // Painting.
  std::optional<Background> background;
  Rgba border_color;
  Corners corner_radii;
  std::optional<BoxShadow> box_shadow;
  float opacity = 1;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  std::optional<CursorStyle> cursor;
  TextStyleRefinement text;
};

}  // namespace kit
