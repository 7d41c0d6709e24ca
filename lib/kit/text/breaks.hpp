// Where UTF-8 text may be broken: line-break opportunities and grapheme boundaries, as byte
// offsets. ICU iterators, opened once and reused.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kit::text {

class Breaks {
 public:
  Breaks();
  ~Breaks();
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;

  // Offsets after 0 where a line may start, ascending, ending with text.size().
  std::vector<std::size_t> line_opportunities(std::string_view text);
  // Offsets after 0 of grapheme-cluster starts, ascending, ending with text.size().
  std::vector<std::size_t> graphemes(std::string_view text);

  struct Iters;

 private:
  Iters* iters_;
};

}  // namespace kit::text
