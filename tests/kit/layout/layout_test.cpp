/*
 * Checks a flexbox layout engine by building small trees, computing them and comparing the
 * resulting boxes. Each Case holds a build function, the expected boxes and the space offered to
 * the root; FlexCase runs it on a fresh LayoutEngine. Children are requested before their parent,
 * because a parent takes the ids of its children, and bounds are read after compute_layout. Leaves
 * with text use a fake measure function of fixed glyph size, so expected sizes can be worked out
 * by hand. Separate tests at the end cover unknown ids, clear, recomputing and the number of
 * measure calls.
 */
#include "kit/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using kit::AlignItems;
using kit::Bounds;
using kit::JustifyContent;
using kit::LayoutEngine;
using kit::LayoutId;
using kit::Length;
using kit::Size;
using kit::Style;

// A terse style builder so each case reads like the element code that produces it.
struct S {
  // Public, so a case can set a field for which the builder has no method, as
  // fraction_basis_of_the_main_size does with flex_basis.
  Style s;
  // Setters return the builder itself by reference, which makes the chains work. In a chain that
  // starts from S() this refers to a temporary, so a builder that is kept must be copied into an
  // S, not bound to a reference.
  S& row() { s.flex_direction = kit::FlexDirection::Row; return *this; }
  S& col() { s.flex_direction = kit::FlexDirection::Column; return *this; }
  S& wrap() { s.flex_wrap = kit::FlexWrap::Wrap; return *this; }
  S& w(float v) { s.width = Length::px(v); return *this; }
  S& h(float v) { s.height = Length::px(v); return *this; }
  S& w(Length v) { s.width = v; return *this; }
  S& h(Length v) { s.height = v; return *this; }
  S& min_w(float v) { s.min_width = Length::px(v); return *this; }
  S& max_w(float v) { s.max_width = Length::px(v); return *this; }
  S& max_h(float v) { s.max_height = Length::px(v); return *this; }
  S& grow(float v) { s.flex_grow = v; return *this; }
  S& shrink(float v) { s.flex_shrink = v; return *this; }
  S& basis(float v) { s.flex_basis = Length::px(v); return *this; }
  // Sets both axes; col_gap and row_gap set one, which the cases use to show which of the two
  // applies.
  S& gap(float v) { s.column_gap = s.row_gap = v; return *this; }
  S& col_gap(float v) { s.column_gap = v; return *this; }
  S& row_gap(float v) { s.row_gap = v; return *this; }
  S& p(float v) { s.padding = kit::Edges<Length>::all(Length::px(v)); return *this; }
  S& px(float v) { s.padding.left = s.padding.right = Length::px(v); return *this; }
  S& pl(Length v) { s.padding.left = v; return *this; }
  S& border(float v) { s.border_widths = kit::Edges<float>::all(v); return *this; }
  S& m(Length v) { s.margin = kit::Edges<Length>::all(v); return *this; }
  S& mt(Length v) { s.margin.top = v; return *this; }
  S& mb(Length v) { s.margin.bottom = v; return *this; }
  S& ml(Length v) { s.margin.left = v; return *this; }
  S& items(AlignItems a) { s.align_items = a; return *this; }
  S& self(AlignItems a) { s.align_self = a; return *this; }
  S& justify(JustifyContent j) { s.justify_content = j; return *this; }
  S& absolute() { s.position = kit::Position::Absolute; return *this; }
  S& left(float v) { s.inset.left = Length::px(v); return *this; }
  S& right(float v) { s.inset.right = Length::px(v); return *this; }
  S& top(float v) { s.inset.top = Length::px(v); return *this; }
  S& bottom(float v) { s.inset.bottom = Length::px(v); return *this; }
  S& hidden() { s.display = kit::Display::None; return *this; }
  S& aspect(float r) { s.aspect_ratio = r; return *this; }
  // Lets a builder stand wherever a Style is expected. The reference points into the builder, so
  // it is valid just as long as the builder lives, which for a temporary is the end of the full
  // expression.
  operator const Style&() const { return s; }
};

// A width divided by this gives the number of characters, so text(5) is 50 px wide when it does
// not wrap.
constexpr float kGlyph = 10;  // every fake glyph is 10 px wide
constexpr float kLine = 20;

// Text of `glyphs` characters that wraps anywhere: as wide as the space allows, one line per
// full width.
kit::MeasureFn text(int glyphs, int* calls = nullptr) {
  // The pointer is captured by value, so the counter must outlive the engine's use of this
  // function. The known height is ignored: height follows from width alone.
  return [glyphs, calls](std::optional<float> kw, std::optional<float>, Size avail) {
    if (calls) ++*calls;
    const float natural = float(glyphs) * kGlyph;
    // A width already fixed by the layout wins; otherwise the text takes its natural width, capped
    // by the space on offer.
    const float width = kw ? *kw : std::min(natural, avail.width);
    // A line holds whole glyphs: 236 px holds 23, so 230. The small term keeps a width a hair
    // under a full glyph from losing one, and the minimum of one glyph avoids a division by zero
    // when the width is 0.
    const float per_line = std::max(kGlyph, std::floor(width / kGlyph + 1e-4f) * kGlyph);
    // Rounds up to full lines: 50 glyphs need 500 px, and at 160 per line that is 3.125, so 4
    // lines and 80 px. Subtracting the small term stops float noise from adding a line.
    return Size{width, std::ceil(natural / per_line - 1e-4f) * kLine};
  };
}

// The root to compute and the nodes to compare. The order of checked must match the order of
// Case::expected, since the two are paired by index.
struct Built {
  LayoutId root;
  std::vector<LayoutId> checked;
};

// One row of the table. The engine is passed in at run time, so the ids made by build belong to
// the engine of that test.
struct Case {
  std::string name;
  std::function<Built(LayoutEngine&)> build;
  std::vector<Bounds> expected;  // one per checked node, window coordinates
  Size available{1000, 800};
};

// Requests a container and returns its id. The kids are ids from the same engine, in layout order;
// the span just views the initializer list, which lives for the duration of the call.
LayoutId node(LayoutEngine& e, const Style& s, std::initializer_list<LayoutId> kids = {}) {
  return e.request_layout(s, std::span<const LayoutId>(kids.begin(), kids.size()));
}

// Shorthand for the expected boxes: x, y, width, height.
Bounds B(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

// Three 50-wide items in a 300-wide row under a justify mode.
Case justify_case(std::string name, JustifyContent j, float x0, float x1, float x2) {
  // The items use 150 of the 300 px, so each mode has 150 px to distribute. Heights are all 10,
  // which leaves x as the one value that varies between modes.
  return {std::move(name),
          [j](LayoutEngine& e) {
            auto a = node(e, S().w(50).h(10)), b = node(e, S().w(50).h(10)), c = node(e, S().w(50).h(10));
            return Built{node(e, S().w(300).h(10).justify(j), {a, b, c}), {a, b, c}};
          },
          {B(x0, 0, 50, 10), B(x1, 0, 50, 10), B(x2, 0, 50, 10)}};
}

// One 50x20 item in a 300x100 row with the given alignment.
Case align_case(std::string name, AlignItems a, Bounds expected, bool auto_height = false) {
  // With auto_height the item has no height of its own, which shows whether an alignment stretches
  // it or falls back to its empty content.
  return {std::move(name),
          [a, auto_height](LayoutEngine& e) {
            S item = S().w(50);
            if (!auto_height) item.h(20);
            auto i = node(e, item);
            return Built{node(e, S().w(300).h(100).items(a), {i}), {i}};
          },
          {expected}};
}

std::vector<Case> cases() {
  std::vector<Case> v;
  // The second item starts at 50 + 10 = 60. Both keep their own heights, although auto heights are
  // stretched by default.
  v.push_back({"row_with_gap",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50).h(20)), b = node(e, S().w(60).h(30));
                 auto r = node(e, S().row().w(400).h(100).col_gap(10), {a, b});
                 return Built{r, {r, a, b}};
               },
               {B(0, 0, 400, 100), B(0, 0, 50, 20), B(60, 0, 60, 30)}});
  // The second item sits at 20 + 5 = 25, so the column gap of 40 has no effect between items
  // stacked in one column. The widths of 200 come from stretching.
  v.push_back({"column_gap_applies_to_rows_only",
               [](LayoutEngine& e) {
                 auto a = node(e, S().h(20)), b = node(e, S().h(30));
                 auto r = node(e, S().col().w(200).h(300).col_gap(40).row_gap(5), {a, b});
                 return Built{r, {a, b}};
               },
               {B(0, 0, 200, 20), B(0, 25, 200, 30)}});
  // Sizes include padding and border: the child starts at 10 + 2 = 12 and gets 200 - 24 = 176 by
  // 100 - 24 = 76.
  v.push_back({"padding_and_border_inside_the_width",
               [](LayoutEngine& e) {
                 auto a = node(e, S().grow(1));
                 auto r = node(e, S().w(200).h(100).p(10).border(2), {a});
                 return Built{r, {r, a}};
               },
               {B(0, 0, 200, 100), B(12, 12, 176, 76)}});
  // The fixed item leaves 270, shared 1 to 2 as 90 and 180. The zero basis makes the final widths
  // follow the factors exactly.
  v.push_back({"grow_from_zero_basis_by_factor",
               [](LayoutEngine& e) {
                 auto a = node(e, S().grow(1).basis(0)), b = node(e, S().grow(2).basis(0)), c = node(e, S().w(30));
                 return Built{node(e, S().w(300).h(50), {a, b, c}), {a, b, c}};
               },
               {B(0, 0, 90, 50), B(90, 0, 180, 50), B(270, 0, 30, 50)}});
  // Free space is 220 - 20 = 200. The factors add up to 0.5, so each item takes a quarter of it,
  // 50, on top of its basis: 50 and 70. The other 100 px stay empty.
  v.push_back({"grow_factors_below_one_take_only_their_share",
               [](LayoutEngine& e) {
                 auto a = node(e, S().grow(0.25f).basis(0)), b = node(e, S().grow(0.25f).basis(20));
                 return Built{node(e, S().w(220).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 50, 10), B(50, 0, 70, 10)}});
  // The first item cannot start below its padding of 40, so 160 is free and each gets 80: 120 and
  // 80 rather than 100 each.
  v.push_back({"zero_basis_never_below_padding",
               [](LayoutEngine& e) {
                 auto a = node(e, S().grow(1).basis(0).px(20)), b = node(e, S().grow(1).basis(0));
                 return Built{node(e, S().w(200).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 120, 10), B(120, 0, 80, 10)}});
  // The items are 100 too wide and give it up in the ratio 200 to 100: 66.667 and 33.333, leaving
  // 133.333 and 66.667.
  v.push_back({"shrink_weighted_by_basis",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(200).h(10)), b = node(e, S().w(100).h(10));
                 return Built{node(e, S().w(200).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 133.333f, 10), B(133.333f, 0, 66.667f, 10)}});
  // The whole excess of 50 falls on the second item, which goes from 100 to 50.
  v.push_back({"shrink_zero_keeps_its_size",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(150).h(10).shrink(0)), b = node(e, S().w(100).h(10));
                 return Built{node(e, S().w(200).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 150, 10), B(150, 0, 50, 10)}});
  // An even split of the 60 excess would make both 50. The first is held at its minimum of 70, and
  // the remaining space is worked out again, so the second ends at 30 and the row is exactly full.
  v.push_back({"min_width_freezes_while_others_keep_shrinking",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(80).h(10).min_w(70)), b = node(e, S().w(80).h(10));
                 return Built{node(e, S().w(100).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 70, 10), B(70, 0, 30, 10)}});
  // The text grows from zero to 200 - 40 = 160 and wraps to four lines, 80 px. The row has no
  // height of its own and takes that of the text, so the text must be measured at its final width
  // and not at its natural 500.
  v.push_back({"text_beside_badge_shrinks_and_wraps",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S().grow(1).shrink(1).basis(0).min_w(0), text(50));
                 auto b = node(e, S().w(40).h(20));
                 auto r = node(e, S().w(200), {t, b});
                 return Built{r, {r, t, b}};
               },
               {B(0, 0, 200, 80), B(0, 0, 160, 80), B(160, 0, 40, 20)}});
  // The natural width of 500 is the starting size; shrinking to 300 gives two lines, and the row
  // height follows with 40.
  v.push_back({"text_with_auto_basis_shrinks_to_the_row",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S(), text(50));
                 auto r = node(e, S().w(300), {t});
                 return Built{r, {r, t}};
               },
               {B(0, 0, 300, 40), B(0, 0, 300, 40)}});
  // Centring must not let the text keep its natural 400: it is capped at 250, wraps to two lines
  // and then has no room left to be moved.
  v.push_back({"centred_text_wraps_at_the_column_width",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S(), text(40));
                 auto r = node(e, S().col().w(250).items(AlignItems::Center), {t});
                 return Built{r, {r, t}};
               },
               {B(0, 0, 250, 40), B(0, 0, 250, 40)}});
  // Text that fits is not stretched: it keeps 50 px and is placed at (250 - 50) / 2 = 100.
  v.push_back({"short_text_centred_in_a_column",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S(), text(5));
                 return Built{node(e, S().col().w(250).items(AlignItems::Center), {t}), {t}};
               },
               {B(100, 0, 50, 20)}});
  // The measure function reports the content alone, 100 by 20; the padding of 5 on each side makes
  // it 110 by 30.
  v.push_back({"text_padding_added_to_measured_size",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S().p(5), text(10));
                 return Built{node(e, S().w(300).items(AlignItems::Start), {t}), {t}};
               },
               {B(0, 0, 110, 30)}});
  // Auto margins split the free space on both axes: 250 / 2 = 125 across and 80 / 2 = 40 down.
  v.push_back({"margin_auto_centres",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50).h(20).m(Length::auto_()));
                 return Built{node(e, S().w(300).h(100), {a}), {a}};
               },
               {B(125, 40, 50, 20)}});
  // The auto margin takes the 200 free px before justify is applied, so Center has nothing to
  // distribute and the first item stays at 0.
  v.push_back({"margin_left_auto_pushes_to_the_end",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50)), b = node(e, S().w(50).ml(Length::auto_()));
                 return Built{node(e, S().w(300).h(40).justify(JustifyContent::Center), {a, b}), {a, b}};
               },
               {B(0, 0, 50, 40), B(250, 0, 50, 40)}});
  // The content box ends at 300 - 10 = 290, so the second item starts at 290 - 20 = 270.
  v.push_back({"margin_top_auto_sits_at_the_bottom",
               [](LayoutEngine& e) {
                 auto a = node(e, S().h(50)), b = node(e, S().h(20).mt(Length::auto_()));
                 return Built{node(e, S().col().w(100).h(300).p(10), {a, b}), {a, b}};
               },
               {B(10, 10, 80, 50), B(10, 270, 80, 20)}});
  // A percentage margin refers to the container's width even on the top side: 10 percent of 300 is
  // 30, where the height would give 10.
  v.push_back({"margins_px_and_percent",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50).h(20).ml(Length::px(7)).mt(Length::percent(10)));
                 return Built{node(e, S().w(300).h(100).items(AlignItems::Start), {a}), {a}};
               },
               {B(7, 30, 50, 20)}});
  // How the 150 free px are placed: End puts them all in front, Center half of them. SpaceBetween
  // makes two gaps of 75. SpaceAround gives each item 50, half on each side, so the first is at
  // 25. SpaceEvenly makes four equal parts of 37.5.
  v.push_back(justify_case("justify_start", JustifyContent::Start, 0, 50, 100));
  v.push_back(justify_case("justify_end", JustifyContent::End, 150, 200, 250));
  v.push_back(justify_case("justify_center", JustifyContent::Center, 75, 125, 175));
  v.push_back(justify_case("justify_space_between", JustifyContent::SpaceBetween, 0, 125, 250));
  v.push_back(justify_case("justify_space_around", JustifyContent::SpaceAround, 25, 125, 225));
  v.push_back(justify_case("justify_space_evenly", JustifyContent::SpaceEvenly, 37.5f, 125, 212.5f));
  // With 160 px of unshrinkable items in 100 px there is no free space to spread. A negative gap
  // would make them overlap; they stay side by side and the second runs past the end.
  v.push_back({"justify_space_between_overflowing_starts_at_start",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(80).h(10).shrink(0)), b = node(e, S().w(80).h(10).shrink(0));
                 return Built{node(e, S().w(100).h(10).justify(JustifyContent::SpaceBetween), {a, b}), {a, b}};
               },
               {B(0, 0, 80, 10), B(80, 0, 80, 10)}});
  v.push_back(align_case("align_start", AlignItems::Start, B(0, 0, 50, 20)));
  // The free height is 100 - 20 = 80: End uses all of it and Center half, 40.
  v.push_back(align_case("align_end", AlignItems::End, B(0, 80, 50, 20)));
  v.push_back(align_case("align_center", AlignItems::Center, B(0, 40, 50, 20)));
  // Stretch applies to an auto height alone, so the fixed 20 is kept here and the next case fills
  // the 100.
  v.push_back(align_case("align_stretch_fixed_height_stays", AlignItems::Stretch, B(0, 0, 50, 20)));
  v.push_back(align_case("align_stretch_auto_height_fills", AlignItems::Stretch, B(0, 0, 50, 100), true));
  // An empty item without a height is 0 tall when it is not stretched, so its box lies on the
  // centre line at 50.
  v.push_back(align_case("align_center_auto_height_is_content", AlignItems::Center, B(0, 50, 50, 0), true));
  // The first item follows the container to the centre; the others override it, with End at 100 -
  // 20 = 80 and Stretch filling the full height.
  v.push_back({"align_self_overrides_container",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50).h(20)), b = node(e, S().w(50).h(20).self(AlignItems::End)),
                      c = node(e, S().w(50).self(AlignItems::Stretch));
                 return Built{node(e, S().w(300).h(100).items(AlignItems::Center), {a, b, c}), {a, b, c}};
               },
               {B(0, 40, 50, 20), B(50, 80, 50, 20), B(100, 0, 50, 100)}});
  // Margins are taken off before stretching, 100 - 10 - 5 = 85. The second item stops at its
  // maximum of 30 and stays at the top.
  v.push_back({"stretch_respects_margins_and_max",
               [](LayoutEngine& e) {
                 S sa = S().w(50).mt(Length::px(10)).mb(Length::px(5));
                 auto a = node(e, sa), b = node(e, S().w(50).max_h(30));
                 return Built{node(e, S().w(300).h(100), {a, b}), {a, b}};
               },
               {B(0, 10, 50, 85), B(50, 0, 50, 30)}});
  // Insets count from inside the border, ignoring the padding. That box runs from 5 to 395 and
  // from 5 to 295, so the first item is at 395 - 10 - 50 = 335 and 295 - 20 - 40 = 235. Without
  // insets an item sits at its corner, 5, 5.
  v.push_back({"absolute_with_end_insets",
               [](LayoutEngine& e) {
                 auto a = node(e, S().absolute().right(10).bottom(20).w(50).h(40));
                 auto b = node(e, S().absolute().left(10).top(20).w(50).h(40));
                 auto c = node(e, S().absolute().w(50).h(40));
                 return Built{node(e, S().w(400).h(300).p(20).border(5), {a, b, c}), {a, b, c}};
               },
               {B(335, 235, 50, 40), B(15, 25, 50, 40), B(5, 5, 50, 40)}});
  // Opposite insets give a size to an auto side: 1000 - 92 = 908 for the strip and the full 800
  // for the panel. Percentages also refer to the box including the padding of 30, so the last item
  // covers the whole root.
  v.push_back({"absolute_stretched_between_insets",
               [](LayoutEngine& e) {
                 auto strip = node(e, S().absolute().top(0).left(0).right(92).h(36));
                 auto panel = node(e, S().absolute().top(0).bottom(0).left(0).w(404));
                 auto full = node(e, S().absolute().top(0).left(0).w(Length::full()).h(Length::full()));
                 return Built{node(e, S().w(Length::full()).h(Length::full()).p(30), {strip, panel, full}),
                              {strip, panel, full}};
               },
               {B(0, 0, 908, 36), B(0, 0, 404, 800), B(0, 0, 1000, 800)}});
  // The absolute box is as wide as its two children, 92, and sits at 500 - 92 = 408. The flow item
  // starts at 0 as if that box were absent.
  v.push_back({"absolute_takes_no_space_and_fits_its_content",
               [](LayoutEngine& e) {
                 auto m = node(e, S().w(46).h(36)), c = node(e, S().w(46).h(36));
                 auto controls = node(e, S().absolute().top(0).right(0), {m, c});
                 auto flow = node(e, S().w(100).h(10));
                 return Built{node(e, S().w(500).h(300), {controls, flow}), {controls, m, c, flow}};
               },
               {B(408, 0, 92, 36), B(408, 0, 46, 36), B(454, 0, 46, 36), B(0, 0, 100, 10)}});
  // The row may be at most 300 - 44 = 256 wide. The icon keeps 20 and the text gets 236, which
  // holds 23 glyphs a line, so 40 glyphs need two lines.
  v.push_back({"absolute_auto_width_stops_at_the_parent_edge",
               [](LayoutEngine& e) {
                 auto icon = node(e, S().w(20).h(20).shrink(0)), t = e.request_measured_layout(S(), text(40));
                 auto row = node(e, S().absolute().left(44).top(10).items(AlignItems::Start), {icon, t});
                 return Built{node(e, S().w(300).h(200), {row}), {row, icon, t}};
               },
               {B(44, 10, 256, 40), B(44, 10, 20, 20), B(64, 10, 236, 40)}});
  // Both insets are 0 and the width is 100, so 200 px remain and the two auto margins take 100
  // each.
  v.push_back({"absolute_auto_margins_centre_between_insets",
               [](LayoutEngine& e) {
                 auto a = node(e, S().absolute().left(0).right(0).w(100).h(10).m(Length::auto_()));
                 return Built{node(e, S().w(300).h(50), {a}), {a}};
               },
               {B(100, 0, 100, 10)}});
  // Offsets shift a box without affecting its neighbours: the third item stays at 100. Right and
  // bottom move backwards, so the second goes from 50, 0 to 40, -4.
  v.push_back({"relative_offsets_move_after_layout",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50).h(50).top(12).left(5)), b = node(e, S().w(50).h(50).right(10).bottom(4));
                 auto c = node(e, S().w(50).h(50));
                 return Built{node(e, S().w(300).h(100), {a, b, c}), {a, b, c}};
               },
               {B(5, 12, 50, 50), B(40, -4, 50, 50), B(100, 0, 50, 50)}});
  // The content box is 380 by 180, giving 190 by 45. The left padding is also a share of the
  // parent's width, 10 percent of 380 = 38, which puts the grandchild at 10 + 38 = 48.
  v.push_back({"percent_sizes_of_the_content_box",
               [](LayoutEngine& e) {
                 auto gc = node(e, S().w(10).h(10));
                 auto a = node(e, S().w(Length::percent(50)).h(Length::percent(25)).pl(Length::percent(10)), {gc});
                 return Built{node(e, S().w(400).h(200).p(10), {a}), {a, gc}};
               },
               {B(10, 10, 190, 45), B(48, 10, 10, 10)}});
  // The parent's width depends on its content, so half of it is undefined. The child is treated as
  // auto and, having no content, is 0 wide; its height of 20 still counts.
  v.push_back({"percent_of_an_auto_size_counts_as_auto",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(Length::percent(50)).h(20));
                 auto inner = node(e, S().items(AlignItems::Start), {a});
                 return Built{node(e, S().col().w(200).items(AlignItems::Start), {inner}), {inner}};
               },
               {B(0, 0, 0, 20)}});
  // Two items and a gap use 170; a third would need 205, so it starts a new line at 30 + 5 = 35.
  // The second item has no height and stretches to its line, 30, not to the container's 75.
  v.push_back({"wrap_breaks_lines_and_stacks_them",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(80).h(30)), b = node(e, S().w(80)), c = node(e, S().w(25).h(40));
                 auto r = node(e, S().w(200).wrap().col_gap(10).row_gap(5), {a, b, c});
                 return Built{r, {r, a, b, c}};
               },
               {B(0, 0, 200, 75), B(0, 0, 80, 30), B(90, 0, 80, 30), B(0, 35, 25, 40)}});
  // Together they need 240, so each gets a line of its own and grows by the 80 px free on that
  // line.
  v.push_back({"wrap_lines_flex_on_their_own",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(120).h(10).grow(1)), b = node(e, S().w(120).h(10).grow(1));
                 return Built{node(e, S().w(200).wrap(), {a, b}), {a, b}};
               },
               {B(0, 0, 200, 10), B(0, 10, 200, 10)}});
  // The first line has 40 px free and starts at 20; the last holds one item, has 120 free and
  // starts at 60.
  v.push_back({"wrap_justifies_each_line",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(80).h(10)), b = node(e, S().w(80).h(10)), c = node(e, S().w(80).h(10));
                 auto r = node(e, S().w(200).wrap().justify(JustifyContent::Center).items(AlignItems::End), {a, b, c});
                 return Built{r, {a, b, c}};
               },
               {B(20, 0, 80, 10), B(100, 0, 80, 10), B(60, 10, 80, 10)}});
  // Two items use 80 of the 100 px and the third would reach 120. The new column starts at 30 + 10
  // = 40: here it is the column gap that separates lines, and the spare width is not spread
  // between them.
  v.push_back({"column_wrap_starts_a_new_column",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(30).h(40)), b = node(e, S().w(30).h(40)), c = node(e, S().w(30).h(40));
                 return Built{node(e, S().col().h(100).w(200).wrap().col_gap(10), {a, b, c}), {a, b, c}};
               },
               {B(0, 0, 30, 40), B(0, 40, 30, 40), B(40, 0, 30, 40)}});
  // The third item is at 50 + 10 = 60, so the hidden one adds neither its width nor a second gap.
  // Hidden nodes and their children report empty boxes; note that they are checked last.
  v.push_back({"display_none_takes_no_space",
               [](LayoutEngine& e) {
                 auto in = node(e, S().w(20).h(20));
                 auto a = node(e, S().w(50).h(10)), b = node(e, S().w(100).h(10).hidden(), {in}),
                      c = node(e, S().w(50).h(10));
                 return Built{node(e, S().w(300).h(50).col_gap(10), {a, b, c}), {a, c, b, in}};
               },
               {B(0, 0, 50, 10), B(60, 0, 50, 10), B(0, 0, 0, 0), B(0, 0, 0, 0)}});
  // The row is as tall as its tallest child, 30, and y gets 280 - 50 - 10 = 220. The last box then
  // grows into the rest of the column, 180 - 30 = 150.
  v.push_back({"nested_containers",
               [](LayoutEngine& e) {
                 auto x = node(e, S().w(50).h(30)), y = node(e, S().grow(1).h(20));
                 auto r = node(e, S().row().col_gap(10), {x, y});
                 auto rest = node(e, S().grow(1));
                 return Built{node(e, S().col().w(300).h(200).p(10), {r, rest}), {r, x, y, rest}};
               },
               {B(10, 10, 280, 30), B(10, 10, 50, 30), B(70, 10, 220, 20), B(10, 40, 280, 150)}});
  // An even share would be 150 each. The first stops at 100 and the space it cannot use goes to
  // the second, which reaches 200.
  v.push_back({"max_width_clamps_growth",
               [](LayoutEngine& e) {
                 auto a = node(e, S().grow(1).max_w(100)), b = node(e, S().grow(1));
                 return Built{node(e, S().w(300).h(50), {a, b}), {a, b}};
               },
               {B(0, 0, 100, 50), B(100, 0, 200, 50)}});
  // The ratio is width over height: 200 / 2 = 100 gives the height, and 30 * 1.5 = 45 the width.
  v.push_back({"aspect_ratio_fills_the_auto_side",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(200).aspect(2)), b = node(e, S().h(30).aspect(1.5f));
                 return Built{node(e, S().col().w(400).items(AlignItems::Start), {a, b}), {a, b}};
               },
               {B(0, 0, 200, 100), B(0, 100, 45, 30)}});
  // A root without a size takes 50 + 60 = 110 from its children and not the 1000 px available.
  v.push_back({"auto_root_fits_its_content",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(50).h(20)), b = node(e, S().w(60).h(20));
                 auto r = node(e, S(), {a, b});
                 return Built{r, {r}};
               },
               {B(0, 0, 110, 20)}});
  // Border and padding take 16 on each side, leaving 368. The reveal box uses 20 and the gap 10,
  // so the area gets 338 and the reveal box starts at 364. The text keeps its 100 px inside the
  // area. Vertically (48 - 20) / 2 = 14.
  v.push_back({"field_box_with_text_area_and_reveal",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S(), text(10));
                 auto area = node(e, S().grow(1).shrink(1).basis(0).min_w(0), {t});
                 auto reveal = node(e, S().w(20).h(20).shrink(0));
                 auto box = node(e, S().w(400).h(48).px(14).border(2).gap(10).items(AlignItems::Center), {area, reveal});
                 return Built{box, {area, t, reveal}};
               },
               {B(16, 14, 338, 20), B(16, 14, 100, 20), B(364, 14, 20, 20)}});
  // The labels differ in length, yet both buttons get (308 - 8) / 2 = 150 because the basis
  // ignores content. Inside the padding 110 px remain: the short label is centred at 20 + 40 = 60,
  // and the long one needs 120, so it wraps to two lines and rises to y = 6.
  v.push_back({"buttons_share_the_row_from_zero_basis",
               [](LayoutEngine& e) {
                 auto l1 = e.request_measured_layout(S(), text(3)), l2 = e.request_measured_layout(S(), text(12));
                 // Held by value: the chain returns a reference to a temporary that is gone after
                 // this statement.
                 const S button =
                     S().grow(1).basis(0).px(20).h(52).justify(JustifyContent::Center).items(AlignItems::Center);
                 auto a = node(e, button, {l1}), b = node(e, button, {l2});
                 return Built{node(e, S().w(308).col_gap(8), {a, b}), {a, l1, b, l2}};
               },
               {B(0, 0, 150, 52), B(60, 16, 30, 20), B(158, 0, 150, 52), B(178, 6, 110, 40)}});
  // The maximum must apply before the text is measured: 300 px at 120 per line gives three lines,
  // 60 px.
  v.push_back({"text_wraps_at_its_max_width",
               [](LayoutEngine& e) {
                 auto t = e.request_measured_layout(S().max_w(120), text(30));
                 return Built{node(e, S().col().w(250).items(AlignItems::Start), {t}), {t}};
               },
               {B(0, 0, 120, 60)}});
  // The excess of 100 is weighted by content width, 100 - 80 = 20 against 100. The first gives up
  // 16.667 and the second 83.333; weights of 100 each would have asked 50 of both.
  v.push_back({"shrink_weighted_by_content_box_basis",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(100).h(10).px(40)), b = node(e, S().w(100).h(10));
                 return Built{node(e, S().w(100).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 83.333f, 10), B(83.333f, 0, 16.667f, 10)}});
  // Both have 20 px of content and would give up 30 each, but the first cannot go below its
  // padding of 80. The second then shrinks to 0, and the row still overflows by 20.
  v.push_back({"shrink_stops_at_padding",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(100).h(10).px(40)), b = node(e, S().w(20).h(10));
                 return Built{node(e, S().w(60).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 80, 10), B(80, 0, 0, 10)}});
  // Half of 300 is 150, and the growing item takes the other 150.
  v.push_back({"fraction_basis_of_the_main_size",
               [](LayoutEngine& e) {
                 S sa = S().h(10);
                 // The builder's basis method takes pixels, so the percentage is written to the
                 // style directly.
                 sa.s.flex_basis = Length::percent(50);
                 auto a = node(e, sa), b = node(e, S().grow(1).h(10));
                 return Built{node(e, S().w(300).h(10), {a, b}), {a, b}};
               },
               {B(0, 0, 150, 10), B(150, 0, 150, 10)}});
  // The parent has an auto height, but stretching fixes it at 100 before its child is laid out, so
  // 50 percent gives 50 and does not count as auto.
  v.push_back({"percent_height_resolves_after_stretch",
               [](LayoutEngine& e) {
                 auto gc = node(e, S().w(10).h(Length::percent(50)));
                 auto a = node(e, S().w(40), {gc});
                 return Built{node(e, S().w(300).h(100), {a}), {a, gc}};
               },
               {B(0, 0, 40, 100), B(0, 0, 10, 50)}});
  // The rail's insets make it 800 tall, with 768 inside the padding. The spacer takes 768 - 88 =
  // 680, which puts the last item at 16 + 44 + 680 = 740. The spacer has no width, so its centred
  // box sits at x = 38.
  v.push_back({"spacer_pushes_the_last_item_down_a_rail",
               [](LayoutEngine& e) {
                 auto emblem = node(e, S().w(44).h(44).shrink(0)), spacer = node(e, S().grow(1)),
                      account = node(e, S().w(44).h(44));
                 auto rail = node(e, S().absolute().top(0).bottom(0).left(0).w(76).col().items(AlignItems::Center).p(16),
                                  {emblem, spacer, account});
                 auto root = node(e, S().w(Length::full()).h(Length::full()), {rail});
                 return Built{root, {rail, emblem, spacer, account}};
               },
               {B(0, 0, 76, 800), B(16, 16, 44, 44), B(38, 60, 0, 680), B(16, 740, 44, 44)}});
  // Hiding the root empties the whole tree, even though both nodes have fixed sizes.
  v.push_back({"hidden_root_is_empty",
               [](LayoutEngine& e) {
                 auto a = node(e, S().w(10).h(10));
                 auto r = node(e, S().w(100).h(100).hidden(), {a});
                 return Built{r, {r, a}};
               },
               {B(0, 0, 0, 0), B(0, 0, 0, 0)}});
  return v;
}

// GoogleTest finds this function by argument-dependent lookup and prints the name when a case
// fails, not the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FlexCase : public ::testing::TestWithParam<Case> {};

TEST_P(FlexCase, PlacesBoxes) {
  const Case& c = GetParam();
  LayoutEngine e;
  const Built built = c.build(e);
  e.compute_layout(built.root, c.available);
  // The loop indexes both lists with one counter, so a case with unequal lists must stop here.
  ASSERT_EQ(built.checked.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    const Bounds got = e.layout_bounds(built.checked[i]);
    const Bounds& want = c.expected[i];
    SCOPED_TRACE("checked node " + std::to_string(i));
    // The tolerance is needed for thirds, which the table writes with three decimals, such as
    // 133.333.
    EXPECT_NEAR(got.origin.x, want.origin.x, 0.01);
    EXPECT_NEAR(got.origin.y, want.origin.y, 0.01);
    EXPECT_NEAR(got.size.width, want.size.width, 0.01);
    EXPECT_NEAR(got.size.height, want.size.height, 0.01);
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layout, FlexCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(LayoutEngine, UnknownIdsGiveEmptyBoundsAndComputeNothing) {
  LayoutEngine e;
  EXPECT_EQ(e.layout_bounds(0), Bounds{});
  // No node has been requested yet, so this root id is unknown and the call must simply return.
  e.compute_layout(7, {100, 100});
  auto a = node(e, S().w(10).h(10));
  // One real child and one unknown id: the unknown one is skipped and the real one is still
  // placed.
  const LayoutId bogus[] = {a, 42};
  auto r = e.request_layout(S().w(100).h(100), bogus);
  e.compute_layout(r, {100, 100});
  EXPECT_EQ(e.layout_bounds(a), B(0, 0, 10, 10));
  EXPECT_EQ(e.layout_bounds(99), Bounds{});
}

TEST(LayoutEngine, ClearStartsAFreshFrame) {
  LayoutEngine e;
  auto a = node(e, S().w(10).h(10));
  e.compute_layout(node(e, S().w(100).h(100).justify(JustifyContent::End), {a}), {100, 100});
  // End alignment puts the item at 100 - 10 = 90, a position that would show up below if anything
  // survived clear.
  EXPECT_EQ(e.layout_bounds(a).origin.x, 90);
  e.clear();
  EXPECT_EQ(e.node_count(), 0u);
  auto b = node(e, S().w(20).h(20));
  // Ids start from 0 again, so an id kept from before clear can now name a different node.
  EXPECT_EQ(b, 0u);
  e.compute_layout(node(e, S().w(100).h(100), {b}), {100, 100});
  EXPECT_EQ(e.layout_bounds(b), B(0, 0, 20, 20));
}

TEST(LayoutEngine, RootFractionsResolveAgainstTheWindow) {
  LayoutEngine e;
  // A root has no parent, so its percentages use the size given to compute_layout.
  auto r = node(e, S().w(Length::full()).h(Length::percent(50)));
  e.compute_layout(r, {640, 480});
  EXPECT_EQ(e.layout_bounds(r), B(0, 0, 640, 240));
  // The same tree computed again against a new window size follows it.
  e.compute_layout(r, {800, 600});
  EXPECT_EQ(e.layout_bounds(r), B(0, 0, 800, 300));
}

// Deeply nested auto-sized boxes ask their leaf for its size again and again under the same
// constraints; the per-compute cache must keep that from multiplying with the depth.
TEST(LayoutEngine, MeasuresALeafOnlyOncePerConstraint) {
  LayoutEngine e;
  int calls = 0;
  LayoutId inner = e.request_measured_layout(S(), text(30, &calls));
  // Rows and columns alternate, so the leaf is asked along both axes. After the loop inner names
  // the outermost of the 24 boxes, no longer the leaf.
  for (int depth = 0; depth < 24; ++depth) inner = node(e, depth % 2 ? S().col() : S().row(), {inner});
  auto root = node(e, S().w(200).items(AlignItems::Start), {inner});
  e.compute_layout(root, {1000, 800});
  // The 300 px of text wrap at 200 into two lines, and that size passes unchanged through all the
  // levels.
  EXPECT_EQ(e.layout_bounds(inner).size, (Size{200, 40}));
  // If each level asked its child twice without a cache, 24 levels would mean over 16 million
  // calls. The bound leaves room for a few different constraints.
  EXPECT_LE(calls, 8);
}

}  // namespace
