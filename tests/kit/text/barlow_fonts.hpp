// The Barlow files the launcher ships, read from the repository's assets folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kit_test {

// A file that can't be opened gives an empty vector, not an error, so a wrong path shows up only
// where the bytes are used. Binary mode keeps the bytes unchanged on platforms that translate line
// ends.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build has to define VORN_ASSETS_DIR, the folder that holds fonts/.
inline std::vector<std::uint8_t> font_bytes(const std::string& name) {
  return read_file(std::string(VORN_ASSETS_DIR) + "/fonts/" + name);
}

inline const char* const kBarlowMedium = "Barlow-Medium.ttf";
inline const char* const kBarlowSemiBold = "Barlow-SemiBold.ttf";
inline const char* const kCondensedSemiBold = "BarlowCondensed-SemiBold.ttf";
inline const char* const kCondensedBold = "BarlowCondensed-Bold.ttf";

inline std::vector<std::vector<std::uint8_t>> all_barlow() {
  return {font_bytes(kBarlowMedium), font_bytes(kBarlowSemiBold), font_bytes(kCondensedSemiBold),
          font_bytes(kCondensedBold)};
}

}  // namespace kit_test
