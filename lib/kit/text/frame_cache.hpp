// Shaping results by (text, size, runs, wrap width), kept for the current and the previous
// frame: an entry used in a frame survives into the next; one unused for a whole frame goes.
#pragma once

#include <bit>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/text_run.hpp"

namespace kit::text {

// Borrows the caller's text and runs, so a lookup copies nothing. It must not outlive them.
struct CacheKeyView {
  std::string_view text;
  float size;
  std::span<const TextRun> runs;
  std::optional<float> wrap;
};

// The owning form stored in the maps, since entries outlive the call that made them.
struct CacheKey {
  std::string text;
  float size;
  std::vector<TextRun> runs;
  std::optional<float> wrap;
  explicit CacheKey(const CacheKeyView& v) : text(v.text), size(v.size), runs(v.runs.begin(), v.runs.end()), wrap(v.wrap) {}
  CacheKeyView view() const { return {text, size, runs, wrap}; }
};

struct CacheKeyHash {
  using is_transparent = void;
  static void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
  static std::size_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
  std::size_t operator()(const CacheKeyView& k) const {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    mix(h, bits(k.size));
    // This bit pattern is a NaN, so no ordinary wrap width hashes like "no wrap".
    mix(h, k.wrap ? bits(*k.wrap) : 0x7fc00001);
    for (const TextRun& r : k.runs) {
      mix(h, r.len);
      mix(h, std::hash<std::string_view>{}(r.font.family));
      mix(h, r.font.weight);
      // The shifts keep equal channels from cancelling: plain XOR would give 0 for any colour with
      // r == g and b == a.
      mix(h, bits(r.color.r) ^ bits(r.color.g) << 1 ^ bits(r.color.b) << 2 ^ bits(r.color.a) << 3);
      // The + 1 tells an underline of thickness 0 from none.
      mix(h, r.underline ? bits(r.underline->thickness) + 1 : 0);
    }
    return h;
  }
  // Goes through view() so that a key and its view hash alike, which mixed lookup relies on.
  std::size_t operator()(const CacheKey& k) const { return (*this)(k.view()); }
};

struct CacheKeyEq {
  using is_transparent = void;
  static bool eq(const CacheKeyView& a, const CacheKeyView& b) {
    return a.text == b.text && a.size == b.size && a.wrap == b.wrap && std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end());
  }
  bool operator()(const CacheKey& a, const CacheKey& b) const { return eq(a.view(), b.view()); }
  bool operator()(const CacheKeyView& a, const CacheKey& b) const { return eq(a, b.view()); }
  bool operator()(const CacheKey& a, const CacheKeyView& b) const { return eq(a.view(), b); }
};

template <class V>
class FrameCache {
 public:
  const V* find(const CacheKeyView& key) {
    if (auto it = current_.find(key); it != current_.end()) return &it->second;
    if (auto it = previous_.find(key); it != previous_.end()) {
      // Moves the node itself, so neither key nor value is copied. The insert succeeds because
      // current_ was just found not to hold the key.
      auto node = previous_.extract(it);
      return &current_.insert(std::move(node)).position->second;
    }
    return nullptr;
  }
  // Meant to follow a find() that returned null; then the key is in neither map.
  const V& insert(const CacheKeyView& key, V value) {
    return current_.insert_or_assign(CacheKey(key), std::move(value)).first->second;
  }
  void end_frame() {
    previous_ = std::move(current_);
    // A moved-from map has an unspecified state, so it is emptied explicitly.
    current_.clear();
  }
  void clear() {
    current_.clear();
    previous_.clear();
  }
  std::size_t size() const { return current_.size() + previous_.size(); }

 private:
  using Map = std::unordered_map<CacheKey, V, CacheKeyHash, CacheKeyEq>;
  Map current_;
  Map previous_;
};

}  // namespace kit::text
