/*
 * Wraps ICU for two text jobs: lowercasing UTF-8 text and cutting white space from its ends.
 * Lowercasing scans for ill-formed bytes, sends the stretches between them through UTF-16 and
 * back, and appends each result to one output string. Trimming decodes inward from both ends and
 * returns a view into the caller's storage, so that storage must outlive the result.
 */
#include "vorn_update/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace vorn_update {

namespace {

// Lowercases one well-formed UTF-8 run with the root locale; false when ICU refuses it.
bool lowercase_valid_run(std::string_view run, std::string& out) {
  if (run.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t utf16_length = 0;
  // With no destination this call only measures. U_BUFFER_OVERFLOW_ERROR is therefore the usual
  // outcome, and utf16_length still receives the full length.
  u_strFromUTF8(nullptr, 0, &utf16_length, run.data(), static_cast<std::int32_t>(run.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
  // ICU functions return at once when status already holds a failure, so it must be cleared after
  // the measuring call.
  status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), utf16_length + 1, nullptr, run.data(), static_cast<std::int32_t>(run.size()), &status);
  if (U_FAILURE(status)) return false;

  // Full lowercase mapping can grow the text (e.g. U+0130 becomes two code points).
  std::vector<UChar> lower(utf16.size() * 3 + 1);
  status = U_ZERO_ERROR;
  std::int32_t lower_length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                                           utf16_length, "", &status);
  // On overflow lower_length holds the length that was needed, so one retry with that size plus a
  // terminator is enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    lower_length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(), utf16_length,
                                "", &status);
  }
  if (U_FAILURE(status)) return false;

  std::int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  const std::size_t start = out.size();
  // The extra unit is room for ICU's terminating NUL and is cut off again below. With 5 bytes in
  // out and a 3-byte result, out grows to 9, is written from index 5 and ends at 8.
  out.resize(start + static_cast<std::size_t>(utf8_length) + 1);
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data() + start, utf8_length + 1, nullptr, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) {
    // Dropping the partial output lets the caller append the original run instead.
    out.resize(start);
    return false;
  }
  out.resize(start + static_cast<std::size_t>(utf8_length));
  return true;
}

}  // namespace

std::string unicode_lowercase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  // Well-formed runs are lowercased as a whole (final sigma looks at its neighbours);
  // ill-formed bytes between them are kept as they are.
  std::int32_t run_start = 0;
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the whole ill-formed sequence and sets c negative, so the loop advances
    // even on bad input. For "A", 0xFF, "B" the run is "A", the byte 0xFF is copied, and run_start
    // becomes 2.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      const std::string_view run = utf8.substr(static_cast<std::size_t>(run_start),
                                               static_cast<std::size_t>(at - run_start));
      if (!lowercase_valid_run(run, out)) out.append(run);
      out.append(utf8.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
      run_start = i;
    }
  }
  // This is empty when the text ends in an ill-formed byte, which lowercase_valid_run accepts
  // without adding anything.
  const std::string_view rest = utf8.substr(static_cast<std::size_t>(run_start));
  if (!lowercase_valid_run(rest, out)) out.append(rest);
  return out;
}

std::string_view trim_white_space(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // An ill-formed byte is not white space, so it stops the trimming and stays.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at begin keeps the two scans from crossing: text that is all white space has begin
  // equal to length here and yields an empty view.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace vorn_update
