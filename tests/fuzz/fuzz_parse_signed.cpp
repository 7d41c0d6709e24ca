// Reads arbitrary bytes as a signed envelope and as a trusted-keys line, and verifies what reads
// against a fixed trusted key.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "vorn_update/manifest.hpp"
#include "vorn_update/verify.hpp"

namespace {

// The key of the committed seed envelopes: the Ed25519 key pair of a seed of 32 bytes of 7.
std::vector<vorn_update::TrustedKey> trusted_keys() {
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  std::array<char, 64> text{};
  sodium_bin2base64(text.data(), text.size(), public_key.data(), public_key.size(), sodium_base64_VARIANT_ORIGINAL);
  auto key = vorn_update::parse_trusted_key(text.data());
  if (!key) std::abort();
  return {*key};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<vorn_update::TrustedKey> trusted = trusted_keys();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)vorn_update::parse_trusted_key(input);

  const auto envelope = vorn_update::parse_signed(input);
  if (!envelope) {
    if (envelope.error().empty()) std::abort();
    return 0;
  }
  const vorn_update::ExpectedTarget target{vorn_update::Product::launcher(), vorn_update::Platform::WindowsX86_64, 100};
  const auto manifest = vorn_update::verify_signed(*envelope, trusted, target);
  // Whatever passes must be for the target and valid.
  if (manifest && (manifest->product != target.product || manifest->platform != target.platform ||
                   manifest->sequence < 100 || !vorn_update::validate_manifest(*manifest))) {
    std::abort();
  }
  return 0;
}
