// Signing for tests: Ed25519 keys from fixed seeds and envelopes over the tagged message.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_update/verify.hpp"

namespace vorn_test {

inline std::string base64(std::span<const std::uint8_t> bytes) {
  // The length macro counts the terminator too: 32 key bytes need 45 characters here and leave 44
  // in the result.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// The bytes a signature covers: the tag, one NUL, the body.
inline std::vector<std::uint8_t> signed_message(std::string_view body, std::string_view tag = vorn_update::kSignatureTag,
                                                bool nul = true) {
  // An empty tag or nul = false builds messages that differ from the signed form, for signatures
  // that must be refused.
  std::vector<std::uint8_t> message(tag.begin(), tag.end());
  if (nul) message.push_back(0);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// The seed is one byte repeated 32 times, so the same seed byte gives the same key pair in every
// run.
class Signer {
 public:
  explicit Signer(std::uint8_t seed_byte) {
    // A second call returns 1, not an error, so many signers can exist in one process.
    if (sodium_init() < 0) std::abort();
    seed_.fill(seed_byte);
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed_.data());
  }

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  std::string key_text() const { return base64(public_key_); }

  std::array<std::uint8_t, 64> sign_bytes(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> signature{};
    // An Ed25519 signature is always 64 bytes, so the length output is left null.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
    return signature;
  }
  std::array<std::uint8_t, 64> sign(std::string_view body) const { return sign_bytes(signed_message(body)); }

  vorn_update::Signed envelope(std::string body) const {
    // Signed before the body is moved into the envelope.
    const auto signature = sign(body);
    return {key_text(), std::move(body), base64(signature)};
  }

  vorn_update::TrustedKey trusted() const { return *vorn_update::parse_trusted_key(key_text()); }

 private:
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> public_key_{};
  // libsodium keeps the seed followed by the public key here, hence 64 bytes.
  std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace vorn_test
