// BLAKE3 against the b3sum tool, run on the same bytes (Linux: the tool runs beside the test).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "reference_bytes.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/manifest.hpp"

namespace {

using vorn_update::Hash;

// Writes the bytes to a fresh temporary file, runs the tool on it and returns the printed digest
// without its line end. When mkstemp fails it records a failure and returns an empty text, which
// cannot match a digest of 64 characters.
std::string b3sum_of(const std::vector<std::uint8_t>& bytes) {
  // mkstemp writes the chosen name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/vorn-b3-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  ::close(fd);
  {
    // The stream lives in its own block so that it is flushed and closed before the tool opens the
    // file.
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = std::string(B3SUM_PATH) + " --no-names " + name;
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0);
  }
  std::filesystem::remove(name);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

TEST(Blake3, MatchesB3sumForManyLengths) {
  for (const std::size_t length : vorn_test::kReferenceLengths) {
    const std::vector<std::uint8_t> bytes = vorn_test::reference_bytes(length);
    const Hash digest = vorn_update::blake3(bytes);
    EXPECT_EQ(vorn_update::hash_text(digest), b3sum_of(bytes)) << length;

    // The same bytes in uneven pieces give the same digest.
    vorn_update::Blake3Hasher hasher;
    std::size_t at = 0;
    // The pieces grow as 1, 4, 13, 40, 121 and so on, and the last is cut to what is left. Length
    // 0 skips the loop, so finalize() then runs without any update().
    for (std::size_t piece = 1; at < length; piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, length - at);
      hasher.update(std::span(bytes).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(hasher.finalize(), digest) << length;
  }
}

}  // namespace
