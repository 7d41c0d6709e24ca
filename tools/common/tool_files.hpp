// File helpers shared by the studio tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn_tools {

// Writes a temporary file beside `path`, flushes it to the disk and renames it over `path`, so a
// reader sees the old file or the whole new one. `mode` is the new file's permission bits.
// Gives the error text on failure.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode = 0644);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Standard Base64 with '=' padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vorn_tools
