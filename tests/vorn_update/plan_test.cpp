/*
 * Checks plan_update and stale_paths on file lists built by hand, without touching a disk or any
 * chunk bytes. Short builders turn literals into chunks, files, manifests and expected plans, and
 * a table of named cases feeds one parameterised test that compares changed paths, stale paths and
 * needed chunks. Expected chunks go into the same keyed container as real ones, so the order in
 * which a case lists them has no effect, while the order of changed and stale paths counts. Two
 * further tests pin down the iteration order of the needed chunks and the Unicode lowercasing
 * behind the stale list.
 */
#include "vorn_update/plan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vorn_update::Chunk;
using vorn_update::ChunkSource;
using vorn_update::File;
using vorn_update::Hash;
using vorn_update::Manifest;
using vorn_update::NeededChunk;
using vorn_update::Plan;

// Planning never looks at bytes, so a hash can be any 32 bytes.
Hash h(std::uint8_t first, std::uint8_t last = 0) {
  // The bytes between the first and the last stay zero, so equal arguments give equal hashes.
  Hash hash{};
  hash.front() = first;
  hash.back() = last;
  return hash;
}

// The size is not part of the hash: c(7, 3) and c(7, 4) share one hash, which the repeated-hash
// case relies on.
Chunk c(std::uint8_t id, std::uint32_t size) { return {h(id), size}; }

File f(std::string path, std::vector<Chunk> chunks, bool executable = false) {
  // Added up before the chunks are moved into the result; kData gets 30 + 5 = 35.
  std::uint64_t size = 0;
  for (const Chunk& chunk : chunks) size += chunk.size;
  return {std::move(path), size, executable, std::move(chunks)};
}

// Some cases have no file called "game", so planning has to work on manifests that
// validate_manifest would refuse.
Manifest m(std::vector<File> files) {
  Manifest manifest;
  manifest.run = "game";
  manifest.files = std::move(files);
  return manifest;
}

// A needed chunk without a source has to be fetched.
NeededChunk download(Chunk chunk) { return {chunk, std::nullopt}; }
// The offset counts bytes from the start of the installed file at path.
NeededChunk local(Chunk chunk, std::string path, std::uint64_t offset) {
  return {chunk, ChunkSource{std::move(path), offset}};
}

Plan plan(std::vector<std::string> changed, std::vector<NeededChunk> needed, std::vector<std::string> stale = {}) {
  Plan result;
  result.changed = std::move(changed);
  result.stale = std::move(stale);
  // emplace keeps the first entry for a hash, so a case must list each hash once.
  for (NeededChunk& entry : needed) result.needed.emplace(entry.chunk.hash, std::move(entry));
  return result;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct PlanCase {
  std::string name;
  std::optional<Manifest> installed;
  std::vector<File> files;
  bool repair;
  Plan expected;
};

// The second chunk starts where the first ends, so its local copy is at offset 10; in kData it is
// at 30.
const File kGame = f("game", {c(1, 10), c(2, 20)}, true);
const File kData = f("data/pack.bin", {c(3, 30), c(4, 5)});

// A source is the first place in installed order that holds the hash. In the case with x holding
// chunks of 2, 6 and 6 bytes, hash 5 lies at offsets 2 and 8 and also in y, and the plan must name
// x at 2. Changed paths are compared byte for byte, stale ones without regard to letter case,
// which is why a case-only rename is changed but not stale.
std::vector<PlanCase> plan_cases() {
  return {
      {"NothingInstalled", std::nullopt, {kGame, kData}, false,
       plan({"game", "data/pack.bin"}, {download(c(1, 10)), download(c(2, 20)), download(c(3, 30)), download(c(4, 5))})},
      {"InstalledWithoutFilesIsLikeNothingInstalled", m({}), {kGame}, false,
       plan({"game"}, {download(c(1, 10)), download(c(2, 20))})},
      {"SameReleaseIsEmpty", m({kGame, kData}), {kGame, kData}, false, plan({}, {})},
      {"RepairRewritesEverythingFromLocalCopies", m({kGame, kData}), {kGame, kData}, true,
       plan({"game", "data/pack.bin"},
            {local(c(1, 10), "game", 0), local(c(2, 20), "game", 10), local(c(3, 30), "data/pack.bin", 0),
             local(c(4, 5), "data/pack.bin", 30)})},
      {"ExecutableFlagAloneChangesAFile", m({f("game", {c(1, 10), c(2, 20)}, false), kData}), {kGame, kData}, false,
       plan({"game"}, {local(c(1, 10), "game", 0), local(c(2, 20), "game", 10)})},
      {"MovedFileReadsFromItsOldPathWhichIsStale", m({kGame, f("old/pack.bin", kData.chunks)}), {kGame, kData}, false,
       plan({"data/pack.bin"}, {local(c(3, 30), "old/pack.bin", 0), local(c(4, 5), "old/pack.bin", 30)},
            {"old/pack.bin"})},
      {"MovedFileTakesAnEarlierInstalledCopyOfAHash", m({f("a", {c(4, 5)}), f("b", {c(3, 30), c(4, 5)})}),
       {f("a", {c(4, 5)}), f("c", {c(3, 30), c(4, 5)})}, false,
       plan({"c"}, {local(c(3, 30), "b", 0), local(c(4, 5), "a", 0)}, {"b"})},
      {"RepeatedHashIsNeededOnceWithItsFirstSize", std::nullopt,
       {f("a", {c(7, 3), c(8, 1), c(7, 4)}), f("b", {c(8, 9), c(7, 3)})}, false,
       plan({"a", "b"}, {download(c(7, 3)), download(c(8, 1))})},
      {"HashInstalledTwiceComesFromTheFirstFileAndPosition",
       m({f("x", {c(9, 2), c(5, 6), c(5, 6)}), f("y", {c(5, 6)})}), {f("z", {c(5, 6)})}, false,
       plan({"z"}, {local(c(5, 6), "x", 2)}, {"x", "y"})},
      {"LaterOccurrenceInTheSameFileDoesNotMoveTheSource", m({f("x", {c(5, 6), c(9, 2), c(5, 6)})}),
       {f("z", {c(9, 2), c(5, 6)})}, false, plan({"z"}, {local(c(9, 2), "x", 6), local(c(5, 6), "x", 0)}, {"x"})},
      {"NewEmptyFileNeedsNoChunks", m({kGame}), {kGame, f("empty.txt", {})}, false, plan({"empty.txt"}, {})},
      {"DroppedFilesAreStaleInInstalledOrder", m({f("z.txt", {}), kGame, f("a.txt", {}), f("m.txt", {})}), {kGame},
       false, plan({}, {}, {"z.txt", "a.txt", "m.txt"})},
      {"CaseOnlyRenameIsChangedButNotStale", m({kGame, f("Read Me.TXT", {c(3, 30)})}),
       {kGame, f("read me.txt", {c(3, 30)})}, false,
       plan({"read me.txt"}, {local(c(3, 30), "Read Me.TXT", 0)})},
      {"NonAsciiCaseOnlyRenameIsNotStale", m({f("ÄRGER/Ωmega.dat", {c(3, 30)}), kGame}),
       {kGame, f("ärger/ωmega.dat", {c(3, 30)})}, false,
       plan({"ärger/ωmega.dat"}, {local(c(3, 30), "ÄRGER/Ωmega.dat", 0)})},
      {"SourceMayLieInAFileThatIsRewritten", m({f("a", {c(1, 4), c(2, 4)})}), {f("a", {c(2, 4), c(1, 4)})}, false,
       plan({"a"}, {local(c(2, 4), "a", 4), local(c(1, 4), "a", 0)})},
      {"ChangedSizeOfAChunkListIsAChange", m({f("a", {c(1, 4)})}), {f("a", {c(1, 4), c(2, 1)})}, false,
       plan({"a"}, {local(c(1, 4), "a", 0), download(c(2, 1))})},
  };
}

// GoogleTest finds this by argument type and prints the name instead of a dump of the object's
// bytes.
void PrintTo(const PlanCase& test, std::ostream* out) { *out << test.name; }

class PlanUpdate : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanUpdate, GivesTheExpectedPlan) {
  const PlanCase& test = GetParam();
  const Plan got = vorn_update::plan_update(test.installed, test.files, test.repair);
  EXPECT_EQ(got.changed, test.expected.changed);
  EXPECT_EQ(got.stale, test.expected.stale);
  // The message gives just the two counts; when they are equal, some hash, size or source differs.
  EXPECT_TRUE(got.needed == test.expected.needed) << "needed differs: " << got.needed.size() << " entries, expected "
                                                  << test.expected.needed.size();
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanUpdate, testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return info.param.name; });

// The map's order is the unsigned order of the hash bytes, whatever order the chunks came in.
TEST(PlanUpdateOrder, NeededIsInAscendingUnsignedByteOrder) {
  // With signed bytes 0x90 and 0xff would sort before 0x01, and 0x01..0xff before 0x01..0x02, so
  // this input tells the two orders apart.
  const File file = f("a", {{h(0x90), 1}, {h(0x01, 0xff), 1}, {h(0xff), 1}, {h(0x01, 0x02), 1}, {h(0x7f), 1}});
  const Plan got = vorn_update::plan_update(std::nullopt, std::span(&file, 1), false);
  std::vector<Hash> order;
  for (const auto& [hash, entry] : got.needed) order.push_back(hash);
  EXPECT_EQ(order, (std::vector<Hash>{h(0x01, 0x02), h(0x01, 0xff), h(0x7f), h(0x90), h(0xff)}));
}

TEST(StalePaths, ComparesAfterUnicodeLowercasing) {
  // A final capital sigma lowers to the final form; a dotted capital I to "i" and a combining dot.
  const Manifest installed =
      m({f("\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2/\u039f\u0394\u039f\u03a3", {}),
         f("keep/\u0130.txt", {}), f("gone.txt", {})});
  // The sigma that opens the first path lowers to the ordinary form and the one that ends it to
  // the final form, so one path covers both rules.
  const std::vector<File> files = {
      f("\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2/\u03bf\u03b4\u03bf\u03c2", {}),
      f("keep/i\u0307.txt", {})};
  EXPECT_EQ(vorn_update::stale_paths(installed, files), (std::vector<std::string>{"gone.txt"}));
}

}  // namespace
