// vorn-release: makes signing keys and publishes a folder as a signed release into a store of
// plain files (see tools/studio-server/README.md for the layout).
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chunker.hpp"
#include "tool_files.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"
#include "vorn_update/verify.hpp"

namespace fs = std::filesystem;
using vorn_update::Manifest;

namespace {

// Exit code 2 stands for a command line that does not parse; fail() returns 1 when a command was
// understood but could not be carried out.
int usage() {
  std::cerr << "usage:\n"
               "  vorn-release keygen <key-file>\n"
               "  vorn-release pubkey <key-file>\n"
               "  vorn-release pack <folder> --product <launcher|game/NAME> [--platform linux-x86_64]\n"
               "                    --version V --sequence N --run PATH --key <key-file> --out <store>\n";
  return 2;
}

int fail(const std::string& text) {
  std::cerr << "vorn-release: " << text << "\n";
  return 1;
}

// The destructor wipes the secret key, so each copy clears its own bytes when it goes out of
// scope, on error returns as well.
struct KeyPair {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  ~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

// The key file holds the 32-byte seed as one Base64 line.
std::optional<KeyPair> load_key(const fs::path& file, std::string& error) {
  auto text = vorn_tools::read_file(file);
  if (!text) {
    error = "cannot read the key file " + file.string();
    return std::nullopt;
  }
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  // Line ends are stripped above because the strict decoder should see the Base64 characters
  // alone. The text is wiped as soon as it is decoded, and the seed once the key pair is made from
  // it.
  auto seed = vorn_update::base64_decode_strict(*text);
  sodium_memzero(text->data(), text->size());
  if (!seed || seed->size() != 32) {
    error = "the key file " + file.string() + " holds no signing key";
    return std::nullopt;
  }
  KeyPair pair;
  // Both keys follow from the seed, which is why 32 bytes in the file are enough to restore the
  // 64-byte secret key.
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed->data());
  sodium_memzero(seed->data(), seed->size());
  return pair;
}

// Prints only the public key; the seed goes to the file, which its owner alone can read and write
// (mode 0600).
int keygen(const fs::path& file) {
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  const std::string line = vorn_tools::base64_encode(seed) + "\n";
  sodium_memzero(seed.data(), seed.size());
  // A signing key is never replaced by accident: O_EXCL refuses an existing file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create the key file " + file.string() + ": " + std::strerror(errno));
  // A short write counts as a failure, and so does an fsync that cannot bring the bytes to disk.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file is removed, since O_EXCL would otherwise refuse the next attempt at the same
  // path.
  if (!written) {
    ::unlink(file.c_str());
    return fail("cannot write the key file " + file.string());
  }
  std::string error;
  // Loading the file again shows that it holds a usable key before the public half is printed.
  const auto pair = load_key(file, error);
  if (!pair) return fail(error);
  std::cout << vorn_tools::base64_encode(pair->public_key) << "\n";
  return 0;
}

int pubkey(const fs::path& file) {
  std::string error;
  const auto pair = load_key(file, error);
  if (!pair) return fail(error);
  std::cout << vorn_tools::base64_encode(pair->public_key) << "\n";
  return 0;
}

// Decodes each character to its code point, because correct lead and continuation bytes alone do
// not make valid UTF-8. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, which passes. An empty text
// is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the character's last byte; it must exist before the loop below
    // reads up to it.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // kMinimum is indexed by the number of continuation bytes and rejects overlong forms: C0 AF
    // decodes to 0x2F, below the 0x80 that two bytes must reach. Surrogates and values past
    // 0x10FFFF are refused as well.
    if (cp < kMinimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// Owns one mapping and unmaps it on every way out of Packer::add. An empty file leaves `data`
// null, and then there is nothing to unmap.
struct MappedFile {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ~MappedFile() {
    if (data) ::munmap(const_cast<std::uint8_t*>(data), size);
  }
};

// Stores chunks under the text of their hash, so equal content in different files or releases
// shares one file. The counters run over all add() calls and feed the final summary.
struct Packer {
  fs::path chunk_dir;
  std::size_t chunks_total = 0;
  std::size_t chunks_written = 0;

  // Cuts one file into chunks and stores each chunk not already in the store.
  std::optional<std::string> add(const fs::path& source, vorn_update::File& file) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + source.string() + ": " + std::strerror(errno);
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      return "cannot read " + source.string();
    }
    MappedFile map;
    map.size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file skips it and ends up with size 0 and no
    // chunks. The mapping outlives the descriptor, which can therefore be closed right after.
    if (map.size > 0) {
      void* p = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        return "cannot read " + source.string() + ": " + std::strerror(errno);
      }
      map.data = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
    // Size and executable bit come from the same open descriptor as the bytes, and replace what
    // pack() filled in earlier.
    file.size = map.size;
    file.executable = (info.st_mode & S_IXUSR) != 0;
    const std::span<const std::uint8_t> bytes(map.data, map.size);
    std::size_t offset = 0;
    for (const std::size_t length : vorn_release::cut_points(bytes)) {
      const auto piece = bytes.subspan(offset, length);
      offset += length;
      // The cast loses nothing: cut_points gives at most kMaxChunk, 4 MiB, per chunk.
      vorn_update::Chunk chunk{vorn_update::blake3(piece), static_cast<std::uint32_t>(length)};
      file.chunks.push_back(chunk);
      ++chunks_total;
      const fs::path target = chunk_dir / vorn_update::hash_text(chunk.hash);
      std::error_code ec;
      // The name already stands for the content, so a file of the right length is reused; one of
      // another length is written anew. A chunk that repeats within this run is found here too: it
      // counts in chunks_total but not in chunks_written.
      if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) == length) continue;
      const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
      if (auto error = vorn_tools::write_file_atomic(target, text)) return error;
      ++chunks_written;
    }
    return std::nullopt;
  }
};

// Turns a validation error into a message for the user, or nothing when the manifest is valid.
// Kinds without a wording of their own get the general last line.
std::optional<std::string> refusal_text(const std::expected<void, vorn_update::UpdateError>& valid) {
  if (valid) return std::nullopt;
  const auto& e = valid.error();
  if (const auto* p = e.get<vorn_update::UpdateError::BadPath>())
    return "\"" + p->path + "\" cannot be a path of a release";
  if (const auto* p = e.get<vorn_update::UpdateError::DuplicatePath>())
    return "\"" + p->path + "\" differs from another path only in letter case";
  if (const auto* p = e.get<vorn_update::UpdateError::NoRun>())
    return "the run file \"" + p->run + "\" is not an executable file of the folder";
  if (const auto* p = e.get<vorn_update::UpdateError::SizeMismatch>())
    return "\"" + p->path + "\" changed while it was packed";
  return "the folder cannot be a release";
}

struct PackArgs {
  fs::path folder;
  std::string product, platform = "linux-x86_64", version, sequence, run, key, out;
};

// Works from checks to writes: arguments and key, the folder walk, a first validation, the chunks,
// a second validation, then the signed envelope. A failure before the envelope leaves the
// published release in place; chunks stored by then stay and are reused by the next run.
int pack(const PackArgs& args) {
  const auto product = vorn_update::parse_product(args.product);
  if (!product) return fail("--product must be \"launcher\" or \"game/\" and a name of 1 to 32 of a-z, 0-9 and '-'");
  const auto platform = vorn_update::parse_platform(args.platform);
  if (!platform) return fail("unknown platform \"" + args.platform + "\"");
  std::uint64_t sequence = 0;
  {
    const char* end = args.sequence.data() + args.sequence.size();
    const auto [ptr, ec] = std::from_chars(args.sequence.data(), end, sequence);
    // from_chars stops at the first character that is no digit, so "12x" is caught by ptr != end.
    // A value over 64 bits sets ec, and a minus sign is no match for an unsigned type.
    if (args.sequence.empty() || ec != std::errc() || ptr != end)
      return fail("--sequence must be a whole number that fits in 64 bits");
  }
  if (args.version.empty()) return fail("--version must not be empty");
  std::string key_error;
  const auto key = load_key(args.key, key_error);
  if (!key) return fail(key_error);

  std::error_code ec;
  if (!fs::is_directory(args.folder, ec)) return fail("no folder " + args.folder.string());
  // Byte order of the paths, so that the same folder always gives the same manifest.
  std::vector<std::pair<std::string, fs::path>> entries;
  for (auto it = fs::recursive_directory_iterator(args.folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // symlink_status does not follow links. With plain status a link to a file would look like a
    // regular file and slip past the next test.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const std::string rel = it->path().lexically_relative(args.folder).generic_string();
    if (fs::is_symlink(status)) return fail("\"" + rel + "\" is a symbolic link; releases hold plain files only");
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return fail("\"" + rel + "\" is not a plain file");
    // The paths end up in the signed body, and dumping the envelope throws on a string that is not
    // UTF-8.
    if (!valid_utf8(rel)) return fail("the path of \"" + rel + "\" is not UTF-8 text");
    entries.emplace_back(rel, it->path());
  }
  // Reached both when the loop ends normally and when a step of the walk fails, so a folder read
  // only in part is never published.
  if (ec) return fail("cannot read the folder " + args.folder.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end());

  Manifest manifest;
  manifest.product = *product;
  manifest.platform = *platform;
  manifest.version = args.version;
  manifest.sequence = sequence;
  manifest.run = args.run;
  // Files are added in the order of `entries`; the packing loop below relies on the same index in
  // both lists. Size 0 and no chunks agree with each other, which lets the first validation check
  // paths and the run file alone.
  for (const auto& entry : entries) {
    struct stat info{};
    const bool executable = ::stat(entry.second.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
    manifest.files.push_back({entry.first, 0, executable, {}});
  }
  // What the launcher would refuse is refused before anything is written (sizes come later).
  if (auto refusal = refusal_text(vorn_update::validate_manifest(manifest))) return fail(*refusal);

  const fs::path product_dir = fs::path(args.out) / vorn_update::product_text(*product);
  Packer packer{product_dir / "chunks"};
  fs::create_directories(packer.chunk_dir, ec);
  if (ec) return fail("cannot create " + packer.chunk_dir.string() + ": " + ec.message());
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    auto& file = manifest.files[i];
    file.chunks.clear();
    if (auto error = packer.add(entries[i].second, file)) return fail(*error);
  }
  // Now the real sizes, chunks and executable bits are in place, so this pass judges the manifest
  // that gets signed.
  if (auto refusal = refusal_text(vorn_update::validate_manifest(manifest))) return fail(*refusal);

  const std::string body = vorn_update::write_manifest_json(manifest);
  // The signature covers the tag, one zero byte and the exact bytes of `body`. A verifier has to
  // build the same message, so a change to any of the three makes signatures fail.
  std::vector<std::uint8_t> message(vorn_update::kSignatureTag.begin(), vorn_update::kSignatureTag.end());
  message.push_back(0);
  message.insert(message.end(), body.begin(), body.end());
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key->secret_key.data());
  // The body is stored as a JSON string, not as a nested object: parsing gives back the very bytes
  // that were signed, free of any change in spacing or key order.
  const nlohmann::ordered_json envelope = {{"key", vorn_tools::base64_encode(key->public_key)},
                                           {"body", body},
                                           {"signature", vorn_tools::base64_encode(signature)}};
  // The envelope goes last: until its rename the store shows the previous release whole.
  const fs::path envelope_path = product_dir / vorn_update::platform_text(*platform);
  if (auto error = vorn_tools::write_file_atomic(envelope_path, envelope.dump())) return fail(*error);
  std::cout << "published " << vorn_update::product_text(*product) << " " << args.version << " (sequence "
            << sequence << ") for " << args.platform << ": " << manifest.files.size() << " files, "
            << packer.chunks_total << " chunks, " << packer.chunks_written << " new\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any other libsodium call. A negative result is a failure; 1 only means that
  // it was already initialised.
  if (sodium_init() < 0) return fail("libsodium did not start");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "keygen" && args.size() == 2) return keygen(args[1]);
  if (args[0] == "pubkey" && args.size() == 2) return pubkey(args[1]);
  // keygen and pubkey with a wrong number of arguments also end here, as they are not "pack".
  if (args[0] != "pack" || args.size() < 2) return usage();
  PackArgs pack_args;
  pack_args.folder = args[1];
  // Maps each option to the member it fills, so a new text option needs only a field in PackArgs
  // and an entry here.
  const std::map<std::string, std::string PackArgs::*> options = {
      {"--product", &PackArgs::product}, {"--platform", &PackArgs::platform}, {"--version", &PackArgs::version},
      {"--sequence", &PackArgs::sequence}, {"--run", &PackArgs::run}, {"--key", &PackArgs::key},
      {"--out", &PackArgs::out}};
  // Options come in pairs of name and value after the folder. An unknown name or a last name
  // without a value shows the usage; of a repeated option the last value counts.
  for (std::size_t i = 2; i < args.size(); i += 2) {
    const auto it = options.find(args[i]);
    if (it == options.end() || i + 1 >= args.size()) return usage();
    pack_args.*(it->second) = args[i + 1];
  }
  // --platform is not in this list because PackArgs gives it a default.
  for (const auto* required : {&pack_args.product, &pack_args.version, &pack_args.sequence, &pack_args.run,
                               &pack_args.key, &pack_args.out})
    if (required->empty()) return usage();
  return pack(pack_args);
}
