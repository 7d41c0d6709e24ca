// One frame of layout for a tree shaped like the launcher's screens (~400 nodes: nested rows and
// columns, wrapping text leaves, zero-basis buttons, absolute layers), built and computed each
// iteration as the window does. Run: build-layout/bench/layout_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kit/layout.hpp"

namespace {

kit::MeasureFn text(int glyphs) {
  return [glyphs](std::optional<float> kw, std::optional<float>, kit::Size avail) {
    const float natural = float(glyphs) * 9;
    const float width = kw ? *kw : std::min(natural, avail.width);
    // 40 glyphs are 360 wide by nature; with 100 available they need ceil(3.6) = 4 lines, 88 high.
    // The floor of 9 keeps a zero width from dividing by zero.
    return kit::Size{width, std::ceil(natural / std::max(9.0f, width)) * 22};
  };
}

kit::Style style(kit::FlexDirection dir, float gap, float pad) {
  kit::Style s;
  s.flex_direction = dir;
  s.column_gap = s.row_gap = gap;
  s.padding = kit::Edges<kit::Length>::all(kit::Length::px(pad));
  return s;
}

// Makes ten layout requests per card. The index only varies the text lengths, so that cards differ
// in height.
kit::LayoutId build_card(kit::LayoutEngine& e, int i) {
  kit::Style icon;
  icon.width = icon.height = kit::Length::px(20);
  icon.flex_shrink = 0;
  kit::Style grow;
  grow.flex_grow = 1;
  // With a zero basis and a zero minimum the title takes what the icon leaves, and may become
  // narrower than its text.
  grow.flex_basis = kit::Length::px(0);
  grow.min_width = kit::Length::px(0);

  const kit::LayoutId head_kids[] = {e.request_layout(icon, {}), e.request_measured_layout(grow, text(8 + i % 30))};
  kit::Style head = style(kit::FlexDirection::Row, 10, 0);
  head.align_items = kit::AlignItems::Center;
  const kit::LayoutId title = e.request_layout(head, head_kids);
  const kit::LayoutId body = e.request_measured_layout({}, text(40 + 7 * (i % 11)));

  kit::Style button = style(kit::FlexDirection::Row, 6, 0);
  button.padding.left = button.padding.right = kit::Length::px(20);
  button.height = kit::Length::px(52);
  // Both buttons share this style. Growing from a zero basis gives them equal widths although
  // their labels have 6 and 9 glyphs.
  button.flex_grow = 1;
  button.flex_basis = kit::Length::px(0);
  button.justify_content = kit::JustifyContent::Center;
  button.align_items = kit::AlignItems::Center;
  const kit::LayoutId l1[] = {e.request_measured_layout({}, text(6))};
  const kit::LayoutId l2[] = {e.request_measured_layout({}, text(9))};
  const kit::LayoutId buttons[] = {e.request_layout(button, l1), e.request_layout(button, l2)};
  const kit::LayoutId row = e.request_layout(style(kit::FlexDirection::Row, 8, 0), buttons);

  kit::Style card = style(kit::FlexDirection::Column, 12, 16);
  card.flex_grow = 1;
  card.flex_basis = kit::Length::px(0);
  const kit::LayoutId kids[] = {title, body, row};
  return e.request_layout(card, kids);
}

kit::LayoutId build_frame(kit::LayoutEngine& e) {
  std::vector<kit::LayoutId> sections;
  for (int s = 0; s < 8; ++s) {
    std::vector<kit::LayoutId> cards;
    for (int c = 0; c < 4; ++c) cards.push_back(build_card(e, s * 4 + c));
    kit::Style section = style(kit::FlexDirection::Row, 14, 10);
    // Alternate sections wrap, so four take the wrapping path and four the single-line one.
    section.flex_wrap = s % 2 ? kit::FlexWrap::Wrap : kit::FlexWrap::NoWrap;
    sections.push_back(e.request_layout(section, cards));
  }
  kit::Style column = style(kit::FlexDirection::Column, 20, 24);
  column.position = kit::Position::Absolute;
  // The 76 equals the rail's width below, which keeps the two absolute layers side by side.
  column.inset = {kit::Length::px(0), kit::Length::px(0), kit::Length::px(0), kit::Length::px(76)};
  const kit::LayoutId content = e.request_layout(column, sections);

  kit::Style rail = style(kit::FlexDirection::Column, 0, 16);
  rail.position = kit::Position::Absolute;
  rail.inset = {kit::Length::px(0), kit::Length::auto_(), kit::Length::px(0), kit::Length::px(0)};
  rail.width = kit::Length::px(76);
  rail.align_items = kit::AlignItems::Center;
  const kit::LayoutId rail_id = e.request_layout(rail, {});

  kit::Style root;
  root.width = root.height = kit::Length::full();
  const kit::LayoutId kids[] = {rail_id, content};
  return e.request_layout(root, kids);
}

void BM_LayoutFrame(benchmark::State& state) {
  kit::LayoutEngine e;
  for (auto _ : state) {
    // Without this the nodes of earlier passes would pile up, and the node counter read after the
    // loop would no longer describe one frame.
    e.clear();
    const kit::LayoutId root = build_frame(e);
    e.compute_layout(root, {1280, 800});
    benchmark::DoNotOptimize(e.layout_bounds(root));
  }
  state.counters["nodes"] = double(e.node_count());
}
BENCHMARK(BM_LayoutFrame);

}  // namespace

BENCHMARK_MAIN();
