// The release tool against real folders: what it publishes reads back through the update library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "support/studio_server.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"
#include "vorn_update/verify.hpp"

namespace fs = std::filesystem;
using vorn_test::run_tool;
using vorn_test::ToolRun;

namespace {

// The same seed gives the same bytes, so a failure can be repeated. The last step copies only what
// is left: a size of 17 takes 8, 8 and 1 bytes.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// A file that cannot be opened reads as an empty string, so callers compare sizes or contents to
// notice it.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces an existing file. The mode is set explicitly, so the
// umask has no say in whether the release tool sees an executable file.
void write_file(const fs::path& path, std::string_view bytes, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// Gives each test a temporary root with the folder to pack, the store to publish into and a newly
// made signing key. Tests call pack() to run the tool as a separate process, then read_release()
// and chunk_files() to look at what it left in the store.
class ReleaseTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorn-release-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const ToolRun key = run_tool({VORN_RELEASE_TOOL_PATH, "keygen", key_file().string()});
    ASSERT_EQ(key.status, 0) << key.output;
    // The first line of keygen's output is the public key in the form parse_trusted_key reads;
    // read_release verifies with it.
    key_line_ = key.output.substr(0, key.output.find('\n'));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "folder"; }
  fs::path store() const { return root_ / "store"; }
  fs::path key_file() const { return root_ / "release.key"; }

  // The defaults make a valid release of folder(). Tests that pack twice pass a higher sequence
  // the second time, and the refusal cases replace single arguments. The result is the tool's exit
  // status and output, left for the caller to check.
  ToolRun pack(const std::string& product = "game/main", const std::string& run = "bin/vorn",
               const std::string& sequence = "5", const std::string& platform = "linux-x86_64") {
    return run_tool({VORN_RELEASE_TOOL_PATH, "pack", folder().string(), "--product", product, "--platform", platform,
                     "--version", "1.2.0", "--sequence", sequence, "--run", run, "--key", key_file().string(), "--out",
                     store().string()});
  }

  // The stored envelope, verified with the printed key as the only trusted one.
  std::expected<vorn_update::Manifest, std::string> read_release(const std::string& product = "game/main") {
    const auto envelope = vorn_update::parse_signed(read_all(store() / product / "linux-x86_64"));
    if (!envelope) return std::unexpected(envelope.error());
    const auto key = vorn_update::parse_trusted_key(key_line_);
    if (!key) return std::unexpected("the printed key is not a trusted-keys line");
    const vorn_update::TrustedKey keys[] = {*key};
    auto manifest = vorn_update::verify_signed(
        *envelope, keys, {*vorn_update::parse_product(product), vorn_update::Platform::LinuxX86_64, std::nullopt});
    if (!manifest) return std::unexpected("verify_signed refused the release");
    return *manifest;
  }

  // Maps chunk names to their last write times, so comparing two results shows rewritten files as
  // well as new ones. With the error code given, a store without a chunks folder yields an empty
  // map and no exception.
  std::map<std::string, fs::file_time_type> chunk_files(const std::string& product = "game/main") const {
    std::map<std::string, fs::file_time_type> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store() / product / "chunks", ec))
      files[entry.path().filename().string()] = entry.last_write_time();
    return files;
  }

  fs::path root_;
  std::string key_line_;
};

// Packs files of different shapes, then goes the way of an updater: verify the manifest, read each
// chunk by its hash and join the chunks in order. The result must equal the bytes written at the
// start.
TEST_F(ReleaseTool, PackedReleaseVerifiesAndItsChunksRebuildEveryFile) {
  std::map<std::string, std::string> contents = {
      {"bin/vorn", random_bytes(9 * 1024 * 1024 + 17, 1)},  // several chunks
      {"data/levels/one.pak", random_bytes(300 * 1024, 2)},
      {"empty.txt", ""},
      {"readme.txt", "hello"},
      {"zeros.bin", std::string(10 * 1024 * 1024, '\0')},  // no cut point: only the 4 MiB cap cuts
  };
  for (const auto& [path, bytes] : contents) write_file(folder() / path, bytes, path == "bin/vorn");

  const ToolRun run = pack();
  ASSERT_EQ(run.status, 0) << run.output;
  const auto manifest = read_release();
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "1.2.0");
  EXPECT_EQ(manifest->sequence, 5u);
  EXPECT_EQ(manifest->run, "bin/vorn");

  std::vector<std::string> paths;
  for (const auto& file : manifest->files) {
    paths.push_back(file.path);
    EXPECT_EQ(file.executable, file.path == "bin/vorn") << file.path;
    std::string rebuilt;
    for (const auto& chunk : file.chunks) {
      // Since no chunk may be empty, empty.txt must have an empty chunk list, which rebuilds to an
      // empty string.
      EXPECT_GT(chunk.size, 0u);
      EXPECT_LE(chunk.size, 4u * 1024 * 1024);
      const std::string bytes = read_all(store() / "game/main/chunks" / vorn_update::hash_text(chunk.hash));
      ASSERT_EQ(bytes.size(), chunk.size) << file.path;
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      EXPECT_EQ(vorn_update::blake3({data, bytes.size()}), chunk.hash) << file.path;
      rebuilt += bytes;
    }
    EXPECT_EQ(file.size, rebuilt.size()) << file.path;
    EXPECT_TRUE(rebuilt == contents.at(file.path)) << file.path;
  }
  // The manifest lists files sorted by path, whatever order the folder gives them in. The indexes
  // below rely on it: 0 is bin/vorn and 4 is zeros.bin.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/vorn", "data/levels/one.pak", "empty.txt", "readme.txt", "zeros.bin"}));
  // The 4 MiB cap alone would cut this file into three chunks (4 + 4 + a little over 1 MiB), so
  // more than three shows that the content made cuts too.
  EXPECT_GT(manifest->files[0].chunks.size(), 3u) << "content-defined cuts in a 9 MiB file";
  // Ten MiB of zeros: 4 + 4 + 2 MiB, the two equal chunks stored once.
  ASSERT_EQ(manifest->files[4].chunks.size(), 3u);
  EXPECT_EQ(manifest->files[4].chunks[0], manifest->files[4].chunks[1]);
  std::set<vorn_update::Hash> distinct;
  for (const auto& file : manifest->files)
    for (const auto& chunk : file.chunks) distinct.insert(chunk.hash);
  // Chunks are shared by all files of a product, so the store holds one file per distinct hash and
  // not one per manifest entry.
  EXPECT_EQ(chunk_files().size(), distinct.size());
}

TEST_F(ReleaseTool, RepackOfAnUnchangedFolderWritesNoChunk) {
  write_file(folder() / "bin/vorn", random_bytes(6 * 1024 * 1024, 3), true);
  write_file(folder() / "assets.pak", random_bytes(2 * 1024 * 1024, 4));
  ASSERT_EQ(pack().status, 0);
  const auto before = chunk_files();
  const auto first = read_release();
  ASSERT_TRUE(first);

  const ToolRun again = pack("game/main", "bin/vorn", "6");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find(" 0 new"), std::string::npos) << again.output;
  // The map compares write times too, so writing a chunk again with the same bytes would fail
  // here.
  EXPECT_EQ(chunk_files(), before) << "same names and untouched files";
  const auto second = read_release();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sequence, 6u);
  // The sequence moved from 5 to 6, yet paths, sizes and chunk lists must come out the same, as
  // cutting depends on the content alone.
  EXPECT_EQ(second->files, first->files);
}

TEST_F(ReleaseTool, EditInTheMiddleOfALargeFileChangesFewChunks) {
  std::string bytes = random_bytes(16 * 1024 * 1024, 5);
  write_file(folder() / "bin/vorn", bytes, true);
  ASSERT_EQ(pack().status, 0);
  const auto before = read_release();
  ASSERT_TRUE(before);
  const std::size_t old_files = chunk_files().size();

  // An insertion shifts every later byte; content-defined cuts find the old boundaries again.
  bytes.insert(bytes.size() / 2, "a few new bytes in the middle");
  write_file(folder() / "bin/vorn", bytes, true);
  ASSERT_EQ(pack("game/main", "bin/vorn", "6").status, 0);
  const auto after = read_release();
  ASSERT_TRUE(after);

  const auto& old_chunks = before->files[0].chunks;
  const auto& new_chunks = after->files[0].chunks;
  // The size cap by itself would give four chunks for 16 MiB. Eight or more means content cuts
  // took part, without which the limit on fresh chunks below would say little.
  ASSERT_GE(old_chunks.size(), 8u);
  std::size_t fresh = 0;
  for (const auto& chunk : new_chunks)
    if (std::find(old_chunks.begin(), old_chunks.end(), chunk) == old_chunks.end()) ++fresh;
  EXPECT_GE(fresh, 1u);
  // The chunk that holds the insertion must change. A second one is allowed for when the cut next
  // to it moves as well.
  EXPECT_LE(fresh, 2u) << "of " << new_chunks.size();
  // The second pack adds its fresh chunks and leaves those of the earlier release in place, even
  // the ones no longer used.
  EXPECT_EQ(chunk_files().size(), old_files + fresh);
}

// One way to make pack fail. `arrange` alters a folder that has already been packed once with
// success, `args` go to the second pack, and `message` is a part of the output that must appear.
struct Refusal {
  const char* name;
  std::function<void(const fs::path& folder)> arrange;
  std::vector<std::string> args;  // product, run, sequence, platform
  const char* message;
};

class ReleaseToolRefuses : public ReleaseTool, public ::testing::WithParamInterface<Refusal> {};

// Publishes a good release first, so that the refused pack has something it could spoil. The
// signed file must stay the same byte for byte.
TEST_P(ReleaseToolRefuses, WithAClearMessageAndLeavesThePublishedReleaseAlone) {
  write_file(folder() / "bin/vorn", "#!/bin/sh\n", true);
  ASSERT_EQ(pack().status, 0);
  const std::string published = read_all(store() / "game/main/linux-x86_64");

  GetParam().arrange(folder());
  const auto& a = GetParam().args;
  const ToolRun run = pack(a[0], a[1], a[2], a[3]);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_EQ(read_all(store() / "game/main/linux-x86_64"), published);
  // rfind with position 0 matches only at the start of the name, so this looks for names beginning
  // with a dot.
  for (const auto& entry : fs::recursive_directory_iterator(store()))
    EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos) << "temporary file left behind";
}

// Valid arguments with a sequence above the first pack's 5, so a refusal can only come from what
// `arrange` did to the folder.
const std::vector<std::string> kFine = {"game/main", "bin/vorn", "7", "linux-x86_64"};
void nothing(const fs::path&) {}

// Each case breaks one thing, and the expected text names it. 18446744073709551616 is 2^64, one
// more than a 64-bit sequence can hold, and "7x" checks that trailing characters are not ignored.
// The byte 0xFF occurs nowhere in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseToolRefuses,
    ::testing::Values(
        Refusal{"RunFileMissing", nothing, {"game/main", "bin/other", "7", "linux-x86_64"}, "bin/other"},
        Refusal{"RunFileNotExecutable",
                [](const fs::path& f) { write_file(f / "bin/vorn", "#!/bin/sh\n", false); },
                kFine,
                "not an executable file"},
        Refusal{"BackslashInAName", [](const fs::path& f) { write_file(f / "a\\b.txt", "x"); }, kFine, "a\\b.txt"},
        Refusal{"ColonInAName", [](const fs::path& f) { write_file(f / "c:d.txt", "x"); }, kFine, "c:d.txt"},
        Refusal{"NamesDifferingInCase",
                [](const fs::path& f) {
                  // These are two files only on a file system that tells letter case apart;
                  // elsewhere the second write would replace the first and the case would not
                  // arise.
                  write_file(f / "Data.pak", "x");
                  write_file(f / "data.pak", "y");
                },
                kFine,
                "letter case"},
        Refusal{"SymbolicLink", [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "link"); }, kFine,
                "symbolic link"},
        Refusal{"NotUtf8",
                [](const fs::path& f) { write_file(f / std::string("bad\xff.txt"), "x"); },
                kFine,
                "not UTF-8"},
        Refusal{"BadProduct", nothing, {"game/Main", "bin/vorn", "7", "linux-x86_64"}, "--product"},
        Refusal{"BadPlatform", nothing, {"game/main", "bin/vorn", "7", "linux-arm"}, "unknown platform"},
        Refusal{"BadSequence", nothing, {"game/main", "bin/vorn", "7x", "linux-x86_64"}, "--sequence"},
        Refusal{"SequenceTooLarge", nothing, {"game/main", "bin/vorn", "18446744073709551616", "linux-x86_64"},
                "--sequence"},
        Refusal{"NoFolder", [](const fs::path& f) { fs::remove_all(f); }, kFine, "no folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseTool, KeygenWritesAPrivateSeedOnceAndPrintsATrustedKeyLine) {
  struct stat info{};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  // The mask keeps the nine permission bits: the owner may read and write, nobody else may do
  // anything.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(vorn_update::parse_trusted_key(key_line_).has_value()) << key_line_;
  // AReleaseSignedWithAnotherKeyIsRefused cuts the key out of keygen's output by this length.
  EXPECT_EQ(key_line_.size(), 44u);

  const std::string seed = read_all(key_file());
  const ToolRun again = run_tool({VORN_RELEASE_TOOL_PATH, "keygen", key_file().string()});
  EXPECT_NE(again.status, 0) << "an existing key is never overwritten";
  // A failing exit status alone would not show that the old seed is still in the file, so the
  // bytes are compared too.
  EXPECT_EQ(read_all(key_file()), seed);

  const ToolRun pub = run_tool({VORN_RELEASE_TOOL_PATH, "pubkey", key_file().string()});
  ASSERT_EQ(pub.status, 0) << pub.output;
  EXPECT_EQ(pub.output, key_line_ + "\n");
  EXPECT_EQ(seed.find(key_line_), std::string::npos) << "the file holds the seed, not the public key";
}

// The envelope is intact and correctly signed; only the list of trusted keys differs. The error
// must therefore be UnknownKey, which tells this case from a damaged release.
TEST_F(ReleaseTool, AReleaseSignedWithAnotherKeyIsRefused) {
  write_file(folder() / "bin/vorn", "#!/bin/sh\n", true);
  ASSERT_EQ(pack().status, 0);
  const fs::path other_key = root_ / "other.key";
  const ToolRun other = run_tool({VORN_RELEASE_TOOL_PATH, "keygen", other_key.string()});
  ASSERT_EQ(other.status, 0);
  const auto envelope = vorn_update::parse_signed(read_all(store() / "game/main/linux-x86_64"));
  ASSERT_TRUE(envelope);
  const vorn_update::TrustedKey keys[] = {*vorn_update::parse_trusted_key(other.output.substr(0, 44))};
  const auto manifest = vorn_update::verify_signed(
      *envelope, keys, {*vorn_update::parse_product("game/main"), vorn_update::Platform::LinuxX86_64, std::nullopt});
  ASSERT_FALSE(manifest);
  EXPECT_TRUE(manifest.error().is<vorn_update::UpdateError::UnknownKey>());
}

}  // namespace
