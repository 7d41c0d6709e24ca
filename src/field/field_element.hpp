// The custom element that draws a field's text: the content, its bullets or the placeholder,
// the composition underline, the selection and the caret. While painting a focused field it
// registers the field's input handler, and it leaves the line and bounds it drew in the field
// for hit tests until the next paint.
#pragma once

#include <optional>

#include "field/field.hpp"
#include "kit/element.hpp"
#include "kit/scene.hpp"
#include "kit/shaped_line.hpp"

namespace vorn_launcher::field {

class FieldElement final : public kit::Element {
 public:
  explicit FieldElement(kit::WeakEntity<Field> field) : field_(std::move(field)) {}

  kit::LayoutId request_layout(kit::Window& window, kit::App& app) override;
  void prepaint(kit::Bounds bounds, kit::Window& window, kit::App& app) override;
  void paint(kit::Bounds bounds, kit::Window& window, kit::App& app) override;

  // What prepaint hands to paint (and tests read).
  const std::optional<kit::ShapedLine>& line() const { return line_; }
  const std::optional<kit::Quad>& caret() const { return caret_; }
  const std::optional<kit::Quad>& selection() const { return selection_; }

 private:
  kit::WeakEntity<Field> field_;
  std::optional<kit::ShapedLine> line_;
  std::optional<kit::Quad> caret_;
  std::optional<kit::Quad> selection_;
};

}  // namespace vorn_launcher::field
