/*
 * Shapes a field's text as one line, decides between a selection quad and a caret quad, and draws
 * the result. Layout claims the full width and one line height, prepaint fills line_, caret_ and
 * selection_, and paint reads them. Content offsets become display offsets before an x position is
 * looked up, because the drawn string can differ from the content. Paint ends by copying the line
 * and its bounds into the field, where the mouse code and the input handler look them up.
 */
#include "field/field_element.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "field/field_input_handler.hpp"
#include "kit/app.hpp"
#include "kit/text_system.hpp"
#include "kit/window.hpp"
#include "palette.hpp"

namespace vorn_launcher::field {

namespace {

kit::Quad filled(kit::Bounds bounds, kit::Rgba color) {
  kit::Quad q;
  q.bounds = bounds;
  q.background = kit::Background::solid(color);
  return q;
}

}  // namespace

kit::LayoutId FieldElement::request_layout(kit::Window& window, kit::App&) {
  kit::Style style;
  style.width = kit::Length::full();
  style.height = kit::Length::px(window.line_height());
  return window.request_layout(style, {});
}

void FieldElement::prepaint(kit::Bounds bounds, kit::Window& window, kit::App& app) {
  auto entity = field_.upgrade();
  if (!entity) return;
  const Field& f = entity->read(app);
  const kit::TextStyle& style = window.text_style();

  const bool empty = f.content->empty();
  const std::string display = f.display_text();
  const kit::Rgba color = empty ? palette::TEXT_MUTED : style.color;
  const kit::TextRun base{display.size(), style.font(), color, std::nullopt};

  std::vector<kit::TextRun> runs;
  if (!empty && f.marked_range) {
    // Clamping keeps ds <= de <= display.size(), so the unsigned subtractions below can't wrap.
    // With 10 display bytes and a mark from 3 to 6, the three runs get 3, 3 and 4 bytes.
    const std::size_t de = std::min(f.display_offset(f.marked_range->end), display.size());
    const std::size_t ds = std::min(f.display_offset(f.marked_range->start), de);
    kit::TextRun before = base, marked = base, after = base;
    before.len = ds;
    marked.len = de - ds;
    marked.underline = kit::UnderlineStyle{color, 1, false};
    after.len = display.size() - de;
    // A mark that touches either end of the text leaves a neighbour of length 0, which is dropped
    // here.
    for (kit::TextRun* r : {&before, &marked, &after})
      if (r->len > 0) runs.push_back(*r);
  } else {
    runs.push_back(base);
  }
  line_ = window.text_system().shape_line(display, style.font_size, runs);

  const auto x = [&](std::size_t display_index) { return bounds.left() + line_->x_for_index(display_index); };
  // Clearing both first means that exactly one of them is set afterwards, whichever was set by an
  // earlier prepaint.
  caret_.reset();
  selection_.reset();
  if (!f.selected_range.empty() && !empty) {
    const float xs = x(f.display_offset(f.selected_range.start));
    const float xe = x(f.display_offset(f.selected_range.end));
    selection_ = filled(kit::Bounds::from_corners({xs, bounds.top()}, {xe, bounds.bottom()}),
                        palette::with_alpha8(palette::ACCENT, 0x55));
  } else {
    // With empty content the drawn string isn't the content, so the caret takes the left edge and
    // no offset is looked up.
    const float cx = empty ? bounds.left() : x(f.display_offset(f.cursor_offset()));
    caret_ = filled(kit::Bounds{{cx, bounds.top()}, {2, bounds.size.height}}, palette::TEXT);
  }
}

void FieldElement::paint(kit::Bounds bounds, kit::Window& window, kit::App& app) {
  auto entity = field_.upgrade();
  if (!entity || !line_) return;
  const kit::FocusHandle handle = entity->read(app).focus_handle;
  // Only the focused field talks to the input method.
  if (window.is_focused(handle)) window.handle_input(handle, bounds, std::make_unique<FieldInputHandler>(field_, bounds));
  if (selection_) window.paint_quad(*selection_);
  window.paint_line(*line_, bounds.origin, window.line_height());
  // Focus and blink phase are read again now, at paint time.
  if (caret_ && window.is_focused(handle) && entity->read(app).caret_visible) window.paint_quad(*caret_);
  // A record of what was drawn, not state that is shown: no redraw.
  entity->update(app, [&](Field& f, Field::Cx&) {
    f.last_layout = *line_;
    f.last_bounds = bounds;
  });
}

}  // namespace vorn_launcher::field
