// Thin wrappers over BLAKE3 and libsodium (Ed25519, Base64) that are hard to misuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <blake3.h>

#include "vorn_update/manifest.hpp"

namespace vorn_update {

Hash blake3(std::span<const std::uint8_t> bytes);

// Incremental BLAKE3 for data that arrives in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::span<const std::uint8_t> bytes);
  Hash finalize() const;

 private:
  blake3_hasher state_;
};

// Standard alphabet, canonical '=' padding, zero unused bits, nothing else accepted.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

// Whether 32 bytes decode as a point on the Ed25519 curve (small order accepted).
bool ed25519_is_curve_point(std::span<const std::uint8_t, 32> key);

// Strict Ed25519 verification: canonical s, R and key not of small order, R compared compressed.
bool ed25519_verify_strict(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 32> key);

}  // namespace vorn_update
