// The fixtures of the apply tests: an install folder in a temporary folder with the three names
// beside it, a chunk server, and the fetcher an apply takes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply_release.hpp"
#include "temp_folder.hpp"
#include "vorn_update/apply.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_test {

// A fetcher error with some content, to see that it arrives unchanged.
struct Offline {
  int status = 0;
  std::string reason;
  bool operator==(const Offline&) const = default;
};
using Reply = std::expected<Bytes, Offline>;
using ApplyFailure = vorn_update::ApplyError<Offline>;

class InstallFolder : public testing::Test {
 public:
  TempFolder temp;
  std::filesystem::path folder = temp.path() / "game";
  std::filesystem::path installed_json = temp.path() / "game.json";
  std::filesystem::path next_json = temp.path() / "game.json.next";
  std::filesystem::path staging = temp.path() / "game.next";
  ChunkServer server;

  std::vector<vorn_update::Chunk> fetched;  // every call, in order
  // Runs before each call; when it gives a reply, that reply is sent instead of the right bytes.
  std::function<std::optional<Reply>(const vorn_update::Chunk&, std::size_t call)> answer;

  auto fetcher() {
    return [this](const vorn_update::Chunk& chunk) -> Reply {
      fetched.push_back(chunk);
      if (answer) {
        if (auto reply = answer(chunk, fetched.size())) return std::move(*reply);
      }
      return server.bytes(chunk.hash);
    };
  }
  std::expected<void, ApplyFailure> apply(const vorn_update::Manifest& manifest, bool repair = false) {
    return vorn_update::apply_plan(folder, manifest, repair, fetcher());
  }
  bool fetched_any(const Bytes& bytes) const {
    return std::ranges::any_of(fetched, [&](const vorn_update::Chunk& chunk) { return chunk.hash == chunk_of(bytes).hash; });
  }
};

// Three releases for the update tests, around a run file of the system's kind: v2 rewrites a.bin
// at the same size, flips the executable flag of mode.bin, adds files (one in a new folder) and
// drops old.txt; v3 is v1 again under a newer sequence.
class ThreeReleases : public InstallFolder {
 protected:
  ThreeReleases(std::string run_name, std::string_view run_text) : run_name_(std::move(run_name)), run(bytes_of(run_text)) {}

 private:
  std::string run_name_;

 public:
  Bytes run, keep = pseudo_random(3000, 11), mode = pseudo_random(500, 12), old = bytes_of("old notes\n"),
             add = bytes_of("new notes\n"), orphan = pseudo_random(1700, 13);

  vorn_update::Manifest v1 = release({server.file(run_name_, {run}, true), server.file("a.bin", {bytes_of("AAAA")}),
                                      server.file("old.txt", {old}), server.file("sub/keep.bin", {keep}),
                                      server.file("mode.bin", {mode})},
                                     run_name_, 1);
  vorn_update::Manifest v2 = release({server.file(run_name_, {run}, true), server.file("a.bin", {bytes_of("BBBB")}),
                                      server.file("new.txt", {add}), server.file("moved/f017.bin", {orphan}),
                                      server.file("sub/keep.bin", {keep}), server.file("mode.bin", {mode}, true)},
                                     run_name_, 2);
  vorn_update::Manifest v3 = [this] {
    vorn_update::Manifest again = v1;
    again.sequence = 3;
    again.version = "1.3";
    return again;
  }();
};

}  // namespace vorn_test
