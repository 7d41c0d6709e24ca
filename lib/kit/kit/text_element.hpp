// A text in the inherited text style, wrapped to the width it is given unless the style says
// no-wrap. Hard line breaks at '\n'. With shrink to fit it first gets smaller (down to the
// style's minimum size) until its widest line fits the width; with a line limit it shows at most
// that many lines, no more than its height holds, the last one ending in "…" when text is left out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/element.hpp"
#include "kit/shaped_line.hpp"

namespace kit {

class Text : public Element {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}

  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

  struct Shared;  // what the layout measure and paint share

 private:
  std::string text_;
  std::shared_ptr<Shared> shared_;
};

inline Text text(std::string s) { return Text(std::move(s)); }

}  // namespace kit
