/*
 * Collects ICU break positions for a piece of UTF-8 text. Both public calls run boundaries(),
 * which opens the iterator on first use, attaches the text, gathers the offsets and detaches it
 * again. The iterators hold state between calls, so one Breaks must not be used from two threads
 * at once.
 */
#include "breaks.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace kit::text {

struct Breaks::Iters {
  UBreakIterator* line = nullptr;
  UBreakIterator* grapheme = nullptr;
};

Breaks::Breaks() : iters_(new Iters) {}

Breaks::~Breaks() {
  if (iters_->line) ubrk_close(iters_->line);
  if (iters_->grapheme) ubrk_close(iters_->grapheme);
  delete iters_;
}

namespace {
// A failing iterator still gives the end of the text, so callers always make progress.
std::vector<std::size_t> boundaries(UBreakIterator*& it, UBreakIteratorType type, std::string_view text) {
  std::vector<std::size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  if (!it) it = ubrk_open(type, "", nullptr, 0, &status);
  if (it && U_SUCCESS(status)) {
    // Going through UText makes ICU report byte offsets into the UTF-8, not UTF-16 units.
    UText* ut = utext_openUTF8(nullptr, text.data(), std::int64_t(text.size()), &status);
    if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
    if (U_SUCCESS(status)) {
      // The end is left out here and added once below: "hi you" gives 3, then 6. Empty text gives
      // an empty list.
      for (std::int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it))
        if (b > 0 && std::size_t(b) < text.size()) out.push_back(std::size_t(b));
    }
    // The iterator must not keep pointing into the text.
    static const UChar nothing[1] = {0};
    UErrorCode reset = U_ZERO_ERROR;
    ubrk_setText(it, nothing, 0, &reset);
    if (ut) utext_close(ut);
  }
  if (!text.empty()) out.push_back(text.size());
  return out;
}
}  // namespace

std::vector<std::size_t> Breaks::line_opportunities(std::string_view text) {
  return boundaries(iters_->line, UBRK_LINE, text);
}

std::vector<std::size_t> Breaks::graphemes(std::string_view text) {
  return boundaries(iters_->grapheme, UBRK_CHARACTER, text);
}

}  // namespace kit::text
