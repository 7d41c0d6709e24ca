/*
 * Checks the embedded file table: its order, its names, its exact bytes, and the zero byte behind
 * each array that the size leaves out.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "vorn_embed/file.hpp"

namespace embed_test {
std::span<const vorn_embed::File> files();
}

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Embed, NamesAndBytesMatchTheFiles) {
  auto files = embed_test::files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "text/one.txt");
  EXPECT_EQ(files[0].text(), "one line\r\nand \xc3\xa9\n");
  EXPECT_EQ(files[1].name, "empty");
  EXPECT_TRUE(files[1].bytes.empty());
  EXPECT_EQ(files[2].name, "fonts/Barlow-Medium.ttf");
  EXPECT_EQ(files[2].text(), read_file(FONT_PATH));
}

TEST(Embed, EveryArrayEndsWithAnUncountedNul) {
  // Index size() lies one past the span, so this read is valid only while the array behind it is
  // one byte longer.
  for (const auto& f : embed_test::files()) EXPECT_EQ(f.bytes.data()[f.bytes.size()], 0) << f.name;
}

}  // namespace
