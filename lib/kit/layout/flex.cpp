// The sizing pass: measured leaves and flex containers (CSS flexbox, border-box sizing).
#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "box.hpp"
#include "tree.hpp"

namespace kit::layout_detail {

namespace {

// Sizes and places a tree of boxes by recursion. Tree::compute answers a request from the node's
// cache or hands it to measure_leaf or flex, and flex calls compute again for its children. A
// measuring call (layout false) leaves sizes and positions alone; a layout call stores the node's
// own size, while the parent's flex or place_absolute writes its position afterwards. Nested flex
// calls each lease their own working lists from a thread-local stack.
constexpr float kEpsilon = 1e-3f;

// Working state of one in-flow child during a flex call. The fields fill in stages: basis and
// hypothetical while collecting, target in resolve_flexible, then cross, and pos just in a layout
// call.
struct Item {
  LayoutId id = kNoNode;
  Sides margin;
  AutoSides auto_margin;
  BoxSizes box;
  std::optional<float> aspect;
  AlignItems align = AlignItems::Stretch;
  bool stretch = false;  // takes the line's cross size
  float grow = 0;
  float shrink = 1;
  float basis = 0;       // flex base size, border-box
  float hypothetical = 0;
  float target = 0;      // main size after flexing
  float cross = 0;
  bool frozen = false;
  float violation = 0;   // clamped minus unclamped target, while flexing
  Vec2 pos{};            // margin-box start inside the content box, per axis
};

// A half-open range of items. cross includes the items' cross margins, and offset counts from the
// start of the content box.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  float cross = 0;
  float offset = 0;
};

// Item and line lists, one pair per nesting depth, kept across calls and frames so that a warm
// frame allocates nothing. A deque, so growing it never moves the lists of the callers above.
struct Scratch {
  std::vector<Item> items;
  std::vector<Line> lines;
};
thread_local std::deque<Scratch> t_scratch;
thread_local std::size_t t_depth = 0;

// Takes the lists of the current depth and returns them on scope exit. Leases must end in reverse
// order of creation, which scoped locals guarantee. Clearing drops the old entries but keeps their
// capacity.
class ScratchLease {
 public:
  ScratchLease() {
    if (t_depth == t_scratch.size()) t_scratch.emplace_back();
    scratch_ = &t_scratch[t_depth++];
    scratch_->items.clear();
    scratch_->lines.clear();
  }
  ~ScratchLease() { --t_depth; }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *scratch_; }

 private:
  Scratch* scratch_;
};

float outer_main(const Item& it, int m, float size) { return size + it.margin.sum(m); }

// CSS "resolve the flexible lengths" for one line: grow or shrink the items into `space`,
// freezing the ones a min or max clamp stops until the free space is used up.
void resolve_flexible(std::span<Item> items, int m, float space, float gap) {
  // An empty line has to leave here, because items.size() - 1 would wrap around for an unsigned
  // zero.
  if (items.empty()) return;
  const float gaps = gap * float(items.size() - 1);
  float used = gaps;
  for (const Item& it : items) used += outer_main(it, m, it.hypothetical);
  // The direction is decided once, from the clamped sizes, and stays fixed through all rounds. An
  // exact fit counts as shrinking.
  const bool growing = used < space;

  for (Item& it : items) {
    const float factor = growing ? it.grow : it.shrink;
    // An item whose clamp already works against the direction cannot flex: with basis 200 and max
    // 100 it has nothing to gain from growing, so it stays at 100.
    it.frozen = factor == 0 || (growing && it.basis > it.hypothetical) || (!growing && it.basis < it.hypothetical);
    it.target = it.frozen ? it.hypothetical : it.basis;
  }
  // Frozen items count with their final size and the others with their basis, so each round
  // redistributes from the start instead of adding to the previous round's targets.
  auto free_space = [&] {
    float f = space - gaps;
    for (const Item& it : items) f -= outer_main(it, m, it.frozen ? it.target : it.basis);
    return f;
  };
  const float initial_free = free_space();

  // Each round freezes at least one item, since a non-zero total needs an item clamped in that
  // direction. The extra round lets the loop notice that nothing is left.
  for (std::size_t round = 0; round <= items.size(); ++round) {
    float factors = 0;
    float scaled = 0;  // shrink weighted by the content-box basis
    bool any = false;
    for (const Item& it : items) {
      if (it.frozen) continue;
      any = true;
      factors += growing ? it.grow : it.shrink;
      // Padding and border cannot shrink, so they carry no weight. The basis was raised to at
      // least their sum, which keeps this from going negative.
      scaled += it.shrink * (it.basis - it.box.pb.sum(m));
    }
    if (!any) break;
    float free = free_space();
    // Factors summing below 1 take only that share of the space.
    if (factors < 1 && std::abs(initial_free * factors) < std::abs(free)) free = initial_free * factors;

    float violation = 0;
    for (Item& it : items) {
      if (it.frozen) continue;
      float t = it.basis;
      // Growing: two items of basis 100 with factors 1 and 3 in a space of 300 share the free 100
      // as 25 and 75. Shrinking: content bases 100 and 200 with equal factors in a space of 200
      // lose about 33 and 67.
      if (growing && factors > 0) t += free * it.grow / factors;
      else if (!growing && scaled > 0) t += free * it.shrink * (it.basis - it.box.pb.sum(m)) / scaled;
      it.target = clamp_size(t, it.box.min[m], it.box.max[m]);
      // Three items with basis 0 and grow 1 in 300 each get 100. If the first has max 50, its
      // violation is -50, so it alone freezes, and the next round gives the other two 125 each.
      it.violation = it.target - t;
      violation += it.violation;
    }
    // Freeze everything when nothing was clamped, else only the items clamped the same way as the total.
    for (Item& it : items) {
      if (it.frozen) continue;
      if (std::abs(violation) < kEpsilon || (violation > 0 && it.violation > 0) || (violation < 0 && it.violation < 0))
        it.frozen = true;
    }
  }
}

}  // namespace

// Returns the border-box size of a node under a constraint. The reference to the node is held
// across recursion and the measure callback, so neither may relocate the nodes.
Vec2 Tree::compute(LayoutId id, const Constraint& given, bool layout) {
  Node& n = nodes[id];
  // The space offered along a side that is already fixed changes nothing; dropping it lets
  // more requests share a cache entry.
  Constraint c = given;
  for (int a = 0; a < 2; ++a)
    if (c.known[a]) c.avail[a] = *c.known[a];
  // Requests that differ only in the parent's size can then share a cache entry. The flag must be
  // set for a node whose own lengths are fractions, or they would resolve as auto here.
  if (!n.props.uses_parent_size) c.parent = {};
  // A measured leaf has nothing to place, so its layout call can reuse a measurement too.
  const bool cacheable = !layout || n.measure;
  if (cacheable) {
    for (std::size_t i = 0; i < n.cache_used; ++i)
      if (n.cache[i].constraint == c) {
        if (layout) n.size = {n.cache[i].size[0], n.cache[i].size[1]};
        return n.cache[i].size;
      }
  }
  const Vec2 size = n.measure ? measure_leaf(n, c) : flex(id, c, layout);
  if (layout) n.size = {size[0], size[1]};
  if (cacheable) {
    // The slots form a ring: once all are in use, the oldest entry is overwritten.
    n.cache[n.cache_next] = {c, size};
    n.cache_next = static_cast<std::uint8_t>((n.cache_next + 1) % kCacheSlots);
    if (n.cache_used < kCacheSlots) ++n.cache_used;
  }
  return size;
}

// Sizes fixed by the caller replace the style's and are not clamped again. The callback is skipped
// when both sides are settled.
Vec2 Tree::measure_leaf(Node& n, const Constraint& c) {
  const BoxSizes b = resolve_box(n.props, c.parent);
  MaybeVec2 size = b.size;
  for (int a = 0; a < 2; ++a)
    if (c.known[a]) size[a] = c.known[a];
  apply_aspect(size, n.props.aspect_ratio, b);
  if (!size[0] || !size[1]) {
    MaybeVec2 known;
    Vec2 avail{};
    for (int a = 0; a < 2; ++a) {
      if (size[a]) known[a] = std::max(0.0f, *size[a] - b.pb.sum(a));
      // The callback works in content-box sizes. With 200 available, a max of 150 and padding of
      // 10 on both sides it is offered 130; a measured width of 120 then becomes 140.
      avail[a] = known[a] ? *known[a] : std::max(0.0f, std::min(c.avail[a], b.max[a]) - b.pb.sum(a));
    }
    const Size content = n.measure(known[0], known[1], {avail[0], avail[1]});
    const Vec2 measured{content.width, content.height};
    for (int a = 0; a < 2; ++a)
      if (!size[a]) size[a] = clamp_size(measured[a] + b.pb.sum(a), b.min[a], b.max[a]);
  }
  return {*size[0], *size[1]};
}

// Resets the whole subtree, so that no geometry from an earlier layout remains under a child that
// is not displayed.
void Tree::hide(LayoutId id) {
  Node& n = nodes[id];
  n.rel = {};
  n.size = {};
  for (LayoutId c : children(n)) hide(c);
}

Vec2 Tree::flex(LayoutId id, const Constraint& c, bool layout) {
  const Node& n = nodes[id];
  const Props& p = n.props;
  // Axis 0 is horizontal and 1 vertical; m is the main axis and x the cross axis, so the rest of
  // the code serves rows and columns alike.
  const int m = p.flex_direction == FlexDirection::Row ? 0 : 1;
  const int x = 1 - m;
  const BoxSizes b = resolve_box(p, c.parent);

  MaybeVec2 size = b.size;
  for (int a = 0; a < 2; ++a)
    if (c.known[a]) size[a] = c.known[a];
  apply_aspect(size, p.aspect_ratio, b);
  // Children cannot change a size that is fixed on both sides, so measuring ends here. A layout
  // call goes on because they still need placing.
  if (!layout && size[0] && size[1]) return {*size[0], *size[1]};

  // The content box. A side stays unset while it depends on the children, and their fractions of
  // it then resolve as auto.
  MaybeVec2 inner;
  Vec2 inner_avail{};
  for (int a = 0; a < 2; ++a) {
    if (size[a]) inner[a] = std::max(0.0f, *size[a] - b.pb.sum(a));
    // A max size caps the space the content may spread into (text wraps at it).
    inner_avail[a] = inner[a] ? *inner[a] : std::max(0.0f, std::min(c.avail[a], b.max[a]) - b.pb.sum(a));
  }
  const bool single_line = p.flex_wrap == FlexWrap::NoWrap;
  const float main_gap = m == 0 ? p.column_gap : p.row_gap;
  const float cross_gap = m == 0 ? p.row_gap : p.column_gap;

  // Flex items and their hypothetical main sizes.
  const ScratchLease lease;
  std::vector<Item>& items = (*lease).items;
  for (LayoutId cid : children(n)) {
    const Props& cp = nodes[cid].props;
    if (cp.display == Display::None) {
      if (layout) hide(cid);
      continue;
    }
    // Absolute children take no part in lines or sizing; they are placed at the end, once the
    // container's size is known.
    if (cp.position == Position::Absolute) continue;
    Item it;
    it.id = cid;
    // Vertical margins also resolve against the content width, as CSS has it.
    it.margin = sides(cp.margin, inner[0]);
    it.auto_margin = auto_sides(cp.margin);
    it.box = resolve_box(cp, inner);
    it.aspect = cp.aspect_ratio;
    it.align = cp.align_self.value_or(p.align_items);
    it.grow = std::max(0.0f, cp.flex_grow);
    it.shrink = std::max(0.0f, cp.flex_shrink);
    MaybeVec2& isz = it.box.size;
    apply_aspect(isz, it.aspect, it.box);
    it.stretch = it.align == AlignItems::Stretch && !isz[x] && it.auto_margin.count(x) == 0 && !it.aspect;

    // A stretched item's cross size is settled before its basis is measured, so text in a column
    // is measured at the width it will get.
    std::optional<float> known_cross = isz[x];
    if (it.stretch && single_line && inner[x])
      known_cross = clamp_size(*inner[x] - it.margin.sum(x), it.box.min[x], it.box.max[x]);
    std::optional<float> main = isz[m];
    if (!main && known_cross && it.aspect)
      main = m == 0 ? *known_cross * *it.aspect : *known_cross / *it.aspect;

    // The basis comes from flex_basis, then the main size, then the content. A fraction of an
    // unset main size gives no value and falls through to the next source.
    if (auto fb = resolve(cp.flex_basis, inner[m])) {
      it.basis = *fb;
    } else if (main) {
      it.basis = *main;
    } else {
      Constraint cc;
      cc.known[x] = known_cross;
      cc.avail[x] = std::max(0.0f, inner_avail[x] - it.margin.sum(x));
      cc.parent = inner;
      it.basis = compute(cid, cc, false)[m];
    }
    it.basis = std::max(it.basis, it.box.pb.sum(m));
    it.hypothetical = clamp_size(it.basis, it.box.min[m], it.box.max[m]);
    items.push_back(it);
  }

  // Lines.
  std::vector<Line>& lines = (*lease).lines;
  {
    // A row of automatic width wraps at the available width, while a column of automatic height
    // has no limit and stays in one line.
    const float limit = inner[m] ? *inner[m] : (m == 0 ? inner_avail[0] : kInf);
    Line line;
    float run = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float outer = outer_main(items[i], m, items[i].hypothetical);
      // The index check keeps at least one item on a line, however wide. With limit 300 and gap
      // 10, three items of 100 would need 320, so the third starts a new line. The tolerance stops
      // rounding from forcing a break.
      if (!single_line && i > line.begin && run + main_gap + outer > limit + kEpsilon) {
        line.end = i;
        lines.push_back(line);
        line = Line{};
        line.begin = i;
        run = 0;
      }
      run += (i > line.begin ? main_gap : 0) + outer;
    }
    line.end = items.size();
    // Pushed even when there are no items, so lines[0] exists below.
    lines.push_back(line);
  }

  // The container's main size.
  float main_inner = 0;
  if (inner[m]) {
    main_inner = *inner[m];
  } else {
    float content = 0;
    for (const Line& l : lines) {
      float run = 0;
      for (std::size_t i = l.begin; i < l.end; ++i)
        run += (i > l.begin ? main_gap : 0) + outer_main(items[i], m, items[i].hypothetical);
      content = std::max(content, run);
    }
    // Row content is capped at the available width; a column may grow as tall as its content.
    if (m == 0) content = std::min(content, inner_avail[0]);
    main_inner = clamp_size(content + b.pb.sum(m), b.min[m], b.max[m]) - b.pb.sum(m);
  }

  for (const Line& l : lines)
    resolve_flexible(std::span<Item>(items).subspan(l.begin, l.end - l.begin), m, main_inner, main_gap);

  // Cross sizes: the items', the lines', the container's.
  for (Item& it : items) {
    const MaybeVec2& isz = it.box.size;
    if (isz[x]) {
      it.cross = *isz[x];
    } else if (it.aspect) {
      it.cross = clamp_size(m == 0 ? it.target / *it.aspect : it.target * *it.aspect, it.box.min[x], it.box.max[x]);
    } else if (it.stretch && single_line && inner[x]) {
      it.cross = clamp_size(*inner[x] - it.margin.sum(x), it.box.min[x], it.box.max[x]);
    } else {
      // Measured only after flexing, because the cross size can depend on the final main size, as
      // with the height of wrapped text.
      Constraint cc;
      cc.known[m] = it.target;
      cc.avail[m] = it.target;
      cc.avail[x] = std::max(0.0f, inner_avail[x] - it.margin.sum(x));
      cc.parent = inner;
      it.cross = compute(it.id, cc, false)[x];
    }
  }
  float cross_content = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    Line& l = lines[li];
    for (std::size_t i = l.begin; i < l.end; ++i)
      l.cross = std::max(l.cross, items[i].cross + items[i].margin.sum(x));
    cross_content += (li > 0 ? cross_gap : 0) + l.cross;
  }
  float cross_inner = 0;
  if (inner[x]) {
    cross_inner = *inner[x];
  } else {
    if (x == 0) cross_content = std::min(cross_content, inner_avail[0]);
    cross_inner = clamp_size(cross_content + b.pb.sum(x), b.min[x], b.max[x]) - b.pb.sum(x);
  }
  // A single line takes the container's whole cross size, whatever its items need. This has to
  // precede the stretching below, which reads the line's size.
  if (single_line) lines[0].cross = cross_inner;
  for (const Line& l : lines)
    for (std::size_t i = l.begin; i < l.end; ++i)
      if (items[i].stretch)
        items[i].cross = clamp_size(l.cross - items[i].margin.sum(x), items[i].box.min[x], items[i].box.max[x]);

  Vec2 out{};
  out[m] = main_inner + b.pb.sum(m);
  out[x] = cross_inner + b.pb.sum(x);
  if (!layout) return out;

  // Main axis: auto margins first, else justify-content.
  for (const Line& l : lines) {
    const std::size_t count = l.end - l.begin;
    float free = main_inner - main_gap * float(count - 1);
    int autos = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      free -= outer_main(items[i], m, items[i].target);
      autos += items[i].auto_margin.count(m);
    }
    float lead = 0;
    float between = main_gap;
    float auto_share = 0;
    // Auto margins absorb positive free space, leaving none for justify_content. In a width of
    // 300, a lone item of 100 with an auto left margin moves to 200.
    if (free > 0 && autos > 0) {
      auto_share = free / float(autos);
    } else {
      // Negative free space lets End and Center overflow at the start. Three items of 50 in 300
      // with gap 10 leave 130: SpaceBetween spaces them by 75, SpaceEvenly leads with 32.5 and
      // spaces them by 42.5.
      switch (p.justify_content) {
        case JustifyContent::Start: break;
        case JustifyContent::End: lead = free; break;
        case JustifyContent::Center: lead = free / 2; break;
        case JustifyContent::SpaceBetween:
          if (free > 0 && count > 1) between += free / float(count - 1);
          break;
        case JustifyContent::SpaceAround:
          if (free > 0) between += free / float(count), lead = free / float(count) / 2;
          else lead = free / 2;
          break;
        case JustifyContent::SpaceEvenly:
          if (free > 0) between += free / float(count + 1), lead = free / float(count + 1);
          else lead = free / 2;
          break;
      }
    }
    float pos = lead;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      const float ms = it.margin.start[m] + (it.auto_margin.start[m] ? auto_share : 0);
      const float me = it.margin.end[m] + (it.auto_margin.end[m] ? auto_share : 0);
      // The stored position already lies past the leading margin, so it is where the border box
      // starts.
      it.pos[m] = pos + ms;
      pos += ms + it.target + me + between;
    }
  }

  // Cross axis: lines stack from the start; inside a line auto margins, else align-self.
  float line_offset = 0;
  for (Line& l : lines) {
    l.offset = line_offset;
    line_offset += l.cross + cross_gap;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      const float free = l.cross - it.cross - it.margin.sum(x);
      float shift = 0;
      if (const int autos = it.auto_margin.count(x); autos > 0 && free > 0) {
        // Two auto margins centre the item, a lone start margin pushes it to the end, and a lone
        // end margin leaves it at the start.
        shift = it.auto_margin.start[x] ? free / float(autos) : 0;
      } else if (it.align == AlignItems::End) {
        shift = free;
      } else if (it.align == AlignItems::Center) {
        shift = free / 2;
      }
      it.pos[x] = l.offset + it.margin.start[x] + shift;
    }
  }

  // Place and lay out each item; relative boxes then move by their insets.
  const MaybeVec2 final_inner{out[0] - b.pb.sum(0), out[1] - b.pb.sum(1)};
  for (Item& it : items) {
    Constraint cc;
    cc.known[m] = it.target;
    cc.known[x] = it.cross;
    cc.avail = {*cc.known[0], *cc.known[1]};
    cc.parent = final_inner;
    compute(it.id, cc, true);
    Node& child = nodes[it.id];
    Vec2 rel{b.pb.start[0] + it.pos[0], b.pb.start[1] + it.pos[1]};
    const Edges<Length>& in = child.props.inset;
    // Left wins over right and top over bottom. The shift does not move siblings, whose positions
    // are already settled.
    if (auto left = resolve(in.left, final_inner[0])) rel[0] += *left;
    else if (auto right = resolve(in.right, final_inner[0])) rel[0] -= *right;
    if (auto top = resolve(in.top, final_inner[1])) rel[1] += *top;
    else if (auto bottom = resolve(in.bottom, final_inner[1])) rel[1] -= *bottom;
    child.rel = {rel[0], rel[1]};
  }

  for (LayoutId cid : children(n)) {
    const Props& cp = nodes[cid].props;
    if (cp.display != Display::None && cp.position == Position::Absolute) place_absolute(n, out, cid);
  }
  return out;
}

// Positions a child against the parent's padding box; the result is relative to the parent's
// border-box corner, hence the added border.
void Tree::place_absolute(const Node& parent, Vec2 parent_size, LayoutId cid) {
  const Sides border = border_sides(parent.props.border_widths);
  const Vec2 pad_box{std::max(0.0f, parent_size[0] - border.sum(0)), std::max(0.0f, parent_size[1] - border.sum(1))};
  const MaybeVec2 cb{pad_box[0], pad_box[1]};
  const Props& cp = nodes[cid].props;
  const BoxSizes bs = resolve_box(cp, cb);
  Sides margin = sides(cp.margin, cb[0]);
  const AutoSides autos = auto_sides(cp.margin);
  const std::array<std::optional<float>, 2> start{resolve(cp.inset.left, cb[0]), resolve(cp.inset.top, cb[1])};
  const std::array<std::optional<float>, 2> end{resolve(cp.inset.right, cb[0]), resolve(cp.inset.bottom, cb[1])};

  MaybeVec2 size = bs.size;
  // Two insets without a size stretch the box between them: 400 with left 20 and right 30 gives
  // 350. A ratio with the other side known takes precedence.
  for (int a = 0; a < 2; ++a)
    if (!size[a] && start[a] && end[a] && !(cp.aspect_ratio && size[1 - a]))
      size[a] = clamp_size(pad_box[a] - *start[a] - *end[a] - margin.sum(a), bs.min[a], bs.max[a]);
  apply_aspect(size, cp.aspect_ratio, bs);

  Constraint cc;
  cc.known = size;
  for (int a = 0; a < 2; ++a)
    cc.avail[a] = std::max(0.0f, pad_box[a] - start[a].value_or(0) - end[a].value_or(0) - margin.sum(a));
  cc.parent = cb;
  // The measuring call settles any open side, so the layout call can run with both sides fixed.
  const Vec2 s = compute(cid, cc, false);
  cc.known = {s[0], s[1]};
  compute(cid, cc, true);

  Vec2 rel{};
  for (int a = 0; a < 2; ++a) {
    if (start[a] && end[a]) {
      // Both insets and a fixed size: auto margins share what is left.
      const float free = pad_box[a] - *start[a] - *end[a] - s[a] - margin.sum(a);
      // Only the start margin enters the position, so an auto end margin needs no amount. A width
      // of 100 in 400 with zero insets and two auto margins starts at 150.
      if (const int k = autos.count(a); k > 0 && free > 0 && autos.start[a]) margin.start[a] += free / float(k);
      rel[a] = border.start[a] + *start[a] + margin.start[a];
    } else if (start[a]) {
      rel[a] = border.start[a] + *start[a] + margin.start[a];
    } else if (end[a]) {
      rel[a] = border.start[a] + pad_box[a] - *end[a] - margin.end[a] - s[a];
    } else {
      // Without insets the box sits at the start of the padding box, moved by its margin.
      rel[a] = border.start[a] + margin.start[a];
    }
  }
  nodes[cid].rel = {rel[0], rel[1]};
}

}  // namespace kit::layout_detail
