// The client's pure readers and writers: trusted-keys text, refusal texts, request and account
// JSON forms.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "client/account_file.hpp"
#include "client/api_client.hpp"
#include "client/client_settings.hpp"
#include "client/signed_fetch.hpp"
#include "signing.hpp"
#include "vorn_update/manifest.hpp"
#include "vorn_update/verify.hpp"

namespace api = vorn_launcher::api;
namespace account = vorn_launcher::account;

namespace {

// Copies by the view's length, so NUL bytes inside a text reach the readers under test.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Three different keys, so that a missing key or a wrong order shows in the comparison.
const vorn_test::Signer kA(1), kB(2), kC(3);

// `text` is the whole trusted-keys file as one string, line ends included, because CR LF, LF and a
// missing last line end are part of what is tried.
struct KeysCase {
  const char* what;
  std::string text;
  std::vector<std::string> keys;  // the key texts expected, in order
};
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.what; }
class TrustedKeys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(TrustedKeys, GivesEveryUsableKeyLineInOrder) {
  const auto& c = GetParam();
  std::vector<std::string> got;
  // The keys read are turned back into base64 before they are compared, so a match shows that the
  // decoded bytes are right and not just that the right lines were picked.
  for (const auto& k : vorn_launcher::trusted_keys(c.text)) got.push_back(vorn_test::base64(k.bytes()));
  EXPECT_EQ(got, c.keys);
}

std::string a() { return kA.key_text(); }
std::string b() { return kB.key_text(); }
std::string c() { return kC.key_text(); }
// Base64 of 31 and 33 bytes: well-formed text, wrong length.
const std::string k31 = vorn_test::base64(std::vector<std::uint8_t>(31, 7));
// Both decode without fault but lie one byte either side of 32. They show that the length is
// checked after decoding, and that a bad line is passed over without ending the reading.
const std::string k33 = vorn_test::base64(std::vector<std::uint8_t>(33, 7));

// Only a '#' in the first column makes a comment. With spaces before it the line is tried as a key
// and fails, which also yields nothing, and the next line is still read. No usable key gives an
// empty list, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedKeys,
    ::testing::Values(
        KeysCase{"CR LF lines with comments", "# one\r\n# two\r\n# three\r\n" + a() + "\r\n", {a()}},
        KeysCase{"LF lines give the same", "# one\n# two\n# three\n" + a() + "\n", {a()}},
        KeysCase{"last line without a line end", "#\r\n" + a() + "\r\n" + b(), {a(), b()}},
        KeysCase{"spaces around a key", "  " + a() + " \t\r\n", {a()}},
        KeysCase{"blank lines skipped", "\r\n   \r\n\t\n" + a() + "\n\n", {a()}},
        KeysCase{"indented '#' is not a comment and is refused", "  # " + a() + "\n" + b() + "\n", {b()}},
        KeysCase{"31 and 33 bytes skipped, later keys read", k31 + "\n" + a() + "\n" + k33 + "\n" + c(), {a(), c()}},
        KeysCase{"a key after '#' on its line is a comment", "#" + a() + "\n", {}},
        KeysCase{"empty text", "", {}}));

// Pins the built-in text byte for byte in length. With plain LF ends the same four lines would be
// 340 bytes, not 344, so a tool that converts line ends is noticed here. Changing the built-in
// text means changing these numbers with it.
TEST(TrustedKeys, TheBuiltInTextHasOneKeyInFourCrLfLines) {
  const std::string text = vorn_launcher::ClientSettings::built_in().trusted_keys;
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(vorn_launcher::trusted_keys(text).size(), 1u);
  std::size_t crlf = 0;
  // The search goes on at i + 2, past the pair just found, so each CR LF is counted once.
  for (std::size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", i + 2)) ++crlf;
  EXPECT_EQ(crlf, 4u);
  EXPECT_TRUE(text.ends_with("\r\n"));
}

struct ErrorCase {
  const char* what;
  std::string body;
  std::string text;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }
class ServerErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ServerErrorText, TakesTheErrorStringOrTheFixedText) {
  EXPECT_EQ(api::server_error_text(bytes(GetParam().body)), GetParam().text);
}

// The text shown whenever the body has no usable "error" string. It is compared character for
// character, so rewording it in the client means changing it here.
const std::string kRefused = "The server refused. Try again soon.";
// An empty "error" string is still a string and is shown as it is; a number, null or missing
// member gives the fixed text. The NUL case passes its length, 15: 13 characters of JSON, the NUL
// and one space. Without the length the string would end at the NUL and be the valid case again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerErrorText,
    ::testing::Values(ErrorCase{"error string", R"({"error":"Name taken."})", "Name taken."},
                      ErrorCase{"empty error string", R"({"error":""})", ""},
                      ErrorCase{"white space around", " \n{\"error\":\"x\"}\r\n ", "x"},
                      ErrorCase{"escapes and other members", R"({"code":1,"error":"a\"b\u00e9"})", "a\"b\xC3\xA9"},
                      ErrorCase{"HTML", "<html><body>500</body></html>", kRefused},
                      ErrorCase{"array", R"(["error","x"])", kRefused},
                      ErrorCase{"error a number", R"({"error":5})", kRefused},
                      ErrorCase{"error null", R"({"error":null})", kRefused},
                      ErrorCase{"no error member", R"({"message":"x"})", kRefused},
                      ErrorCase{"trailing text", R"({"error":"x"} tail)", kRefused},
                      ErrorCase{"a byte-order mark before it", "\xEF\xBB\xBF{\"error\":\"x\"}", kRefused},
                      ErrorCase{"a NUL byte after it", std::string("{\"error\":\"x\"}\0 tail", 15), kRefused},
                      ErrorCase{"empty body", "", kRefused}));

// A long "error" text is cut after ERROR_TEXT_LIMIT code points, never inside a character.
struct CutCase {
  // `error` is the text before it is put into JSON, and `shown` is what the user should see, with
  // the ellipsis if it was cut.
  const char* what;
  std::string error;
  std::string shown;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.what; }
class LongErrorText : public ::testing::TestWithParam<CutCase> {};

TEST_P(LongErrorText, KeepsThreeHundredCodePointsThenAnEllipsis) {
  // dump() does the quoting and escaping, so the body is valid JSON for any text, and the limit is
  // measured on the decoded text.
  const std::string body = api::Json{{"error", GetParam().error}}.dump();
  EXPECT_EQ(api::server_error_text(bytes(body)), GetParam().shown);
}

std::string times(std::size_t n, std::string_view unit) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}
// The ellipsis, one code point in three bytes. It comes on top of the 300 kept: 301 times 'a'
// gives 300 letters and these 3 bytes, 303 bytes in all.
const std::string kDots = "\xE2\x80\xA6";
const std::string kE = "\xC3\xA9";                // é, two bytes
const std::string kEuro = "\xE2\x82\xAC";        // €, three bytes
const std::string kFace = "\xF0\x9F\x98\x80";   // four bytes

// The cases below are written out for 300. If the limit changes, the build stops here instead of
// the cases failing one by one.
static_assert(api::ERROR_TEXT_LIMIT == 300);
// In "a" plus 300 euro signs, the hundredth sign takes bytes 299 to 301, so a cut at byte 300
// would split it. Counted in code points the text is 301 long, and "a" with 299 signs stays. The
// mixed case has 100 groups of three and a "z", so only the "z" goes. The line break in the last
// case is two characters in JSON but counts as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongErrorText,
    ::testing::Values(CutCase{"300 ASCII stay", std::string(300, 'a'), std::string(300, 'a')},
                      CutCase{"301 ASCII", std::string(301, 'a'), std::string(300, 'a') + kDots},
                      CutCase{"300 four-byte characters stay", times(300, kFace), times(300, kFace)},
                      CutCase{"301 two-byte characters", times(301, kE), times(300, kE) + kDots},
                      CutCase{"a three-byte character across byte 300", "a" + times(300, kEuro),
                              "a" + times(299, kEuro) + kDots},
                      CutCase{"mixed widths", times(100, "a" + kE + kFace) + "z",
                              times(100, "a" + kE + kFace) + kDots},
                      CutCase{"megabytes", times(1'000'000, kEuro), times(300, kEuro) + kDots},
                      CutCase{"an escaped character counts once", "\n" + std::string(300, 'b'),
                              "\n" + std::string(299, 'b') + kDots}));

// Null is the reader's way to say no: it stands for an empty, broken or overlong reply, so callers
// need no second error path. A lone string is a valid reply too, not only an object.
TEST(ReplyJson, OneValueWithWhiteSpaceElseNull) {
  EXPECT_EQ(api::parse_reply_json(bytes(" {\"a\":1} \n")), api::Json({{"a", 1}}));
  EXPECT_TRUE(api::parse_reply_json(bytes("")).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes("{\"a\":1} x")).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes("{\"a\":1}{}")).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes("not json")).is_null());
  EXPECT_EQ(api::parse_reply_json(bytes("\"text\"")), api::Json("text"));
  // Nothing but white space around the value: no byte-order mark, no NUL byte.
  EXPECT_TRUE(api::parse_reply_json(bytes("\xEF\xBB\xBF{\"a\":1}")).is_null());
  // The lengths are given so that the NUL is part of the text: 7 characters of JSON and one NUL
  // make 8. Below, "junk" brings it to 12, and a NUL in front makes 8 again.
  EXPECT_TRUE(api::parse_reply_json(bytes(std::string("{\"a\":1}\0", 8))).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes(std::string("{\"a\":1}\0junk", 12))).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes(std::string("\0{\"a\":1}", 8))).is_null());
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(api::parse_reply_json(bytes("{\"a\":\"" + std::string(100, '[') + "\\\"\"}")),
            api::Json({{"a", std::string(100, '[') + "\""}}));
}

// Nesting: every reply reader takes REPLY_DEPTH_LIMIT levels and refuses one more, also deep
// inside a value it skips, and refuses millions of levels without memory to match.
std::size_t max_rss_kib() {
  // On Linux ru_maxrss is the highest resident size so far, in KiB. It does not go down when
  // memory is freed, so two readings show only growth beyond the earlier peak.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss);
}

// `levels` containers inside each other, arrays and objects taking turns.
std::string nested(std::size_t levels) {
  std::string text;
  // An object level takes 6 bytes, 5 to open and 1 to close, and an array level takes 2. Six per
  // level is therefore enough, and the text is not moved while it grows.
  text.reserve(levels * 6);
  if (levels == 0) return "0";
  // All levels but the innermost are opened here, the innermost is written whole, and the rest are
  // closed in reverse. nested(3) gives [{"k":[]}], and nested(0) is the plain number 0.
  for (std::size_t i = 0; i + 1 < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += (levels - 1) % 2 == 0 ? "[]" : "{}";
  // The test `i-- > 0` compares before it counts down, so the unsigned index stops after 0 and
  // does not wrap round.
  for (std::size_t i = levels - 1; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
  return text;
}

// `reads` says whether a reader accepts a text. `before` and `after` must make a valid document
// around the nested value, so that depth is the only possible reason for a refusal.
struct DepthCase {
  const char* what;
  std::function<bool(std::string_view)> reads;
  std::string before, after;  // around the nested value
  std::size_t outer;          // levels that `before` opens
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.what; }
class DeepNesting : public ::testing::TestWithParam<DepthCase> {};

// A manifest that is complete but for its last member: it stops after "pad":, where the nested
// value goes, and the case's "}" closes it. The reader has to skip that member, so this tries the
// depth limit inside a skipped value.
std::string manifest_head() {
  return R"({"product":"game/main","platform":"windows-x86_64","version":"1.2.3","sequence":42,)"
         R"("run":"bin/vorn.exe","files":[{"path":"bin/vorn.exe","size":0,"executable":true,"chunks":[]}],"pad":)";
}

TEST_P(DeepNesting, RefusesOneLevelOverTheLimitInBoundedMemory) {
  const auto& c = GetParam();
  const std::size_t limit = api::REPLY_DEPTH_LIMIT;
  ASSERT_EQ(limit, 64u);
  // The levels opened by `before` count too. With an outer object, 63 nested levels make the 64
  // allowed, and 64 make one too many.
  EXPECT_TRUE(c.reads(c.before + nested(limit - c.outer) + c.after)) << "at the limit";
  EXPECT_FALSE(c.reads(c.before + nested(limit - c.outer + 1) + c.after)) << "one over";

  const std::string deep = c.before + nested(5'000'000) + c.after;  // tens of megabytes
  // Measured after `deep` is built, so the memory for the text itself is already in the peak and
  // only the reader's own use can add to it.
  const std::size_t before = max_rss_kib();
  EXPECT_FALSE(c.reads(deep));
  // 16 MiB for 5,000,000 levels is a little over 3 bytes a level. A reader that kept even one
  // pointer for each level would go past it, so it has to stop at the limit. The peak cannot fall,
  // so the unsigned difference does not wrap.
  EXPECT_LT(max_rss_kib() - before, 16u * 1024u) << "KiB of peak memory grew";
}

// A view of the same memory, unlike bytes(), which copies. A copy of the deep text would take tens
// of megabytes and break the memory check by itself. The result must not outlive the text behind
// `s`.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each reader shows refusal in its own way, and the lambdas bring them to one bool: null for reply
// JSON, an empty result for the parsers, and for the refusal text anything other than "x".
INSTANTIATE_TEST_SUITE_P(
    Readers, DeepNesting,
    ::testing::Values(
        DepthCase{"reply JSON", [](std::string_view t) { return !api::parse_reply_json(as_bytes(t)).is_null(); }, "",
                  "", 0},
        DepthCase{"reply JSON inside an object",
                  [](std::string_view t) { return !api::parse_reply_json(as_bytes(t)).is_null(); },
                  R"({"session":"s","x":)", "}", 1},
        DepthCase{"refusal text", [](std::string_view t) { return api::server_error_text(as_bytes(t)) == "x"; },
                  R"({"error":"x","pad":)", "}", 1},
        DepthCase{"signed envelope", [](std::string_view t) { return vorn_update::parse_signed(t).has_value(); },
                  R"({"key":"k","body":"b","signature":"s","pad":)", "}", 1},
        DepthCase{"manifest", [](std::string_view t) { return vorn_update::parse_manifest(t).has_value(); },
                  manifest_head(), "}", 1},
        DepthCase{"account record", [](std::string_view t) { return account::parse_kept(t).has_value(); },
                  R"({"username":"m","device":"d","pad":)", "}", 1}));

TEST(RequestJson, IndentedFormKeepsKeyOrder) {
  // The keys are added in an order that is not alphabetical, so a JSON type that sorts its members
  // would put "code" first and fail.
  api::Json body = api::Json::object();
  body["username"] = "mira";
  body["code"] = "AB-12";
  body["password"] = "p\xC3\xA4ss \"q\"";
  body["nested"] = api::Json::object();
  body["list"] = api::Json::array({1, api::Json::array(), api::Json::object({{"k", true}})});
  // Compared as exact text: two spaces a level, empty containers kept on one line, quotes escaped,
  // the umlaut left as UTF-8 bytes and no line end after the last brace.
  EXPECT_EQ(api::indented_json(body),
            "{\n"
            "  \"username\": \"mira\",\n"
            "  \"code\": \"AB-12\",\n"
            "  \"password\": \"p\xC3\xA4ss \\\"q\\\"\",\n"
            "  \"nested\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {\n"
            "      \"k\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

// An empty `kept` means that the text must be refused as a whole; there is no partly read record.
struct KeptCase {
  const char* what;
  std::string text;
  std::optional<account::Kept> kept;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.what; }
class KeptReading : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptReading, ReadsObjectOrPairOnly) { EXPECT_EQ(account::parse_kept(GetParam().text), GetParam().kept); }

// The number in "n" is 2 to the power of 64, one more than an unsigned 64-bit integer holds, and
// must not spoil the record, since the member is only skipped. A repeated "username" is refused
// instead of letting the first or the last one win. Empty strings are accepted, so callers cannot
// take a record that was read to have a name in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptReading,
    ::testing::Values(
        KeptCase{"compact object", R"({"username":"mira","device":"dT"})", account::Kept{"mira", "dT"}},
        KeptCase{"members swapped, spaces", " { \"device\" : \"dT\", \"username\" : \"mira\" }\n",
                 account::Kept{"mira", "dT"}},
        KeptCase{"extra members of any kind skipped",
                 R"({"v":[1,{"x":null}],"username":"m","n":18446744073709551616,"device":"d"})", account::Kept{"m", "d"}},
        KeptCase{"array of two strings", R"(["mira","dT"])", account::Kept{"mira", "dT"}},
        KeptCase{"empty texts accepted", R"({"username":"","device":""})", account::Kept{"", ""}},
        KeptCase{"username twice", R"({"username":"a","username":"b","device":"d"})", std::nullopt},
        KeptCase{"device missing", R"({"username":"a"})", std::nullopt},
        KeptCase{"device a number", R"({"username":"a","device":5})", std::nullopt},
        KeptCase{"array of three", R"(["a","b","c"])", std::nullopt},
        KeptCase{"array of one", R"(["a"])", std::nullopt},
        KeptCase{"trailing text", R"({"username":"a","device":"d"}x)", std::nullopt},
        KeptCase{"not UTF-8", "{\"username\":\"\xFF\",\"device\":\"d\"}", std::nullopt},
        KeptCase{"empty file", "", std::nullopt}));

TEST(KeptWriting, CompactUsernameThenDeviceNoLineEnd) {
  // The written form is pinned exactly: no spaces, username first, the quote escaped and no line
  // end.
  EXPECT_EQ(account::kept_json({"mi\"ra", "c2VhbGVk"}), R"({"username":"mi\"ra","device":"c2VhbGVk"})");
  const account::Kept k{"n\xC3\xA9", "x/y+="};
  // What is written must read back equal, here with a non-ASCII name and the base64 characters
  // '/', '+' and '='.
  EXPECT_EQ(account::parse_kept(account::kept_json(k)), k);
}

}  // namespace
