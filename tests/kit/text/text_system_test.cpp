#include "kit/text_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "barlow_fonts.hpp"

namespace {

using kit::Font;
using kit::FontId;
using kit::ShapedLine;
using kit::TextRun;
using kit::TextSystem;

const Font kBody{"Barlow", 500};

TextRun run(std::size_t len, Font font = kBody, kit::Rgba color = kit::Rgba::white()) {
  return TextRun{len, std::move(font), color, std::nullopt};
}

class Barlow : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can dereference
  // resolve_font(kBody) without a check of their own.
  void SetUp() override { ASSERT_TRUE(ts.add_fonts(kit_test::all_barlow()).has_value()); }

  ShapedLine shape(std::string_view text, float size = 17, Font font = kBody) {
    // Run lengths count bytes, so one run of text.size() covers the whole text even when it holds
    // multi-byte characters.
    TextRun r = run(text.size(), std::move(font));
    return ts.shape_line(text, size, {&r, 1});
  }
  // Left edges of the line's glyphs in order, with their indices.
  static std::vector<kit::ShapedGlyph> glyphs(const ShapedLine& l) {
    // Joins the runs, so a test can number glyphs straight through a change of font.
    std::vector<kit::ShapedGlyph> out;
    for (const auto& r : l.runs()) out.insert(out.end(), r.glyphs.begin(), r.glyphs.end());
    return out;
  }

  TextSystem ts;
};

TEST(TextSystemFonts, RefusesBytesThatAreNotAFont) {
  TextSystem ts;
  std::vector<std::uint8_t> garbage(4096);
  // The values wrap at 256, so the buffer is the bytes 0 to 255 repeated 16 times.
  std::iota(garbage.begin(), garbage.end(), 0);
  auto r = ts.add_fonts({garbage});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("font 1 of 1"), std::string::npos) << r.error();
  EXPECT_FALSE(ts.add_fonts({{}}).has_value());
}

TEST(TextSystemFonts, AListIsAllOrNothing) {
  TextSystem ts;
  auto r = ts.add_fonts({kit_test::font_bytes(kit_test::kBarlowMedium), std::vector<std::uint8_t>(100, 7),
                         kit_test::font_bytes(kit_test::kBarlowSemiBold)});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("font 2 of 3"), std::string::npos) << r.error();
  // The first font of the list was good, yet neither its family nor id 0 exists after the failure.
  // The number in the message counts from one.
  EXPECT_EQ(ts.resolve_font(kBody), std::nullopt);
  EXPECT_EQ(ts.font_of(FontId{0}), std::nullopt);
}

// A TrueType collection of single fonts: the files one after the other behind a 'ttcf'
// header, every table offset moved by where its font now starts.
std::vector<std::uint8_t> collection(const std::vector<std::vector<std::uint8_t>>& fonts) {
  // The tag, version 1.0 and the font count, all big-endian. Only the low byte of the count is
  // filled in, so this holds for up to 255 fonts.
  std::vector<std::uint8_t> out = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, std::uint8_t(fonts.size())};
  // A 4-byte offset per font follows the 12 fixed bytes, so with two fonts the first one starts at
  // 12 + 8 = 20.
  std::size_t header = out.size() + 4 * fonts.size();
  std::size_t base = header;
  for (const auto& f : fonts) {
    for (int k = 3; k >= 0; --k) out.push_back(std::uint8_t(base >> (8 * k)));
    // Rounds up to a multiple of 4, for example 10 to 12. It must match the padding added in the
    // next loop, or the offsets just written would miss their fonts.
    base += (f.size() + 3) / 4 * 4;
  }
  for (const auto& f : fonts) {
    // Taken before the font is appended, so it equals the base written for this font in the
    // header.
    std::size_t at = out.size();
    out.insert(out.end(), f.begin(), f.end());
    while (out.size() % 4) out.push_back(0);
    // Bytes 4 and 5 of a font file hold its table count, high byte first.
    std::size_t tables = std::size_t(f[4]) << 8 | f[5];
    for (std::size_t i = 0; i < tables; ++i) {
      // Table records are 16 bytes each, after a 12-byte font header, and the offset field starts
      // at byte 8 of a record. For table 2 that is at + 12 + 32 + 8 = at + 52.
      std::size_t rec = at + 12 + 16 * i + 8;
      std::uint32_t off = std::uint32_t(out[rec]) << 24 | std::uint32_t(out[rec + 1]) << 16 |
                          std::uint32_t(out[rec + 2]) << 8 | out[rec + 3];
      // Offsets inside a collection count from the start of the whole file, not from the start of
      // the font.
      off += std::uint32_t(at);
      for (int k = 0; k < 4; ++k) out[rec + std::size_t(k)] = std::uint8_t(off >> (24 - 8 * k));
    }
  }
  return out;
}

TEST(TextSystemFonts, ACollectionGivesEveryFace) {
  TextSystem ts;
  auto ttc = collection({kit_test::font_bytes(kit_test::kBarlowMedium), kit_test::font_bytes(kit_test::kCondensedBold)});
  ASSERT_TRUE(ts.add_fonts({ttc}).has_value());
  // The faces of one file get consecutive ids in the order of the header, and there is no third
  // one.
  EXPECT_EQ(ts.font_of(FontId{0}), (Font{"Barlow", 500}));
  EXPECT_EQ(ts.font_of(FontId{1}), (Font{"Barlow Condensed", 700}));
  EXPECT_EQ(ts.font_of(FontId{2}), std::nullopt);
  TextRun r = run(4, {"Barlow Condensed", 700});
  EXPECT_GT(ts.shape_line("BOLD", 20, {&r, 1}).width(), 0);
}

TEST(TextSystemFonts, TableChecksumsAreNotChecked) {
  auto bytes = kit_test::font_bytes(kit_test::kBarlowMedium);
  ASSERT_GT(bytes.size(), 12u);
  std::size_t tables = std::size_t(bytes[4]) << 8 | bytes[5];
  // The checksum is bytes 4 to 7 of each 16-byte table record, so for the first table bytes 16 to
  // 19 of the file. The XOR changes each of these bytes and leaves tags, offsets and lengths
  // alone.
  for (std::size_t i = 0; i < tables; ++i)
    for (std::size_t k = 0; k < 4; ++k) bytes[12 + 16 * i + 4 + k] ^= 0x5A;
  TextSystem broken, intact;
  ASSERT_TRUE(broken.add_fonts({bytes}).has_value());
  ASSERT_TRUE(intact.add_fonts({kit_test::font_bytes(kit_test::kBarlowMedium)}).has_value());
  TextRun r = run(5);
  // Each system has registered one font, so the ids in both lines agree and cannot be the cause of
  // a difference.
  EXPECT_EQ(broken.shape_line("Vorn!", 17, {&r, 1}), intact.shape_line("Vorn!", 17, {&r, 1}));
}

TEST_F(Barlow, FamiliesAndWeightsResolve) {
  struct Case {
    Font wanted;
    std::optional<Font> face;
  };
  // An exact family match is required, including case, and then the nearest weight in that family
  // wins. Barlow is present at 500 and 600, so 100 and 400 go up to 500, while 700 and 900 come
  // down to 600. A family that does not match gives no font at all.
  const std::vector<Case> cases = {
      {{"Barlow", 500}, Font{"Barlow", 500}},
      {{"Barlow", 600}, Font{"Barlow", 600}},
      {{"Barlow", 400}, Font{"Barlow", 500}},
      {{"Barlow", 700}, Font{"Barlow", 600}},
      {{"Barlow", 900}, Font{"Barlow", 600}},
      {{"Barlow", 100}, Font{"Barlow", 500}},
      {{"Barlow Condensed", 600}, Font{"Barlow Condensed", 600}},
      {{"Barlow Condensed", 700}, Font{"Barlow Condensed", 700}},
      {{"Barlow Condensed", 500}, Font{"Barlow Condensed", 600}},
      {{"Barlow Condensed", 800}, Font{"Barlow Condensed", 700}},
      {{"barlow", 500}, std::nullopt},
      {{"Barlow Uppercase", 600}, std::nullopt},
      {{"", 400}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto id = ts.resolve_font(c.wanted);
    // The comparison is made on the face and not on the id, so this table does not depend on
    // registration order.
    std::optional<Font> got;
    if (id) got = ts.font_of(*id);
    EXPECT_EQ(got, c.face) << c.wanted.family << " " << c.wanted.weight;
  }
}

TEST_F(Barlow, RegistrationOrderGivesTheIds) {
  // Other tests name faces by these ids, such as FontId{1} for Barlow 600, so a change to the
  // order of the font list breaks them as well.
  EXPECT_EQ(ts.resolve_font({"Barlow", 500}), FontId{0});
  EXPECT_EQ(ts.resolve_font({"Barlow", 600}), FontId{1});
  EXPECT_EQ(ts.resolve_font({"Barlow Condensed", 600}), FontId{2});
  EXPECT_EQ(ts.resolve_font({"Barlow Condensed", 700}), FontId{3});
}

TEST_F(Barlow, MetricsScaleWithTheSize) {
  FontId id = *ts.resolve_font(kBody);
  float a = ts.ascent(id, 17), d = ts.descent(id, 17);
  EXPECT_GT(a, 10);
  EXPECT_LT(a, 20);
  EXPECT_GT(d, 1);
  EXPECT_LT(d, 8);
  EXPECT_NEAR(ts.ascent(id, 34), 2 * a, 1e-3);
  // An id that was never registered gives zero metrics instead of failing.
  EXPECT_EQ(ts.ascent(FontId{99}, 17), 0);
  ShapedLine l = shape("Hg");
  EXPECT_FLOAT_EQ(l.ascent(), a);
  EXPECT_FLOAT_EQ(l.descent(), d);
  EXPECT_EQ(l.font_size(), 17);
}

TEST_F(Barlow, WidthsGrowWithTheText) {
  const std::string text = "Launcher 0.3.4 ready";
  // Starting from zero means that the one-character prefix must already have a positive width.
  float last = 0;
  for (std::size_t n = 1; n <= text.size(); ++n) {
    float w = shape(std::string_view(text).substr(0, n)).width();
    EXPECT_GT(w, last) << "prefix of " << n;  // no zero-width characters in this text
    last = w;
  }
  // The tolerance absorbs float rounding in the sum of the advances.
  EXPECT_NEAR(shape(text, 34).width(), 2 * shape(text, 17).width(), 1e-3);
  EXPECT_GT(shape(text, 17, {"Barlow", 600}).width(), shape(text, 17).width());
  EXPECT_LT(shape(text, 17, {"Barlow Condensed", 600}).width(), shape(text, 17, {"Barlow", 600}).width());
}

TEST_F(Barlow, KerningIsApplied) {
  // A letter shaped alone has no neighbour to kern with, so the sum on the right is the width
  // without kerning.
  EXPECT_LT(shape("AV").width(), shape("A").width() + shape("V").width());
  EXPECT_LT(shape("To").width(), shape("T").width() + shape("o").width());
}

TEST_F(Barlow, GlyphsCarryTheirByteIndicesInOrder) {
  ShapedLine l = shape("abc");
  auto g = glyphs(l);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].index, 0u);
  EXPECT_EQ(g[1].index, 1u);
  EXPECT_EQ(g[2].index, 2u);
  EXPECT_EQ(g[0].position.x, 0);
  EXPECT_LT(g[0].position.x, g[1].position.x);
  EXPECT_LT(g[1].position.x, g[2].position.x);
  EXPECT_LT(g[2].position.x, l.width());
  EXPECT_EQ(l.len(), 3u);
  // Glyph 0 is .notdef, which would mean that the font lacks the letter.
  for (const auto& x : g) EXPECT_NE(x.glyph_id, 0u);
}

// The queries on a shaped line, written against its own glyph edges: the expected index for
// points just left and right of each midpoint, on each edge, and beyond the ends.
struct QueryCase {
  std::string text;
  std::vector<std::size_t> indices;  // cluster index of each glyph
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LineQueries : public Barlow, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(LineQueries, MatchTheGlyphEdges) {
  const QueryCase& c = GetParam();
  ShapedLine l = shape(c.text);
  auto g = glyphs(l);
  ASSERT_EQ(g.size(), c.indices.size());
  // The indices are checked against the table first, because the checks below take their expected
  // results from the glyphs themselves.
  for (std::size_t k = 0; k < g.size(); ++k) ASSERT_EQ(g[k].index, c.indices[k]);
  const float w = l.width();
  const std::size_t len = c.text.size();

  // x_for_index: every byte offset maps to the first glyph at or after it.
  for (std::size_t i = 0; i <= len + 1; ++i) {
    float want = w;
    for (const auto& x : g)
      if (x.index >= i) {
        want = x.position.x;
        break;
      }
    EXPECT_EQ(l.x_for_index(i), want) << "x_for_index " << i;
  }

  // closest_index_for_x
  EXPECT_EQ(l.closest_index_for_x(-5), 0u);
  EXPECT_EQ(l.closest_index_for_x(0), 0u);
  for (std::size_t k = 1; k < g.size(); ++k) {
    // The points lie 0.05 to either side, because at the midpoint itself rounding could tip the
    // result. This relies on neighbouring edges being more than 0.1 apart.
    float mid = (g[k - 1].position.x + g[k].position.x) / 2;
    EXPECT_EQ(l.closest_index_for_x(mid - 0.05f), g[k - 1].index) << "left of midpoint " << k;
    EXPECT_EQ(l.closest_index_for_x(mid + 0.05f), g[k].index) << "right of midpoint " << k;
    EXPECT_EQ(l.closest_index_for_x(g[k].position.x), g[k].index) << "on edge " << k;
  }
  if (len > 1) {  // a one-byte line has a rule of its own, tested below
    // Right of the last left edge the answer is the end of the line, not the index of the last
    // glyph.
    EXPECT_EQ(l.closest_index_for_x(g.back().position.x + 0.05f), len);
  }
  EXPECT_EQ(l.closest_index_for_x(w + 10), len);

  // index_for_x
  EXPECT_EQ(l.index_for_x(-0.01f), std::nullopt);
  EXPECT_EQ(l.index_for_x(w), std::nullopt);
  for (std::size_t k = 0; k < g.size(); ++k) {
    EXPECT_EQ(l.index_for_x(g[k].position.x), g[k].index) << "on edge " << k;
    // The last glyph has no right neighbour, so it reaches to the width of the line.
    float next = k + 1 < g.size() ? g[k + 1].position.x : w;
    EXPECT_EQ(l.index_for_x(next - 0.05f), g[k].index) << "just before the next edge " << k;
  }
}

// The one-glyph text gives the midpoint loop no rounds and skips the check that needs more than
// one byte, but runs all the others.
INSTANTIATE_TEST_SUITE_P(Texts, LineQueries,
                         ::testing::Values(QueryCase{"abc", {0, 1, 2}},
                                           QueryCase{"\u2022\u2022\u2022", {0, 3, 6}},  // three-byte bullets
                                           QueryCase{"a\u00e9b", {0, 1, 3}},            // two-byte é
                                           QueryCase{"x", {0}}));

TEST_F(Barlow, InvalidUtf8ShapesWithoutLosingIndices) {
  // 0xff is never valid in UTF-8, and 0xc3 is a lead byte without its continuation. The literal is
  // split so that the b is not read as another hex digit. How many glyphs the bad bytes give is
  // left open; what counts is that indices never go back and that b keeps byte index 3.
  ShapedLine l = shape("a\xff\xc3" "b");
  auto g = glyphs(l);
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.front().index, 0u);
  EXPECT_EQ(g.back().index, 3u);
  for (std::size_t k = 1; k < g.size(); ++k) EXPECT_LE(g[k - 1].index, g[k].index);
  EXPECT_EQ(l.x_for_index(4), l.width());
}

TEST_F(Barlow, BulletsAreInBarlow) {
  ShapedLine l = shape("\u2022\u2022");
  ASSERT_EQ(l.runs().size(), 1u);
  EXPECT_EQ(l.runs()[0].font, *ts.resolve_font(kBody));
  for (const auto& g : l.runs()[0].glyphs) EXPECT_NE(g.glyph_id, 0u);
}

TEST_F(Barlow, OneByteLineTakesTheEndBeyondItsMiddle) {
  ShapedLine l = shape("m");
  // 0.4 and 0.6 keep clear of the exact middle, which belongs to index 0.
  EXPECT_EQ(l.closest_index_for_x(l.width() * 0.4f), 0u);
  EXPECT_EQ(l.closest_index_for_x(l.width() * 0.6f), 1u);
}

TEST_F(Barlow, EmptyLineIsWellDefined) {
  ShapedLine l = shape("");
  EXPECT_EQ(l.width(), 0);
  EXPECT_EQ(l.len(), 0u);
  EXPECT_TRUE(l.runs().empty());
  EXPECT_TRUE(l.decorations().empty());
  EXPECT_EQ(l.x_for_index(0), 0);
  EXPECT_EQ(l.closest_index_for_x(12), 0u);
  EXPECT_EQ(l.index_for_x(0), std::nullopt);
  // The line has no runs, but still takes its ascent from the font of the run it was given.
  EXPECT_FLOAT_EQ(l.ascent(), ts.ascent(*ts.resolve_font(kBody), 17));
  // No runs at all: the first family at its default weight.
  EXPECT_EQ(ts.shape_line("", 17, {}).width(), 0);
  EXPECT_GT(ts.shape_line("ab", 17, {}).width(), 0);
}

TEST_F(Barlow, UnderlinedMiddleRunKeepsTheLineAsOneShaping) {
  const std::string text = "AVATAR";
  kit::UnderlineStyle ul{kit::Rgba::white(), 1, false};
  // The cuts fall between V and A and between T and A, so shaping each run by itself would lose
  // the kerning of those pairs.
  std::vector<TextRun> runs = {run(2), run(2), run(2)};
  runs[1].underline = ul;
  runs[1].color = kit::Rgba::hex(0xEF5D4FFF);
  ShapedLine three = ts.shape_line(text, 17, runs);
  ShapedLine one = shape(text);
  // Colour and underline do not break kerning: same glyphs, same places.
  EXPECT_EQ(three.runs(), one.runs());
  EXPECT_EQ(three.width(), one.width());
  ASSERT_EQ(three.decorations().size(), 3u);
  // Ranges are half-open byte offsets in the line: three runs of 2 bytes give 0 to 2, 2 to 4 and 4
  // to 6.
  EXPECT_EQ(three.decorations()[0], (ShapedLine::Decoration{0, 2, kit::Rgba::white(), std::nullopt}));
  EXPECT_EQ(three.decorations()[1], (ShapedLine::Decoration{2, 4, kit::Rgba::hex(0xEF5D4FFF), ul}));
  EXPECT_EQ(three.decorations()[2], (ShapedLine::Decoration{4, 6, kit::Rgba::white(), std::nullopt}));
  EXPECT_LT(three.x_for_index(2), three.x_for_index(4));
}

TEST_F(Barlow, RunsWithAnotherWeightUseTheirFace) {
  std::vector<TextRun> runs = {run(3), run(3, {"Barlow", 600})};
  ShapedLine l = ts.shape_line("abcabc", 17, runs);
  ASSERT_EQ(l.runs().size(), 2u);
  EXPECT_EQ(l.runs()[0].font, FontId{0});
  EXPECT_EQ(l.runs()[1].font, FontId{1});
  // The index counts from the start of the line, not from the start of the run.
  EXPECT_EQ(l.runs()[1].glyphs.front().index, 3u);
}

TEST_F(Barlow, RunsAreFittedToTheText) {
  // Too long, cut inside a character, and too short: each byte still gets exactly one style.
  std::vector<TextRun> runs = {run(2, kBody, kit::Rgba::black()), run(100)};
  ShapedLine l = ts.shape_line("\u2022x", 17, runs);
  ASSERT_EQ(l.decorations().size(), 2u);  // the first run ended inside the bullet: it takes all 3 bytes
  EXPECT_EQ(l.decorations()[0], (ShapedLine::Decoration{0, 3, kit::Rgba::black(), std::nullopt}));
  EXPECT_EQ(l.decorations()[1], (ShapedLine::Decoration{3, 4, kit::Rgba::white(), std::nullopt}));
  // The only run covers 1 of 3 bytes, so its style is carried on to the end of the text.
  std::vector<TextRun> short_runs = {run(1, kBody, kit::Rgba::black())};
  ShapedLine s = ts.shape_line("abc", 17, short_runs);
  ASSERT_EQ(s.decorations().size(), 1u);
  EXPECT_EQ(s.decorations()[0].end, 3u);
  EXPECT_EQ(s.width(), shape("abc").width());
}

TEST_F(Barlow, UnknownFamilyDrawsWithTheFirstFamily) {
  // resolve_font gives none for an unknown family, but shaping still has to draw something.
  ShapedLine l = shape("abc", 17, {"Nowhere Sans", 600});
  ASSERT_FALSE(l.runs().empty());
  EXPECT_EQ(l.runs()[0].font, FontId{1});  // Barlow, nearest to 600
}

TEST_F(Barlow, MissingGlyphFallsBackOrIsNotdef) {
  for (std::string ch : {"\u2192", "\u65e5"}) {  // an arrow and a CJK character: not in Barlow
    FontId primary = *ts.resolve_font(kBody);
    char32_t cp = ch == "\u2192" ? U'\u2192' : U'\u65e5';
    // Which font has the character depends on the machine, so the test asks for the chosen face
    // first and then checks that the shaped line agrees with that choice.
    FontId face = ts.face_for_char(primary, cp);
    ShapedLine l = shape("a" + ch + "b");
    auto g = glyphs(l);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[1].index, 1u);
    // Both characters take 3 bytes, so b has index 4.
    EXPECT_EQ(g[2].index, 1u + ch.size());
    EXPECT_EQ(l.runs().front().font, primary);
    EXPECT_EQ(l.runs().back().font, primary);
    if (face == primary) {
      EXPECT_EQ(g[1].glyph_id, 0u) << "no font has it: .notdef of the primary font";
      EXPECT_EQ(l.runs().size(), 1u);
    } else {
      ASSERT_EQ(l.runs().size(), 3u);
      EXPECT_EQ(l.runs()[1].font, face);
      EXPECT_NE(g[1].glyph_id, 0u);
      // The result of find must not be 0, meaning that the family name does not begin with Barlow.
      EXPECT_NE(ts.font_of(face)->family.find("Barlow"), 0u);
    }
  }
}

TEST(TextSystemFallback, RegisteredFontsComeBeforeTheSystem) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "no DejaVu Sans on this system";
  TextSystem ts;
  ASSERT_TRUE(ts.add_fonts({kit_test::font_bytes(kit_test::kBarlowMedium), kit_test::read_file(dejavu)}).has_value());
  auto dj = ts.resolve_font({"DejaVu Sans", 400});
  ASSERT_TRUE(dj.has_value());
  // 5 bytes: one for a, three for the arrow and one for b.
  TextRun r = run(5);
  ShapedLine l = ts.shape_line("a\u2192b", 17, {&r, 1});
  ASSERT_EQ(l.runs().size(), 3u);
  EXPECT_EQ(l.runs()[1].font, *dj);
  EXPECT_NE(l.runs()[1].glyphs[0].glyph_id, 0u);
  // Combining marks stay with the character they sit on.
  TextRun r2 = run(3);
  ShapedLine m = ts.shape_line("e\u0301", 17, {&r2, 1});
  // The text is one letter and a two-byte mark. A single run means that both came from one font,
  // whichever it was.
  EXPECT_EQ(m.runs().size(), 1u);
}

TEST(TextSystemFallback, SystemFontsDrawWhatNoRegisteredFontHasWithOrWithoutAPreload) {
  if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    GTEST_SKIP() << "no DejaVu Sans on this system";
  for (bool preload : {true, false}) {
    SCOPED_TRACE(preload ? "preloaded on a worker" : "loaded at the first fallback");
    TextSystem ts;
    // Nothing here waits for the preload to finish, so the shaping below must give the same three
    // runs whether or not the fonts are ready by then.
    if (preload) ts.preload_system_fonts();
    ASSERT_TRUE(ts.add_fonts({kit_test::font_bytes(kit_test::kBarlowMedium)}).has_value());
    TextRun r = run(5);
    ShapedLine l = ts.shape_line("a\u2192b", 17, {&r, 1});
    ASSERT_EQ(l.runs().size(), 3u);
    auto font = ts.font_of(l.runs()[1].font);
    ASSERT_TRUE(font);
    EXPECT_NE(font->family, "Barlow");
    EXPECT_NE(l.runs()[1].glyphs[0].glyph_id, 0u);
  }
}

TEST_F(Barlow, RasterizesCoverage) {
  // The letter gives a glyph with ink, the space one without.
  ShapedLine l = shape("A ");
  auto g = glyphs(l);
  ASSERT_EQ(g.size(), 2u);
  FontId f = l.runs()[0].font;
  auto a = ts.rasterize_glyph(f, g[0].glyph_id, 34, 0);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->empty());
  // One coverage byte per pixel, with no padding between rows.
  EXPECT_EQ(a->alpha.size(), std::size_t(a->width * a->height));
  EXPECT_GT(a->top, 15);  // a capital stands well above the baseline at 34 px
  EXPECT_LT(a->top, 34);
  EXPECT_EQ(*std::max_element(a->alpha.begin(), a->alpha.end()), 255);
  auto shifted = ts.rasterize_glyph(f, g[0].glyph_id, 34, 0.5f);
  ASSERT_TRUE(shifted.has_value());
  // Moving the outline by half a pixel spreads its edges differently over the pixels.
  EXPECT_NE(shifted->alpha, a->alpha);
  auto space = ts.rasterize_glyph(f, g[1].glyph_id, 34, 0);
  // A glyph without ink is a success with an empty bitmap. None is kept for failures: an unknown
  // font, or a glyph id far beyond what a font can hold.
  ASSERT_TRUE(space.has_value());
  EXPECT_TRUE(space->empty());
  EXPECT_TRUE(space->alpha.empty());
  EXPECT_EQ(ts.rasterize_glyph(FontId{77}, g[0].glyph_id, 34, 0), std::nullopt);
  EXPECT_EQ(ts.rasterize_glyph(f, 1u << 30, 34, 0), std::nullopt);
}

TEST_F(Barlow, CacheKeepsLinesUsedInTheLastFrame) {
  shape("kept");
  shape("dropped");
  EXPECT_EQ(ts.cached_lines(), 2u);
  shape("kept");
  EXPECT_EQ(ts.cached_lines(), 2u);
  // A line outlives end_frame only if the frame just ended used it. This call still keeps both
  // lines; the next one drops the line not asked for again, and the third, after a frame without
  // shaping, drops the last one.
  ts.end_frame();
  shape("kept");  // used in the new frame
  ts.end_frame();
  EXPECT_EQ(ts.cached_lines(), 1u);
  ts.end_frame();
  EXPECT_EQ(ts.cached_lines(), 0u);
  // Different size or run style is a different line.
  shape("kept", 17);
  // Size and font are part of what identifies a cached line, so the same word is stored three
  // times.
  shape("kept", 18);
  shape("kept", 17, {"Barlow", 600});
  EXPECT_EQ(ts.cached_lines(), 3u);
}

// Wrapping.
class Wrap : public Barlow {
 protected:
  std::vector<ShapedLine> wrap(std::string_view text, std::optional<float> width) {
    TextRun r = run(text.size());
    return ts.shape_text(text, 17, {&r, 1}, width);
  }
  // Lengths in bytes; spaces and newlines dropped at a break belong to no line.
  static std::vector<std::size_t> lens(const std::vector<ShapedLine>& lines) {
    std::vector<std::size_t> out;
    for (const auto& l : lines) out.push_back(l.len());
    return out;
  }
};

TEST_F(Wrap, BreaksBetweenWordsToFitTheWidth) {
  const std::string text = "the quick brown fox jumps";
  // The extra pixel keeps rounding from pushing the second word off the first line.
  float w = shape("the quick").width() + 1;
  ASSERT_LT(shape("the quick brown").width(), 2 * w);
  auto lines = wrap(text, w);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].len(), 9u);  // "the quick", its trailing space dropped
  EXPECT_EQ(lines[0].width(), shape("the quick").width());
  std::size_t total = 0;
  for (const auto& l : lines) {
    EXPECT_LE(l.width(), w);
    // Adds one for the space dropped after each line. Lines of 9, 9 and 5 bytes would give 10 + 10
    // + 6 = 26, one more than the text's 25, because nothing is dropped after the last line.
    total += l.len() + 1;
  }
  EXPECT_EQ(total - 1, text.size());  // every soft break dropped exactly one space
  // Greedy: no line could have taken the next word.
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // Skips the line and its dropped space to search from the next word on. After a first line of
    // 9 bytes the search starts at 10 and finds the space at 15, so "the quick brown" must be too
    // wide.
    std::size_t next_end = text.find(' ', start + lines[i].len() + 1);
    if (next_end == std::string::npos) next_end = text.size();
    EXPECT_GT(shape(std::string_view(text).substr(start, next_end - start)).width(), w);
    start += lines[i].len() + 1;
  }
}

TEST_F(Wrap, HardBreaksAndNoWidth) {
  EXPECT_EQ(lens(wrap("ab\ncd", std::nullopt)), (std::vector<std::size_t>{2, 2}));
  // A carriage return and newline together make one break, and a newline at the end opens a last,
  // empty line.
  EXPECT_EQ(lens(wrap("ab\r\ncd\n", std::nullopt)), (std::vector<std::size_t>{2, 2, 0}));
  auto lines = wrap("a\n\nb", 1000);
  ASSERT_EQ(lens(lines), (std::vector<std::size_t>{1, 0, 1}));
  EXPECT_GT(lines[1].ascent(), 0);  // an empty line still has the font's height
  // Empty text still gives one line, so a caller has a height to use.
  EXPECT_EQ(lens(wrap("", 100)), (std::vector<std::size_t>{0}));
  EXPECT_EQ(lens(wrap("the quick brown fox", std::nullopt)), (std::vector<std::size_t>{19}));
  EXPECT_EQ(lens(wrap("the quick", 1000)), (std::vector<std::size_t>{9}));
}

TEST_F(Wrap, LongWordBreaksBetweenCharacters) {
  const std::string word = "abcdefghij";
  float w = shape("abc").width() + 0.5f;
  auto lines = wrap(word, w);
  std::size_t total = 0;
  for (const auto& l : lines) {
    EXPECT_GE(l.len(), 1u);
    EXPECT_LE(l.width(), w);
    total += l.len();
  }
  EXPECT_EQ(total, word.size());
  EXPECT_EQ(lines[0].len(), 3u);
  // Narrower than any character: one character per line, never an endless loop.
  EXPECT_EQ(lens(wrap("a\u00e9c", 0)), (std::vector<std::size_t>{1, 2, 1}));
}

TEST_F(Wrap, EveryWidthKeepsEveryCharacterAndFits) {
  const std::string text = "Sign in to keep playing.\nYour recovery code is XK7-PQ2-M9F; keep it safe, it is shown once.";
  for (float width = 0; width <= 320; width += 7) {
    auto lines = wrap(text, width);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const ShapedLine& l = lines[i];
      // A line of one character cannot be broken further, so it may be wider than the limit. The
      // mask recognises the lead byte of a two-byte character.
      bool one_char = l.len() <= 1 || (l.len() == 2 && (std::uint8_t(text[pos]) & 0xE0) == 0xC0);
      if (!one_char) {
        EXPECT_LE(l.width(), width) << "width " << width << " line " << i;
      }
      // A line without text before the end would mean that wrapping made no progress; the sample
      // has no two newlines in a row.
      if (i + 1 < lines.size()) {
        EXPECT_GE(l.len(), 1u) << "width " << width << " line " << i;
      }
      // pos follows the source text. A break inside a word skips nothing, so a lost or repeated
      // character leaves pos away from the text's size at the end.
      pos += l.len();
      // Between lines: a hard break, or the spaces of a soft break (none inside a word).
      if (pos < text.size() && text[pos] == '\n') {
        ++pos;
      } else {
        while (pos < text.size() && text[pos] == ' ') ++pos;
      }
    }
    EXPECT_EQ(pos, text.size()) << "width " << width;
  }
}

TEST_F(Wrap, LinesKeepTheirRunStyles) {
  const std::string text = "aaa bbb";
  kit::UnderlineStyle ul{kit::Rgba::white(), 1, true};
  // The first run includes the space, which the break drops, so its decoration ends at 3 and not
  // at 4.
  std::vector<TextRun> runs = {run(4, kBody, kit::Rgba::black()), run(3, {"Barlow", 600}, kit::Rgba::white())};
  runs[1].underline = ul;
  float w = shape("bbb", 17, {"Barlow", 600}).width() + 2;
  // Makes sure that the whole text does not fit, since otherwise there would be no break to test.
  ASSERT_GT(ts.shape_line(text, 17, runs).width(), w);
  auto lines = ts.shape_text(text, 17, runs, w);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].decorations().size(), 1u);
  EXPECT_EQ(lines[0].decorations()[0], (ShapedLine::Decoration{0, 3, kit::Rgba::black(), std::nullopt}));
  ASSERT_EQ(lines[1].decorations().size(), 1u);
  // Bytes 4 to 7 of the text become 0 to 3: decorations and glyph indices are counted anew from
  // the start of each wrapped line.
  EXPECT_EQ(lines[1].decorations()[0], (ShapedLine::Decoration{0, 3, kit::Rgba::white(), ul}));
  EXPECT_EQ(lines[1].runs()[0].font, FontId{1});
  EXPECT_EQ(lines[1].runs()[0].glyphs[0].index, 0u);
}

}  // namespace

namespace {

// A paragraph cut to a number of lines, the last one ending in an ellipsis.
class Clamp : public Wrap {
 protected:
  std::vector<ShapedLine> clamp(std::string_view text, std::optional<float> width, std::size_t max_lines) {
    TextRun r = run(text.size());
    return ts.shape_text_clamped(text, 17, {&r, 1}, width, max_lines);
  }
  std::uint32_t ellipsis_glyph() { return glyphs(shape("\u2026")).at(0).glyph_id; }
  // The glyph ids of a line, to compare a cut line with the text it should hold.
  std::vector<std::uint32_t> ids(const ShapedLine& l) {
    std::vector<std::uint32_t> out;
    for (const auto& g : glyphs(l)) out.push_back(g.glyph_id);
    return out;
  }
};

TEST_F(Clamp, ATextThatFitsIsTheWrappedText) {
  const std::string text = "the quick brown fox jumps";
  const float w = shape("the quick").width() + 1;
  const auto wrapped = wrap(text, w);
  for (std::size_t max : {wrapped.size(), wrapped.size() + 4}) EXPECT_EQ(clamp(text, w, max), wrapped);
}

struct ClampCase {
  const char* name;
  std::string text;
  float width_of;  // the width, in widths of a "W"
  std::size_t max_lines;
  const char* width_text = nullptr;  // else the width is exactly this text's
};

class ClampCases : public Clamp, public ::testing::WithParamInterface<ClampCase> {};

// The lines before the last are those of the wrapped text; the last is a prefix of its line, cut
// between whole characters with the spaces before the cut dropped, then the ellipsis, within the
// width.
TEST_P(ClampCases, KeepTheFirstLinesAndEndTheLastInAnEllipsis) {
  const auto& c = GetParam();
  const float w = c.width_text ? shape(c.width_text).width() : shape("W").width() * c.width_of;
  const auto wrapped = wrap(c.text, w);
  ASSERT_GT(wrapped.size(), c.max_lines) << "the case must need more lines";
  const auto lines = clamp(c.text, w, c.max_lines);
  const std::size_t n = std::max<std::size_t>(1, c.max_lines);
  ASSERT_EQ(lines.size(), n);
  for (std::size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(lines[i], wrapped[i]) << i;
  const ShapedLine& last = lines.back();
  EXPECT_LE(last.width(), w);
  ASSERT_FALSE(ids(last).empty());
  EXPECT_EQ(ids(last).back(), ellipsis_glyph());
  // Where line n-1 starts in the text: after the earlier lines and what separates them.
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    start += wrapped[i].len();
    while (start < c.text.size() && (c.text[start] == ' ' || c.text[start] == '\n')) ++start;
  }
  const std::size_t kept = last.len() - std::string_view("\u2026").size();
  ASSERT_LE(kept, wrapped[n - 1].len());
  const std::string_view prefix = std::string_view(c.text).substr(start, kept);
  if (!prefix.empty()) {
    EXPECT_NE(prefix.back(), ' ') << "a space before the ellipsis";
    // Never inside a character: the byte after the cut starts one.
    EXPECT_NE(std::uint8_t(c.text[start + kept]) & 0xC0, 0x80) << "cut inside a character";
  }
  std::vector<std::uint32_t> want = ids(shape(prefix));
  want.push_back(ellipsis_glyph());
  EXPECT_EQ(ids(last), want);
  // As long as it may be: one more character would not fit with the ellipsis.
  if (kept < wrapped[n - 1].len()) {
    std::size_t more = kept + 1;
    while (more < c.text.size() && (std::uint8_t(c.text[start + more]) & 0xC0) == 0x80) ++more;
    const std::string longer = std::string(c.text.substr(start, more)) + "\u2026";
    if (c.text[start + more - 1] != ' ') {
      EXPECT_GT(shape(longer).width(), w);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClampCases,
    ::testing::Values(
        ClampCase{"words", "one two three four five six seven eight nine ten eleven twelve", 5, 3},
        ClampCase{"one_line", "one two three four five six seven eight nine ten eleven twelve", 5, 1},
        ClampCase{"zero_is_one", "one two three four five six seven eight nine ten eleven twelve", 5, 0},
        ClampCase{"wide_letters", "WMW MMWW WWM MWWM WMWM MMM WWW MWMW WMMW MWM", 6, 2},
        ClampCase{"no_spaces", "WMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWMWM", 7, 2},
        ClampCase{"multibyte", "\u00e9\u00e9\u00e9 \u00df\u00df\u00df \u20ac\u20ac\u20ac \u03a9\u03a9\u03a9 \u00e9\u00df\u20ac\u03a9 \u00e9\u00e9 \u00df\u00df\u00df\u00df \u20ac\u03a9\u00e9", 4.5f, 2},
        ClampCase{"hard_breaks", "first\nsecond\nthird\nfourth", 30, 2},
        // Full lines: the ellipsis takes the place of what fits no more, here the last word.
        ClampCase{"full_lines", "aa W aa W aa W", 0, 2, "aa W"},
        ClampCase{"full_line_of_words", "one two three four five", 0, 1, "one two three"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clamp, WithoutAWidthTheEllipsisFollowsTheLastLineKept) {
  const auto lines = clamp("first\nsecond\nthird", std::nullopt, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], shape("first"));
  EXPECT_EQ(lines[1], shape("second\u2026"));
}

TEST_F(Clamp, ACombinedCharacterIsNeverSplit) {
  // e + combining acute, many times: the cut falls between the pairs.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "e\u0301";
  const float w = shape("e\u0301e\u0301e\u0301e\u0301e\u0301").width() + 0.5f;
  const auto lines = clamp(text, w, 2);
  ASSERT_EQ(lines.size(), 2u);
  const std::size_t kept = lines[1].len() - std::string_view("\u2026").size();
  EXPECT_EQ(kept % 3, 0u) << "a mark cut from its letter";
  EXPECT_LE(lines[1].width(), w);
}

}  // namespace
