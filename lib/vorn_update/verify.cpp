/*
 * Decides whether a signed update manifest may be used. The envelope is read from JSON, its key is
 * looked up among the caller's keys, and the signature over tag, zero byte and body is checked
 * before the body is parsed at all. Product, platform, sequence and file list are checked after
 * that, and the first failing step determines the error returned. The file checks can also be run
 * on their own, without a signature.
 */
#include "vorn_update/verify.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "vorn_update/crypto.hpp"
#include "vorn_update/json_reader.hpp"
#include "vorn_update/unicode.hpp"

namespace vorn_update {

namespace {

using json_reader::Field;
using json_reader::Kind;
using json_reader::Record;

// The member is a template argument, so each instantiation is a plain function whose address fits
// in the constexpr field table. The target must point to a Signed, since the cast is unchecked.
template <std::string Signed::*member>
std::string set_text(void* target, std::string&& text) {
  static_cast<Signed*>(target)->*member = std::move(text);
  return {};
}

constexpr Field kSignedFields[] = {
    {.key = "key", .kind = Kind::String, .set_string = &set_text<&Signed::key>},
    {.key = "body", .kind = Kind::String, .set_string = &set_text<&Signed::body>},
    {.key = "signature", .kind = Kind::String, .set_string = &set_text<&Signed::signature>},
};
constexpr Record kSignedRecord{"struct Signed", "struct Signed with 3 elements", kSignedFields};

bool is_bad_component(std::string_view component) {
  // The explicit length 3 keeps the NUL in the set of refused characters; built from the bare
  // literal, the view would stop before it. The slash is absent because breaks_path_rules splits
  // on it.
  return component.empty() || component == "." || component == ".." ||
         component.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos;
}

// Splitting at every slash turns a leading, trailing or doubled slash into an empty component, so
// "/a", "a/" and "a//b" all break the rules, while "a/b" passes.
bool breaks_path_rules(std::string_view path) {
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (is_bad_component(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// The chunk sizes add up to the file's size, in 64 bits; a sum that overflows matches nothing.
bool sizes_add_up(const File& file) {
  std::uint64_t sum = 0;
  for (const Chunk& chunk : file.chunks) {
    // The builtin returns true when the sum wraps. Without that check a wrapped sum could happen
    // to equal the file's size.
    if (__builtin_add_overflow(sum, std::uint64_t{chunk.size}, &sum)) return false;
  }
  return sum == file.size;
}

std::string target_text(const Product& product, Platform platform) {
  return debug_text(product) + " " + std::string(debug_text(platform));
}

}  // namespace

// This checks only the shape of the envelope. Its fields stay unverified text until verify_signed
// has accepted them.
std::expected<Signed, std::string> parse_signed(std::string_view json) {
  Signed envelope;
  if (auto read = json_reader::read(json, kSignedRecord, &envelope); !read) {
    return std::unexpected(std::move(read).error());
  }
  return envelope;
}

std::string_view signed_expecting() { return kSignedRecord.expecting; }

std::optional<TrustedKey> parse_trusted_key(std::string_view line) {
  const auto bytes = base64_decode_strict(trim_white_space(line));
  // The length must be settled before the copy below, which writes into an array of exactly 32
  // bytes.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (!ed25519_is_curve_point(key)) return std::nullopt;
  return TrustedKey(key);
}

// The first bad file ends the loop, and within a file the path is checked before duplicates and
// sizes.
std::expected<void, UpdateError> validate_files(std::span<const File> files) {
  std::unordered_set<std::string> lowered;
  lowered.reserve(files.size());
  for (const File& file : files) {
    if (breaks_path_rules(file.path)) return std::unexpected(UpdateError::BadPath{file.path});
    // insert reports false when the lowercased path is already present, so "Data/A.txt" and
    // "data/a.txt" clash even though their bytes differ.
    if (!lowered.insert(unicode_lowercase(file.path)).second) {
      return std::unexpected(UpdateError::DuplicatePath{file.path});
    }
    if (!sizes_add_up(file)) return std::unexpected(UpdateError::SizeMismatch{file.path});
    // The sum cannot reveal an empty chunk: sizes 5 and 0 still add up to 5. It is reported as the
    // same SizeMismatch.
    if (std::ranges::any_of(file.chunks, [](const Chunk& chunk) { return chunk.size == 0; })) {
      return std::unexpected(UpdateError::SizeMismatch{file.path});
    }
  }
  return {};
}

std::expected<void, UpdateError> validate_manifest(const Manifest& manifest) {
  if (auto files = validate_files(manifest.files); !files) return std::unexpected(std::move(files).error());
  // The run path must equal a listed path byte for byte, without lowercasing, and that file must
  // be marked executable. An empty run never matches, because validate_files has already refused
  // empty paths.
  const bool runs = std::ranges::any_of(
      manifest.files, [&](const File& file) { return file.executable && file.path == manifest.run; });
  if (!runs) return std::unexpected(UpdateError::NoRun{manifest.run});
  return {};
}

std::expected<Manifest, UpdateError> verify_signed(const Signed& envelope, std::span<const TrustedKey> trusted,
                                                   const ExpectedTarget& expected) {
  const auto key = base64_decode_strict(envelope.key);
  if (!key || trusted.empty() || key->size() != 32) return std::unexpected(UpdateError::UnknownKey{});
  // The envelope's key only selects an entry; the signature is then checked with the bytes of the
  // matching list entry.
  const auto match = std::ranges::find_if(
      trusted, [&](const TrustedKey& candidate) { return std::ranges::equal(candidate.bytes(), *key); });
  if (match == trusted.end()) return std::unexpected(UpdateError::UnknownKey{});

  const auto signature = base64_decode_strict(envelope.signature);
  // The fixed-size span below takes 64 bytes from this buffer, so any other length has to be
  // refused first.
  if (!signature || signature->size() != 64) return std::unexpected(UpdateError::BadSignature{});
  // The message is rebuilt in the signed layout: tag, one zero byte, then the body unchanged. Any
  // change to this order or to the body's white space would make valid signatures fail.
  std::vector<std::uint8_t> message;
  message.reserve(kSignatureTag.size() + 1 + envelope.body.size());
  message.insert(message.end(), kSignatureTag.begin(), kSignatureTag.end());
  message.push_back(0);
  message.insert(message.end(), envelope.body.begin(), envelope.body.end());
  if (!ed25519_verify_strict(std::span<const std::uint8_t, 64>(signature->data(), 64), message, match->bytes())) {
    return std::unexpected(UpdateError::BadSignature{});
  }

  // Read from the very bytes that were verified.
  const std::string_view body(reinterpret_cast<const char*>(message.data()) + kSignatureTag.size() + 1,
                              envelope.body.size());
  auto manifest = parse_manifest(body);
  if (!manifest) return std::unexpected(UpdateError::Unreadable{std::move(manifest).error()});

  if (manifest->product != expected.product || manifest->platform != expected.platform) {
    return std::unexpected(UpdateError::WrongTarget{target_text(expected.product, expected.platform),
                                                    target_text(manifest->product, manifest->platform)});
  }
  // An equal sequence passes: with a minimum of 7, sequence 7 is accepted and 6 gives Older.
  // Without a minimum the check is skipped.
  if (expected.min_sequence && manifest->sequence < *expected.min_sequence) {
    return std::unexpected(UpdateError::Older{*expected.min_sequence, manifest->sequence});
  }
  if (auto valid = validate_manifest(*manifest); !valid) return std::unexpected(std::move(valid).error());
  return std::move(*manifest);
}

}  // namespace vorn_update
