/*
 * Pins down the JSON text of a manifest in both directions: the exact bytes the writer gives, and
 * what the reader accepts, refuses and reports. Writer and reader are held against one fixed pair,
 * sample() and kSampleJson, while manifest_json() builds a small valid text in which a test
 * replaces single pieces. Refusals run as a table through one parameterised test that splits off
 * the position; separate tests then check exact lines and columns. The text forms of products,
 * platforms and hashes, the equality of manifests, one BLAKE3 digest and two Unicode helpers are
 * tested on their own. The tests share constants only, so they can run in any order.
 */
#include "vorn_update/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "vorn_update/crypto.hpp"
#include "vorn_update/json_reader.hpp"
#include "vorn_update/unicode.hpp"

namespace {

using vorn_update::Chunk;
using vorn_update::Edition;
using vorn_update::File;
using vorn_update::Hash;
using vorn_update::Manifest;
using vorn_update::parse_manifest;
using vorn_update::Platform;
using vorn_update::Product;
using vorn_update::write_manifest_json;

// Both nibbles of each byte are equal in these two hashes (aa, then 00, 11, 22 and so on), so they
// cannot show a swapped nibble order. HighNibbleFirstByteZeroFirst covers that.
const std::string kHashA(64, 'a');
const std::string kHashB = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The result is dereferenced without a check, so the text must be 64 lowercase hex digits.
Hash hash_of(const std::string& text) { return *vorn_update::parse_chunk_hash(text); }

// The name must be a valid edition name, for the same reason as in hash_of().
Product game(std::string_view name) { return Product::game(*Edition::parse(name)); }

// One executable file whose two chunks add up to its size (3 + 4 = 7), and one empty file with no
// chunks. Any change here has to be made in kSampleJson too, since the tests compare the two.
Manifest sample() {
  Manifest m;
  m.product = game("main");
  m.platform = Platform::WindowsX86_64;
  m.version = "1.2.3";
  m.sequence = 42;
  m.run = "bin/vorn.exe";
  m.files = {
      File{"bin/vorn.exe", 7, true, {Chunk{hash_of(kHashA), 3}, Chunk{hash_of(kHashB), 4}}},
      File{"data/empty.bin", 0, false, {}},
  };
  return m;
}

// The text is built from kHashA and kHashB, and globals in one file are initialised from top to
// bottom, so it must stay below them. The second file has no "executable" key because the writer
// leaves a false flag out.
const std::string kSampleJson =
    R"({"product":"game/main","platform":"windows-x86_64","version":"1.2.3","sequence":42,"run":"bin/vorn.exe",)"
    R"("files":[{"path":"bin/vorn.exe","size":7,"executable":true,"chunks":[{"hash":")" +
    kHashA + R"(","size":3},{"hash":")" + kHashB +
    R"(","size":4}]},{"path":"data/empty.bin","size":0,"chunks":[]}]})";

// A manifest text with one chunk, whose pieces a test can replace.
std::string manifest_json(const std::string& product = R"("launcher")", const std::string& platform = R"("linux-x86_64")",
                          const std::string& sequence = "1", const std::string& file_extra = "",
                          const std::string& chunk_size = "5", const std::string& hash = '"' + kHashA + '"') {
  // The arguments go in as raw JSON, so a text needs its own quotes, and file_extra lands right
  // after "size":5 and must begin with a comma. The file's size stays 5 whatever chunk_size is;
  // the reader does not compare the two.
  return R"({"product":)" + product + R"(,"platform":)" + platform + R"(,"version":"v","sequence":)" + sequence +
         R"(,"run":"a","files":[{"path":"a","size":5)" + file_extra + R"(,"chunks":[{"hash":)" + hash +
         R"(,"size":)" + chunk_size + "}]}]}";
}

// ---- text forms ----

TEST(ProductText, ParsesOnlyTheExactForms) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The edges of an edition name: 1 to 32 characters are accepted and 33 are not, and a hyphen may
  // end a name but not start it. Upper case, underscores, blanks and a further slash are refused.
  const Case cases[] = {
      {"launcher", true},
      {"Launcher", false},
      {"launcher/", false},
      {"launcher ", false},
      {"game/", false},
      {"game/a", true},
      {"game/a-", true},
      {"game/0", true},
      {"game/" + std::string(32, 'z'), true},
      {"game/" + std::string(33, 'z'), false},
      {"game/-a", false},
      {"game/Main", false},
      {"game/ma_in", false},
      {"game/ma in", false},
      {"game/main/", false},
      {"Game/main", false},
      {"game//main", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto product = vorn_update::parse_product(c.text);
    EXPECT_EQ(product.has_value(), c.accepted) << c.text;
    if (product) {
      // An accepted text must come back unchanged, so no two accepted spellings can stand for the
      // same product.
      EXPECT_EQ(vorn_update::product_text(*product), c.text);
    }
  }
}

// edition() gives a pointer that is null for the launcher, so a caller has to know that it holds a
// game before following it.
TEST(ProductText, GameCarriesItsEdition) {
  const auto product = vorn_update::parse_product("game/north-2");
  ASSERT_TRUE(product);
  ASSERT_TRUE(product->is_game());
  EXPECT_EQ(product->edition()->name(), "north-2");
  EXPECT_TRUE(vorn_update::parse_product("launcher")->is_launcher());
  EXPECT_EQ(vorn_update::parse_product("launcher")->edition(), nullptr);
}

TEST(PlatformText, MatchesTheTableExactly) {
  const std::pair<std::string_view, Platform> table[] = {
      {"linux-x86_64", Platform::LinuxX86_64},
      {"windows-x86_64", Platform::WindowsX86_64},
      {"macos-arm64", Platform::MacosArm64},
      {"macos-x86_64", Platform::MacosX86_64},
  };
  // Each row is checked in both directions, so the reader and the writer cannot drift apart on a
  // name.
  for (const auto& [text, platform] : table) {
    EXPECT_EQ(vorn_update::parse_platform(text), platform);
    EXPECT_EQ(vorn_update::platform_text(platform), text);
  }
  for (std::string_view refused : {"Windows-x86_64", "WINDOWS-X86_64", "windows-x86-64", "windows", "", " linux-x86_64"}) {
    EXPECT_FALSE(vorn_update::parse_platform(refused)) << refused;
  }
}

TEST(HashText, OnlyLowercaseHexOfExactLength) {
  EXPECT_TRUE(vorn_update::parse_chunk_hash(kHashB));
  std::string upper = kHashB;
  // Character 20 of kHashB is already 'a', so only its case changes. The value would be the same,
  // and the refusal can come from nothing but the upper-case letter.
  upper[20] = 'A';
  // Besides the upper-case digit: 63 and 65 digits, then three texts of the right length with a
  // wrong character at the start, everywhere, or as a blank just before the end, and last the
  // empty text.
  const std::string refused[] = {upper, kHashB.substr(1), kHashB + "0", std::string(63, 'g') + "0",
                                 std::string(64, 'g'), std::string(62, '0') + " 0", ""};
  for (const std::string& text : refused) EXPECT_FALSE(vorn_update::parse_chunk_hash(text)) << text;
}

// Byte 0x0f must give "0f" and 0xa0 must give "a0"; with the nibbles swapped the text would start
// "f00a". The lone 0x01 in byte 31 shows that the last byte ends the text: 4 + 58 + 2 = 64 digits.
TEST(HashText, HighNibbleFirstByteZeroFirst) {
  Hash hash{};
  hash[0] = 0x0f;
  hash[1] = 0xa0;
  hash[31] = 0x01;
  const std::string text = vorn_update::hash_text(hash);
  EXPECT_EQ(text, "0fa0" + std::string(58, '0') + "01");
  EXPECT_EQ(vorn_update::parse_chunk_hash(text), hash);
}

TEST(DebugText, NamesProductsPlatformsAndEditions) {
  EXPECT_EQ(vorn_update::debug_text(*Edition::parse("main")), "Edition(\"main\")");
  EXPECT_EQ(vorn_update::debug_text(game("main")), "Game(Edition(\"main\"))");
  EXPECT_EQ(vorn_update::debug_text(Product::launcher()), "Launcher");
  EXPECT_EQ(vorn_update::debug_text(Platform::LinuxX86_64), "LinuxX86_64");
  EXPECT_EQ(vorn_update::debug_text(Platform::WindowsX86_64), "WindowsX86_64");
  EXPECT_EQ(vorn_update::debug_text(Platform::MacosArm64), "MacosArm64");
  EXPECT_EQ(vorn_update::debug_text(Platform::MacosX86_64), "MacosX86_64");
}

// ---- writer ----

TEST(WriteManifest, CompactKeysInFieldOrder) { EXPECT_EQ(write_manifest_json(sample()), kSampleJson); }

TEST(WriteManifest, EscapesOnlyWhatJsonNeeds) {
  Manifest m;
  m.version = "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xc3\xa9 \xe6\x97\xa5";
  // Built with a count because the literal "\0" would convert to an empty text.
  m.run = std::string(1, '\0');
  const std::string json = write_manifest_json(m);
  EXPECT_EQ(json, std::string(R"({"product":"launcher","platform":"windows-x86_64","version":)") +
                      "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / \xc3\xa9 \xe6\x97\xa5\"" +
                      R"(,"sequence":0,"run":"\u0000","files":[]})");
  const auto back = parse_manifest(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
}

TEST(WriteManifest, LargestNumbersInDecimal) {
  // The largest 64-bit value, 18446744073709551615, has more digits than a double can hold, so a
  // detour through floating point on either side would change it. The file size and its single
  // chunk's size do not agree here, which neither writer nor reader minds.
  Manifest m = sample();
  m.sequence = std::numeric_limits<std::uint64_t>::max();
  m.files = {File{"x", std::numeric_limits<std::uint64_t>::max(), false,
                  {Chunk{hash_of(kHashA), std::numeric_limits<std::uint32_t>::max()}}}};
  const std::string json = write_manifest_json(m);
  EXPECT_NE(json.find(R"("sequence":18446744073709551615)"), std::string::npos);
  EXPECT_NE(json.find(R"("size":18446744073709551615)"), std::string::npos);
  // The closing brace in the searched text proves that no digit follows the number.
  EXPECT_NE(json.find(R"("size":4294967295})"), std::string::npos);
  EXPECT_EQ(parse_manifest(json), m);
}

TEST(WriteManifest, RoundTripGivesEqualManifestAndSameBytes) {
  std::vector<Manifest> manifests = {sample(), Manifest{}};
  // Takes the less usual forms together: the longest edition name, text outside ASCII, characters
  // that need escapes, and a list of files with a repeated path.
  Manifest odd = sample();
  odd.product = game(std::string(32, '9'));
  odd.platform = Platform::MacosArm64;
  odd.version = "\xce\xa3\t\"\\/\x1b";
  odd.run = "\xe2\x82\xac/run";
  // The copy keeps its path, so the manifest names "bin/vorn.exe" twice, once executable and once
  // not. Reading must keep both entries in order and not merge or refuse them.
  odd.files.push_back(odd.files.front());
  odd.files.back().executable = false;
  manifests.push_back(odd);
  for (const Manifest& m : manifests) {
    const std::string first = write_manifest_json(m);
    const auto read = parse_manifest(first);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, m);
    // Equal manifests alone would not show a change in spelling, so the second text is also
    // compared byte for byte with the first.
    EXPECT_EQ(write_manifest_json(*read), first);
  }
}

// ---- reader: accepted forms ----

TEST(ParseManifest, ReadsTheObjectForm) {
  const auto m = parse_manifest(kSampleJson);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, sample());
}

TEST(ParseManifest, ReadsPositionalArraysAtEveryLevel) {
  // An array gives the fields by position, in the order the writer uses. The executable flag
  // cannot be left out there, or the chunk list would stand in its place. Arrays and objects may
  // be mixed: the second chunk and the second file are objects, with their keys in another order.
  const std::string all_arrays = R"(["game/main","windows-x86_64","1.2.3",42,"bin/vorn.exe",[)"
                                 R"(["bin/vorn.exe",7,true,[[")" +
                                 kHashA + R"(",3],{"size":4,"hash":")" + kHashB +
                                 R"("}]],{"chunks":[],"size":0,"path":"data/empty.bin"}]])";
  const auto m = parse_manifest(all_arrays);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, sample());
}

TEST(ParseManifest, ExecutableAbsentOrFalseReadsFalse) {
  for (const std::string extra : {"", R"(,"executable":false)"}) {
    const auto m = parse_manifest(manifest_json(R"("launcher")", R"("linux-x86_64")", "1", extra));
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->files[0].executable);
    // A false flag that was spelled out is dropped on writing, so such a text does not come back
    // byte for byte.
    EXPECT_EQ(write_manifest_json(*m).find("executable"), std::string::npos);
  }
  const auto yes = parse_manifest(manifest_json(R"("launcher")", R"("linux-x86_64")", "1", R"(,"executable":true)"));
  ASSERT_TRUE(yes);
  EXPECT_TRUE(yes->files[0].executable);
}

TEST(ParseManifest, SkipsUnknownKeysOfEveryTypeAtEveryLevel) {
  const std::string values[] = {"null",  "true",       "false",           "0",       "-1",
                                "1.5e300", "123456789012345678901234567890", R"("s")", "{}",
                                "[]",    R"({"a":[{"b":null},[1,[2,{"c":{}}]]],"d":"e"})", "[[[[[]]]],{}]",
                                // beyond any double: still numbers, still skipped
                                "1e999", "-1.5E+400", "[2e308,{\"y\":1e99999}]", std::string(400, '9')};
  for (const std::string& v : values) {
    // The value is put in front of, between and behind the known keys of the manifest, the file
    // and the chunk, so skipping must end exactly at the value's end each time. "Product" with a
    // capital counts as an unknown key, not as a second "product".
    const std::string json = R"({"x":)" + v + R"(,"product":"launcher","platform":"linux-x86_64","version":"v",)" +
                             R"("sequence":1,"run":"a","files":[{"path":"a","x":)" + v + R"(,"size":5,"chunks":[)" +
                             R"({"x":)" + v + R"(,"hash":")" + kHashA + R"(","size":5,"y":)" + v + "}]," +
                             R"("z":)" + v + R"(}],"Product":)" + v + "}";
    const auto m = parse_manifest(json);
    ASSERT_TRUE(m) << v << ": " << m.error();
    EXPECT_EQ(m->files.at(0).chunks.at(0).size, 5u);
  }
}

TEST(ParseManifest, AcceptsBlanksAroundTheValue) {
  // The three texts have different lengths (1, 4 and 4 characters), and the same blanks go before
  // and after the value.
  for (const std::string around : {"\n", " \t\r\n", "\r\n\r\n"}) {
    EXPECT_TRUE(parse_manifest(around + kSampleJson + around)) << around.size();
  }
}

// The largest values that fit are accepted here; the error table holds the next ones up,
// 4294967296 for a chunk size and 18446744073709551616 for a sequence. A chunk size of 0 is
// accepted too.
TEST(ParseManifest, ReadsTheEdgesOfTheNumberRanges) {
  const auto chunk_max = parse_manifest(manifest_json(R"("launcher")", R"("linux-x86_64")", "1", "", "4294967295"));
  ASSERT_TRUE(chunk_max) << chunk_max.error();
  EXPECT_EQ(chunk_max->files[0].chunks[0].size, 4294967295u);
  const auto chunk_zero = parse_manifest(manifest_json(R"("launcher")", R"("linux-x86_64")", "1", "", "0"));
  ASSERT_TRUE(chunk_zero) << chunk_zero.error();
  EXPECT_EQ(chunk_zero->files[0].chunks[0].size, 0u);
  const auto seq_max = parse_manifest(manifest_json(R"("launcher")", R"("linux-x86_64")", "18446744073709551615"));
  ASSERT_TRUE(seq_max) << seq_max.error();
  EXPECT_EQ(seq_max->sequence, std::numeric_limits<std::uint64_t>::max());
}

TEST(ParseManifest, ReadsEscapesAndUnicodeInTexts) {
  const std::string json = R"(["launcher","linux-x86_64","\u00e9\ud83d\ude00\/\"",1,"a",[]])";
  const auto m = parse_manifest(json);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "\xc3\xa9\xf0\x9f\x98\x80/\"");
  EXPECT_TRUE(m->files.empty());
}

TEST(ParseManifest, SurvivesDeepNestingInsideASkippedValue) {
  // Puts depth nested arrays inside the manifest's object, so the deepest level is depth + 1.
  const auto with_deep = [](std::size_t depth) {
    return R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(,"product":"launcher","platform":"linux-x86_64","version":"v","sequence":1,"run":"a","files":[]})";
  };
  // 64 levels in all, the manifest's own object included, are read; more are refused.
  EXPECT_TRUE(parse_manifest(with_deep(vorn_update::json_reader::MAX_DEPTH - 1)));
  EXPECT_FALSE(parse_manifest(with_deep(vorn_update::json_reader::MAX_DEPTH)));
  // Far more levels than a call stack would hold if a reader went one call deeper for each without
  // a limit. The reader has to give up with an error and not crash, in a skipped value as well as
  // at the root.
  const std::size_t depth = 200000;
  EXPECT_FALSE(parse_manifest(with_deep(depth)));
  EXPECT_FALSE(parse_manifest(R"({"deep":)" + std::string(depth, '{') ));
  EXPECT_FALSE(parse_manifest(std::string(depth, '[')));
}

// ---- reader: errors ----

struct ErrorCase {
  // Also becomes the test's name, after the generator below has replaced the characters that are
  // not allowed in one.
  std::string name;
  std::string json;
  std::string message;  // the error text without its position
};
// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// ErrorCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ErrorCase& test, std::ostream* out) { *out << test.name; }

// Each case breaks one rule and gives the message expected for it. The wording depends on where a
// number stops fitting: 4294967296 is still a 64-bit integer, so it is an "invalid value" for u32,
// while 18446744073709551616 is "out of range" before any field type is considered. Texts appear
// decoded, so game\/-x is reported as game/-x. A file array without its flag fails on the type of
// its third element, before its length can matter.
std::vector<ErrorCase> error_cases() {
  // The same values as the defaults of manifest_json(), spelled out so that a case can reach the
  // later arguments.
  const std::string L = R"("launcher")";
  const std::string P = R"("linux-x86_64")";
  // Leaves the object open after "run", so a case that uses it must add the remaining keys and the
  // closing brace itself.
  const std::string head = R"({"product":"launcher","platform":"linux-x86_64","version":"v","sequence":1,"run":"a",)";
  return {
      {"unknown product", manifest_json(R"("Launcher")"), "unknown product Launcher"},
      {"product trailing slash", manifest_json(R"("launcher/")"), "unknown product launcher/"},
      {"game without name", manifest_json(R"("game/")"), "unknown product game/"},
      {"product escaped", manifest_json(R"("game\/-x")"), "unknown product game/-x"},
      {"unknown platform", manifest_json(L, R"("Linux-x86_64")"), "unknown platform Linux-x86_64"},
      {"platform number", manifest_json(L, "7"), "invalid type: integer `7`, expected a string"},
      {"platform array", manifest_json(L, "[]"), "invalid type: sequence, expected a string"},
      {"upper hash", manifest_json(L, P, "1", "", "5", '"' + std::string(64, 'A') + '"'),
       "not a chunk's name: " + std::string(64, 'A')},
      {"short hash", manifest_json(L, P, "1", "", "5", R"("abc")"), "not a chunk's name: abc"},
      {"hash number", manifest_json(L, P, "1", "", "5", "1"), "invalid type: integer `1`, expected a string"},
      {"chunk size u32 max + 1", manifest_json(L, P, "1", "", "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"chunk size negative", manifest_json(L, P, "1", "", "-1"), "invalid value: integer `-1`, expected u32"},
      {"chunk size float", manifest_json(L, P, "1", "", "5.0"), "invalid type: floating point `5.0`, expected u32"},
      {"chunk size text", manifest_json(L, P, "1", "", R"("5")"), "invalid type: string \"5\", expected u32"},
      {"sequence u64 max + 1", manifest_json(L, P, "18446744073709551616"), "number out of range"},
      {"sequence negative", manifest_json(L, P, "-3"), "invalid value: integer `-3`, expected u64"},
      {"sequence exponent", manifest_json(L, P, "1e3"), "invalid type: floating point `1e3`, expected u64"},
      {"sequence beyond any double", manifest_json(L, P, "1e999"), "number out of range"},
      {"chunk size beyond any double", manifest_json(L, P, "1", "", "-1e400"), "number out of range"},
      {"version beyond any double", R"({"product":"launcher","platform":"linux-x86_64","version":1e999})",
       "number out of range"},
      {"file array flag beyond any double", head + R"("files":[["a",1,1e999,[]]]})", "number out of range"},
      {"huge number after the value", kSampleJson + " 1e999", "trailing characters"},
      {"sequence null", manifest_json(L, P, "null"), "invalid type: null, expected u64"},
      {"executable null", manifest_json(L, P, "1", R"(,"executable":null)"), "invalid type: null, expected a boolean"},
      {"executable number", manifest_json(L, P, "1", R"(,"executable":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"executable text", manifest_json(L, P, "1", R"(,"executable":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {"duplicate equal values", manifest_json(L, P, "1", R"(,"size":5)"), "duplicate field `size`"},
      {"duplicate executable", manifest_json(L, P, "1", R"(,"executable":false,"executable":false)"),
       "duplicate field `executable`"},
      {"duplicate top key", head + R"("run":"a","files":[]})", "duplicate field `run`"},
      {"missing run and files", R"({"product":"launcher","platform":"linux-x86_64","version":"v","sequence":1})",
       "missing field `run`"},
      {"missing everything", "{}", "missing field `product`"},
      {"missing chunk size", head + R"("files":[{"path":"a","size":1,"chunks":[{"hash":")" + kHashA + R"("}]}]})",
       "missing field `size`"},
      {"missing chunks", head + R"("files":[{"path":"a","size":1,"executable":true}]})", "missing field `chunks`"},
      {"files object", head + R"("files":{}})", "invalid type: map, expected a sequence"},
      {"files text", head + R"("files":"x"})", "invalid type: string \"x\", expected a sequence"},
      {"file as text", head + R"("files":["a"]})", "invalid type: string \"a\", expected struct File"},
      {"chunk as number", head + R"("files":[{"path":"a","size":1,"chunks":[7]}]})",
       "invalid type: integer `7`, expected struct Chunk"},
      {"root text", R"("launcher")", "invalid type: string \"launcher\", expected struct Manifest"},
      {"root number", "12", "invalid type: integer `12`, expected struct Manifest"},
      {"root null", "null", "invalid type: null, expected struct Manifest"},
      {"manifest array short", R"(["launcher","linux-x86_64","v",1,"a"])",
       "invalid length 5, expected struct Manifest with 6 elements"},
      {"manifest array long", R"(["launcher","linux-x86_64","v",1,"a",[],1])",
       "invalid length 7 or more, expected struct Manifest with 6 elements"},
      {"file array without flag", head + R"("files":[["a",1,[]]]})",
       "invalid type: sequence, expected a boolean"},
      {"file array short", head + R"("files":[["a",1,true]]})", "invalid length 3, expected struct File with 4 elements"},
      {"chunk array short", head + R"("files":[{"path":"a","size":1,"chunks":[[")" + kHashA + R"("]]}]})",
       "invalid length 1, expected struct Chunk with 2 elements"},
      {"chunk array long", head + R"("files":[{"path":"a","size":1,"chunks":[[")" + kHashA + R"(",1,2]]}]})",
       "invalid length 3 or more, expected struct Chunk with 2 elements"},
      {"chunk array empty", head + R"("files":[{"path":"a","size":1,"chunks":[[]]}]})",
       "invalid length 0, expected struct Chunk with 2 elements"},
      {"trailing character", kSampleJson + "x", "trailing characters"},
      {"trailing value", kSampleJson + " {}", "trailing characters"},
      {"trailing nul", kSampleJson + std::string(1, '\0'), "trailing characters"},
      {"trailing nul then text", kSampleJson + std::string("\0x", 2), "trailing characters"},
      {"byte order mark", "\xEF\xBB\xBF" + kSampleJson, "expected value"},
  };
}

class ParseManifestError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseManifestError, GivesTheReaderMessageWithItsPosition) {
  const ErrorCase& c = GetParam();
  const auto m = parse_manifest(c.json);
  ASSERT_FALSE(m);
  // The position is cut off here so that the table need not hold columns. The first group is
  // greedy, so the split falls at the last " at line" even if the message contained those words.
  // Static, so the pattern is compiled once and not for each case.
  static const std::regex position(R"((.*) at line \d+ column \d+)");
  std::smatch match;
  // The match holds iterators into the error text, so m has to outlive it.
  ASSERT_TRUE(std::regex_match(m.error(), match, position)) << m.error();
  EXPECT_EQ(match[1].str(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseManifestError, testing::ValuesIn(error_cases()),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must be unique. "chunk size u32 max + 1" becomes
                           // "chunk_size_u32_max___1", so two cases must not differ in punctuation
                           // alone.
                           std::string name;
                           // isalnum is undefined for negative values, which a plain char may
                           // hold, hence the cast.
                           for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

TEST(ParseManifest, SyntaxErrorsCarryAPositionToo) {
  const std::string broken[] = {"", " ", "{", "[", R"({"product")", R"({"product":)", "{,}", "[1,]",
                                R"({"a":1,})", R"({"a" 1})", "\x01", R"(["\u00")", "[\"\xff\"]",
                                R"(["\ud800"])", "[\"a\nb\"]", "{'a':1}", "[tru]", "[01]"};
  static const std::regex position(R"(.+ at line \d+ column \d+)");
  for (const std::string& json : broken) {
    const auto m = parse_manifest(json);
    ASSERT_FALSE(m) << json;
    EXPECT_TRUE(std::regex_match(m.error(), position)) << m.error();
  }
}

// Text that merely looks like a huge number must stay as written, whether it is skipped or kept.
// In the last check `"x":1e999,` takes ten characters, which moves the error from column 13 to
// column 23.
TEST(ParseManifest, AHugeNumberChangesNothingAroundIt) {
  const auto m = parse_manifest(R"({"x":[1e999,"1e999"],"product":"launcher","platform":"linux-x86_64",)"
                                R"("version":"1e999 -2E+999","sequence":1,"run":"a","files":[]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1e999 -2E+999");
  // Same place as without the skipped value's ten characters before it.
  EXPECT_EQ(parse_manifest(R"({"x":1e999,"product":7})").error(),
            "invalid type: integer `7`, expected a string at line 1 column 23");
}

// The column depends on what was read last. A number is reported at the character after it: in
// {"product":7} the 7 is column 12 and the error says 13. A text or a duplicate key is reported at
// its closing quote, and a missing field at the closing brace, here column 22. A line break starts
// the next line, whose first character is column 1.
TEST(ParseManifest, PositionNamesLineAndColumnWhereReadingStopped) {
  EXPECT_EQ(parse_manifest(kSampleJson + "\nx").error(), "trailing characters at line 2 column 1");
  EXPECT_EQ(parse_manifest(R"({"product":7})").error(), "invalid type: integer `7`, expected a string at line 1 column 13");
  EXPECT_EQ(parse_manifest("{\n\"product\":\"launcher\",\n\"product\":1}").error(),
            "duplicate field `product` at line 3 column 9");
  EXPECT_EQ(parse_manifest(R"({"product":"launcher"})").error(), "missing field `platform` at line 1 column 22");
  EXPECT_EQ(parse_manifest(R"({"product":"x"})").error(), "unknown product x at line 1 column 14");
}

// Types are checked while the text is being read. A reader that first built the whole tree would
// report the cut-off object instead of the wrong type in the first check.
TEST(ParseManifest, FirstBrokenRuleDecides) {
  // A type error in the first field wins over a syntax error further on.
  EXPECT_EQ(parse_manifest(R"({"product":1,)").error(), "invalid type: integer `1`, expected a string at line 1 column 13");
  // A duplicate key is reported before the value that follows it is looked at.
  EXPECT_EQ(parse_manifest(R"({"run":"a","run":1})").error(), "duplicate field `run` at line 1 column 16");
}

// ---- equality ----

TEST(ManifestEquality, EveryFieldAndTheFileOrderCount) {
  const Manifest base = sample();
  // Ten copies, each changed in exactly one way below. The count has to match the number of
  // changes, because an untouched copy would equal base and fail the loop.
  std::vector<Manifest> changed(10, base);
  changed[0].product = Product::launcher();
  changed[1].product = game("other");
  changed[2].platform = Platform::LinuxX86_64;
  changed[3].version = "1.2.4";
  changed[4].sequence = 43;
  changed[5].run = "bin/Vorn.exe";
  // The same two files in another order: the list is compared as a sequence, not as a set.
  std::swap(changed[6].files[0], changed[6].files[1]);
  changed[7].files[0].executable = false;
  changed[8].files[0].chunks[1].size = 5;
  changed[9].files.pop_back();
  for (std::size_t i = 0; i < changed.size(); ++i) EXPECT_NE(changed[i], base) << i;
  // Without this, a comparison that calls everything different would pass the loop above.
  EXPECT_EQ(Manifest(base), base);
}

TEST(FileEquality, PathByteForByteAndChunksInOrder) {
  const File base = sample().files[0];
  File upper = base;
  upper.path = "BIN/vorn.exe";
  EXPECT_NE(upper, base);
  File swapped = base;
  std::swap(swapped.chunks[0], swapped.chunks[1]);
  EXPECT_NE(swapped, base);
  File resized = base;
  resized.size = 8;
  EXPECT_NE(resized, base);
  File rehashed = base;
  // Flips the lowest bit of the last byte, 0xaa to 0xab, so a comparison that stops before the end
  // of the hash would be caught.
  rehashed.chunks[0].hash[31] ^= 1;
  EXPECT_NE(rehashed, base);
  EXPECT_EQ(File(base), base);
}

// ---- BLAKE3 ----

TEST(Blake3, KnownDigestOfNothing) {
  // A fixed digest for empty input, so this check needs no outside tool.
  EXPECT_EQ(vorn_update::hash_text(vorn_update::blake3({})),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// ---- Unicode helpers ----

TEST(UnicodeLowercase, DefaultFullMapping) {
  // The sigma rows show that the mapping needs context: the same capital letter becomes cf 82 at
  // the end of a word and cf 83 before another letter. The result may also be longer than the
  // input, as two bytes become three for c4 b0. The ill-formed row is split into two literals
  // because a \x escape takes in all hex digits that follow, and B is one.
  const std::pair<std::string, std::string> table[] = {
      {"ABC/Def.TXT", "abc/def.txt"},
      {"\xc3\x84.txt", "\xc3\xa4.txt"},                                  // Ä
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ: final sigma
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},                          // ΣΑ: sigma not final
      {"\xc4\xb0", "i\xcc\x87"},                                          // İ grows to two code points
      {"I", "i"},                                                         // no Turkish tailoring
      {"", ""},
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},                                 // ill-formed bytes kept
  };
  for (const auto& [in, out] : table) EXPECT_EQ(vorn_update::unicode_lowercase(in), out) << in;
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // White space here goes beyond ASCII, so a character such as c2 a0 or e2 80 83 must be removed
  // with all its bytes. Blanks inside the text stay, and a text of nothing but blanks becomes
  // empty.
  const std::pair<std::string, std::string> table[] = {
      {" \t\r\nkey\r\n", "key"},
      {"\v\fkey", "key"},
      {"\xc2\xa0key\xe2\x80\x83", "key"},     // no-break space, em space
      {"\xe3\x80\x80k e y\xc2\x85", "k e y"},  // ideographic space, next line
      {"\xe2\x80\x8bkey", "\xe2\x80\x8bkey"},  // zero width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(vorn_update::trim_white_space(in), out) << in;
}

}  // namespace
