// Release manifest records, their text forms and their JSON form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_update {

// BLAKE3 digest (unkeyed, 256-bit) of a chunk's bytes.
using Hash = std::array<std::uint8_t, 32>;

struct Chunk {
  Hash hash{};
  std::uint32_t size = 0;
  bool operator==(const Chunk&) const = default;
};

struct File {
  std::string path;  // '/'-separated, relative to the install folder
  std::uint64_t size = 0;
  bool executable = false;
  std::vector<Chunk> chunks;  // file order; offsets are the running sum of sizes
  bool operator==(const File&) const = default;
};

// Name of a game edition: 1 to 32 of [a-z0-9-], not starting with '-'.
class Edition {
 public:
  static std::optional<Edition> parse(std::string_view name);
  const std::string& name() const { return name_; }
  bool operator==(const Edition&) const = default;

 private:
  explicit Edition(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Product::Launcher, or Product::Game with an edition.
class Product {
 public:
  static Product launcher() { return Product(); }
  static Product game(Edition edition) { return Product(std::move(edition)); }
  bool is_launcher() const { return !edition_; }
  bool is_game() const { return edition_.has_value(); }
  // The edition of a game product; nullptr for the launcher.
  const Edition* edition() const { return edition_ ? &*edition_ : nullptr; }
  bool operator==(const Product&) const = default;

 private:
  Product() = default;
  explicit Product(Edition edition) : edition_(std::move(edition)) {}
  std::optional<Edition> edition_;
};

enum class Platform : std::uint8_t { LinuxX86_64 = 0, WindowsX86_64 = 1, MacosArm64 = 2, MacosX86_64 = 3 };

struct Manifest {
  Product product = Product::launcher();
  Platform platform = Platform::WindowsX86_64;
  std::string version;
  std::uint64_t sequence = 0;
  std::string run;
  std::vector<File> files;
  bool operator==(const Manifest&) const = default;
};

// Text forms.
std::optional<Product> parse_product(std::string_view text);
std::string product_text(const Product& product);
std::optional<Platform> parse_platform(std::string_view text);
std::string_view platform_text(Platform platform);
std::optional<Hash> parse_chunk_hash(std::string_view text);
std::string hash_text(const Hash& hash);

// Debug texts, as carried by UpdateError::WrongTarget.
std::string debug_text(const Edition& edition);  // Edition("name")
std::string debug_text(const Product& product);  // Launcher | Game(Edition("name"))
std::string_view debug_text(Platform platform);  // WindowsX86_64 ...

// Strict reader: object or positional array records, unknown keys skipped, duplicate keys and
// trailing characters refused. The error text carries the line and column where reading stopped.
std::expected<Manifest, std::string> parse_manifest(std::string_view json);

// Compact JSON, keys in field order; "executable" only when set.
std::string write_manifest_json(const Manifest& manifest);

}  // namespace vorn_update
