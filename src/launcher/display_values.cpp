/*
 * Works out strings to show: a version number, and an edition's title in capitals. edition_title
 * finds the edition, cuts its title down and passes it to upper_case, which goes through UTF-16 so
 * that ICU can do the case mapping.
 */
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "launcher/views.hpp"
#include "vorn_update/unicode.hpp"

namespace vorn_launcher::launcher {

std::optional<std::string> version_to_show(const GameState& game,
                                           const std::optional<vorn_update::Manifest>& installed) {
  // The order is the precedence: a version being checked beats the installed one, and an offered
  // version counts only when nothing is installed.
  if (const auto* checking = std::get_if<game_state::Checking>(&game)) return checking->version;
  if (installed) return installed->version;
  if (const auto* offer = std::get_if<game_state::Offer>(&game)) {
    if (offer->manifest) return offer->manifest->version;
  }
  return std::nullopt;
}

std::optional<std::string> edition_title(const std::vector<Listed>& editions,
                                         const std::optional<std::string>& edition) {
  if (!edition) return std::nullopt;
  for (const Listed& listed : editions) {
    if (listed.name != *edition) continue;
    std::string_view title = listed.title;
    // Only the exact product word at the very start; white space before it keeps it.
    if (title.starts_with("Vorn")) title.remove_prefix(4);
    title = vorn_update::trim_white_space(title);
    // A title with nothing left after the prefix counts as no title, so the caller never gets an
    // empty string from here.
    if (title.empty()) return std::nullopt;
    return upper_case(title);
  }
  return std::nullopt;
}

std::string upper_case(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes, so this always fits, with one unit for the
  // terminator.
  std::vector<UChar> wide(utf8.size() + 1);
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), int32_t(wide.size()), &wide_len, utf8.data(), int32_t(utf8.size()), &status);
  if (U_FAILURE(status)) return std::string(utf8);
  // Full case mapping can lengthen the text (ß → SS, ŉ → ʼN): ask for the size first.
  status = U_ZERO_ERROR;
  // The empty locale name selects root rules, so the result doesn't depend on the system's
  // language. A sizing call with no buffer reports overflow as its normal outcome, hence the
  // exception below.
  int32_t upper_len = u_strToUpper(nullptr, 0, wide.data(), wide_len, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(utf8);
  std::vector<UChar> upper(std::size_t(upper_len) + 1);
  status = U_ZERO_ERROR;
  u_strToUpper(upper.data(), int32_t(upper.size()), wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(utf8);
  // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair only 4 for its two units.
  // The surplus is trimmed at the end.
  std::string out(std::size_t(upper_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &out_len, upper.data(), upper_len, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(std::size_t(out_len));
  return out;
}

}  // namespace vorn_launcher::launcher
