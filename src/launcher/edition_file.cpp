/*
 * Keeps one edition name in a small text file and works out the folder an edition is installed in.
 * Reading and writing both treat a missing Vorn folder or a failed file operation as nothing
 * remembered, so callers get no error to handle. The reader checks the name against the name rule,
 * while the writer stores what it is given.
 */
#include "launcher/edition_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "vorn_update/manifest.hpp"
#include "vorn_update/unicode.hpp"

namespace vorn_launcher::launcher {

namespace {
// edition.txt holds one short name; anything much larger is not one.
constexpr std::streamsize kMaxEditionFile = 4096;
}  // namespace

std::optional<std::string> read_remembered_edition(const std::optional<std::filesystem::path>& vorn_folder) {
  if (!vorn_folder) return std::nullopt;
  std::ifstream in(*vorn_folder / kEditionFileName, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for: a file of 4096 bytes gives a count of 4096 and
  // passes, a longer one gives 4097 and is refused below.
  std::string text(kMaxEditionFile + 1, '\0');
  in.read(text.data(), kMaxEditionFile + 1);
  // A short file sets the end and fail bits, which is normal here, so only the bad bit counts as a
  // failure.
  if (in.bad() || in.gcount() > kMaxEditionFile) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Bytes that are not UTF-8 are not white space, so they stay and fail the name rule.
  const std::string_view trimmed = vorn_update::trim_white_space(text);
  if (!vorn_update::Edition::parse(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

void write_remembered_edition(const std::optional<std::filesystem::path>& vorn_folder, std::string_view name) {
  if (!vorn_folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*vorn_folder, ec);
  if (ec) return;
  std::ofstream out(*vorn_folder / kEditionFileName, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
}

std::optional<std::filesystem::path> game_dir(const std::optional<std::filesystem::path>& vorn_folder,
                                              std::string_view name) {
  if (!vorn_folder) return std::nullopt;
  return *vorn_folder / "game" / name;
}

}  // namespace vorn_launcher::launcher
