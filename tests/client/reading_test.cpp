// The client's pure readers and writers: trusted-keys text, refusal texts, request and account
// JSON forms.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "account_file.hpp"
#include "api_client.hpp"
#include "client_settings.hpp"
#include "signed_fetch.hpp"
#include "signing.hpp"

namespace api = vorn_launcher::api;
namespace account = vorn_launcher::account;

namespace {

// Holds the client's text readers and writers to tables of inputs and exact results. The readers
// turn down bad input in different ways, and the tables fix which: the key reader skips a line and
// goes on, the refusal reader falls back to a fixed sentence, the reply reader gives a null value,
// and the account reader gives an empty optional. The writers are compared letter by letter, and
// the account form is also read back. This helper turns literals into the byte vectors that the
// reply readers are given.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

const vorn_test::Signer kA(1), kB(2), kC(3);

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
  // Parsed keys are written back as Base64 to be compared with the table, which works because
  // key_text() has that same form.
  for (const auto& k : vorn_launcher::trusted_keys(c.text)) got.push_back(vorn_test::base64(k.bytes()));
  EXPECT_EQ(got, c.keys);
}

std::string a() { return kA.key_text(); }
std::string b() { return kB.key_text(); }
std::string c() { return kC.key_text(); }
// Base64 of 31 and 33 bytes: well-formed text, wrong length.
const std::string k31 = vorn_test::base64(std::vector<std::uint8_t>(31, 7));
// 31, 32 and 33 bytes all make 44 characters of Base64 (11 groups of 4), so counting characters
// cannot tell them apart; the length has to be checked after decoding.
const std::string k33 = vorn_test::base64(std::vector<std::uint8_t>(33, 7));

// A bad line costs only itself: from k31, a, k33, c the result is a, c. Order matters in the
// comparison, so a reader that sorted or collected keys into a set could fail here.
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

TEST(TrustedKeys, TheBuiltInTextHasOneKeyInFourCrLfLines) {
  const std::string text = vorn_launcher::ClientSettings::built_in().trusted_keys;
  // The exact size guards the line ends as well: if the four CR LF pairs were turned into LF, the
  // text would have 340 bytes.
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(vorn_launcher::trusted_keys(text).size(), 1u);
  std::size_t crlf = 0;
  // The search goes on at i + 2, just past the pair found, so no pair is counted twice.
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

// Must match the client's fixed sentence letter for letter, as the rows below compare whole
// strings.
const std::string kRefused = "The server refused. Try again soon.";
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
                      ErrorCase{"empty body", "", kRefused}));

TEST(ReplyJson, OneValueWithWhiteSpaceElseNull) {
  EXPECT_EQ(api::parse_reply_json(bytes(" {\"a\":1} \n")), api::Json({{"a", 1}}));
  EXPECT_TRUE(api::parse_reply_json(bytes("")).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes("{\"a\":1} x")).is_null());
  // A second value directly after the first is refused like any other trailing text; the first one
  // is not returned on its own.
  EXPECT_TRUE(api::parse_reply_json(bytes("{\"a\":1}{}")).is_null());
  EXPECT_TRUE(api::parse_reply_json(bytes("not json")).is_null());
  // A bare string is accepted too, so callers cannot take a value that is not null for an object.
  EXPECT_EQ(api::parse_reply_json(bytes("\"text\"")), api::Json("text"));
}

TEST(RequestJson, IndentedFormKeepsKeyOrder) {
  api::Json body = api::Json::object();
  // The keys are deliberately not in alphabetical order: a sorting object type would write "code"
  // before "username" and fail.
  body["username"] = "mira";
  body["code"] = "AB-12";
  body["password"] = "p\xC3\xA4ss \"q\"";
  body["nested"] = api::Json::object();
  body["list"] = api::Json::array({1, api::Json::array(), api::Json::object({{"k", true}})});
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

struct KeptCase {
  const char* what;
  std::string text;
  // Empty when the text must be refused; the whole optional is compared, so a wrongly accepted
  // text fails just as a wrong value does.
  std::optional<account::Kept> kept;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.what; }
class KeptReading : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptReading, ReadsObjectOrPairOnly) { EXPECT_EQ(account::parse_kept(GetParam().text), GetParam().kept); }

// The number in the "extra members" row is 2 to the power of 64, one more than an unsigned 64-bit
// integer holds, so skipping a member must not fail on its size. A repeated username is refused
// instead of letting the first or last one win, and the array form needs exactly two strings.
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
  // The quote in the name has to be escaped; pasted in unescaped, it would end the string early
  // and the file could not be read back.
  EXPECT_EQ(account::kept_json({"mi\"ra", "c2VhbGVk"}), R"({"username":"mi\"ra","device":"c2VhbGVk"})");
  // Non-ASCII letters and the Base64 characters "/", "+" and "=" must survive writing and reading
  // unchanged.
  const account::Kept k{"n\xC3\xA9", "x/y+="};
  EXPECT_EQ(account::parse_kept(account::kept_json(k)), k);
}

}  // namespace
