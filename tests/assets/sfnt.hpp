// Reading and building small sfnt files for the font tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace assets_test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t be16(std::span<const std::uint8_t> d, std::size_t at) { return std::uint32_t(d[at] << 8 | d[at + 1]); }
inline std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) { return be16(d, at) << 16 | be16(d, at + 2); }

// The table directory: tag -> (offset, length).
inline std::map<std::string, std::pair<std::size_t, std::size_t>> tables(std::span<const std::uint8_t> f) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < be16(f, 4); ++i) {
    const std::size_t at = 12 + 16 * i;
    out[std::string(reinterpret_cast<const char*>(&f[at]), 4)] = {be32(f, at + 8), be32(f, at + 12)};
  }
  return out;
}

inline Bytes table(std::span<const std::uint8_t> f, const std::string& tag) {
  auto [offset, length] = tables(f).at(tag);
  return {f.begin() + std::ptrdiff_t(offset), f.begin() + std::ptrdiff_t(offset + length)};
}

// A name record's string: Windows and Unicode platforms decoded from UTF-16BE (BMP only, enough
// for these fonts), Macintosh as 8-bit.
inline std::optional<std::string> name_string(std::span<const std::uint8_t> f, std::uint32_t platform, std::uint32_t id) {
  const Bytes name = table(f, "name");
  const std::size_t count = be16(name, 2), storage = be16(name, 4);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t at = 6 + 12 * r;
    if (be16(name, at) != platform || be16(name, at + 6) != id) continue;
    const std::size_t len = be16(name, at + 8), off = storage + be16(name, at + 10);
    std::string s;
    if (platform == 1) return std::string(name.begin() + std::ptrdiff_t(off), name.begin() + std::ptrdiff_t(off + len));
    for (std::size_t i = 0; i + 1 < len; i += 2) s.push_back(char(be16(name, off + i)));
    return s;
  }
  return std::nullopt;
}

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v);
}

// A font file holding exactly these tables (their bytes as given), four-byte aligned.
inline Bytes build_font(const std::vector<std::pair<std::string, Bytes>>& tabs) {
  Bytes f;
  put32(f, 0x00010000);
  put16(f, std::uint32_t(tabs.size()));
  put16(f, 0);
  put16(f, 0);
  put16(f, 0);
  std::size_t offset = 12 + 16 * tabs.size();
  for (const auto& [tag, data] : tabs) {
    f.insert(f.end(), tag.begin(), tag.end());
    put32(f, 0x12345678);  // the checksum is never looked at
    put32(f, std::uint32_t(offset));
    put32(f, std::uint32_t(data.size()));
    offset += (data.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, data] : tabs) {
    f.insert(f.end(), data.begin(), data.end());
    while (f.size() % 4) f.push_back(0);
  }
  return f;
}

// An OS/2 table prefix: version, average width, weight class and width class.
inline Bytes os2(std::uint32_t weight, std::uint32_t width) {
  Bytes b;
  put16(b, 4);
  put16(b, 500);
  put16(b, weight);
  put16(b, width);
  b.resize(96, 0);
  return b;
}

}  // namespace assets_test
