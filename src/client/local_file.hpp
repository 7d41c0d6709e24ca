// The small files the launcher keeps in its own folder (account.json, edition.txt): read with a
// bound, written through a temporary file in the same folder and renamed into place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vorn_launcher::local_file {

// Far above either file; anything larger is not one of them.
inline constexpr std::uint64_t kLimit = 64 * 1024;

// The whole file when it is a regular file of at most kLimit bytes. A link, a FIFO, a device or a
// larger file is an error and is left as it is; nothing blocks and nothing large is read.
std::expected<std::string, std::error_code> read(const std::filesystem::path& path);

// Writes text to "<name>.XXXXXX" beside path (mode 0600, never through a link), then renames it
// over path, which replaces whatever is there without following it. With flush, the file and
// the folder's entry reach the disk before it returns. False when nothing was replaced.
bool write(const std::filesystem::path& path, std::string_view text, bool flush);

// Removes the temporary files "<name>.XXXXXX" that a write stopped before its rename left beside
// path. Folders and other names stay.
void remove_leftovers(const std::filesystem::path& path);

}  // namespace vorn_launcher::local_file
