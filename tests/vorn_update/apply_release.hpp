// Test releases with real BLAKE3-named chunks, an in-memory chunk server, and folder snapshots.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Deterministic filler (xorshift64), so distinct seeds give distinct chunks.
inline Bytes pseudo_random(std::size_t size, std::uint64_t seed) {
  // The + 1 makes seed 0 start at state 1. A state of 0 would stay 0 through every shift and xor,
  // and all bytes would come out as zero.
  Bytes bytes(size);
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 8 of the 64 state bits become the next byte, so the same size and seed give the same
    // bytes in every run.
    byte = static_cast<std::uint8_t>(state >> 56);
  }
  return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline vorn_update::Chunk chunk_of(const Bytes& bytes) {
  return {vorn_update::blake3(bytes), static_cast<std::uint32_t>(bytes.size())};
}

// The server's side: every chunk of every release made through it, by hash.
class ChunkServer {
 public:
  // Builds the manifest entry and stores the pieces in one step, so a listed chunk can be served
  // later. A repeated piece is listed again but stored once: pieces of 4096, 10 and the same 4096
  // bytes give three chunks, size 8202 and two map entries.
  vorn_update::File file(std::string path, const std::vector<Bytes>& pieces, bool executable = false) {
    vorn_update::File file{std::move(path), 0, executable, {}};
    for (const Bytes& piece : pieces) {
      file.chunks.push_back(chunk_of(piece));
      file.size += piece.size();
      chunks_[file.chunks.back().hash] = piece;
    }
    return file;
  }
  // Throws std::out_of_range for a hash that never went through file().
  const Bytes& bytes(const vorn_update::Hash& hash) const { return chunks_.at(hash); }

 private:
  std::map<vorn_update::Hash, Bytes> chunks_;
};

// The version follows the sequence, so sequence 2 gives "1.2". The run path is not checked against
// the files, which lets tests build releases that break that rule.
inline vorn_update::Manifest release(std::vector<vorn_update::File> files, std::string run, std::uint64_t sequence = 1) {
  vorn_update::Manifest manifest;
  manifest.product = vorn_update::Product::game(*vorn_update::Edition::parse("test"));
  manifest.platform = vorn_update::Platform::LinuxX86_64;
  manifest.version = "1." + std::to_string(sequence);
  manifest.sequence = sequence;
  manifest.run = std::move(run);
  manifest.files = std::move(files);
  return manifest;
}

// Joins the chunks in manifest order, repeats included, to give the contents an installed file
// should have.
inline Bytes file_bytes(const vorn_update::File& file, const ChunkServer& server) {
  Bytes all;
  for (const auto& chunk : file.chunks) {
    const Bytes& piece = server.bytes(chunk.hash);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

// An empty file gives an empty vector; only a file that cannot be opened gives nullopt.
inline std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, std::string_view text) { write_file(path, bytes_of(text)); }

#ifndef _WIN32
// lstat describes a link itself and not its target. The failure value has bits outside 07777, so
// it can never equal a real mode.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

// Tells a replaced file from an untouched one even when the bytes are equal. 0 stands for a path
// that cannot be examined.
inline ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
#else
inline unsigned mode_of(const std::filesystem::path&) { return 0; }  // no permission bits
#endif

// Everything under a folder (and the folder itself): kind, mode and bytes of every entry.
struct Entry {
  char kind;  // 'd', 'f' or 'l'
  unsigned mode;
  Bytes bytes;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

inline Snapshot snapshot(const std::filesystem::path& root) {
  Snapshot shot;
  std::error_code ec;
  // symlink_status does not follow a link. A missing root gives an empty map, without even the "."
  // entry.
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return shot;
  shot["."] = {'d', mode_of(root), {}};
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    const std::u8string relative = path.lexically_relative(root).generic_u8string();  // UTF-8 on every system
    const std::string key(relative.begin(), relative.end());
    // Links are tested first because is_directory follows them, and a link to a folder would
    // otherwise be recorded as 'd'. The target text is stored as the entry's bytes.
    if (it->is_symlink()) {
      const std::u8string target = std::filesystem::read_symlink(path).u8string();
      shot[key] = {'l', 0, Bytes(target.begin(), target.end())};
    } else if (it->is_directory()) {
      shot[key] = {'d', mode_of(path), {}};
    } else {
      shot[key] = {'f', mode_of(path), read_file(path).value_or(Bytes{})};
    }
  }
  return shot;
}

}  // namespace vorn_test
