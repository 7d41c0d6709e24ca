/*
 * Tests how a release is brought into an install folder, from the small path and file helpers up
 * to whole applies. The apply tests usually install v1, clear the record of requests, change the
 * disk or the download answers, apply another release, and then compare the requests, files and
 * stored manifest. Together they fix an order that the failure tests depend on: clear old staging,
 * stage every file, move the files in, remove stale ones, store the manifest, remove staging. A
 * failure at one step must leave the results of the later steps absent. Tests that need an
 * undeletable file use the immutable attribute and skip where it cannot be set.
 */
#include "vorn_update/apply.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "apply_release.hpp"
#include "install_folder.hpp"
#include "odd_files.hpp"
#include "temp_folder.hpp"
#include "vorn_update/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using vorn_test::Bytes;
using vorn_test::TempFolder;
using vorn_test::chunk_of;
using vorn_update::Chunk;
using vorn_update::File;
using vorn_update::Hash;
using vorn_update::Manifest;

using vorn_test::Offline;
using vorn_test::Reply;
using Error = vorn_test::ApplyFailure;

// sibling_path ------------------------------------------------------------------------------------

struct SiblingCase {
  std::string folder;
  std::string suffix;
  std::string expected;
};

// GoogleTest finds this by name lookup and prints the case with it when a test fails.
void PrintTo(const SiblingCase& test, std::ostream* out) { *out << test.folder << " + " << test.suffix; }

class SiblingPath : public testing::TestWithParam<SiblingCase> {};

TEST_P(SiblingPath, ReplacesTheNameWithNameDotSuffix) {
  EXPECT_EQ(vorn_update::sibling_path(GetParam().folder, GetParam().suffix), fs::path(GetParam().expected));
}

// The suffix is appended and never replaces an extension: "a.b" with "next" gives "a.b.next". A
// trailing slash is dropped first, so "main/" gives "main.next" beside the folder and not a name
// inside it.
INSTANTIATE_TEST_SUITE_P(Cases, SiblingPath,
                         testing::Values(SiblingCase{"/home/u/Vorn/launcher", "json", "/home/u/Vorn/launcher.json"},
                                         SiblingCase{"/home/u/Vorn/game/main", "json.next", "/home/u/Vorn/game/main.json.next"},
                                         SiblingCase{"/home/u/Vorn/game/main/", "next", "/home/u/Vorn/game/main.next"},
                                         SiblingCase{"main", "json", "main.json"},
                                         SiblingCase{"/v.1/a.b", "next", "/v.1/a.b.next"}));

TEST(SiblingPathDeath, AFolderWithoutANameStopsTheProgram) {
  // The threadsafe style runs the test program anew for each death test instead of continuing in a
  // bare fork, so threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* folder : {"", "/", "/srv/..", "."}) {
    // Both the exit code and the message on stderr must match, so a crash for another reason does
    // not pass.
    EXPECT_EXIT(vorn_update::sibling_path(folder, "json"), testing::ExitedWithCode(101), "the install folder has a name") << folder;
  }
}

// The small file operations ------------------------------------------------------------------------

// Runs work in a child process and gives its exit status: 0 when work gave true and the child's
// peak resident size stayed below a GiB, 1 when work gave false, 2 when the peak was larger.
int run_within_a_gib(const std::function<bool()>& work) {
  // The work runs in a copy of the process, so what it changes in memory, such as recorded
  // requests, is lost to the parent. The callback must therefore make its own checks and return
  // them as one bool.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child leaves through _exit, so it neither returns into the test runner nor runs the
    // parent's exit handlers.
    const bool done = work();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    ::_exit(!done ? 1 : usage.ru_maxrss >= (1L << 20) ? 2 : 0);  // ru_maxrss is in KiB
  }
  // A failed fork or wait, or a child ended by a signal, gives -1, which differs from all three
  // statuses the child can report.
  int status = -1;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class FileOps : public testing::Test {
 protected:
  // Must stay declared before folder, whose initialiser calls temp.path(); members are initialised
  // in declaration order.
  TempFolder temp;
  fs::path folder = temp.path() / "main";
  vorn_test::ChunkServer server;

  // A small valid release: an executable run file and one file in a subfolder. Tests spoil copies
  // of it to reach one rule at a time.
  Manifest two_files() {
    return vorn_test::release({server.file("run.sh", {vorn_test::bytes_of("#!/bin/sh\n")}, true),
                               server.file("lib/a.so", {vorn_test::pseudo_random(700, 1)})},
                              "run.sh");
  }
};

TEST_F(FileOps, LoadInstalledManifestGivesTheValidStoredManifest) {
  const Manifest manifest = two_files();
  // The manifest belongs beside the folder, not in it: for "main" it is "main.json". The folder
  // itself is never created here, so loading must not depend on it.
  vorn_test::write_text(temp.path() / "main.json", vorn_update::write_manifest_json(manifest));
  EXPECT_EQ(vorn_update::load_installed_manifest(folder), manifest);
}

TEST_F(FileOps, LoadInstalledManifestGivesNothingForAnyBadFile) {
  // Both altered manifests still serialise to well-formed JSON. Only the validation after parsing
  // can reject them, the first because its run file is no longer executable, the second because
  // its path climbs out of the folder.
  Manifest no_run = two_files();
  no_run.files[0].executable = false;
  Manifest bad_path = two_files();
  bad_path.files[1].path = "../escape.so";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"garbage", "\x7f" "ELF not a manifest"},
      {"truncated", vorn_update::write_manifest_json(two_files()).substr(0, 40)},
      {"not validated: no run file", vorn_update::write_manifest_json(no_run)},
      {"not validated: bad path", vorn_update::write_manifest_json(bad_path)},
  };
  for (const auto& [name, text] : cases) {
    // Each case starts without the file, so the case with no text tests absence and not what an
    // earlier case wrote.
    fs::remove(temp.path() / "main.json");
    if (text) vorn_test::write_text(temp.path() / "main.json", *text);
    EXPECT_EQ(vorn_update::load_installed_manifest(folder), std::nullopt) << name;
  }
  fs::remove(temp.path() / "main.json");
  fs::create_directories(temp.path() / "main.json");  // a folder in its place
  EXPECT_EQ(vorn_update::load_installed_manifest(folder), std::nullopt) << "folder";
}

TEST_F(FileOps, KeepPresentFilesDropsMissingAndResizedFilesOnly) {
  Manifest manifest = vorn_test::release({server.file("run.sh", {vorn_test::bytes_of("#!/bin/sh\n")}, true),
                                          server.file("gone.bin", {vorn_test::bytes_of("abc")}),
                                          server.file("longer.bin", {vorn_test::bytes_of("abc")}),
                                          server.file("dir.bin", {vorn_test::bytes_of("abc")}),
                                          server.file("sub/same-size.bin", {vorn_test::bytes_of("abc")}),
                                          server.file("empty.txt", {})},
                                         "run.sh");
  vorn_test::write_text(folder / "run.sh", "#!/bin/sh\n");
  vorn_test::write_text(folder / "longer.bin", "abcd");
  fs::create_directories(folder / "dir.bin");
  vorn_test::write_text(folder / "sub/same-size.bin", "xyz");  // contents are not looked at
  vorn_test::write_text(folder / "empty.txt", "");

  Manifest expected = manifest;
  // Indexes 0, 4 and 5 survive. gone.bin is missing, longer.bin has 4 bytes where 3 are listed,
  // and dir.bin is a folder. The size 0 file counts as present because it exists.
  expected.files = {manifest.files[0], manifest.files[4], manifest.files[5]};
  EXPECT_EQ(vorn_update::keep_present_files(folder, manifest), expected);
}

struct ReadCase {
  std::string name;
  std::uint64_t offset;
  std::uint32_t length;
  // nullopt means the read must give nothing. An equal pair such as {0, 0} means it must succeed
  // with an empty buffer.
  std::optional<std::pair<std::size_t, std::size_t>> expected;  // [begin, end) of the file's bytes
};

TEST_F(FileOps, ReadChunkAtGivesExactlyTheRangeOrNothing) {
  const Bytes content = vorn_test::pseudo_random(5000, 9);
  const fs::path file = temp.path() / "data.bin";
  vorn_test::write_file(file, content);
  // The limit is exact: 4000 + 1000 reaches 5000 and succeeds, 4000 + 1001 does not. In the last
  // case the offset is 2^64 - 3, so adding 4 would wrap to 1 and look like a range inside the
  // file; the check must not rely on that sum.
  const std::vector<ReadCase> cases = {
      {"whole file", 0, 5000, std::pair{0, 5000}},
      {"middle", 1234, 100, std::pair{1234, 1334}},
      {"up to the end", 4000, 1000, std::pair{4000, 5000}},
      {"one past the end", 4000, 1001, std::nullopt},
      {"starts past the end", 6000, 1, std::nullopt},
      {"length 0", 10, 0, std::pair{0, 0}},
      {"length 0 past the end", 9000, 0, std::pair{0, 0}},
      {"offset beyond any file", std::numeric_limits<std::uint64_t>::max() - 2, 4, std::nullopt},
  };
  for (const ReadCase& test : cases) {
    auto got = vorn_update::read_chunk_at(file, test.offset, test.length);
    if (!test.expected) {
      EXPECT_EQ(got, std::nullopt) << test.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << test.name;
    EXPECT_EQ(*got, Bytes(content.begin() + test.expected->first, content.begin() + test.expected->second))
        << test.name;
  }
  EXPECT_EQ(vorn_update::read_chunk_at(temp.path() / "missing.bin", 0, 1), std::nullopt);
  EXPECT_EQ(vorn_update::read_chunk_at(temp.path(), 0, 1), std::nullopt) << "a folder";
}

TEST_F(FileOps, ReadChunkAtPastTheEndNeedsNoBufferOfTheLength) {
  const fs::path file = temp.path() / "small.bin";
  vorn_test::write_file(file, vorn_test::pseudo_random(10, 3));
  // The file has 10 bytes, while the lengths asked for are just under 4 GiB. Filling a buffer of
  // that length before noticing the short file would push the child over its limit and give status
  // 2.
  EXPECT_EQ(run_within_a_gib([&] {
              return !vorn_update::read_chunk_at(file, 0, std::numeric_limits<std::uint32_t>::max()) &&
                     !vorn_update::read_chunk_at(file, 5, std::numeric_limits<std::uint32_t>::max() - 5);
            }),
            0);
}

// A FIFO is never waited on and a link never followed: neither holds a local copy.
TEST_F(FileOps, ReadChunkAtGivesNothingForAFifoOrALink) {
  for (const vorn_test::OddCase& odd : vorn_test::kOddCases) {
    if (odd.kind == vorn_test::Odd::HugeSparse) continue;  // a regular file, read like any other
    const fs::path at = temp.path() / odd.name / "data.bin";
    vorn_test::make_odd(odd.kind, at, temp.path() / odd.name / "outside", "some bytes");
    // The read runs in a child process, so one that blocks on a FIFO shows up as a wrong status
    // instead of stalling the whole test program.
    EXPECT_EQ(vorn_test::in_bounded_child([&] { return vorn_update::read_chunk_at(at, 0, 4) ? 1 : 0; }), 0)
        << odd.name << " (1: read; -14: hung)";
  }
}

TEST_F(FileOps, RemoveIfPresentRemovesTreesAndAcceptsAbsence) {
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "never-there"));
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "no/such/parent"));
  vorn_test::write_text(temp.path() / "plain.txt", "a file, not a folder");
  // Here the system reports that a path component is not a folder, a different error from a
  // missing entry. Both mean the path is absent, and the file that is in the way must survive.
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "plain.txt/below")) << "a file where a parent folder is";
  EXPECT_TRUE(fs::exists(temp.path() / "plain.txt"));

  vorn_test::write_text(temp.path() / "tree/a/b/c.txt", "c");
  vorn_test::write_text(temp.path() / "tree/top.txt", "t");
  // The link points out of the tree at a folder created on the next line. Removing the tree must
  // delete the link alone.
  fs::create_symlink(temp.path() / "keep", temp.path() / "tree/link");
  vorn_test::write_text(temp.path() / "keep/kept.txt", "k");
  EXPECT_TRUE(vorn_update::remove_if_present(temp.path() / "tree"));
  // symlink_status also sees a dangling link, which a plain exists would report as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "tree")));
  EXPECT_TRUE(fs::exists(temp.path() / "keep/kept.txt")) << "a link's target is not followed";
}

// apply_plan --------------------------------------------------------------------------------------

// The immutable attribute stops even root from deleting a file: the one honest way to make a
// removal fail here. It needs CAP_LINUX_IMMUTABLE and a file system that supports it.
bool set_immutable(const fs::path& path, bool on) {
  // Gives false when the file cannot be opened or the attribute cannot be read or changed. Callers
  // use that to skip the test, and cleanup may call it on a path that does not exist.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Changes one bit of the flags just read, since the second call writes the whole set and would
    // otherwise clear the file's other attributes.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

class ApplyTest : public vorn_test::InstallFolder {
 public:
  // Chunks shared by the releases below.
  Bytes a = vorn_test::pseudo_random(1000, 1), b = vorn_test::pseudo_random(1000, 2),
        c = vorn_test::pseudo_random(300, 3), d = vorn_test::pseudo_random(4096, 4),
        e = vorn_test::pseudo_random(10, 5), r = vorn_test::bytes_of("Read me first.\n"),
        b2 = vorn_test::pseudo_random(1000, 6), g = vorn_test::pseudo_random(2222, 7);

  // The pack lists d twice, which shows how repeated chunks are fetched and reused, and empty.txt
  // has no chunks at all. The chunks above must be declared first because this initialiser reads
  // them. Tests refer to these files by index, so their order matters: readme.txt is files[2] and
  // comes before empty.txt.
  Manifest v1 = vorn_test::release({server.file("game", {a, b, c}, true), server.file("data/pack.bin", {d, e, d}),
                                    server.file("readme.txt", {r}), server.file("empty.txt", {})},
                                   "game", 1);
  // Changes a chunk of the run file, reorders the pack, adds a file in new folders, drops two files.
  Manifest v2 = vorn_test::release({server.file("game", {a, b2, c}, true), server.file("data/pack.bin", {e, d}),
                                    server.file("maps/forest/tile.bin", {g})},
                                   "game", 2);

  // Clearing the record means later checks see only the requests of the apply under test, not
  // those of this setup.
  void install(const Manifest& manifest) {
    ASSERT_TRUE(apply(manifest).has_value());
    fetched.clear();
  }

  // Keeps the order and the repeats of the requests, so tests can check retries and the sequence
  // of files as well as which chunks were needed.
  std::vector<Hash> fetched_hashes() const {
    std::vector<Hash> hashes;
    for (const Chunk& chunk : fetched) hashes.push_back(chunk.hash);
    return hashes;
  }

  // A file that is moved in gets a new inode and an untouched one keeps its own, so comparing two
  // of these maps shows which files were replaced. A missing file is listed with 0.
  std::map<std::string, ino_t> inodes(const Manifest& manifest) const {
    std::map<std::string, ino_t> result;
    for (const File& file : manifest.files) result[file.path] = vorn_test::inode_of(folder / file.path);
    return result;
  }

  // The folder holds exactly the manifest's files, with their bytes and modes, and the manifest
  // is stored compactly with nothing left beside it.
  void expect_installed(const Manifest& manifest) {
    std::set<std::string> files;
    // Only regular files are compared, so an extra file fails the check but an empty folder does
    // not.
    for (const auto& [path, entry] : vorn_test::snapshot(folder)) {
      if (entry.kind == 'f') files.insert(path);
    }
    std::set<std::string> expected_files;
    for (const File& file : manifest.files) {
      expected_files.insert(file.path);
      EXPECT_EQ(vorn_test::read_file(folder / file.path), vorn_test::file_bytes(file, server)) << file.path;
      EXPECT_EQ(vorn_test::mode_of(folder / file.path), file.executable ? 0755u : 0644u) << file.path;
    }
    EXPECT_EQ(files, expected_files);
    // The text is compared, not the parsed manifest, so an equal manifest written in another form
    // fails.
    EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(manifest));
    EXPECT_FALSE(fs::exists(next_json));
    EXPECT_FALSE(fs::exists(staging));
  }
};

TEST_F(ApplyTest, FirstInstallDownloadsEveryChunkOccurrence) {
  // With this mask a file created as 0644 would end up as 0600, and expect_installed would reject
  // it. The old mask is restored before the first assertion, because a failing ASSERT leaves the
  // test at once and later tests would inherit the mask.
  const mode_t old_mask = ::umask(077);  // the modes are set, not left to the creator's mask
  auto done = apply(v1);
  ::umask(old_mask);
  ASSERT_TRUE(done.has_value());

  // Nothing is local yet, so d is requested for both of its places in the pack: seven requests for
  // six distinct chunks. empty.txt adds none.
  const std::vector<Hash> expected = {chunk_of(a).hash, chunk_of(b).hash, chunk_of(c).hash, chunk_of(d).hash,
                                      chunk_of(e).hash, chunk_of(d).hash, chunk_of(r).hash};
  EXPECT_EQ(fetched_hashes(), expected);
  expect_installed(v1);
  EXPECT_EQ(vorn_update::load_installed_manifest(folder), v1);
}

TEST_F(ApplyTest, AFirstInstallCreatesTheFoldersAboveTheInstallFolder) {
  const fs::path deep = temp.path() / "data" / "Vorn" / "game" / "main";
  // Calls apply_plan directly because the target is not the fixture's own folder. None of the four
  // folder levels exists beforehand.
  ASSERT_TRUE(vorn_update::apply_plan(deep, v1, false, fetcher()).has_value());
  EXPECT_EQ(vorn_update::load_installed_manifest(deep), v1);
  EXPECT_EQ(vorn_test::read_file(deep / "readme.txt"), r);
  EXPECT_FALSE(fs::exists(temp.path() / "data" / "Vorn" / "game" / "main.next"));
}

TEST_F(ApplyTest, ReapplyingTheInstalledReleaseOnlyRewritesTheManifest) {
  install(v1);
  // The extra newline still parses to the same manifest. Since expect_installed compares exact
  // text, it passes only if the file was written again.
  vorn_test::write_text(installed_json, vorn_update::write_manifest_json(v1) + "\n");  // same manifest, other text
  const auto before = inodes(v1);

  ASSERT_TRUE(apply(v1).has_value());
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(inodes(v1), before) << "nothing is moved in";
  expect_installed(v1);
}

TEST_F(ApplyTest, RepairOfAnIntactInstallRestagesEveryFileFromLocalCopies) {
  install(v1);
  // Taken before the repair, which must give every file a new inode even though all bytes are
  // right. The narrowed mode of the run file must come back as 0755.
  const auto before = inodes(v1);
  ::chmod((folder / "game").c_str(), 0600);

  ASSERT_TRUE(apply(v1, true).has_value());
  EXPECT_TRUE(fetched.empty());
  for (const auto& [path, inode] : inodes(v1)) EXPECT_NE(inode, before.at(path)) << path << " was not moved in";
  expect_installed(v1);
}

TEST_F(ApplyTest, RepairDownloadsTheChunksOfASameSizeChange) {
  install(v1);
  Bytes pack = *vorn_test::read_file(folder / "data/pack.bin");
  // The flip keeps the size at 8202 bytes, so only reading and hashing the contents can reveal it.
  pack[17] ^= 0x40;  // inside the first d, which also serves the pack's third chunk
  vorn_test::write_file(folder / "data/pack.bin", pack);

  ASSERT_TRUE(apply(v1).has_value());
  EXPECT_TRUE(fetched.empty()) << "an update leaves a file it does not change alone";
  EXPECT_EQ(vorn_test::read_file(folder / "data/pack.bin"), pack);

  ASSERT_TRUE(apply(v1, true).has_value());
  // The intact d at offset 4106 is not tried as a second source, so both places are downloaded.
  // The 10 bytes of e at offset 4096 still come from disk.
  EXPECT_EQ(fetched_hashes(), (std::vector<Hash>{chunk_of(d).hash, chunk_of(d).hash}));
  expect_installed(v1);
}

TEST_F(ApplyTest, AFileDeletedByTheUserIsWrittenAgain) {
  install(v1);
  fs::remove(folder / "readme.txt");
  // Taken after the removal, so it serves only for the three files that must keep their inodes.
  const auto before = inodes(v1);

  ASSERT_TRUE(apply(v1).has_value());
  EXPECT_EQ(fetched_hashes(), std::vector<Hash>{chunk_of(r).hash});
  const auto after = inodes(v1);
  for (const char* untouched : {"game", "data/pack.bin", "empty.txt"}) EXPECT_EQ(after.at(untouched), before.at(untouched));
  expect_installed(v1);
}

TEST_F(ApplyTest, UpdateReusesLocalChunksAndRemovesStaleFiles) {
  install(v1);
  // The new game takes a and c from the old one, and the new pack takes e and d from the old pack.
  // That leaves b2 and g to download, in the order of v2's files.
  ASSERT_TRUE(apply(v2).has_value());
  // The pack is reordered entirely from the old pack, read before the new one replaces it.
  EXPECT_EQ(fetched_hashes(), (std::vector<Hash>{chunk_of(b2).hash, chunk_of(g).hash}));
  expect_installed(v2);
  EXPECT_TRUE(fs::is_directory(folder / "maps/forest"));
  EXPECT_FALSE(fs::exists(folder / "readme.txt"));
  EXPECT_FALSE(fs::exists(folder / "empty.txt"));
}

TEST_F(ApplyTest, ADamagedLocalCopyIsDownloadedInstead) {
  install(v1);
  Bytes game = *vorn_test::read_file(folder / "game");
  // The size is unchanged, so the file still counts as present and is tried as a source. The hash
  // of the 1000 bytes read for a then fails to match, which adds a to the usual two downloads,
  // while c from the same file is still used.
  game[5] ^= 1;  // inside a, which v2's game takes from here
  vorn_test::write_file(folder / "game", game);

  ASSERT_TRUE(apply(v2).has_value());
  EXPECT_EQ(fetched_hashes(), (std::vector<Hash>{chunk_of(a).hash, chunk_of(b2).hash, chunk_of(g).hash}));
  expect_installed(v2);
}

TEST_F(ApplyTest, OnlyTheExecutableFlagChangedSetsTheModeFromLocalBytes) {
  install(v1);
  Manifest flagged = v1;
  // The bytes of readme.txt stay equal, so comparing chunks alone would miss this change. The mode
  // must go from 0644 to 0755 without a download.
  flagged.files[2].executable = true;
  ASSERT_TRUE(apply(flagged).has_value());
  EXPECT_TRUE(fetched.empty());
  expect_installed(flagged);
}

TEST_F(ApplyTest, ADownloadDamagedOnceIsFetchedAgain) {
  install(v1);
  answer = [&](const Chunk& chunk, std::size_t) -> std::optional<Reply> {
    // The request is recorded before this callback runs, so a count of 1 means the first try for
    // this chunk. Returning nullopt lets the server answer with the right bytes.
    const bool first = std::count(fetched.begin(), fetched.end(), chunk) == 1;
    if (!first) return std::nullopt;
    Bytes bytes = server.bytes(chunk.hash);
    bytes.pop_back();
    return bytes;
  };
  ASSERT_TRUE(apply(v2).has_value());
  EXPECT_EQ(fetched_hashes(),
            (std::vector<Hash>{chunk_of(b2).hash, chunk_of(b2).hash, chunk_of(g).hash, chunk_of(g).hash}));
  expect_installed(v2);
}

// Every failure while staging leaves the install folder and its manifest exactly as they were.
struct StagingFailure {
  std::string name;
  // The table is built before any fixture exists, so the running test is passed in as an argument.
  // call counts the requests from 1.
  std::function<std::optional<Reply>(const Chunk&, std::size_t call, const ApplyTest& test)> answer;
  std::variant<Offline, Error::Damaged, Error::Io> expected;
  // The number of requests made before the apply gives up, which shows whether a retry took place.
  std::size_t calls;
};

void PrintTo(const StagingFailure& test, std::ostream* out) { *out << test.name; }

// Needs at least one byte. The result has the wrong size, while flipped keeps the size and breaks
// only the hash, so the two reach different checks.
Reply truncated(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.end() - 1); }
Reply flipped(Bytes bytes) {
  bytes[bytes.size() / 2] ^= 0x01;
  return bytes;
}

class ApplyStagingFailure : public ApplyTest, public testing::WithParamInterface<StagingFailure> {
 public:
  // The table's callbacks receive an ApplyTest and cast it down to reach this. The cast holds
  // because only this fixture's test calls them.
  const Bytes& right(const Chunk& chunk) const { return server.bytes(chunk.hash); }
};

TEST_P(ApplyStagingFailure, LeavesTheInstallUntouched) {
  install(v1);
  // A leftover next manifest must also survive, since it may be replaced only once staging has
  // succeeded.
  vorn_test::write_text(next_json, "left over");
  const auto folder_before = vorn_test::snapshot(folder);
  const auto manifest_before = vorn_test::read_file(installed_json);
  const auto next_before = vorn_test::read_file(next_json);
  answer = [this](const Chunk& chunk, std::size_t call) { return GetParam().answer(chunk, call, *this); };

  auto done = apply(v2);
  ASSERT_FALSE(done.has_value());
  // An Offline value must come back unchanged inside the Fetch error. For the other two
  // alternatives only the kind of error is compared.
  std::visit(
      [&](const auto& expected) {
        using T = std::decay_t<decltype(expected)>;
        if constexpr (std::is_same_v<T, Offline>) {
          ASSERT_TRUE(done.error().is<Error::Fetch>());
          EXPECT_EQ(done.error().get<Error::Fetch>()->error, expected);
        } else {
          ASSERT_TRUE(done.error().is<T>());
        }
      },
      GetParam().expected);
  EXPECT_EQ(fetched.size(), GetParam().calls);
  EXPECT_EQ(vorn_test::snapshot(folder), folder_before);
  EXPECT_EQ(vorn_test::read_file(installed_json), manifest_before);
  EXPECT_EQ(vorn_test::read_file(next_json), next_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyStagingFailure,
    testing::Values(
        StagingFailure{"FetcherFails",
                       [](const Chunk&, std::size_t, const ApplyTest&) -> std::optional<Reply> {
                         return std::unexpected(Offline{503, "down for maintenance"});
                       },
                       Offline{503, "down for maintenance"}, 1},
        StagingFailure{"FetcherFailsOnTheRetry",
                       [](const Chunk&, std::size_t call, const ApplyTest&) -> std::optional<Reply> {
                         // Three bytes cannot be the 1000-byte chunk, so a retry follows. Its own
                         // error must be reported, not the damage seen before it.
                         if (call == 1) return Bytes{1, 2, 3};
                         return std::unexpected(Offline{0, "reset"});
                       },
                       Offline{0, "reset"}, 2},
        StagingFailure{"WrongSizeTwice",
                       [](const Chunk& chunk, std::size_t, const ApplyTest& t) -> std::optional<Reply> {
                         return truncated(static_cast<const ApplyStagingFailure&>(t).right(chunk));
                       },
                       Error::Damaged{}, 2},
        StagingFailure{"WrongBytesTwice",
                       [](const Chunk& chunk, std::size_t, const ApplyTest& t) -> std::optional<Reply> {
                         return flipped(static_cast<const ApplyStagingFailure&>(t).right(chunk));
                       },
                       Error::Damaged{}, 2},
        StagingFailure{"DamagedInTheLastFile",
                       [](const Chunk& chunk, std::size_t call, const ApplyTest& t) -> std::optional<Reply> {
                         // Lets b2 through, so the failure comes when an earlier file has already
                         // been staged.
                         if (call == 1) return std::nullopt;
                         return flipped(static_cast<const ApplyStagingFailure&>(t).right(chunk));
                       },
                       Error::Damaged{}, 3},
        StagingFailure{"StagingFolderBlocked",
                       [](const Chunk&, std::size_t, const ApplyTest& t) -> std::optional<Reply> {
                         // A file where the next staged file needs a folder.
                         vorn_test::write_text(t.temp.path() / "game.next/maps", "in the way");
                         return std::nullopt;
                       },
                       Error::Io{}, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApplyTest, AStagingFailureNamesThePath) {
  install(v1);
  answer = [&](const Chunk&, std::size_t) -> std::optional<Reply> {
    // Written during the first request, because anything put there before the apply would be
    // cleared at its start.
    vorn_test::write_text(staging / "maps", "in the way");
    return std::nullopt;
  };
  auto done = apply(v2);
  ASSERT_FALSE(done.has_value());
  const auto* io = done.error().get<Error::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_TRUE(io->code);
  // Searches for the path inside the message, so the wording around it may change.
  EXPECT_NE(io->what.find((staging / "maps").string()), std::string::npos) << io->what;
}

struct MoveInClash {
  std::string name;
  std::vector<std::string> new_paths;  // beside the run file
};

void PrintTo(const MoveInClash& test, std::ostream* out) { *out << test.name; }

class ApplyMoveInClash : public ApplyTest, public testing::WithParamInterface<MoveInClash> {};

// Stale files go only after every new file is in place, so the old entry is still in the way.
TEST_P(ApplyMoveInClash, FailsWhileMovingIn) {
  install(v1);
  // Keeps the unchanged run file and adds paths that collide with v1's entries. Staging happens in
  // a separate folder where nothing collides, so the error can only come from moving in.
  std::vector<File> files = {v1.files[0]};
  for (const std::string& path : GetParam().new_paths) files.push_back(server.file(path, {g}));
  const auto manifest_before = vorn_test::read_file(installed_json);

  auto done = apply(vorn_test::release(files, "game", 3));
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<Error::Io>());
  EXPECT_TRUE(done.error().get<Error::Io>()->code);
  // The manifest is stored after the move, so the old one must still be there and a later apply
  // can start from it.
  EXPECT_EQ(vorn_test::read_file(installed_json), manifest_before);
}

// The first case needs a folder where readme.txt is still a file. The second puts a file where the
// folder data still holds pack.bin.
INSTANTIATE_TEST_SUITE_P(Cases, ApplyMoveInClash,
                         testing::Values(MoveInClash{"FileBecomesFolder", {"readme.txt/part-1"}},
                                         MoveInClash{"FolderBecomesFile", {"data"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ApplyTest, ALeftoverStagingFolderIsRemovedFirst) {
  install(v1);
  // Three kinds of leftovers: a file no release names, a folder where a file must be staged, and
  // wrong bytes under a name that will be staged. The requests below must equal those of an update
  // without leftovers.
  vorn_test::write_text(staging / "junk/deep/x.bin", "junk");
  vorn_test::write_text(staging / "game/inside", "a folder where the run file is staged");
  vorn_test::write_text(staging / "data/pack.bin", "stale bytes that must not be used");
  vorn_test::write_text(next_json, "{\"half written");

  ASSERT_TRUE(apply(v2).has_value());
  EXPECT_EQ(fetched_hashes(), (std::vector<Hash>{chunk_of(b2).hash, chunk_of(g).hash}));
  expect_installed(v2);
}

TEST_F(ApplyTest, AStaleFileThatVanishedMeanwhileIsSkipped) {
  install(v1);
  answer = [&](const Chunk&, std::size_t call) -> std::optional<Reply> {
    // The first request is for b2, during staging. readme.txt was present when the apply began, so
    // it is due for removal later and must be accepted as already gone.
    if (call == 1) fs::remove(folder / "readme.txt");
    return std::nullopt;
  };
  ASSERT_TRUE(apply(v2).has_value());
  expect_installed(v2);
}

TEST_F(ApplyTest, AStaleFileWhoseFolderBecameAFileMeanwhileIsSkipped) {
  const File guide = server.file("docs/guide.txt", {r});
  install(vorn_test::release({v1.files[0], guide}, "game", 1));
  answer = [&](const Chunk&, std::size_t call) -> std::optional<Reply> {
    if (call == 1) {
      // Removing docs/guide.txt now meets a file where its parent folder was. That counts as
      // absent, and the new file called docs must not be deleted in its place.
      fs::remove_all(folder / "docs");
      vorn_test::write_text(folder / "docs", "a file now");
    }
    return std::nullopt;
  };
  ASSERT_TRUE(apply(v2).has_value());
  // expect_installed cannot be used here, because docs is an extra file that v2 does not list.
  EXPECT_EQ(vorn_test::read_text(folder / "docs"), "a file now");
  EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(v2));
}

// Stale files go in installed order; the first that cannot be removed ends the apply after every
// new file is in, with the old manifest still stored.
TEST_F(ApplyTest, AStaleFileThatCannotBeRemovedIsAnIoErrorAfterTheFilesAreIn) {
  install(v1);
  const fs::path locked = folder / "empty.txt";  // stale after readme.txt
  if (!set_immutable(locked, true)) GTEST_SKIP() << "the immutable attribute cannot be set here";
  // Clears the attribute however the test ends, including an early return from a failed ASSERT.
  // Otherwise the temporary folder could not be deleted.
  struct Unlock {
    fs::path path;
    ~Unlock() { set_immutable(path, false); }
  } unlock{locked};
  const auto manifest_before = vorn_test::read_file(installed_json);

  auto done = apply(v2);
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<Error::Io>());
  EXPECT_EQ(done.error().get<Error::Io>()->code, std::errc::operation_not_permitted);
  EXPECT_NE(done.error().get<Error::Io>()->what.find(locked.string()), std::string::npos);
  for (const File& file : v2.files) {
    EXPECT_EQ(vorn_test::read_file(folder / file.path), vorn_test::file_bytes(file, server)) << file.path;
  }
  // readme.txt comes before the locked file in v1, so it was already removed when the error
  // stopped the apply.
  EXPECT_FALSE(fs::exists(folder / "readme.txt"));
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_EQ(vorn_test::read_file(installed_json), manifest_before);
  // The staging folder may remain after this error, but every staged file has been moved out, so
  // only folders are left in it.
  for (const auto& [path, entry] : vorn_test::snapshot(staging)) EXPECT_EQ(entry.kind, 'd') << path;
}

TEST_F(ApplyTest, AnInstalledFileMissingAtTheStartIsNeitherSourceNorStale) {
  install(v1);
  fs::remove(folder / "data/pack.bin");
  ASSERT_TRUE(apply(v2).has_value());
  // Without the old pack, e and d have no local source and are requested in the order of v2's
  // pack, between b2 and g. a and c still come from the old game.
  EXPECT_EQ(fetched_hashes(),
            (std::vector<Hash>{chunk_of(b2).hash, chunk_of(e).hash, chunk_of(d).hash, chunk_of(g).hash}));
  expect_installed(v2);
}

TEST_F(ApplyTest, ACaseOnlyRenameIsMovedInAndNotDeleted) {
  install(v1);
  Manifest renamed = v1;
  // The bytes come from the file under its old name, so nothing is downloaded.
  renamed.files[2].path = "README.txt";
  ASSERT_TRUE(apply(renamed).has_value());
  EXPECT_TRUE(fetched.empty());
  EXPECT_EQ(vorn_test::read_file(folder / "README.txt"), r);
  EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(renamed));
  // On a disk that ignores case both names are one file, so the old name is never removed.
  EXPECT_TRUE(fs::exists(folder / "readme.txt"));
}

TEST_F(ApplyTest, RemovingTheStagingFolderCanStillFailAtTheEnd) {
  const fs::path probe = temp.path() / "probe";
  // Tries the attribute on a spare file first. The real locking happens inside the download
  // callback, which is too late to skip the test.
  vorn_test::write_text(probe, "");
  if (!set_immutable(probe, true)) GTEST_SKIP() << "the immutable attribute cannot be set here";
  set_immutable(probe, false);

  install(v1);
  const fs::path locked = staging / "locked";
  // The locked file does not exist yet. If the apply fails before creating it, the cleanup simply
  // cannot open it and does nothing.
  struct Unlock {
    fs::path path;
    ~Unlock() { set_immutable(path, false); }
  } unlock{locked};
  answer = [&](const Chunk&, std::size_t call) -> std::optional<Reply> {
    // The file is planted during the first request, after the initial clearing of staging, so that
    // only the final removal can fail on it.
    if (call == 1) {
      vorn_test::write_text(locked, "");
      EXPECT_TRUE(set_immutable(locked, true));
    }
    return std::nullopt;
  };

  auto done = apply(v2);
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<Error::Io>());
  EXPECT_EQ(done.error().get<Error::Io>()->code, std::errc::operation_not_permitted);
  // Everything else is complete and new.
  for (const File& file : v2.files) {
    EXPECT_EQ(vorn_test::read_file(folder / file.path), vorn_test::file_bytes(file, server)) << file.path;
  }
  // Unlike a stale file that cannot be removed, this failure comes after the manifest is stored,
  // so the new release counts as installed despite the error.
  EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(v2));
  EXPECT_FALSE(fs::exists(next_json));
  EXPECT_FALSE(fs::exists(folder / "readme.txt"));
}

TEST_F(ApplyTest, AStagingFolderThatCannotBeRemovedStopsBeforeAnything) {
  // The locked file is there before the apply begins, so the initial clearing fails. No download
  // may start and not even the install folder may be created.
  const fs::path locked = staging / "locked";
  vorn_test::write_text(locked, "");
  if (!set_immutable(locked, true)) GTEST_SKIP() << "the immutable attribute cannot be set here";
  struct Unlock {
    fs::path path;
    ~Unlock() { set_immutable(path, false); }
  } unlock{locked};

  auto done = apply(v1);
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<Error::Io>());
  EXPECT_TRUE(fetched.empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(installed_json));
}

TEST_F(ApplyTest, AManifestThatCannotBeStoredIsAnIoErrorAfterTheFilesAreIn) {
  // A folder that is not empty cannot be replaced by renaming a file over it.
  vorn_test::write_text(installed_json / "in-the-way", "");  // a folder where the manifest goes
  auto done = apply(v1);
  ASSERT_FALSE(done.has_value());
  ASSERT_TRUE(done.error().is<Error::Io>());
  for (const File& file : v1.files) {
    EXPECT_EQ(vorn_test::read_file(folder / file.path), vorn_test::file_bytes(file, server)) << file.path;
  }
  // The complete text under the next name shows that the manifest is written there first and then
  // renamed, so the installed name never holds half of it.
  EXPECT_EQ(vorn_test::read_text(next_json), vorn_update::write_manifest_json(v1));
}

// The installed copy holds the hash as a small chunk; a release that names the same hash with a
// size of nearly 4 GiB gets no buffer for a local read that cannot succeed.
TEST_F(ApplyTest, ALocalSourceTooShortForTheChunkIsNotRead) {
  install(v1);
  const Hash small = chunk_of(e).hash;
  constexpr std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();
  // e is 10 bytes long and lies in an 8202-byte pack, but this entry claims 2^32 - 1 bytes for the
  // same hash. The unchanged run file needs no request, so the only one expected is for the huge
  // chunk.
  const Manifest claimed = vorn_test::release({v1.files[0], File{"huge.bin", huge, false, {Chunk{small, huge}}}}, "game", 3);
  answer = [](const Chunk&, std::size_t) -> std::optional<Reply> { return std::unexpected(Offline{404, "no such chunk"}); };
  // The requests are checked inside the child because its copy of fetched is the one that changes.
  // One request also shows that a fetcher error is not retried.
  EXPECT_EQ(run_within_a_gib([&] {
              auto done = apply(claimed);
              return !done && done.error().is<Error::Fetch>() && fetched.size() == 1 && fetched[0].size == huge;
            }),
            0);
}

TEST_F(ApplyTest, AnEmptyReleaseInstallsNothingButTheManifest) {
  // No run file: apply takes whatever it is given; validation is the caller's step.
  const Manifest empty = vorn_test::release({}, "game", 5);
  ASSERT_TRUE(apply(empty).has_value());
  EXPECT_TRUE(fetched.empty());
  // With no file to move in, the install folder is not created, yet the manifest beside it is.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(vorn_test::read_text(installed_json), vorn_update::write_manifest_json(empty));
}

// A relative install folder works from the current folder like any other path.
class RelativeFolder : public ApplyTest, public testing::WithParamInterface<std::string> {};

TEST_P(RelativeFolder, InstallsUpdatesAndKeepsItsNamesBesideIt) {
  struct InFolder {
    // The initialiser runs before the constructor body changes the current folder, so this holds
    // the old one. The destructor restores it even after a failed ASSERT, and before the fixture
    // deletes the temporary folder.
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& path) { fs::current_path(path); }
    ~InFolder() { fs::current_path(before); }
  } here(temp.path());
  const fs::path relative = GetParam();
  const fs::path absolute = (temp.path() / relative).lexically_normal();
  // Normalising "game/" keeps the trailing slash, which leaves the filename empty. parent_path
  // then drops the slash, so the checks below use the same folder for "game", "./game" and
  // "game/".
  const fs::path base = absolute.has_filename() ? absolute : absolute.parent_path();

  // The first pass is a first install and the second an update, so the relative path must also
  // work for finding the stored manifest and the local chunks.
  for (const Manifest* release : {&v1, &v2}) {
    auto done = vorn_update::apply_plan(relative, *release, false, fetcher());
    ASSERT_TRUE(done.has_value()) << (done ? "" : done.error().is<Error::Io>() ? done.error().get<Error::Io>()->what : "no I/O error");
    EXPECT_EQ(vorn_update::load_installed_manifest(base), *release);
    for (const File& file : release->files) {
      EXPECT_EQ(vorn_test::read_file(base / file.path), vorn_test::file_bytes(file, server)) << file.path;
    }
    EXPECT_FALSE(fs::exists(vorn_update::sibling_path(base, "next")));
    EXPECT_FALSE(fs::exists(vorn_update::sibling_path(base, "json.next")));
  }
  EXPECT_FALSE(fs::exists(base / "readme.txt")) << "v1's stale file went";
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeFolder, testing::Values("game", "./game", "game/", "sub/game"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so dots and
                           // slashes go. Three of the inputs then become "game", and the index
                           // keeps them apart: game_0, game_1, game_2, then subgame_3.
                           std::string name = info.param;
                           std::erase_if(name, [](char c) { return c == '.' || c == '/'; });
                           return name + "_" + std::to_string(info.index);
                         });

}  // namespace
