// Chained value builders over a `Style`, shared by every styled element (Div, Svg, Img, Canvas).
// Each builder exists for temporaries (`kit::div().p(4)`) and for named values (`d.p(4)`).
#pragma once

#include <utility>

#include "kit/style.hpp"

namespace kit {

// KIT_BUILDER stamps out two overloads that differ only in their ref-qualifier. A named object
// gets a Derived& back; a temporary gets a Derived&& to itself, so the end of a chain can be moved
// into its destination without a copy. That reference names no new object: `auto&& d =
// kit::div().p(4);` dangles after the statement, while `auto d = ...` moves the value out. PARAMS
// brings its own parentheses, which keep `(float w, float h)` one macro argument. A BODY with a
// comma outside any parentheses must be wrapped in them too, as in flex_1, or the preprocessor
// sees a fourth argument.
#define KIT_BUILDER(NAME, PARAMS, BODY)        \
  Derived& NAME PARAMS& {                      \
    BODY;                                      \
    return self();                             \
  }                                            \
  Derived&& NAME PARAMS&& {                    \
    BODY;                                      \
    return std::move(self());                  \
  }

// Derived names itself as the argument (`class Img : public Element, public Styled<Img>`), so a
// chain keeps the element's own type and its own builders stay reachable after the shared ones.
// Builders write straight into one Style, and the last write wins: `p(4).pt(8)` leaves 8 at the
// top and 4 elsewhere, `pt(8).p(4)` leaves 4 all round. A plain float means logical pixels, so
// `w(0.5f)` is half a pixel and `w(Length::fraction(0.5f))` half the parent. Two flex_1 children
// without margins in a 300 px row with `gap(20)` start from basis 0 and get 140 each.
template <class Derived>
class Styled {
 public:
  // Direct access for what no builder covers, such as putting flex_wrap back to NoWrap or an
  // overflow back to Visible. The reference points into this element: it ends with the element and
  // does not follow it when the element is moved into another object. Called on a temporary, it is
  // good only until the end of the full expression.
  Style& style() { return style_; }
  // Chosen for const elements. It is a view and not a snapshot, so builder calls made later on the
  // same element show through it.
  const Style& style() const { return style_; }

  // Layout mode.
  KIT_BUILDER(flex, (), style_.display = Display::Flex)
  KIT_BUILDER(hidden, (), style_.display = Display::None)
  KIT_BUILDER(flex_row, (), style_.flex_direction = FlexDirection::Row)
  KIT_BUILDER(flex_col, (), style_.flex_direction = FlexDirection::Column)
  KIT_BUILDER(flex_wrap, (), style_.flex_wrap = FlexWrap::Wrap)
  KIT_BUILDER(items_start, (), style_.align_items = AlignItems::Start)
  KIT_BUILDER(items_end, (), style_.align_items = AlignItems::End)
  KIT_BUILDER(items_center, (), style_.align_items = AlignItems::Center)
  KIT_BUILDER(items_stretch, (), style_.align_items = AlignItems::Stretch)
  KIT_BUILDER(self_start, (), style_.align_self = AlignItems::Start)
  KIT_BUILDER(self_end, (), style_.align_self = AlignItems::End)
  KIT_BUILDER(self_center, (), style_.align_self = AlignItems::Center)
  KIT_BUILDER(self_stretch, (), style_.align_self = AlignItems::Stretch)
  KIT_BUILDER(justify_start, (), style_.justify_content = JustifyContent::Start)
  KIT_BUILDER(justify_end, (), style_.justify_content = JustifyContent::End)
  KIT_BUILDER(justify_center, (), style_.justify_content = JustifyContent::Center)
  KIT_BUILDER(justify_between, (), style_.justify_content = JustifyContent::SpaceBetween)
  KIT_BUILDER(justify_around, (), style_.justify_content = JustifyContent::SpaceAround)
  KIT_BUILDER(justify_evenly, (), style_.justify_content = JustifyContent::SpaceEvenly)
  KIT_BUILDER(gap, (float v), style_.column_gap = style_.row_gap = v)
  KIT_BUILDER(gap_x, (float v), style_.column_gap = v)
  KIT_BUILDER(gap_y, (float v), style_.row_gap = v)

  // Flex items.
  KIT_BUILDER(flex_grow, (float v = 1), style_.flex_grow = v)
  KIT_BUILDER(flex_shrink, (float v = 1), style_.flex_shrink = v)
  KIT_BUILDER(flex_shrink_0, (), style_.flex_shrink = 0)
  KIT_BUILDER(flex_basis, (float v), style_.flex_basis = Length::px(v))
  KIT_BUILDER(flex_basis, (Length v), style_.flex_basis = v)
  KIT_BUILDER(flex_1, (), (style_.flex_grow = 1, style_.flex_shrink = 1, style_.flex_basis = Length::px(0)))
  KIT_BUILDER(flex_none, (), (style_.flex_grow = 0, style_.flex_shrink = 0))
  KIT_BUILDER(aspect_ratio, (float r), style_.aspect_ratio = r)

  // Padding.
  KIT_BUILDER(p, (float v), style_.padding = Edges<Length>::all(Length::px(v)))
  KIT_BUILDER(px, (float v), style_.padding.left = style_.padding.right = Length::px(v))
  KIT_BUILDER(py, (float v), style_.padding.top = style_.padding.bottom = Length::px(v))
  KIT_BUILDER(pt, (float v), style_.padding.top = Length::px(v))
  KIT_BUILDER(pr, (float v), style_.padding.right = Length::px(v))
  KIT_BUILDER(pb, (float v), style_.padding.bottom = Length::px(v))
  KIT_BUILDER(pl, (float v), style_.padding.left = Length::px(v))

  // Margins; the `_auto` forms take the free space.
  KIT_BUILDER(m, (float v), style_.margin = Edges<Length>::all(Length::px(v)))
  KIT_BUILDER(mx, (float v), style_.margin.left = style_.margin.right = Length::px(v))
  KIT_BUILDER(my, (float v), style_.margin.top = style_.margin.bottom = Length::px(v))
  KIT_BUILDER(mt, (float v), style_.margin.top = Length::px(v))
  KIT_BUILDER(mr, (float v), style_.margin.right = Length::px(v))
  KIT_BUILDER(mb, (float v), style_.margin.bottom = Length::px(v))
  KIT_BUILDER(ml, (float v), style_.margin.left = Length::px(v))
  KIT_BUILDER(mx_auto, (), style_.margin.left = style_.margin.right = Length::auto_())
  KIT_BUILDER(my_auto, (), style_.margin.top = style_.margin.bottom = Length::auto_())
  KIT_BUILDER(mt_auto, (), style_.margin.top = Length::auto_())
  KIT_BUILDER(mr_auto, (), style_.margin.right = Length::auto_())
  KIT_BUILDER(mb_auto, (), style_.margin.bottom = Length::auto_())
  KIT_BUILDER(ml_auto, (), style_.margin.left = Length::auto_())

  // Sizes.
  KIT_BUILDER(w, (float v), style_.width = Length::px(v))
  KIT_BUILDER(w, (Length v), style_.width = v)
  KIT_BUILDER(h, (float v), style_.height = Length::px(v))
  KIT_BUILDER(h, (Length v), style_.height = v)
  KIT_BUILDER(size, (float v), style_.width = style_.height = Length::px(v))
  KIT_BUILDER(size, (float w, float h), (style_.width = Length::px(w), style_.height = Length::px(h)))
  KIT_BUILDER(size_full, (), style_.width = style_.height = Length::full())
  KIT_BUILDER(w_full, (), style_.width = Length::full())
  KIT_BUILDER(h_full, (), style_.height = Length::full())
  KIT_BUILDER(min_w, (float v), style_.min_width = Length::px(v))
  KIT_BUILDER(min_w, (Length v), style_.min_width = v)
  KIT_BUILDER(min_h, (float v), style_.min_height = Length::px(v))
  KIT_BUILDER(min_h, (Length v), style_.min_height = v)
  KIT_BUILDER(max_w, (float v), style_.max_width = Length::px(v))
  KIT_BUILDER(max_w, (Length v), style_.max_width = v)
  KIT_BUILDER(max_h, (float v), style_.max_height = Length::px(v))
  KIT_BUILDER(max_h, (Length v), style_.max_height = v)

  // Position.
  KIT_BUILDER(relative, (), style_.position = Position::Relative)
  KIT_BUILDER(absolute, (), style_.position = Position::Absolute)
  KIT_BUILDER(top, (float v), style_.inset.top = Length::px(v))
  KIT_BUILDER(top, (Length v), style_.inset.top = v)
  KIT_BUILDER(right, (float v), style_.inset.right = Length::px(v))
  KIT_BUILDER(right, (Length v), style_.inset.right = v)
  KIT_BUILDER(bottom, (float v), style_.inset.bottom = Length::px(v))
  KIT_BUILDER(bottom, (Length v), style_.inset.bottom = v)
  KIT_BUILDER(left, (float v), style_.inset.left = Length::px(v))
  KIT_BUILDER(left, (Length v), style_.inset.left = v)
  KIT_BUILDER(inset_0, (), style_.inset = Edges<Length>::all(Length::px(0)))

  // Box painting.
  KIT_BUILDER(rounded, (float r), style_.corner_radii = Corners::all(r))
  KIT_BUILDER(rounded, (Corners c), style_.corner_radii = c)
  KIT_BUILDER(rounded_tl, (float r), style_.corner_radii.top_left = r)
  KIT_BUILDER(rounded_tr, (float r), style_.corner_radii.top_right = r)
  KIT_BUILDER(rounded_br, (float r), style_.corner_radii.bottom_right = r)
  KIT_BUILDER(rounded_bl, (float r), style_.corner_radii.bottom_left = r)
  KIT_BUILDER(border, (float wd), style_.border_widths = Edges<float>::all(wd))
  KIT_BUILDER(border_t, (float wd), style_.border_widths.top = wd)
  KIT_BUILDER(border_r, (float wd), style_.border_widths.right = wd)
  KIT_BUILDER(border_b, (float wd), style_.border_widths.bottom = wd)
  KIT_BUILDER(border_l, (float wd), style_.border_widths.left = wd)
  KIT_BUILDER(border_color, (Rgba c), style_.border_color = c)
  KIT_BUILDER(bg, (Rgba c), style_.background = Background::solid(c))
  KIT_BUILDER(bg, (Background b), style_.background = b)
  KIT_BUILDER(shadow, (BoxShadow s), style_.box_shadow = s)
  KIT_BUILDER(opacity, (float o), style_.opacity = o)
  KIT_BUILDER(overflow_hidden, (), style_.overflow_x = style_.overflow_y = Overflow::Clip)
  KIT_BUILDER(overflow_x_hidden, (), style_.overflow_x = Overflow::Clip)
  KIT_BUILDER(overflow_y_hidden, (), style_.overflow_y = Overflow::Clip)
  KIT_BUILDER(cursor, (CursorStyle c), style_.cursor = c)
  KIT_BUILDER(cursor_pointer, (), style_.cursor = CursorStyle::PointingHand)
  KIT_BUILDER(cursor_text, (), style_.cursor = CursorStyle::IBeam)

  // Text handed down to the text inside.
  KIT_BUILDER(font_family, (std::string f), style_.text.font_family = std::move(f))
  KIT_BUILDER(font_weight, (std::uint16_t wt), style_.text.font_weight = wt)
  KIT_BUILDER(text_size, (float s), style_.text.font_size = s)
  KIT_BUILDER(line_height, (float lh), style_.text.line_height = lh)
  KIT_BUILDER(text_color, (Rgba c), style_.text.color = c)
  KIT_BUILDER(text_align, (TextAlign a), style_.text.align = a)
  KIT_BUILDER(text_center, (), style_.text.align = TextAlign::Center)
  KIT_BUILDER(whitespace_nowrap, (), style_.text.white_space = WhiteSpace::NoWrap)
  KIT_BUILDER(white_space, (WhiteSpace ws), style_.text.white_space = ws)
  KIT_BUILDER(line_clamp, (std::uint32_t n), style_.text.max_lines = n)
  KIT_BUILDER(shrink_text_to_fit, (float min_size), style_.text.min_font_size = min_size)

 protected:
  // Starts from Style's defaults: a non-wrapping flex row with stretched items, auto sizes, shrink
  // 1, opacity 1 and no background. Protected, so that an element can read it directly in its
  // layout and paint code and its own builders can write it. The optional fields keep "not set"
  // apart from any value: a text field left alone inherits, and once a builder has set one, only a
  // write through style() or from the derived class can empty it again.
  Style style_;

 private:
  // The cast is unchecked and holds only when the object really is a Derived, that is, when each
  // class passes itself to Styled; with another class's name there, the builders would have
  // undefined behaviour. It must stay a static_cast: in Img the Styled base comes after Element,
  // so the two addresses can differ and the compiler has to adjust the pointer. The inheritance
  // must not be virtual, since static_cast cannot go down from a virtual base. It yields an lvalue
  // even for a temporary, hence the std::move in the && builders.
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace kit
