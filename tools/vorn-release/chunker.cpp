#include "chunker.hpp"

#include <array>

namespace vorn_release {

namespace {

// A fixed table: the same bytes must give the same cuts on every run and every machine.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x766f726e2d636463ULL;
  for (auto& entry : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr auto kGear = make_gear();
// 19 top bits of the rolling gear hash: a cut about every 512 KiB past the minimum.
constexpr std::uint64_t kCutMask = ~std::uint64_t{0} << (64 - 19);

}  // namespace

std::vector<std::size_t> cut_points(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t left = bytes.size() - start;
    std::size_t length = left <= kMaxChunk ? left : kMaxChunk;
    if (left > kMinChunk) {
      std::uint64_t hash = 0;
      // The hash looks at the last 64 bytes only; start it a little before the minimum.
      const std::size_t warm = kMinChunk - 64;
      for (std::size_t i = warm; i < length; ++i) {
        hash = (hash << 1) + kGear[bytes[start + i]];
        if (i >= kMinChunk && (hash & kCutMask) == 0) {
          length = i + 1;
          break;
        }
      }
    }
    lengths.push_back(length);
    start += length;
  }
  return lengths;
}

}  // namespace vorn_release
