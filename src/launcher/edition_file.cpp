#include "launcher/edition_file.hpp"

#include "client/local_file.hpp"
#include "platform/platform.hpp"
#include "vorn_update/manifest.hpp"
#include "vorn_update/unicode.hpp"

namespace vorn_launcher::launcher {

std::optional<std::string> read_remembered_edition(const std::optional<std::filesystem::path>& vorn_folder) {
  if (!vorn_folder) return std::nullopt;
  // Read on the UI thread: a FIFO or a huge file in its place must cost nothing.
  auto text = local_file::read(*vorn_folder / kEditionFileName);
  if (!text) return std::nullopt;
  // Bytes that are not UTF-8 are not white space, so they stay and fail the name rule.
  const std::string_view trimmed = vorn_update::trim_white_space(*text);
  if (!vorn_update::Edition::parse(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

void write_remembered_edition(const std::optional<std::filesystem::path>& vorn_folder, std::string_view name) {
  if (!vorn_folder) return;
  if (!platform::create_private_folder(*vorn_folder)) return;
  const std::filesystem::path file = *vorn_folder / kEditionFileName;
  local_file::remove_leftovers(file);
  // Not flushed: this runs on the UI thread, and a name lost to a power cut only means the pick
  // falls back by itself once.
  (void)local_file::write(file, name, false);
}

std::optional<std::filesystem::path> game_dir(const std::optional<std::filesystem::path>& vorn_folder,
                                              std::string_view name) {
  if (!vorn_folder) return std::nullopt;
  return *vorn_folder / "game" / name;
}

}  // namespace vorn_launcher::launcher
