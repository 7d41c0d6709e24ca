// Node bookkeeping of the layout engine: requests, the compute entry point and window bounds.
#include "kit/layout.hpp"

#include <utility>

#include "box.hpp"
#include "tree.hpp"

namespace kit {

using layout_detail::Constraint;
using layout_detail::Node;
using layout_detail::Props;

namespace layout_detail {

// Keeps layout nodes in one flat vector and turns them into window rectangles. A request copies
// the layout half of a style into a new node, whose index is its id, so children must be requested
// before their parent. compute_layout sizes the root, places the tree below it, then adds up the
// parent-relative offsets into the window positions that layout_bounds reads. Ids hold until
// clear, after which numbering starts again at 0.
Props Props::from(const Style& s) {
  Props p;
  p.display = s.display;
  p.flex_direction = s.flex_direction;
  p.flex_wrap = s.flex_wrap;
  p.align_items = s.align_items;
  p.align_self = s.align_self;
  p.justify_content = s.justify_content;
  p.flex_grow = s.flex_grow;
  p.flex_shrink = s.flex_shrink;
  p.flex_basis = s.flex_basis;
  p.size = {s.width, s.height};
  p.min_size = {s.min_width, s.min_height};
  p.max_size = {s.max_width, s.max_height};
  p.padding = s.padding;
  p.margin = s.margin;
  p.border_widths = s.border_widths;
  p.position = s.position;
  p.inset = s.inset;
  p.column_gap = s.column_gap;
  p.row_gap = s.row_gap;
  p.aspect_ratio = s.aspect_ratio;
  // A ratio that is not a positive number cannot size anything.
  if (p.aspect_ratio && !(*p.aspect_ratio > 0 && *p.aspect_ratio < kInf)) p.aspect_ratio.reset();
  auto frac = [](Length l) { return l.kind == Length::Kind::Fraction; };
  // Fractions in margin, inset and flex_basis do not set this flag.
  p.uses_parent_size = frac(s.width) || frac(s.height) || frac(s.min_width) || frac(s.min_height) ||
                       frac(s.max_width) || frac(s.max_height) || frac(s.padding.top) || frac(s.padding.right) ||
                       frac(s.padding.bottom) || frac(s.padding.left);
  return p;
}

}  // namespace layout_detail

LayoutEngine::LayoutEngine() : impl_(std::make_unique<Impl>()) {}
LayoutEngine::~LayoutEngine() = default;
LayoutEngine::LayoutEngine(LayoutEngine&&) noexcept = default;
LayoutEngine& LayoutEngine::operator=(LayoutEngine&&) noexcept = default;

void LayoutEngine::clear() {
  impl_->nodes.clear();
  impl_->child_ids.clear();
}

std::size_t LayoutEngine::node_count() const { return impl_->nodes.size(); }

LayoutId LayoutEngine::request_layout(const Style& style, std::span<const LayoutId> children) {
  auto& t = *impl_;
  const auto id = static_cast<LayoutId>(t.nodes.size());
  Node n;
  n.props = Props::from(style);
  n.first_child = static_cast<std::uint32_t>(t.child_ids.size());
  for (LayoutId c : children) {
    // Ids at or above the new node's own are dropped, so links only point to older nodes and the
    // tree cannot loop. The node with id 2 accepts 0 and 1.
    if (c >= id) continue;
    t.child_ids.push_back(c);
  }
  // Counted from what was appended, not from children.size(), because ids may have been skipped:
  // with 5 entries before and 7 after, the count is 2.
  n.child_count = static_cast<std::uint32_t>(t.child_ids.size()) - n.first_child;
  t.nodes.push_back(std::move(n));
  return id;
}

LayoutId LayoutEngine::request_measured_layout(const Style& style, MeasureFn measure) {
  auto& t = *impl_;
  const auto id = static_cast<LayoutId>(t.nodes.size());
  Node n;
  n.props = Props::from(style);
  n.first_child = static_cast<std::uint32_t>(t.child_ids.size());
  n.measure = std::move(measure);
  t.nodes.push_back(std::move(n));
  return id;
}

void LayoutEngine::compute_layout(LayoutId root, Size available) {
  auto& t = *impl_;
  if (root >= t.nodes.size()) return;
  // Resetting both counters discards sizes cached by an earlier call.
  for (Node& n : t.nodes) n.cache_used = n.cache_next = 0;

  Constraint c;
  c.avail = {available.width, available.height};
  c.parent = {available.width, available.height};
  const auto size = t.compute(root, c, false);
  // The first pass left `known` empty so the root could choose its size; that size is now fixed
  // for the placing pass.
  c.known = {size[0], size[1]};
  if (t.nodes[root].props.display == Display::None) t.hide(root);
  else t.compute(root, c, true);

  // Window positions, parents before children; an explicit stack keeps deep trees off the call stack.
  t.nodes[root].rel = {};
  t.nodes[root].abs = {};
  std::vector<LayoutId> stack{root};
  while (!stack.empty()) {
    const LayoutId id = stack.back();
    stack.pop_back();
    const Node& n = t.nodes[id];
    for (LayoutId c : t.children(n)) {
      // The parent's abs is final here, since it was set before the parent was pushed. Parent (10,
      // 20) and rel (5, 5) give (15, 25).
      t.nodes[c].abs = n.abs + t.nodes[c].rel;
      stack.push_back(c);
    }
  }
}

Bounds LayoutEngine::layout_bounds(LayoutId id) const {
  if (id >= impl_->nodes.size()) return {};
  const Node& n = impl_->nodes[id];
  return {n.abs, n.size};
}

Edges<float> LayoutEngine::margin(LayoutId id, float parent_width) const {
  if (id >= impl_->nodes.size()) return {};
  const layout_detail::Sides m = layout_detail::sides(impl_->nodes[id].props.margin, parent_width);
  // Sides are grouped by axis, Edges run top, right, bottom, left, so start[1] is the top.
  return {m.start[1], m.end[0], m.end[1], m.start[0]};
}

}  // namespace kit
