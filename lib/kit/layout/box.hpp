// Resolving a box's own style (lengths, padding, border, min/max, ratio) to axis-indexed numbers.
#pragma once

#include <algorithm>
#include <optional>

#include "tree.hpp"

namespace kit::layout_detail {

inline std::optional<float> resolve(Length l, std::optional<float> base) {
  switch (l.kind) {
    case Length::Kind::Px: return l.value;
    case Length::Kind::Fraction: return base ? std::optional<float>(l.value * *base) : std::nullopt;
    case Length::Kind::Auto: break;
  }
  return std::nullopt;
}

// Min wins over max, as in CSS.
inline float clamp_size(float v, float lo, float hi) { return std::max(std::min(v, hi), lo); }

// Start and end amounts per axis: start[0] = left, end[0] = right, start[1] = top, end[1] = bottom.
struct Sides {
  Vec2 start{};
  Vec2 end{};
  float sum(int a) const { return start[a] + end[a]; }
};

inline Sides sides(const Edges<Length>& e, std::optional<float> base) {
  return {{resolve(e.left, base).value_or(0), resolve(e.top, base).value_or(0)},
          {resolve(e.right, base).value_or(0), resolve(e.bottom, base).value_or(0)}};
}

inline Sides border_sides(const Edges<float>& e) { return {{e.left, e.top}, {e.right, e.bottom}}; }

// Which margins are auto, per axis.
struct AutoSides {
  std::array<bool, 2> start{};
  std::array<bool, 2> end{};
  int count(int a) const { return int(start[a]) + int(end[a]); }
};

inline AutoSides auto_sides(const Edges<Length>& e) {
  return {{e.left.is_auto(), e.top.is_auto()}, {e.right.is_auto(), e.bottom.is_auto()}};
}

// A box's style resolved against its containing size: sizes are border-box.
struct BoxSizes {
  Sides pb;         // padding + border
  Sides border;
  MaybeVec2 size;   // from the style, clamped; unset = auto
  Vec2 min{};       // never below padding + border
  Vec2 max{kInf, kInf};
};

inline BoxSizes resolve_box(const Props& p, const MaybeVec2& base) {
  BoxSizes b;
  b.border = border_sides(p.border_widths);
  const Sides pad = sides(p.padding, base[0]);
  for (int a = 0; a < 2; ++a) {
    b.pb.start[a] = std::max(0.0f, pad.start[a]) + b.border.start[a];
    b.pb.end[a] = std::max(0.0f, pad.end[a]) + b.border.end[a];
    b.min[a] = std::max(resolve(p.min_size[a], base[a]).value_or(0), b.pb.sum(a));
    b.max[a] = resolve(p.max_size[a], base[a]).value_or(kInf);
    if (auto s = resolve(p.size[a], base[a])) b.size[a] = clamp_size(*s, b.min[a], b.max[a]);
  }
  return b;
}

// Fills one missing side from the other through the ratio (width / height).
inline void apply_aspect(MaybeVec2& size, std::optional<float> ratio, const BoxSizes& b) {
  if (!ratio) return;
  if (size[0] && !size[1]) size[1] = clamp_size(*size[0] / *ratio, b.min[1], b.max[1]);
  else if (size[1] && !size[0]) size[0] = clamp_size(*size[1] * *ratio, b.min[0], b.max[0]);
}

}  // namespace kit::layout_detail
