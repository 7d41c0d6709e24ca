// Choosing among the weights a family has, the way CSS does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kit {

// The position in `weights` of the weight to use for `wanted`. Exact first. For 400..500,
// heavier weights up to 500, then lighter ones (nearest first), then heavier than 500. Below
// 400, lighter first then heavier; above 500, heavier first then lighter. Ties keep the
// earlier entry. None only for an empty list.
std::optional<std::size_t> nearest_weight(std::span<const std::uint16_t> weights, std::uint16_t wanted);

}  // namespace kit
