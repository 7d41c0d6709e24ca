#include "kit/text_font_match.hpp"

namespace kit {

namespace {
// Lower is better. Three bands, each ordered by distance from the wanted weight.
long rank(std::uint16_t w, std::uint16_t wanted) {
  constexpr long band = 100000;
  long d = long(w) - long(wanted);
  if (d == 0) return 0;
  if (wanted >= 400 && wanted <= 500) {
    if (d > 0 && w <= 500) return d;
    if (d < 0) return band - d;
    return 2 * band + d;
  }
  if (wanted < 400) return d < 0 ? -d : band + d;
  return d > 0 ? d : band - d;
}
}  // namespace

std::optional<std::size_t> nearest_weight(std::span<const std::uint16_t> weights, std::uint16_t wanted) {
  std::optional<std::size_t> best;
  long best_rank = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    long r = rank(weights[i], wanted);
    if (!best || r < best_rank) {
      best = i;
      best_rank = r;
    }
  }
  return best;
}

}  // namespace kit
