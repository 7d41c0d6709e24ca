// The platform text-input handler of a focused field: typed characters and input-method
// compositions arrive here, in UTF-16 code units of the real content (never of the bullets).
// Registered by the field's text element while it paints a focused field.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "field/field.hpp"
#include "kit/entity.hpp"
#include "kit/input_handler.hpp"

namespace vorn_launcher::field {

class FieldInputHandler final : public kit::InputHandler {
 public:
  FieldInputHandler(kit::WeakEntity<Field> field, kit::Bounds element_bounds)
      : field_(std::move(field)), element_bounds_(element_bounds) {}

  kit::Utf16Selection selected_text_range() override;
  std::optional<kit::Utf16Range> marked_text_range() override;
  std::optional<std::string> text_for_range(kit::Utf16Range range, kit::Utf16Range& adjusted) override;
  void replace_text_in_range(std::optional<kit::Utf16Range> range, const std::string& text) override;
  void replace_and_mark_text_in_range(std::optional<kit::Utf16Range> range, const std::string& text,
                                      std::optional<kit::Utf16Range> new_selection) override;
  void unmark_text() override;
  std::optional<kit::Bounds> bounds_for_range(kit::Utf16Range range, kit::Bounds element_bounds) override;
  std::optional<std::size_t> character_index_for_point(kit::Point point) override;

  kit::Bounds element_bounds() const { return element_bounds_; }

 private:
  kit::WeakEntity<Field> field_;
  kit::Bounds element_bounds_;  // the bounds the element registered with
};

}  // namespace vorn_launcher::field
