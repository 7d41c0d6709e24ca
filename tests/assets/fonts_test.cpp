// The launcher's fonts: the name rewrite on the real condensed files and on small hand-built
// ones, and the text system taking the four files as two families.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/text_system.hpp"
#include "sfnt.hpp"
#include "theme/fonts.hpp"

using namespace assets_test;
using vorn_launcher::theme::derive_uppercase_font;
using vorn_launcher::theme::embedded_font;
using vorn_launcher::theme::EmbeddedFont;
using vorn_launcher::theme::utf16be_bytes;

namespace {

// A path that cannot be opened gives an empty vector instead of an error, so a missing font file
// shows up as a failed comparison in the test that reads it. Binary mode keeps line-ending bytes
// as they are.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Utf16be, WritesHighByteFirstAndSurrogatePairs) {
  EXPECT_EQ(utf16be_bytes(""), Bytes{});
  // An ASCII letter becomes a zero byte followed by the letter, so wide text has twice the length
  // of the 8-bit text. The wide cases of the derivation tests below build on this form.
  EXPECT_EQ(utf16be_bytes("Cond"), (Bytes{0, 'C', 0, 'o', 0, 'n', 0, 'd'}));
  // Two UTF-8 bytes give U+00E9 and three give U+20AC. Both fit in one 16-bit unit, so five input
  // bytes become four.
  EXPECT_EQ(utf16be_bytes("\xC3\xA9\xE2\x82\xAC"), (Bytes{0x00, 0xE9, 0x20, 0xAC}));
  // U+1F600 minus 0x10000 leaves 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and its
  // lower ten, 0x200, to 0xDC00, which gives D83D DE00.
  EXPECT_EQ(utf16be_bytes("\xF0\x9F\x98\x80"), (Bytes{0xD8, 0x3D, 0xDE, 0x00})) << "U+1F600";
  EXPECT_EQ(utf16be_bytes("a\xFF"), (Bytes{0, 'a', 0xFF, 0xFD})) << "a broken byte becomes U+FFFD";
}

TEST(EmbeddedFonts, AreTheCommittedFiles) {
  const std::pair<EmbeddedFont, const char*> files[] = {
      {EmbeddedFont::BarlowMedium, "Barlow-Medium.ttf"},
      {EmbeddedFont::BarlowSemiBold, "Barlow-SemiBold.ttf"},
      {EmbeddedFont::BarlowCondensedSemiBold, "BarlowCondensed-SemiBold.ttf"},
      {EmbeddedFont::BarlowCondensedBold, "BarlowCondensed-Bold.ttf"}};
  for (auto [font, file] : files) {
    const auto embedded = embedded_font(font);
    EXPECT_EQ(Bytes(embedded.begin(), embedded.end()), read_file(std::string(VORN_ASSETS_DIR) + "/fonts/" + file))
        << file;
  }
}

struct RealFontCase {
  EmbeddedFont font;
  std::vector<std::pair<std::uint32_t, std::string>> names;  // Windows name ID -> text after derivation
};

TEST(DeriveUppercaseFont, RenamesTheCondensedFacesAndKeepsEverythingElse) {
  // "Condensed" and "Uppercase" both have nine letters, and "Cond" and "Uppr" both have four. The
  // new text therefore fits exactly where the old one stood, and the lengths and offsets in the
  // name records stay valid.
  const RealFontCase cases[] = {
      {EmbeddedFont::BarlowCondensedSemiBold,
       {{1, "Barlow Uppercase SemiBold"},
        {3, "1.408;TRBY;BarlowUppercase-SemiBold"},
        {4, "Barlow Uppercase SemiBold"},
        {6, "BarlowUppercase-SemiBold"},
        {16, "Barlow Uppercase"},
        {17, "SemiBold"}}},
      {EmbeddedFont::BarlowCondensedBold,
       {{1, "Barlow Uppercase"}, {2, "Bold"}, {4, "Barlow Uppercase Bold"}, {6, "BarlowUppercase-Bold"}}},
  };
  for (const RealFontCase& c : cases) {
    const auto in = embedded_font(c.font);
    // The copy is taken before the call, so that the checks below can tell a changed input from a
    // changed output.
    const Bytes before(in.begin(), in.end());
    auto out = derive_uppercase_font(in);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(Bytes(in.begin(), in.end()), before) << "the input is not changed";
    // Equal size is also what allows the byte loop below to index both fonts with the same
    // position.
    ASSERT_EQ(out->size(), in.size());
    for (const auto& [id, text] : c.names) EXPECT_EQ(name_string(*out, 3, id), text) << "name " << id;
    const Bytes name = table(*out, "name");
    EXPECT_EQ(std::search(name.begin(), name.end(), utf16be_bytes("Cond").begin(), utf16be_bytes("Cond").end()),
              name.end())
        << "no UTF-16BE \"Cond\" is left";
    const Bytes os2_table = table(*out, "OS/2");
    // The width class follows three 16-bit fields, so it starts at byte 6 of the table. The value
    // 5 is the normal width in OpenType.
    EXPECT_EQ(be16(os2_table, 6), 5u) << "width class";
    // Everything but the name strings and the width class is byte for byte as it was: the
    // directory (checksums included), "glyf" and every other table.
    const auto [os2_at, os2_len] = tables(*out).at("OS/2");
    const auto [name_at, name_len] = tables(*out).at("name");
    // Differences are counted instead of asserted one by one, so a table that has moved gives one
    // failure with a number and not thousands of messages.
    std::size_t changed_elsewhere = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const bool in_name = i >= name_at && i < name_at + name_len;
      // The field is 16 bits wide and big-endian, so both of its bytes are exempt, although going
      // from a small value to 5 changes just the second.
      const bool width = i == os2_at + 6 || i == os2_at + 7;
      if (!in_name && !width && (*out)[i] != in[i]) ++changed_elsewhere;
    }
    EXPECT_EQ(changed_elsewhere, 0u);
    EXPECT_EQ(table(*out, "glyf"), table(before, "glyf"));
  }
}

TEST(DeriveUppercaseFont, TheTextSystemTakesTheFourFontsAsTwoFamilies) {
  auto fonts = vorn_launcher::theme::launcher_fonts();
  ASSERT_TRUE(fonts) << fonts.error();
  ASSERT_EQ(fonts->size(), 4u);
  // This comparison has to come before add_fonts, because the vector is moved from there.
  const auto medium = embedded_font(EmbeddedFont::BarlowMedium);
  EXPECT_EQ((*fonts)[0], Bytes(medium.begin(), medium.end())) << "the first two are the stored bytes";
  kit::TextSystem text;
  ASSERT_TRUE(text.add_fonts(std::move(*fonts)));
  // Each entry pairs the font asked for with the weight the found face must report. A fallback to
  // a neighbouring weight would resolve as well, but would then differ in font_of.
  const std::pair<kit::Font, std::uint16_t> wanted[] = {
      {{"Barlow", 500}, 500}, {{"Barlow", 600}, 600}, {{"Barlow Uppercase", 600}, 600}, {{"Barlow Uppercase", 700}, 700}};
  std::vector<kit::FontId> ids;
  for (const auto& [font, weight] : wanted) {
    auto id = text.resolve_font(font);
    ASSERT_TRUE(id) << font.family << " " << font.weight;
    EXPECT_EQ(text.font_of(*id), (kit::Font{font.family, weight}));
    ids.push_back(*id);
  }
  // std::unique drops equal neighbours only, so the ids must be sorted before it can prove that
  // all four differ.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "four distinct faces";
  EXPECT_FALSE(text.resolve_font({"Barlow Condensed", 600})) << "the old family is gone";
  // The condensed face is narrower than the normal one: the family is another face, not a copy.
  auto upper = text.shape_line("VORN", 20, std::vector<kit::TextRun>{{4, {"Barlow Uppercase", 600}}});
  auto normal = text.shape_line("VORN", 20, std::vector<kit::TextRun>{{4, {"Barlow", 600}}});
  // The factor asks for more than a tenth less width at the same size and text, a gap that
  // rounding in the shaping could not produce.
  EXPECT_LT(upper.width(), normal.width() * 0.9f);
}

// The raw bytes of a name table, as the algorithm sees them.
struct NameCase {
  const char* before;
  const char* after;
};

TEST(DeriveUppercaseFont, ReplacesCondensedThenCondAcrossTheRawNameBytes) {
  // The longer word has to be replaced first: if "Cond" went first, "Condensed" would turn into
  // "Upprensed". "Condense" lacks the last letter, so just its first four letters change and it
  // becomes "Upprense". Matching is case-sensitive and ignores word borders, as "CCondensedd"
  // shows.
  const NameCase cases[] = {
      {"Barlow Condensed", "Barlow Uppercase"},
      {"Cond", "Uppr"},
      {"CondCond", "UpprUppr"},
      {"Condense", "Upprense"},
      {"CondCondensed", "UpprUppercase"},
      {"Condensed Cond Condensed", "Uppercase Uppr Uppercase"},
      {"CCondensedd", "CUppercased"},
      {"cond CONDENSED Con d", "cond CONDENSED Con d"},
      {"", ""},
  };
  for (const NameCase& c : cases) {
    for (bool wide : {false, true}) {
      auto form = [&](const char* s) { return wide ? utf16be_bytes(s) : bytes_of(s); };
      // The 8-bit and the UTF-16BE form side by side, each as it would sit in a name table.
      const Bytes name = form(c.before);
      // The name table here is bare text without a header or records, so the derivation has to
      // succeed without parsing its structure.
      const Bytes font = build_font({{"OS/2", os2(600, 3)}, {"name", name}});
      auto out = derive_uppercase_font(font);
      ASSERT_TRUE(out) << out.error();
      // table() cuts the result by the length in the directory, so a table that had grown or
      // shrunk would fail here too.
      EXPECT_EQ(table(*out, "name"), form(c.after)) << c.before << (wide ? " (UTF-16BE)" : " (8-bit)");
    }
  }
  // Both forms in one table, with the header and records around them left alone.
  Bytes mixed = bytes_of(std::string_view("\x00\x00\x00\x02" "Cond|", 9));
  const Bytes wide = utf16be_bytes("Barlow Condensed");
  // The first part is nine bytes long, so the wide text starts at an odd offset. A search that
  // stepped through the table two bytes at a time from its start would miss it.
  mixed.insert(mixed.end(), wide.begin(), wide.end());
  // The length 9, four header bytes and five of text, is given explicitly because a C string would
  // end at the first zero byte.
  Bytes expected = bytes_of(std::string_view("\x00\x00\x00\x02" "Uppr|", 9));
  const Bytes wide_after = utf16be_bytes("Barlow Uppercase");
  expected.insert(expected.end(), wide_after.begin(), wide_after.end());
  auto out = derive_uppercase_font(build_font({{"name", mixed}}));
  ASSERT_TRUE(out);
  EXPECT_EQ(table(*out, "name"), expected);
}

TEST(DeriveUppercaseFont, FontsWithoutANameOrOs2TableChangeOnlyWhatTheyHave) {
  const Bytes glyf = bytes_of("Condensed glyph bytes Cond");
  const Bytes no_name = build_font({{"OS/2", os2(700, 3)}, {"glyf", glyf}});
  auto out = derive_uppercase_font(no_name);
  ASSERT_TRUE(out) << out.error();
  Bytes expected = no_name;
  // Byte 7 is the low byte of the width class. The high byte is already zero, so this one write
  // turns 3 into 5 and describes the whole expected difference.
  expected[tables(no_name).at("OS/2").first + 7] = 5;
  EXPECT_EQ(*out, expected) << "only the width class changed; \"Condensed\" outside \"name\" stays";

  const Bytes no_os2 = build_font({{"name", bytes_of("Cond")}, {"glyf", glyf}});
  out = derive_uppercase_font(no_os2);
  ASSERT_TRUE(out);
  EXPECT_EQ(table(*out, "name"), bytes_of("Uppr"));
  EXPECT_EQ(table(*out, "glyf"), glyf);
}

TEST(DeriveUppercaseFont, RefusesTablesThatRunPastTheData) {
  Bytes font = build_font({{"name", bytes_of("Condensed")}, {"OS/2", os2(600, 3)}});
  struct Broken {
    const char* what;
    Bytes bytes;
  };
  Bytes long_name = font;
  // The first directory record starts at byte 12 and keeps its length 12 bytes in. Setting the top
  // byte turns the length 9 into 0x7F000009, far past the end.
  long_name[12 + 12] = 0x7F;  // the name table's length
  Bytes far_os2 = font;
  // build_font keeps the order given, so OS/2 has the second record, at byte 28, with its offset 8
  // bytes in. The offset 56 becomes 0x7F000038.
  far_os2[12 + 16 + 8] = 0x7F;  // the OS/2 table's offset
  // The width class occupies bytes 6 and 7, so a table needs at least eight bytes to hold it. This
  // one lies fully inside the file but has five.
  Bytes short_os2 = build_font({{"OS/2", Bytes{0, 4, 1, 0xF4, 2}}});
  Bytes too_many = font;
  // Byte 5 is the low byte of the table count. Forty records would need 12 + 40 * 16 = 652 bytes,
  // while this font has 152.
  too_many[5] = 40;  // more records than the data holds
  const Broken cases[] = {{"name length", long_name},
                          {"OS/2 offset", far_os2},
                          {"OS/2 shorter than its width class", short_os2},
                          {"directory", too_many},
                          {"header", Bytes(font.begin(), font.begin() + 8)}};
  for (const Broken& c : cases) EXPECT_FALSE(derive_uppercase_font(c.bytes)) << c.what;
}

}  // namespace
