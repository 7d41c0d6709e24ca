#include "vorn_update/crypto.hpp"

#include <sodium.h>

namespace vorn_update {

namespace {

// libsodium picks its implementations once; calling it again is cheap and thread-safe.
void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

// The Ed25519 base point, compressed.
constexpr std::array<std::uint8_t, 32> kBasePoint = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

}  // namespace

Hash blake3(std::span<const std::uint8_t> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

void Blake3Hasher::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

Hash Blake3Hasher::finalize() const {
  Hash out{};
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  ensure_sodium();
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignore set and no end pointer: libsodium then refuses anything that is not consumed,
  // and it checks the padding count and the unused bits itself.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

bool ed25519_is_curve_point(std::span<const std::uint8_t, 32> key) {
  ensure_sodium();
  // Adding the base point only needs both inputs to decode onto the curve; unlike
  // crypto_core_ed25519_is_valid_point it does not refuse points of small order.
  std::array<std::uint8_t, 32> sum{};
  return crypto_core_ed25519_add(sum.data(), key.data(), kBasePoint.data()) == 0;
}

bool ed25519_verify_strict(std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 32> key) {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace vorn_update
