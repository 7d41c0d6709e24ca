// The update plan: which files to write, which to remove, and where each needed chunk comes from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorn_update/manifest.hpp"

namespace vorn_update {

// Where the installed copy holds a chunk's bytes.
struct ChunkSource {
  std::string path;  // as in the installed manifest
  std::uint64_t offset = 0;
  bool operator==(const ChunkSource&) const = default;
};

struct NeededChunk {
  Chunk chunk;                        // the first occurrence among the changed files
  std::optional<ChunkSource> source;  // none: the chunk must be downloaded
  bool operator==(const NeededChunk&) const = default;
};

struct Plan {
  std::vector<std::string> changed;      // new-manifest order, each path once
  std::vector<std::string> stale;        // installed-manifest order
  std::map<Hash, NeededChunk> needed;    // ascending hash bytes, each distinct hash once
  bool operator==(const Plan&) const = default;
};

// Pure: neither the disk nor the network is touched. Local sources are checked when applied.
Plan plan_update(const std::optional<Manifest>& installed, std::span<const File> files, bool repair);

// Installed paths that no new path equals after Unicode lowercasing, in installed order.
std::vector<std::string> stale_paths(const Manifest& installed, std::span<const File> files);

}  // namespace vorn_update
