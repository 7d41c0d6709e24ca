// UTF-8 walking and repair under the field's offsets.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "field/text_units.hpp"

namespace fld = vorn_launcher::field;

namespace {

// The texts are std::string rather than char pointers because one row holds a NUL byte, which
// would end a C string early.
struct RepairCase {
  const char* what;
  std::string in;
  std::string out;
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.what; }

class Repair : public ::testing::TestWithParam<RepairCase> {};

// The last check ties validity to the table: a row whose input equals its output must already be
// valid, and a row that changes must be invalid. A new row therefore needs no separate flag.
TEST_P(Repair, ReplacesEachBadSequenceWithOneReplacementCharacter) {
  const RepairCase& c = GetParam();
  EXPECT_EQ(fld::repair_utf8(c.in), c.out) << c.what;
  EXPECT_TRUE(fld::is_valid_utf8(fld::repair_utf8(c.in))) << c.what;
  EXPECT_EQ(fld::is_valid_utf8(c.in), c.in == c.out) << c.what;
}

// U+FFFD in UTF-8, as a std::string so that the rows can join it to literals with +.
const std::string kFFFD = "\xEF\xBF\xBD";

// A broken sequence collapses to one replacement however many bytes it has: the three bytes ED A0
// 80 give one U+FFFD, not three. The literal "a\x80" "b" is split because b is a hex digit and
// would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Repair,
    ::testing::Values(RepairCase{"valid mixed text", "a\xC3\xA9\xE4\xBA\x8C\xF0\x9F\x98\x80", "a\xC3\xA9\xE4\xBA\x8C\xF0\x9F\x98\x80"},
                      RepairCase{"stray continuation", "a\x80" "b", "a" + kFFFD + "b"},
                      RepairCase{"truncated at the end", "a\xE4\xBA", "a" + kFFFD},
                      RepairCase{"overlong slash", "\xC0\xAF", kFFFD},
                      RepairCase{"surrogate encoded", "\xED\xA0\x80", kFFFD},
                      RepairCase{"beyond U+10FFFF", "\xF4\x90\x80\x80", kFFFD},
                      RepairCase{"0xFF", "\xFF", kFFFD},
                      RepairCase{"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)}));

TEST(TextUnits, CountsCharactersAndUnits) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: 1+2+4+1 bytes, 1+1+2+1 units
  EXPECT_EQ(fld::char_count(s), 4u);
  EXPECT_EQ(fld::chars_before(s, 3), 2u);
  EXPECT_EQ(fld::chars_before(s, 4), 3u) << "a byte inside a character counts it";
  EXPECT_EQ(fld::offset_after_chars(s, 3), 7u);
  EXPECT_EQ(fld::offset_after_chars(s, 10), s.size());
  EXPECT_EQ(fld::utf16_units_before(s, 7), 4u);
  EXPECT_EQ(fld::utf16_units_before(s, 100), 5u);
  // UTF-16 offset 3 falls between the two surrogates of the emoji, which takes units 2 and 3. The
  // answer moves forward to byte 7, the end of the emoji, the same as for offset 4.
  EXPECT_EQ(fld::bytes_before_utf16(s, 3), 7u);
  EXPECT_EQ(fld::bytes_before_utf16(s, 4), 7u);
  EXPECT_EQ(fld::bytes_before_utf16(s, 5), 8u);
  EXPECT_EQ(fld::floor_char_boundary(s, 2), 1u) << "inside the é";
  EXPECT_EQ(fld::floor_char_boundary(s, 6), 3u) << "inside the emoji";
  EXPECT_EQ(fld::floor_char_boundary(s, 7), 7u);
  EXPECT_EQ(fld::floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(fld::floor_char_boundary(s, 99), s.size());
}

// A repetition holds two clusters, e with a combining accent (3 bytes) and a pair of regional
// indicators (8 bytes), so 200 repetitions take 400 steps. The letter between the flags keeps
// neighbouring indicators from pairing up wrongly.
TEST(TextUnits, GraphemeWalkOverALongTextVisitsEveryCluster) {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE";  // é (decomposed), a flag
  std::size_t o = 0, steps = 0;
  while (o < s.size()) {
    const std::size_t next = fld::next_grapheme(s, o);
    // Fatal on purpose: a step that made no progress would keep this loop running for ever.
    ASSERT_GT(next, o);
    ASSERT_EQ(fld::previous_grapheme(s, next), o);
    o = next;
    ++steps;
  }
  EXPECT_EQ(steps, 400u);
}

}  // namespace
