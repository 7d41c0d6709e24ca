// Content-defined cut points, so that an edit inside a file moves few chunk boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn_release {

inline constexpr std::size_t kMinChunk = 256 * 1024;
inline constexpr std::size_t kMaxChunk = 4 * 1024 * 1024;

// Lengths of consecutive chunks covering `bytes`; each is 1..kMaxChunk bytes, their sum the size.
std::vector<std::size_t> cut_points(std::span<const std::uint8_t> bytes);

}  // namespace vorn_release
