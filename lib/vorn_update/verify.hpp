// The signed envelope, trusted keys, manifest validation and verification.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vorn_update/manifest.hpp"

namespace vorn_update {

// The tag that precedes a NUL byte and the body in every signed message.
inline constexpr std::string_view kSignatureTag = "nhbs-ftqqaa hislmppk m8";

struct Signed {
  std::string key;        // Base64 of the signer's 32-byte public key
  std::string body;       // the manifest's JSON text, exactly as signed
  std::string signature;  // Base64 of the 64-byte signature
  bool operator==(const Signed&) const = default;
};

std::expected<Signed, std::string> parse_signed(std::string_view json);
// The reader's expectation text for the envelope record.
std::string_view signed_expecting();

// A public key of the built-in list; made only by parse_trusted_key.
class TrustedKey {
 public:
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  bool operator==(const TrustedKey&) const = default;

 private:
  friend std::optional<TrustedKey> parse_trusted_key(std::string_view line);
  explicit TrustedKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 32> bytes_;
};

// One line of the trusted-keys text: trimmed of Unicode White_Space, strict Base64, 32 bytes,
// a point on the curve.
std::optional<TrustedKey> parse_trusted_key(std::string_view line);

struct ExpectedTarget {
  Product product;
  Platform platform = Platform::WindowsX86_64;
  std::optional<std::uint64_t> min_sequence;
};

struct UpdateError {
  struct UnknownKey {
    bool operator==(const UnknownKey&) const = default;
  };
  struct BadSignature {
    bool operator==(const BadSignature&) const = default;
  };
  struct Unreadable {
    std::string reason;
    bool operator==(const Unreadable&) const = default;
  };
  struct WrongTarget {
    std::string expected;
    std::string found;
    bool operator==(const WrongTarget&) const = default;
  };
  struct Older {
    std::uint64_t min_sequence;
    std::uint64_t found;
    bool operator==(const Older&) const = default;
  };
  struct BadPath {
    std::string path;
    bool operator==(const BadPath&) const = default;
  };
  struct DuplicatePath {
    std::string path;
    bool operator==(const DuplicatePath&) const = default;
  };
  struct SizeMismatch {
    std::string path;
    bool operator==(const SizeMismatch&) const = default;
  };
  struct NoRun {
    std::string run;
    bool operator==(const NoRun&) const = default;
  };

  using Variant =
      std::variant<UnknownKey, BadSignature, Unreadable, WrongTarget, Older, BadPath, DuplicatePath, SizeMismatch, NoRun>;
  Variant value;

  template <class T>
  UpdateError(T v) : value(std::move(v)) {}
  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const UpdateError&) const = default;
};

// Paths, duplicates (after Unicode lowercasing), chunk sizes and the run file.
std::expected<void, UpdateError> validate_manifest(const Manifest& manifest);
// The same checks without the run file, file by file in order.
std::expected<void, UpdateError> validate_files(std::span<const File> files);

std::expected<Manifest, UpdateError> verify_signed(const Signed& envelope, std::span<const TrustedKey> trusted,
                                                   const ExpectedTarget& expected);

}  // namespace vorn_update
