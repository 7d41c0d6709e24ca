// The engine's node store and the sizing pass, shared by the files of the layout module only.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "kit/layout.hpp"

namespace kit::layout_detail {

inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr LayoutId kNoNode = 0xffffffffu;

using Vec2 = std::array<float, 2>;          // indexed by axis: 0 = x, 1 = y
using MaybeVec2 = std::array<std::optional<float>, 2>;

// The layout half of a `Style`, copied so a node does not carry strings and paint properties.
struct Props {
  Display display = Display::Flex;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  AlignItems align_items = AlignItems::Stretch;
  std::optional<AlignItems> align_self;
  JustifyContent justify_content = JustifyContent::Start;
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  std::array<Length, 2> size, min_size, max_size;
  Edges<Length> padding, margin;
  Edges<float> border_widths;
  Position position = Position::Relative;
  Edges<Length> inset;
  float column_gap = 0;
  float row_gap = 0;
  std::optional<float> aspect_ratio;
  bool uses_parent_size = false;  // some own length is a fraction of the parent's size

  static Props from(const Style& s);
};

// What a parent tells a child when it asks for its size.
struct Constraint {
  MaybeVec2 known;          // border-box sides the parent has already fixed
  Vec2 avail{kInf, kInf};   // border-box space offered, infinite = size to content
  MaybeVec2 parent;         // what the child's fractions resolve against
  bool operator==(const Constraint&) const = default;
};

inline constexpr std::size_t kCacheSlots = 6;

struct CacheEntry {
  Constraint constraint;
  Vec2 size{};
};

struct Node {
  Props props;
  MeasureFn measure;
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  Point rel;   // relative to the parent's border box
  Size size;
  Point abs;
  std::array<CacheEntry, kCacheSlots> cache;
  std::uint8_t cache_used = 0;
  std::uint8_t cache_next = 0;
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<LayoutId> child_ids;

  std::span<const LayoutId> children(const Node& n) const {
    return {child_ids.data() + n.first_child, n.child_count};
  }

  // The border-box size of `id` under `c`. With `layout` set, also places its children
  // (their `rel` and `size`) and records the node's own size.
  Vec2 compute(LayoutId id, const Constraint& c, bool layout);
  // Zero size at the parent's corner, for the whole subtree (display none).
  void hide(LayoutId id);

 private:
  Vec2 measure_leaf(Node& n, const Constraint& c);
  Vec2 flex(LayoutId id, const Constraint& c, bool layout);
  void place_absolute(const Node& parent, Vec2 parent_size, LayoutId child);
};

}  // namespace kit::layout_detail

namespace kit {
struct LayoutEngine::Impl : layout_detail::Tree {};
}  // namespace kit
