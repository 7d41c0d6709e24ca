// The inputs of the reference digests and signatures; reference_vectors.py makes the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn_test {

inline constexpr std::array<std::size_t, 10> kReferenceLengths = {0, 1, 63, 64, 65, 1023, 1024, 1025, 8193,
                                                                  3 * 1024 * 1024 + 7};

inline std::vector<std::uint8_t> reference_bytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 251 + i / 7) & 0xff);
  return bytes;
}

}  // namespace vorn_test
