// The server client against the real studio server over real TLS on 127.0.0.1: headers, bodies,
// refusals, caps, redirects, certificates and the time limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <ostream>

#include "client/account_file.hpp"
#include "client/api_client.hpp"
#include "client/client_settings.hpp"
#include "client_test_support.hpp"
#include "support/studio_server.hpp"
#include "temp_folder.hpp"

namespace api = vorn_launcher::api;
using api::ApiError;
using api::Json;
using std::chrono::milliseconds;

namespace {

// Installed as the request time limit by use_roots. It leaves room for a local exchange yet ends a
// stalled one within seconds. ASlowReplyIsCutAtTheLimit measures against it, and the deep nesting
// test installs a longer limit of its own.
constexpr milliseconds kTestLimit{1500};

// Each test gets a fresh fixture, so a fresh server with an empty log. The usual path is to script
// replies with set_faults, call the free functions of the api namespace, then read the log for
// what really arrived. Those functions take no server argument, so SetUp must have pointed the
// client settings at this server first.
class Client : public ::testing::Test {
 protected:
  vorn_test::StudioServer server;

  void SetUp() override { use_roots(vorn_test::read_text(server.ca_pem_path())); }
  void use_roots(std::string pem, std::string base = {}) {
    // The settings are shared by the whole process and hold until the next call, so a test may
    // swap roots halfway and later requests use the new ones. An empty base stands for this test's
    // server.
    vorn_launcher::set_client_settings({base.empty() ? server.base_url() : base, std::move(pem), "", kTestLimit});
  }
  // The request lines of the log, each a JSON object.
  std::vector<Json> log() const {
    std::vector<Json> lines;
    for (const auto& l : server.log_lines()) lines.push_back(Json::parse(l));
    return lines;
  }
  std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
  // This reaches the same server and port as url(), but under another host name, which makes it
  // another origin. Requests sent here still land in this server's log, so one log shows both
  // sides of a redirect.
  std::string localhost_url(std::string_view path) const {
    return "https://localhost:" + std::to_string(server.port()) + std::string(path);
  }
};

// Wraps the list in the object the server expects. Tests call this repeatedly and rely on the new
// list taking the place of the old: a chain of 10 sends hop-10 to the final path, a chain of 11
// sends it to hop-11.
void set_faults(const vorn_test::StudioServer& s, const std::vector<Json>& faults) {
  s.set_faults(Json{{"faults", faults}}.dump());
}

// Paths that reach the server's fault scripts (any real route does).
std::string game_path(std::string_view edition) { return "/api/releases/game/" + std::string(edition) + "/linux-x86_64"; }

// Both requests are expected to fail, which does not matter here: they are logged all the same,
// and only their headers are checked. The log masks the token, so the last check proves that a
// bearer header was sent, not which token it held.
TEST_F(Client, VersionHeaderAlwaysAuthorizationOnlyWithAToken) {
  ASSERT_FALSE(api::api_get("/api/releases/launcher/linux-x86_64", std::nullopt).has_value());
  ASSERT_FALSE(api::api_get("/api/releases/launcher/linux-x86_64", "s3cr3t-session").has_value());
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line["headers"]["X-Vorn-Version"], "0.3.4") << line;
    EXPECT_NE(line["headers"].value("Accept-Encoding", "").find("gzip"), std::string::npos) << line;
    EXPECT_FALSE(line["headers"].value("User-Agent", "").empty()) << line;
  }
  EXPECT_FALSE(lines[0]["headers"].contains("Authorization")) << lines[0];
  EXPECT_EQ(lines[1]["headers"]["Authorization"], "Bearer [hidden]") << lines[1];
}

TEST_F(Client, PostSendsTheIndentedJsonAndReadsTheReply) {
  Json body = Json::object();
  body["username"] = "mira_01";
  body["password"] = "a password of some length";
  body["device"] = "linux launcher";
  body["platform"] = "desktop";
  const std::string sent = api::indented_json(body);
  auto reply = api::api_post_json("/api/account/register", std::nullopt, body);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->is_object()) << *reply;
  EXPECT_TRUE((*reply)["session"].is_string());
  EXPECT_EQ((*reply)["user"]["name"], "mira_01");

  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  // The log keeps no bodies; the length tells the indented form from the compact one.
  EXPECT_EQ(lines[0]["headers"]["Content-Length"], std::to_string(sent.size()));
  // Guards the length check above: if both forms were equally long, a matching Content-Length
  // would not show which one was sent.
  EXPECT_NE(sent.size(), body.dump().size());
  EXPECT_FALSE(lines[0]["headers"].contains("Authorization"));
}

TEST_F(Client, ThePostBodyIsTheIndentedFormByteForByte) {
  // The echo fault returns the request body as text in the "body" field, which lets the test see
  // the exact bytes the server received.
  set_faults(server, {Json{{"path", "/api/account/login"}, {"echo", true}}});
  Json body = Json::object();
  body["username"] = "mira_01";
  body["code"] = "ab-cd";
  body["password"] = "p\u00e4ss \"quoted\"";
  body["nested"] = Json{{"list", Json::array({1, "two"})}, {"empty", Json::object()}};
  auto reply = api::api_post_json("/api/account/login", std::nullopt, body);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["body"], api::indented_json(body));
  // The literal pins the format itself, since the check above would still pass if indented_json
  // changed along with the client. It fixes two-space indents, keys in insertion order ("code"
  // before "password"), non-ASCII text left unescaped and an empty object kept on one line.
  EXPECT_EQ((*reply)["body"],
            "{\n  \"username\": \"mira_01\",\n  \"code\": \"ab-cd\",\n  \"password\": \"p\u00e4ss \\\"quoted\\\"\",\n"
            "  \"nested\": {\n    \"list\": [\n      1,\n      \"two\"\n    ],\n    \"empty\": {}\n  }\n}");
}

// Refused and odd replies, for both operations.
struct ReplyCase {
  const char* what;
  int status;
  std::string body;
  // A successful GET hands back the body unparsed, so its expectation is text, while POST yields a
  // parsed value. One row can therefore expect bytes from GET and null from POST for the same
  // reply.
  std::expected<std::string, ApiError> get;  // the bytes
  std::expected<Json, ApiError> post;
};
// GoogleTest finds this by argument-dependent lookup and prints the label on failure; without it,
// the parameter would be shown as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }
class Replies : public Client, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, MapToResultsOrErrors) {
  const auto& c = GetParam();
  // The same status and body are scripted twice, first on a GET path and then on the login path,
  // so both operations are judged on an identical reply.
  set_faults(server, {Json{{"path", game_path("main")}, {"status", c.status}, {"body", c.body}}});
  auto got = api::api_get(game_path("main"), "t");
  if (c.get) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.get);
  } else {
    EXPECT_EQ(got.error(), c.get.error());
  }
  set_faults(server, {Json{{"path", "/api/account/login"}, {"status", c.status}, {"body", c.body}}});
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), c.post);
}

const ApiError kRefused = ApiError::message("The server refused. Try again soon.");
// Returning std::unexpected rather than a full result lets one helper fill both expectation types
// of ReplyCase and compare directly with what api_get and api_post_json return.
std::unexpected<ApiError> error(ApiError e) { return std::unexpected(std::move(e)); }
const std::string kBig(2000, 'v');  // large enough to come gzip-compressed
// 400 two-byte characters, shown as the first 300 and an ellipsis.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}
// Each unit is one two-byte UTF-8 character, so this text is 400 characters but 800 bytes.
const std::string kLongError = repeat("\xC3\xA9", 400);
// The cut counts characters, not bytes: 300 characters are 600 bytes, plus 3 for the ellipsis. A
// cut at 300 bytes would leave only 150 characters and fail the case.
const ApiError kCutError = ApiError::message(repeat("\xC3\xA9", 300) + "\xE2\x80\xA6");

// Error statuses yield the server's text only if the body is a JSON object whose "error" is a
// string, even an empty one; otherwise the general refusal is expected. On success GET keeps the
// bytes as they are, byte-order mark included. POST needs the whole body to be one JSON value:
// surrounding white space is fine and a bare string counts, but trailing text or a byte-order mark
// gives null.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    ::testing::Values(
        ReplyCase{"404 with an error text", 404, R"({"error":"No such edition."})",
                  error(ApiError::message("No such edition.")), error(ApiError::message("No such edition."))},
        ReplyCase{"404 with an empty error text", 404, R"({"error":""})", error(ApiError::message("")),
                  error(ApiError::message(""))},
        ReplyCase{"500 HTML", 500, "<html><body>oops</body></html>", error(kRefused), error(kRefused)},
        ReplyCase{"500 array", 500, R"(["error"])", error(kRefused), error(kRefused)},
        ReplyCase{"500 error a number", 500, R"({"error":3})", error(kRefused), error(kRefused)},
        ReplyCase{"500 error null", 500, R"({"error":null})", error(kRefused), error(kRefused)},
        ReplyCase{"401 large gzip body", 401, R"({"pad":")" + kBig + R"(","error":"Sign in again."})",
                  error(ApiError::message("Sign in again.")), error(ApiError::message("Sign in again."))},
        ReplyCase{"200 empty", 200, "", std::string(), Json(nullptr)},
        ReplyCase{"200 object then text", 200, R"({"a":1} and more)", std::string(R"({"a":1} and more)"),
                  Json(nullptr)},
        ReplyCase{"201 with white space around an object", 201, " {\"a\":[1]}\n", std::string(" {\"a\":[1]}\n"),
                  Json{{"a", Json::array({1})}}},
        ReplyCase{"200 large gzip body", 200, "\"" + kBig + "\"", "\"" + kBig + "\"", Json(kBig)},
        ReplyCase{"200 after a byte-order mark", 200, "\xEF\xBB\xBF{\"a\":1}", std::string("\xEF\xBB\xBF{\"a\":1}"),
                  Json(nullptr)},
        ReplyCase{"404 after a byte-order mark", 404, "\xEF\xBB\xBF{\"error\":\"x\"}", error(kRefused),
                  error(kRefused)},
        ReplyCase{"403 with a long error text", 403, Json{{"error", kLongError}}.dump(), error(kCutError),
                  error(kCutError)}));

std::size_t max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports this in KiB. It is a high-water mark that never falls, so the difference of two
  // readings cannot wrap below zero and shows how far a call pushed the peak past the earlier one.
  return static_cast<std::size_t>(usage.ru_maxrss);
}

TEST_F(Client, CapsHoldOnTheDecodedBodyForEveryStatus) {
  constexpr std::size_t kNine = 9 * 1024 * 1024;
  const std::string path = game_path("main");
  // Plain bodies: 9 MiB is over the GET cap and under the POST cap; exactly 8 MiB is allowed.
  set_faults(server, {Json{{"path", path}, {"oversize", kNine}}, Json{{"path", "/api/account/login"}, {"oversize", kNine}}});
  EXPECT_EQ(api::api_get(path, std::nullopt), error(ApiError::unreachable()));
  // The filler is not JSON, so null means that the body was read to its end and then failed to
  // parse. A body over the POST cap would be unreachable instead.
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), Json(nullptr));
  set_faults(server, {Json{{"path", path}, {"oversize", api::GET_REPLY_LIMIT}}});
  auto exact = api::api_get(path, std::nullopt);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), api::GET_REPLY_LIMIT);

  // A gzip reply a few KiB long that inflates to 9 MiB: the decoded size counts.
  set_faults(server, {Json{{"path", path}, {"gzip_bomb", kNine}}});
  EXPECT_EQ(api::api_get(path, std::nullopt), error(ApiError::unreachable()));
  // Under 1 MiB on the wire is far below the GET cap, so only the inflated size can have caused
  // the refusal above.
  EXPECT_LT(log().back()["bytes"].get<std::size_t>(), 1024u * 1024u) << "the reply went compressed";

  // A refusal over the cap is no refusal text but an unusable reply.
  set_faults(server, {Json{{"path", path}, {"status", 403}, {"body", R"({"error":")" + std::string(kNine, 'e') + "\"}"}}});
  EXPECT_EQ(api::api_get(path, std::nullopt), error(ApiError::unreachable()));
}

TEST_F(Client, AGzipBombIsRefusedWithoutHoldingIt) {
  constexpr std::size_t kBomb = std::size_t{512} * 1024 * 1024;
  set_faults(server, {Json{{"path", "/api/account/login"}, {"gzip_bomb", kBomb}}});
  const std::size_t before = max_rss_kib();
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), error(ApiError::unreachable()));
  // The bound is 64 MiB against a body of 512 MiB, so the client has to stop inflating near its
  // cap rather than unpack everything and measure it afterwards.
  EXPECT_LT(max_rss_kib() - before, 64u * 1024u) << "KiB of peak memory grew";
}

// A chain of redirects through the fault scripts: hop 1 → hop 2 → … → the final reply.
std::vector<Json> chain(const std::string& base, int hops) {
  // With two hops the list is hop-1 to hop-2, hop-2 to final, and final answering "arrived". The
  // base is put before each redirect target, so another host name or scheme makes the very first
  // hop leave the origin.
  std::vector<Json> faults;
  for (int i = 1; i <= hops; ++i) {
    const std::string next = i == hops ? game_path("final") : game_path("hop-" + std::to_string(i + 1));
    faults.push_back(Json{{"path", game_path("hop-" + std::to_string(i))}, {"redirect", base + next}});
  }
  faults.push_back(Json{{"path", game_path("final")}, {"status", 200}, {"body", "arrived"}});
  return faults;
}

TEST_F(Client, FollowsTenRedirectsAndRefusesEleven) {
  set_faults(server, chain(server.base_url(), 10));
  auto ten = api::api_get(game_path("hop-1"), "tok");
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(std::string(ten->begin(), ten->end()), "arrived");
  const auto lines = log();
  // Ten redirects make eleven requests: the first one plus one for each hop followed.
  ASSERT_EQ(lines.size(), 11u);
  for (const auto& l : lines) EXPECT_EQ(l["headers"].value("Authorization", ""), "Bearer [hidden]") << "same origin";

  set_faults(server, chain(server.base_url(), 11));
  EXPECT_EQ(api::api_get(game_path("hop-1"), "tok"), error(ApiError::unreachable()));
}

TEST_F(Client, TheTokenNeverFollowsARedirectToAnotherOrigin) {
  // The redirect leads to the same server under the name localhost, so both requests are in one
  // log: the first with the token, the second without it but still with the version header.
  set_faults(server, chain(localhost_url(""), 1));
  auto got = api::api_get(game_path("hop-1"), "tok");
  ASSERT_TRUE(got.has_value());
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["headers"].value("Authorization", ""), "Bearer [hidden]");
  EXPECT_FALSE(lines[1]["headers"].contains("Authorization")) << lines[1];
  EXPECT_EQ(lines[1]["headers"]["X-Vorn-Version"], "0.3.4");
}

// The log once the server has had a moment to write its last line (it writes after answering).
std::vector<std::string> settled_lines(const vorn_test::StudioServer& s) {
  // The pause matters most where a test expects no request: read at once, an empty log could
  // merely mean that the line was not written yet.
  std::this_thread::sleep_for(milliseconds(150));
  return s.log_lines();
}

// A second real studio server stands for another origin; the client trusts both.
class TwoOrigins : public Client {
 protected:
  vorn_test::StudioServer other;
  void SetUp() override {
    // The base class's SetUp is replaced, not extended, so this must install the first server's
    // root as well. With both roots accepted, a refused redirect cannot be put down to a failed
    // certificate check.
    use_roots(vorn_test::read_text(server.ca_pem_path()) + vorn_test::read_text(other.ca_pem_path()));
    // The other server answers whatever path it is asked, so a redirect wrongly followed would
    // come back as a success and fail the test.
    set_faults(other, {Json{{"path", "*"}, {"echo", true}}});
  }
  std::string other_url(std::string_view path) const { return other.base_url() + std::string(path); }
};

// What the account requests send: passwords, a recovery code, a device token.
Json secret_body() {
  Json body = Json::object();
  body["username"] = "mira_01";
  body["code"] = "RECOVERY-CODE-1234";
  body["password"] = "a password of some length";
  body["token"] = "device-token-0123456789";
  return body;
}

struct PostRedirect {
  std::string path;
  bool token;  // sign-out sends the session token too
  int status;
};
void PrintTo(const PostRedirect& c, std::ostream* os) { *os << c.status << " from " << c.path; }
class PostRedirects : public TwoOrigins, public ::testing::WithParamInterface<PostRedirect> {};

TEST_P(PostRedirects, NeverCarryTheBodyToAnotherOrigin) {
  const auto& c = GetParam();
  // The redirect keeps the path and changes only the origin, so the origin alone decides the
  // outcome.
  set_faults(server, {Json{{"path", c.path}, {"redirect", other_url(c.path)}, {"redirect_status", c.status}}});
  const std::optional<std::string_view> token = c.token ? std::optional<std::string_view>("s3ss10n") : std::nullopt;
  EXPECT_EQ(api::api_post_json(c.path, token, secret_body()), error(ApiError::unreachable()));
  EXPECT_EQ(settled_lines(server).size(), 1u);
  const auto there = settled_lines(other);
  // The streamed message is evaluated only when the check fails, that is when the list has an
  // entry, so front() is never called on an empty list.
  EXPECT_TRUE(there.empty()) << "the other origin was asked: " << there.front();
}

std::vector<PostRedirect> post_redirects() {
  std::vector<PostRedirect> cases;
  for (const char* path : {"/api/account/login", "/api/account/register", "/api/account/recover",
                           "/api/account/device", "/api/account/sign-out"}) {
    // Statuses 307 and 308 keep the method and body when followed, so each of the five paths is
    // tried with both. Together with the three below that makes 13 cases.
    for (const int status : {307, 308}) cases.push_back({path, std::string_view(path).ends_with("sign-out"), status});
  }
  // The others turn the POST into a GET; the other origin's answer would still be taken.
  cases.push_back({"/api/account/login", false, 302});
  cases.push_back({"/api/account/login", false, 303});
  cases.push_back({"/api/account/login", false, 301});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(EveryPost, PostRedirects, ::testing::ValuesIn(post_redirects()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique. "/api/account/sign-out" with 307 becomes "signout_307"; the
                           // status keeps cases of one path apart.
                           std::string name = info.param.path.substr(info.param.path.rfind('/') + 1);
                           std::erase(name, '-');
                           return name + "_" + std::to_string(info.param.status);
                         });

TEST_F(TwoOrigins, APostFollowsRedirectsOnItsOwnOriginOnly) {
  // Same host, another host name: another origin too.
  set_faults(server, {Json{{"path", "/api/account/login"}, {"redirect", localhost_url("/api/account/login")},
                           {"redirect_status", 307}}});
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, secret_body()), error(ApiError::unreachable()));
  EXPECT_EQ(settled_lines(server).size(), 1u) << "nothing went to localhost";

  // A same-origin hop first (relative), then away: refused at the second hop.
  set_faults(server, {Json{{"path", "/api/account/login"}, {"redirect", "/api/account/register"}, {"redirect_status", 308}},
                      Json{{"path", "/api/account/register"}, {"redirect", other_url("/api/account/login")},
                           {"redirect_status", 307}}});
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, secret_body()), error(ApiError::unreachable()));
  // The log runs on across set_faults calls: one request from the first part, then login and
  // register from this one.
  EXPECT_EQ(settled_lines(server).size(), 3u);

  // On its own origin a 307 (absolute) or a 308 (relative) is followed with the body.
  Json body = Json::object();
  body["username"] = "mira_01";
  body["password"] = "a password of some length";
  // The redirect points back to its own path, so it must be spent after one use. The repeated
  // request then reaches the real route, which can only create the account if the body came along.
  set_faults(server, {Json{{"path", "/api/account/register"}, {"redirect", url("/api/account/register")},
                           {"redirect_status", 307}, {"once", true}}});
  auto made = api::api_post_json("/api/account/register", std::nullopt, body);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)["user"]["name"], "mira_01") << *made;
  // This sign-in relies on the account registered just above, so the two steps cannot change
  // places.
  set_faults(server, {Json{{"path", "/api/account/login"}, {"redirect", "/api/account/login"}, {"redirect_status", 308},
                           {"once", true}}});
  auto signed_in = api::api_post_json("/api/account/login", std::nullopt, body);
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_TRUE((*signed_in)["session"].is_string()) << *signed_in;
  EXPECT_TRUE(settled_lines(other).empty()) << "the other origin was asked";
}

// `hops` same-origin redirects of one POST path, each fault spent once, then the real reply.
std::vector<Json> post_hops(int hops) {
  std::vector<Json> faults;
  // All entries share one path, so the order of the list matters: each 307 is used up in turn, and
  // the echo answers only after the last. With 10 hops the eleventh request is echoed.
  for (int i = 0; i < hops; ++i)
    faults.push_back(Json{{"path", "/api/account/login"}, {"redirect", "/api/account/login"}, {"redirect_status", 307},
                          {"once", true}});
  faults.push_back(Json{{"path", "/api/account/login"}, {"echo", true}});
  return faults;
}

TEST_F(Client, APostFollowsTenRedirectsOnItsOriginAndRefusesEleven) {
  set_faults(server, post_hops(10));
  auto ten = api::api_post_json("/api/account/login", std::nullopt, secret_body());
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ((*ten)["body"], api::indented_json(secret_body())) << "the body came along every hop";
  set_faults(server, post_hops(11));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, secret_body()), error(ApiError::unreachable()));
}

TEST_F(TwoOrigins, AGetStillFollowsARedirectToAnotherOriginWithoutTheToken) {
  set_faults(server, {Json{{"path", game_path("main")}, {"redirect", other_url(game_path("main"))},
                           {"redirect_status", 307}}});
  // Unlike a POST, a GET has no body to give away, so leaving the origin is allowed as long as the
  // token stays behind.
  auto got = api::api_get(game_path("main"), "tok");
  ASSERT_TRUE(got.has_value());
  const auto there = other.log_lines();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(Json::parse(there[0])["headers"].contains("Authorization")) << there[0];
}

TEST_F(Client, ATokenThatCouldBreakTheHeaderIsNeverSent) {
  // The values cover a line break with a forged header, a lone newline, a control byte, a
  // non-ASCII character, a space, and a length one over the limit.
  for (const std::string& token : {std::string("tok\r\nX-Injected: yes"), std::string("tok\n"), std::string("t\x01k"),
                                  std::string("t\xC3\xA9"), std::string("t k"), std::string(api::TOKEN_LIMIT + 1, 't')}) {
    EXPECT_EQ(api::api_get(game_path("main"), token), error(ApiError::unreachable()));
    EXPECT_EQ(api::api_post_json("/api/account/sign-out", token, Json::object()), error(ApiError::unreachable()));
  }
  // The empty log shows that the client turns these tokens down itself, before sending any
  // request.
  EXPECT_TRUE(log().empty());
  // A token of exactly the limit does go out: this refusal text comes from the server, not from
  // the client.
  EXPECT_EQ(api::api_get(game_path("main"), std::string(api::TOKEN_LIMIT, 't')).error(),
            ApiError::message("Sign in again."));
}

TEST_F(Client, AReplyWhoseSessionTokenCouldBreakTheHeaderIsOdd) {
  // In the raw string \r\n is a JSON escape, so parsing turns it into a real line break inside the
  // token. The POST itself succeeds; it is session_from_reply that rejects the value.
  set_faults(server, {Json{{"path", "/api/account/login"}, {"status", 200},
                           {"body", R"({"session":"s1\r\nX-Injected: yes","user":{"name":"mira"}})"}}});
  auto reply = api::api_post_json("/api/account/login", std::nullopt, Json::object());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(vorn_launcher::account::session_from_reply("mira", *reply, ""),
            std::unexpected(std::string(vorn_launcher::account::ODD_REPLY_TEXT)));
}

TEST_F(Client, AReplyNestedMillionsDeepIsRefusedInBoundedMemory) {
  // Megabytes both ways: room for a sanitizer build on a loaded machine.
  vorn_launcher::set_client_settings({server.base_url(), vorn_test::read_text(server.ca_pem_path()), "", std::chrono::seconds(60)});
  // Just under the POST cap, and the same nesting as a refusal of a GET.
  constexpr std::size_t kLevels = api::POST_REPLY_LIMIT / 2 - 16;
  // Each level costs two bytes, so the body ends up just under the POST cap and its size cannot be
  // the reason for a refusal.
  const std::string deep = std::string(kLevels, '[') + std::string(kLevels, ']');
  // The first 4,000,000 characters are all opening brackets, since the POST cap is above 9 MiB.
  // They are never closed, so this refusal is not valid JSON and its "error" text must not be
  // used.
  set_faults(server, {Json{{"path", "/api/account/login"}, {"status", 200}, {"body", deep}},
                      Json{{"path", game_path("main")}, {"status", 401}, {"body", R"({"error":"x","pad":)" +
                                                                                    deep.substr(0, 4'000'000) + "}"}}});
  const std::size_t before = max_rss_kib();
  // The brackets balance, so this is well-formed JSON, and null here means the client gave up on
  // its depth.
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), Json(nullptr));
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kRefused));
  EXPECT_LT(max_rss_kib() - before, 64u * 1024u) << "KiB of peak memory grew";
}

TEST_F(Client, ARedirectToPlainHttpIsRefusedBeforeAnyRequest) {
  set_faults(server, chain("http://127.0.0.1:" + std::to_string(server.port()), 1));
  EXPECT_EQ(api::api_get(game_path("hop-1"), "tok"), error(ApiError::unreachable()));
  // The single entry is the first hop, which went over TLS.
  EXPECT_EQ(log().size(), 1u) << "nothing was sent over http";
}

TEST_F(Client, OnlyTheBuiltInRootsAreTrusted) {
  // Another dev CA, and the system's public roots: neither vouches for this server.
  vorn_test::TempFolder other;
  // The exit status has to be checked: read_text gives empty text for a missing file, and the next
  // request would then be tried with no root instead of a foreign one.
  ASSERT_EQ(vorn_test::run_tool({VORN_STUDIO_SERVER_PATH, "dev-ca", other.path().string()}).status, 0);
  use_roots(vorn_test::read_text(other.path() / "ca.pem"));
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(ApiError::unreachable()));
  use_roots(vorn_test::read_text("/etc/ssl/certs/ca-certificates.crt"));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), error(ApiError::unreachable()));
  use_roots("");
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(ApiError::unreachable()));
  // The connection fails during the TLS handshake, before any path, header or body is sent.
  EXPECT_TRUE(log().empty()) << "no request got through";

  // A base URL that is not https is never used.
  use_roots(vorn_test::read_text(server.ca_pem_path()), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(ApiError::unreachable()));
}

TEST_F(Client, ASlowReplyIsCutAtTheLimit) {
  // The status line comes at once; the body trickles in over about four seconds. (Random text,
  // so that gzip cannot shrink it to one piece.)
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 12 * 1024; ++i) {
    // A fixed seed gives the same text on each run, and unsigned overflow simply wraps. The top
    // byte modulo 90 is 0 to 89, which added to '!' gives the printable characters from '!' to
    // 'z'.
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>('!' + (x >> 24) % 90));
  }
  // The 500 ms step is well below the 1500 ms limit, so a limit on silence alone would not trip.
  // The request ends only because the limit covers the whole exchange.
  set_faults(server, {Json{{"path", game_path("main")}, {"status", 200}, {"body", noise},
                           {"content_type", "text/plain"}, {"slow_ms", 500}, {"slow_piece", 1024}}});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(ApiError::unreachable()));
  const auto took = std::chrono::steady_clock::now() - before;
  // The lower bound shows that the time limit ended the request and not some early failure. The
  // accepted window is 1450 to 2500 ms.
  EXPECT_GE(took, kTestLimit - milliseconds(50));
  EXPECT_LT(took, kTestLimit + milliseconds(1000));
}

TEST_F(Client, ABodyThatBreaksOffIsUnreachableWhateverTheStatus) {
  // The 400 reply has its error text near the front, so it may well arrive before the break. It
  // must not be shown, because the body never became complete.
  set_faults(server, {Json{{"path", game_path("main")}, {"status", 200}, {"body", std::string(4000, '{')},
                           {"content_type", "text/plain"}, {"drop", true}},
                      Json{{"path", "/api/account/login"}, {"status", 400}, {"body", R"({"error":"Bad input.","pad":")" +
                                                                                       std::string(4000, 'p') + "\"}"},
                           {"drop", true}}});
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(ApiError::unreachable()));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), error(ApiError::unreachable()));
}

TEST_F(Client, AStoppedServerIsUnreachable) {
  // With nobody listening the connection itself fails, and both operations must report that just
  // as they report an unusable reply.
  server.stop();
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(ApiError::unreachable()));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), error(ApiError::unreachable()));
}

TEST(ClientSettings, BuiltInValuesComeFromTheBuild) {
  const auto built = vorn_launcher::ClientSettings::built_in();
  // Needs no server, as nothing is requested. The built-in settings stay installed afterwards,
  // which does no harm to the fixture tests because their SetUp installs new ones.
  vorn_launcher::set_client_settings(built);
  EXPECT_TRUE(built.api_base.starts_with("https://"));
  // Request paths begin with a slash, so a base ending in one would double it.
  EXPECT_FALSE(built.api_base.ends_with("/"));
  EXPECT_EQ(built.request_timeout, milliseconds(60000));
  EXPECT_NE(built.root_certs.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(api::api_base(), built.api_base);
}

}  // namespace
