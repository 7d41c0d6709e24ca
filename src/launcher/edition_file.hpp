// The remembered edition (edition.txt in the Vorn folder) and the install folder of an edition.
// Every function takes the Vorn folder, none when the computer has no data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_launcher::launcher {

inline constexpr std::string_view kEditionFileName = "edition.txt";

// The trimmed content of edition.txt when it is a valid edition name; none on any failure.
std::optional<std::string> read_remembered_edition(const std::optional<std::filesystem::path>& vorn_folder);

// Writes the name alone (no line end). Failures are ignored: the pick falls back by itself.
void write_remembered_edition(const std::optional<std::filesystem::path>& vorn_folder, std::string_view name);

// <Vorn>/game/<name>; nothing is created.
std::optional<std::filesystem::path> game_dir(const std::optional<std::filesystem::path>& vorn_folder,
                                              std::string_view name);

}  // namespace vorn_launcher::launcher
