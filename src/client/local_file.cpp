/*
 * Replaces small files whole: the new text goes into a randomly named sibling, and a rename puts
 * that in place, so an unfinished write leaves the old file as it was. Writer and cleanup agree
 * only on the name pattern, so the cleanup must not run during a write to the same path: it would
 * remove that write's temporary file too.
 */
#include "client/local_file.hpp"

#include <sodium.h>

#include <span>

#include "vorn_update/fs_ops.hpp"

namespace vorn_launcher::local_file {
namespace fs = std::filesystem;
namespace fs_ops = vorn_update::fs_ops;
namespace {

// The letters mkostemp uses, so leftovers of either kind of writer look alike.
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

std::string temporary_name(const fs::path& path) {
  std::string name = path.filename().string() + ".";
  for (std::size_t i = 0; i < kSuffixLength; ++i)
    name += kNameLetters[randombytes_uniform(static_cast<std::uint32_t>(kNameLetters.size()))];
  return name;
}

// For base "edition.txt" (11 bytes) a match has exactly 18: the base, a dot and six letters, as in
// "edition.txt.aB3xY9". The size test comes first, which keeps the index in range.
bool is_leftover_name(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + kSuffixLength || !name.starts_with(base) || name[base.size()] != '.') return false;
  return name.substr(base.size() + 1).find_first_not_of(kNameLetters) == std::string_view::npos;
}

fs::path folder_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name has an empty parent, which means the current folder.
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::expected<std::string, std::error_code> read(const fs::path& path) { return fs_ops::read_regular(path, kLimit); }

bool write(const fs::path& path, std::string_view text, bool flush) {
  const fs::path temporary = folder_of(path) / temporary_name(path);
  // A name that is somehow taken already is removed, never opened: a link there is not followed.
  auto out = fs_ops::replace_with_new(temporary);
  if (!out) return false;
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The mode is set before the first byte is written, so the text is never there under a wider
  // one.
  bool ok = fs_ops::set_mode(out->get(), 0600).has_value() && fs_ops::write_all(out->get(), bytes).has_value();
  // Synced before the rename, or a crash could leave the final name on missing bytes.
  if (ok && flush) ok = fs_ops::sync(out->get()).has_value();
  // close() stands first so that it runs even after a failure; its own error also prevents the
  // rename.
  ok = out->close().has_value() && ok;
  ok = ok && fs_ops::rename(temporary, path).has_value();
  if (!ok) {
    (void)fs_ops::remove_name(temporary);
    return false;
  }
  if (flush) (void)fs_ops::sync_folder(folder_of(path));  // the rename itself reaches the disk
  return true;
}

void remove_leftovers(const fs::path& path) {
  const std::string base = path.filename().string();
  std::error_code ec;
  for (fs::directory_iterator entries(folder_of(path), ec), end; !ec && entries != end; entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (!is_leftover_name(name, base)) continue;
    std::error_code kind_error;
    // symlink_status looks at the link itself, so a link to a folder does not count as a folder.
    if (entries->symlink_status(kind_error).type() == fs::file_type::directory || kind_error) continue;
    (void)fs_ops::remove_name(entries->path());  // a link goes as a link
  }
}

}  // namespace vorn_launcher::local_file
