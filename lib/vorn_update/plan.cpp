/*
 * Compares an installed manifest with a new file list to work out what to write, fetch and remove.
 * Files that differ are collected first, then their chunks are looked up in an index of installed
 * chunks, which supplies a local source where one exists. Stale paths are computed separately.
 */
#include "vorn_update/plan.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vorn_update/unicode.hpp"

namespace vorn_update {

namespace {

// First occurrence wins: later copies of a hash, in any file, change nothing.
std::unordered_map<std::string_view, ChunkSource> index_installed_chunks(const Manifest& installed) {
  // Keys are views of the hash bytes inside installed, so the index must not outlive that
  // manifest.
  std::unordered_map<std::string_view, ChunkSource> index;
  for (const File& file : installed.files) {
    std::uint64_t offset = 0;
    for (const Chunk& chunk : file.chunks) {
      const std::string_view key(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
      index.try_emplace(key, ChunkSource{file.path, offset});
      // Advances for repeated chunks too: sizes 10, 20, 5 start at 0, 10, 30.
      offset += chunk.size;
    }
  }
  return index;
}

bool is_installed_as_is(const File& file, const std::unordered_multimap<std::string_view, const File*>& by_path) {
  auto [first, last] = by_path.equal_range(file.path);
  for (auto it = first; it != last; ++it) {
    // Compares the whole record, so a changed executable flag alone makes a file count as changed.
    if (*it->second == file) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> stale_paths(const Manifest& installed, std::span<const File> files) {
  std::unordered_set<std::string> kept;
  kept.reserve(files.size());
  // Lowercasing both sides keeps a rename from "Data/A" to "data/a" from listing the old path as
  // stale.
  for (const File& file : files) kept.insert(unicode_lowercase(file.path));

  std::vector<std::string> stale;
  for (const File& file : installed.files) {
    if (!kept.contains(unicode_lowercase(file.path))) stale.push_back(file.path);
  }
  return stale;
}

Plan plan_update(const std::optional<Manifest>& installed, std::span<const File> files, bool repair) {
  Plan plan;
  const bool have_installed = installed.has_value() && !installed->files.empty();

  std::unordered_map<std::string_view, ChunkSource> index;
  if (have_installed) index = index_installed_chunks(*installed);

  std::vector<const File*> changed;
  // Repair takes every file, yet chunks may still get installed sources from the index.
  if (repair || !have_installed) {
    for (const File& file : files) changed.push_back(&file);
  } else {
    std::unordered_multimap<std::string_view, const File*> by_path;
    for (const File& file : installed->files) by_path.emplace(file.path, &file);
    for (const File& file : files) {
      if (!is_installed_as_is(file, by_path)) changed.push_back(&file);
    }
  }

  for (const File* file : changed) {
    plan.changed.push_back(file->path);
    for (const Chunk& chunk : file->chunks) {
      // A chunk shared by several changed files is entered once.
      if (plan.needed.contains(chunk.hash)) continue;
      const std::string_view key(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
      NeededChunk entry{chunk, std::nullopt};
      if (auto found = index.find(key); found != index.end()) entry.source = found->second;
      plan.needed.emplace(chunk.hash, std::move(entry));
    }
  }

  if (installed.has_value()) plan.stale = stale_paths(*installed, files);
  return plan;
}

}  // namespace vorn_update
