/*
 * Turns release manifests into JSON and back, along with the text forms of the values inside them.
 * Reading is table-driven: parse_manifest hands kManifestRecord to the JSON reader, which calls
 * the setters with a pointer to the record being filled and descends through the list fields from
 * manifest to file to chunk. Setters for hash, product and platform go through the parse functions
 * here, so a refused text becomes a reading error. Writing is spelled out by hand in the tables'
 * key order, so a changed field must be changed in both places.
 */
#include "vorn_update/manifest.hpp"


#include "vorn_update/json_reader.hpp"

namespace vorn_update {

namespace {

// Shared by parse_product and product_text, which keeps the two inverse to each other.
constexpr std::string_view kGamePrefix = "game/";
// Must stay lowercase: parse_chunk_hash compares its input with text built from these digits.
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Gives 0 to 15, or -1 for anything that is not a hex digit; 'b' gives 1 + 10 = 11. Uppercase
// passes here and is refused later by parse_chunk_hash.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The JSON string form of a text: the short escapes where JSON has them, \u00xx for the other
// control bytes, every other byte as it is.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigits[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHexDigits[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_key(std::string& out, std::string_view key) {
  append_json_string(out, key);
  out.push_back(':');
}

// The reader's own error texts.
std::string unknown_product_error(std::string_view text) { return "unknown product " + std::string(text); }
std::string unknown_platform_error(std::string_view text) { return "unknown platform " + std::string(text); }
std::string bad_chunk_name_error(std::string_view text) { return "not a chunk's name: " + std::string(text); }

// Record schemas of the reader. Targets are the records being filled.
using json_reader::Field;
using json_reader::Kind;
using json_reader::Record;

// Entry order is the element order of the array form, so swapping entries changes which input is
// accepted. The setters cast target without a check, so this table fits only a Chunk. The size
// setter narrows to 32 bits and relies on Kind::U32 to have kept larger values out.
constexpr Field kChunkFields[] = {
    {.key = "hash",
     .kind = Kind::String,
     .set_string = [](void* target, std::string&& text) -> std::string {
       const auto hash = parse_chunk_hash(text);
       if (!hash) return bad_chunk_name_error(text);
       static_cast<Chunk*>(target)->hash = *hash;
       return {};
     }},
    {.key = "size",
     .kind = Kind::U32,
     .set_u64 = [](void* target, std::uint64_t value) {
       static_cast<Chunk*>(target)->size = static_cast<std::uint32_t>(value);
     }},
};
// The element count in the text is written by hand and must follow the number of entries in the
// table.
constexpr Record kChunkRecord{"struct Chunk", "struct Chunk with 2 elements", kChunkFields};

// A missing "executable" key leaves the default false, which matches the writer leaving it out;
// the array form still needs all four elements. The pointer from add_element goes stale when the
// next chunk makes the vector grow, so one chunk must be filled before another is added.
constexpr Field kFileFields[] = {
    {.key = "path",
     .kind = Kind::String,
     .set_string = [](void* target, std::string&& text) -> std::string {
       static_cast<File*>(target)->path = std::move(text);
       return {};
     }},
    {.key = "size",
     .kind = Kind::U64,
     .set_u64 = [](void* target, std::uint64_t value) { static_cast<File*>(target)->size = value; }},
    {.key = "executable",
     .kind = Kind::Bool,
     .required_in_object = false,
     .set_bool = [](void* target, bool value) { static_cast<File*>(target)->executable = value; }},
    {.key = "chunks",
     .kind = Kind::List,
     .element = &kChunkRecord,
     .add_element = [](void* target) -> void* { return &static_cast<File*>(target)->chunks.emplace_back(); }},
};
constexpr Record kFileRecord{"struct File", "struct File with 4 elements", kFileFields};

// Product and platform are checked while reading; version and run are taken as they come, even
// when empty. As with chunks, a pointer to a new file holds only until the next file is appended.
constexpr Field kManifestFields[] = {
    {.key = "product",
     .kind = Kind::String,
     .set_string = [](void* target, std::string&& text) -> std::string {
       auto product = parse_product(text);
       if (!product) return unknown_product_error(text);
       static_cast<Manifest*>(target)->product = std::move(*product);
       return {};
     }},
    {.key = "platform",
     .kind = Kind::String,
     .set_string = [](void* target, std::string&& text) -> std::string {
       const auto platform = parse_platform(text);
       if (!platform) return unknown_platform_error(text);
       static_cast<Manifest*>(target)->platform = *platform;
       return {};
     }},
    {.key = "version",
     .kind = Kind::String,
     .set_string = [](void* target, std::string&& text) -> std::string {
       static_cast<Manifest*>(target)->version = std::move(text);
       return {};
     }},
    {.key = "sequence",
     .kind = Kind::U64,
     .set_u64 = [](void* target, std::uint64_t value) { static_cast<Manifest*>(target)->sequence = value; }},
    {.key = "run",
     .kind = Kind::String,
     .set_string = [](void* target, std::string&& text) -> std::string {
       static_cast<Manifest*>(target)->run = std::move(text);
       return {};
     }},
    {.key = "files",
     .kind = Kind::List,
     .element = &kFileRecord,
     .add_element = [](void* target) -> void* { return &static_cast<Manifest*>(target)->files.emplace_back(); }},
};
constexpr Record kManifestRecord{"struct Manifest", "struct Manifest with 6 elements", kManifestFields};

}  // namespace

// The constructor taking a name is private, so this check is what upholds the naming rule. A
// hyphen may end a name but not start it: "beta-" passes, "-beta" does not.
std::optional<Edition> Edition::parse(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '-') return std::nullopt;
  for (const char c : name) {
    // Plain range tests keep the result independent of the locale, and refuse uppercase and
    // non-ASCII bytes.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return Edition(std::string(name));
}

std::optional<Product> parse_product(std::string_view text) {
  if (text == "launcher") return Product::launcher();
  if (!text.starts_with(kGamePrefix)) return std::nullopt;
  // A bare "game/" leaves an empty name, which Edition::parse refuses.
  auto edition = Edition::parse(text.substr(kGamePrefix.size()));
  if (!edition) return std::nullopt;
  return Product::game(std::move(*edition));
}

std::string product_text(const Product& product) {
  if (const Edition* edition = product.edition()) return std::string(kGamePrefix) + edition->name();
  return "launcher";
}

std::optional<Platform> parse_platform(std::string_view text) {
  // Comparing with platform_text keeps each spelling in one place. A new platform must be added to
  // this list too, or its text is written but not read back.
  for (const Platform platform :
       {Platform::LinuxX86_64, Platform::WindowsX86_64, Platform::MacosArm64, Platform::MacosX86_64}) {
    if (platform_text(platform) == text) return platform;
  }
  return std::nullopt;
}

std::string_view platform_text(Platform platform) {
  switch (platform) {
    case Platform::LinuxX86_64:
      return "linux-x86_64";
    case Platform::WindowsX86_64:
      return "windows-x86_64";
    case Platform::MacosArm64:
      return "macos-arm64";
    case Platform::MacosX86_64:
      return "macos-x86_64";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::optional<Hash> parse_chunk_hash(std::string_view text) {
  // Two digits for each of the 32 bytes; this also keeps the index 2 * i + 1 below within the
  // text, at most 63.
  if (text.size() != 64) return std::nullopt;
  Hash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    // Must come before the shift, since -1 marks a bad digit. For "a3" the next line gives 10 << 4
    // | 3 = 163.
    if (high < 0 || low < 0) return std::nullopt;
    hash[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // Only the lowercase spelling names a chunk.
  if (hash_text(hash) != text) return std::nullopt;
  return hash;
}

std::string hash_text(const Hash& hash) {
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : hash) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0xF]);
  }
  return text;
}

// The name needs no escaping, as an edition cannot contain a quote or a backslash.
std::string debug_text(const Edition& edition) { return "Edition(\"" + edition.name() + "\")"; }

std::string debug_text(const Product& product) {
  if (const Edition* edition = product.edition()) return "Game(" + debug_text(*edition) + ")";
  return "Launcher";
}

// These are the enumerator names, distinct from the spellings that platform_text gives and
// parse_platform reads.
std::string_view debug_text(Platform platform) {
  switch (platform) {
    case Platform::LinuxX86_64:
      return "LinuxX86_64";
    case Platform::WindowsX86_64:
      return "WindowsX86_64";
    case Platform::MacosArm64:
      return "MacosArm64";
    case Platform::MacosX86_64:
      return "MacosX86_64";
  }
  return "";
}

std::expected<Manifest, std::string> parse_manifest(std::string_view json) {
  Manifest manifest;
  // The target travels as void*, so the record passed here must be the one describing Manifest. On
  // failure the partly filled local is dropped and only the error text leaves.
  if (auto read = json_reader::read(json, kManifestRecord, &manifest); !read) {
    return std::unexpected(std::move(read).error());
  }
  return manifest;
}

// Commas go in front of each list element but the first, so an empty list comes out as [].
std::string write_manifest_json(const Manifest& manifest) {
  std::string out;
  out += '{';
  append_key(out, "product");
  append_json_string(out, product_text(manifest.product));
  out += ',';
  append_key(out, "platform");
  append_json_string(out, platform_text(manifest.platform));
  out += ',';
  append_key(out, "version");
  append_json_string(out, manifest.version);
  out += ',';
  append_key(out, "sequence");
  out += std::to_string(manifest.sequence);
  out += ',';
  append_key(out, "run");
  append_json_string(out, manifest.run);
  out += ',';
  append_key(out, "files");
  out += '[';
  for (std::size_t f = 0; f < manifest.files.size(); ++f) {
    const File& file = manifest.files[f];
    if (f > 0) out += ',';
    out += '{';
    append_key(out, "path");
    append_json_string(out, file.path);
    out += ',';
    append_key(out, "size");
    out += std::to_string(file.size);
    // Leaving out false loses nothing, since the reader keeps the default for a missing key.
    if (file.executable) {
      out += ',';
      append_key(out, "executable");
      out += "true";
    }
    out += ',';
    append_key(out, "chunks");
    out += '[';
    for (std::size_t c = 0; c < file.chunks.size(); ++c) {
      const Chunk& chunk = file.chunks[c];
      if (c > 0) out += ',';
      out += '{';
      append_key(out, "hash");
      append_json_string(out, hash_text(chunk.hash));
      out += ',';
      append_key(out, "size");
      out += std::to_string(chunk.size);
      out += '}';
    }
    // Closes the chunk list and the file object; the same text after the loop closes the file list
    // and the manifest.
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace vorn_update
