// Flexbox layout of one frame's element tree. Elements request a node per box while the tree is
// built (children before their parent), the window computes the root, and painting reads each
// node's border-box bounds back in window coordinates.
//
// The model is CSS flexbox with border-box sizing, kept to what the UI needs:
// - `Length::Fraction` sizes, insets and min/max resolve against the parent's content box (the
//   padding box for absolutely positioned children); percent padding and margins against the
//   parent's content width. A fraction of a size that is not known yet counts as auto.
// - The automatic minimum size is 0, so items shrink freely (`min_w(0)` changes nothing).
// - A box with an auto width takes its content's width, but no more than the space it is offered
//   (fit-content); an auto height is the content's height.
// - Absolutely positioned children are out of flow and placed against the parent's padding box;
//   without insets they sit at its start corner.
// - Wrapped lines stack from the cross start; justify and align apply inside each line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "kit/geometry.hpp"
#include "kit/style.hpp"

namespace kit {

using LayoutId = std::uint32_t;

// Measures a leaf (text, images). All values are content-box sizes (padding and border are the
// engine's business): `known_width`/`known_height` are set when the engine has already fixed that
// side, `available` is the space offered, +infinity when unbounded (size to the content). Returns
// the content size. It is called at most once per distinct constraint within one compute.
using MeasureFn =
    std::function<Size(std::optional<float> known_width, std::optional<float> known_height, Size available)>;

class LayoutEngine {
 public:
  LayoutEngine();
  ~LayoutEngine();
  LayoutEngine(LayoutEngine&&) noexcept;
  LayoutEngine& operator=(LayoutEngine&&) noexcept;
  LayoutEngine(const LayoutEngine&) = delete;
  LayoutEngine& operator=(const LayoutEngine&) = delete;

  // Forgets every node (ids restart at 0); keeps the memory for the next frame.
  void clear();

  // A box with children, laid out in the order given. Ids that do not name a node are skipped.
  LayoutId request_layout(const Style& style, std::span<const LayoutId> children);

  // A leaf whose content size comes from `measure`.
  LayoutId request_measured_layout(const Style& style, MeasureFn measure);

  // Lays out the tree under `root`, placed at (0, 0); `available` is the window's size, which is
  // also what the root's fractions and percent padding resolve against. An unknown id does nothing.
  void compute_layout(LayoutId root, Size available);

  // The border-box bounds in window coordinates, as of the last compute that reached the node.
  // Empty bounds for an unknown id or a node no compute has reached.
  Bounds layout_bounds(LayoutId id) const;
  // The node's margins in pixels, fractions taken of `parent_width`; auto margins count as 0.
  Edges<float> margin(LayoutId id, float parent_width) const;

  std::size_t node_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kit
