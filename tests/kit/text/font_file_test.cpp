/*
 * Renames the family inside real font files and sets their width class, then checks the resulting
 * bytes. A small reader written here does the checking, independent of the code under test: be()
 * reads numbers, directory() finds the tables with it, and names() and checksum() work on what
 * directory() found. The parameterised tests run on two condensed fonts and end by shaping text
 * with the renamed one. The rest cover a rename there and back, input that must be refused, and
 * randomly damaged fonts.
 */
#include "kit/text_font_file.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "barlow_fonts.hpp"
#include "kit/text_system.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads n bytes, at most 4, as a big-endian number: 01 02 gives 258. d.at() throws past the end,
// so a bad offset fails the test.
std::uint32_t be(const Bytes& d, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | d.at(at + std::size_t(i));
  return v;
}

struct Table {
  std::uint32_t checksum, offset, length;
};

// The table count sits at byte 4, and 16-byte records follow the 12-byte header: tag, checksum,
// offset, length. If a tag came twice, the later record would win.
std::map<std::string, Table> directory(const Bytes& f) {
  std::map<std::string, Table> out;
  std::size_t n = be(f, 4, 2);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = 12 + 16 * i;
    out[std::string(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + 4))] = {be(f, at + 4, 4), be(f, at + 8, 4),
                                                                                           be(f, at + 12, 4)};
  }
  return out;
}

// Does not check the range; the caller must know that offset + length lies within f.
Bytes table_bytes(const Bytes& f, const Table& t) {
  return Bytes(f.begin() + std::ptrdiff_t(t.offset), f.begin() + std::ptrdiff_t(t.offset + t.length));
}

// Adds up big-endian 32-bit words, wrapping on overflow, with a short last word padded with zeros:
// 00 00 00 01 02 gives 0x02000001.
std::uint32_t checksum(const Bytes& d) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < d.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k) sum += std::uint32_t(i + k < d.size() ? d[i + k] : 0) << (24 - 8 * k);
  return sum;
}

// (platform, name id) -> the string, ASCII only, for the English records.
using Names = std::map<std::pair<int, int>, std::string>;
std::string at(const Names& n, int platform, int id) {
  auto it = n.find({platform, id});
  return it == n.end() ? "<none>" : it->second;
}

// Records start 6 bytes into the table and are 12 bytes each. String offsets count from the
// storage area, not from the table's start.
Names names(const Bytes& f) {
  Table t = directory(f).at("name");
  std::map<std::pair<int, int>, std::string> out;
  std::size_t base = t.offset, count = be(f, base + 2, 2), storage = base + be(f, base + 4, 2);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t r = base + 6 + 12 * i;
    int platform = int(be(f, r, 2)), lang = int(be(f, r + 4, 2)), id = int(be(f, r + 6, 2));
    std::size_t len = be(f, r + 8, 2), off = be(f, r + 10, 2);
    if ((platform == 3 && lang != 0x409) || (platform == 1 && lang != 0)) continue;
    std::string s;
    // Platform 1 has one byte per character. The others are read as UTF-16BE, keeping the low
    // byte: 00 42 gives "B".
    for (std::size_t k = 0; k < len; k += platform == 1 ? 1 : 2) s.push_back(char(f.at(storage + off + k + (platform == 1 ? 0 : 1))));
    out[{platform, id}] = s;
  }
  return out;
}

struct RenameCase {
  const char* file;
  std::uint16_t weight;
  std::map<int, std::string> windows_names;  // name id -> expected text
};
// GoogleTest finds this by overload and prints the file name in place of the struct's raw bytes.
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.file; }

class Rename : public ::testing::TestWithParam<RenameCase> {};

TEST_P(Rename, RewritesTheFamilyNames) {
  const RenameCase& c = GetParam();
  Bytes in = kit_test::font_bytes(c.file);
  auto out = kit::rename_font_family(in, "Barlow Uppercase");
  ASSERT_TRUE(out.has_value()) << out.error();
  auto n = names(*out);
  for (const auto& [id, text] : c.windows_names) EXPECT_EQ(at(n, 3, id), text) << "name id " << id;
  auto before = names(in);
  EXPECT_EQ(at(n, 3, 2), at(before, 3, 2));  // the style name is left alone
  EXPECT_EQ(at(n, 3, 0), at(before, 3, 0));
}

TEST_P(Rename, KeepsEveryOtherTableAndAValidDirectory) {
  Bytes in = kit_test::font_bytes(GetParam().file);
  Bytes out = *kit::rename_font_family(in, "Barlow Uppercase");
  // "Uppercase" is as long as "Condensed" and shared strings stay shared: no byte more.
  EXPECT_EQ(out.size(), in.size());
  auto a = directory(in), b = directory(out);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [tag, t] : b) {
    ASSERT_TRUE(a.count(tag)) << tag;
    EXPECT_EQ(t.offset % 4, 0u) << tag;
    // Must come before the table_bytes() calls below, which would otherwise read past the end.
    ASSERT_LE(std::size_t(t.offset) + t.length, out.size()) << tag;
    if (tag == "name") {
      EXPECT_EQ(t.checksum, checksum(table_bytes(out, t)));
    } else if (tag == "head") {
      // Bytes 8 to 11 of head hold the whole-font adjustment, which changes with the name table,
      // so only the bytes around them are compared.
      Bytes h = table_bytes(out, t), old = table_bytes(in, a[tag]);
      EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), Bytes(old.begin(), old.begin() + 8));
      EXPECT_EQ(Bytes(h.begin() + 12, h.end()), Bytes(old.begin() + 12, old.end()));
    } else {
      EXPECT_EQ(table_bytes(out, t), table_bytes(in, a[tag])) << tag;
      EXPECT_EQ(t.checksum, a[tag].checksum) << tag;
    }
  }
  EXPECT_EQ(checksum(out), 0xB1B0AFBAu);  // the head table's whole-font adjustment holds
}

TEST_P(Rename, RegistersUnderTheNewFamilyAndStillShapes) {
  const RenameCase& c = GetParam();
  Bytes in = kit_test::font_bytes(c.file);
  // Two separate systems, so the renamed one has no font under the old name and the nullopt check
  // below means something.
  kit::TextSystem renamed, original;
  ASSERT_TRUE(renamed.add_fonts({*kit::rename_font_family(in, "Barlow Uppercase")}).has_value());
  ASSERT_TRUE(original.add_fonts({in}).has_value());
  auto id = renamed.resolve_font({"Barlow Uppercase", c.weight});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(renamed.font_of(*id), (kit::Font{"Barlow Uppercase", c.weight}));
  EXPECT_EQ(renamed.resolve_font({"Barlow Condensed", c.weight}), std::nullopt);
  // 7 is the byte length of "SIGN IN"; one run covers the whole line.
  kit::TextRun a{7, {"Barlow Uppercase", c.weight}, kit::Rgba::white(), std::nullopt};
  kit::TextRun b{7, {"Barlow Condensed", c.weight}, kit::Rgba::white(), std::nullopt};
  auto got = renamed.shape_line("SIGN IN", 22, {&a, 1});
  auto want = original.shape_line("SIGN IN", 22, {&b, 1});
  EXPECT_GT(got.width(), 0);
  EXPECT_EQ(got.runs(), want.runs());
}

// Only the ids listed are checked. Id 6, the PostScript name, has no spaces, so the family loses
// its own there.
INSTANTIATE_TEST_SUITE_P(
    Condensed, Rename,
    ::testing::Values(RenameCase{kit_test::kCondensedSemiBold, 600,
                                 {{1, "Barlow Uppercase SemiBold"},
                                  {16, "Barlow Uppercase"},
                                  {4, "Barlow Uppercase SemiBold"},
                                  {6, "BarlowUppercase-SemiBold"},
                                  {17, "SemiBold"}}},
                      RenameCase{kit_test::kCondensedBold, 700,
                                 {{1, "Barlow Uppercase"},
                                  {3, "1.408;TRBY;BarlowUppercase-Bold"},
                                  {4, "Barlow Uppercase Bold"},
                                  {6, "BarlowUppercase-Bold"}}}));

// The longer name makes the strings grow, unlike "Barlow Uppercase", so string lengths and offsets
// have to be rewritten both ways. Names are compared, not file bytes.
TEST(RenameFontFamily, RoundTripsToTheOldNames) {
  Bytes in = kit_test::font_bytes(kit_test::kCondensedSemiBold);
  auto there = kit::rename_font_family(in, "Some Longer Family Name");
  ASSERT_TRUE(there.has_value());
  EXPECT_EQ(at(names(*there), 3, 6), "SomeLongerFamilyName-SemiBold");
  auto back = kit::rename_font_family(*there, "Barlow Condensed");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(names(*back), names(in));
}

TEST(RenameFontFamily, RefusesWhatIsNotASingleFont) {
  Bytes font = kit_test::font_bytes(kit_test::kBarlowMedium);
  Bytes collection = font;
  collection[0] = 't', collection[1] = 't', collection[2] = 'c', collection[3] = 'f';
  Bytes past_end = font;
  // The first record starts at 12 and its offset field 8 bytes later; 0x7F in the top byte puts
  // the table at 0x7F000000 or beyond.
  past_end[12 + 8] = 0x7F;  // first table's offset far beyond the file
  // 40 bytes hold the header and one whole record (12 + 16 = 28), then break off inside the
  // second.
  Bytes cut(font.begin(), font.begin() + 40);
  Bytes no_name = font;
  for (std::size_t i = 0; i < be(font, 4, 2); ++i)
    if (std::string(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i) == "name") no_name[12 + 16 * i] = 'X';
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},           {"garbage", Bytes(64, 0x41)}, {"collection", collection},
      {"past end", past_end},  {"cut directory", cut},        {"no name table", no_name},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(kit::rename_font_family(bytes, "X").has_value()) << what;
  EXPECT_FALSE(kit::rename_font_family(font, "").has_value());
}

TEST(RenameFontFamily, DamagedFontsNeverReadOutOfBounds) {
  const Bytes font = kit_test::font_bytes(kit_test::kCondensedBold);
  const Table name = directory(font).at("name");
  // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    Bytes f = font;
    // Damage the directory and the name table, where the parser reads offsets and lengths.
    for (int k = 0; k < 4; ++k) {
      // Odd rounds hit bytes 4 to 287, the table count and up to 17 records; even rounds hit the
      // first 400 bytes of the name table, or fewer if it is shorter.
      std::size_t at = round % 2 ? 4 + next() % (12 + 16 * 17) : name.offset + next() % std::min<std::uint32_t>(name.length, 400);
      f[at] = std::uint8_t(next());
    }
    // Cuts to a length from 0 to size - 1. This has to follow the damage, whose positions are
    // worked out for the full font.
    if (round % 7 == 0) f.resize(next() % f.size());
    auto out = kit::rename_font_family(f, "Barlow Uppercase");
    // Either outcome is fine, since damage may land where it does no harm; a success must only
    // return some bytes.
    if (out) {
      EXPECT_FALSE(out->empty());
    }
  }
}

TEST(SetWidthClass, WritesTheOs2Field) {
  Bytes f = kit_test::font_bytes(kit_test::kCondensedBold);
  Table os2 = directory(f).at("OS/2");
  EXPECT_EQ(be(f, os2.offset + 6, 2), 3u);
  // Changes f in place; the offset found before the call is used again afterwards, so the table
  // must not move.
  ASSERT_TRUE(kit::set_width_class(f, 5).has_value());
  EXPECT_EQ(be(f, os2.offset + 6, 2), 5u);
  // Ten bytes are fewer than the 12-byte header, so there is no directory to search.
  Bytes garbage(10, 0);
  EXPECT_FALSE(kit::set_width_class(garbage, 5).has_value());
}

}  // namespace
