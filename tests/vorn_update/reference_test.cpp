// BLAKE3 and Ed25519 against tools that share no code with the library: digests from b3sum and
// keys and signatures from OpenSSL, made on the build machine when the test is built. On a
// cross build this checks the other system's results against the build machine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reference_bytes.hpp"
#include "reference_vectors.hpp"
#include "signing.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"
#include "vorn_update/verify.hpp"

namespace {

// Takes each char's bits as they are, so values of 0x80 and above keep their byte where char is
// signed. The length comes from the view, so a NUL inside the text is copied like the rest.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
  return bytes;
}

TEST(Reference, Blake3MatchesB3sum) {
  // One index walks both arrays, so unequal counts must stop the test here; the loop could
  // otherwise read past the end of a shorter digest list.
  ASSERT_EQ(vorn_test::kReferenceLengths.size(), vorn_test::kB3sumDigests.size());
  for (std::size_t i = 0; i < vorn_test::kReferenceLengths.size(); ++i) {
    const std::size_t length = vorn_test::kReferenceLengths[i];
    const auto bytes = vorn_test::reference_bytes(length);
    EXPECT_EQ(vorn_update::hash_text(vorn_update::blake3(bytes)), vorn_test::kB3sumDigests[i]) << length;
  }
}

TEST(Reference, Ed25519KeysAndSignaturesMatchOpenssl) {
  for (const auto& reference : vorn_test::kOpensslSignatures) {
    const vorn_test::Signer signer(reference.seed_byte);
    const auto public_key = bytes_of(reference.public_key);
    const auto signature = bytes_of(reference.signature);
    EXPECT_EQ(std::vector<std::uint8_t>(signer.public_key().begin(), signer.public_key().end()), public_key);
    // The tag, one NUL, the body.
    std::string text(vorn_update::kSignatureTag);
    // Appended as a char of its own: a NUL inside a literal would end the text that += copies.
    text += '\0';
    text += reference.body;
    const auto message = bytes_of(text);
    const auto own = signer.sign_bytes(message);
    EXPECT_EQ(std::vector<std::uint8_t>(own.begin(), own.end()), signature) << "Ed25519 signs deterministically";

    // The size is part of the span's type, so the reference key must hold 32 bytes, and public_key
    // must outlive key.
    const std::span<const std::uint8_t, 32> key(public_key.data(), 32);
    std::array<std::uint8_t, 64> theirs{};
    std::copy(signature.begin(), signature.end(), theirs.begin());
    EXPECT_TRUE(vorn_update::ed25519_is_curve_point(key));
    EXPECT_TRUE(vorn_update::ed25519_verify_strict(theirs, message, key));
    // One bit of the message changes first, while theirs is still whole, so that refusal comes
    // from the message alone. Then one bit of the signature changes, checked against the unchanged
    // message.
    auto changed = message;
    changed.back() ^= 0x01;
    EXPECT_FALSE(vorn_update::ed25519_verify_strict(theirs, changed, key));
    theirs[0] ^= 0x01;
    EXPECT_FALSE(vorn_update::ed25519_verify_strict(theirs, message, key));
  }
}

TEST(Reference, TheTrustedKeyTextOfAnOpensslKeyReadsBack) {
  for (const auto& reference : vorn_test::kOpensslSignatures) {
    const auto public_key = bytes_of(reference.public_key);
    const std::string text = vorn_test::base64(public_key);
    // Blanks around the key text must not matter here, while the strict decoder below gets the
    // bare text.
    auto key = vorn_update::parse_trusted_key("  " + text + "\t");
    ASSERT_TRUE(key.has_value()) << text;
    auto decoded = vorn_update::base64_decode_strict(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, public_key);
  }
}

}  // namespace
