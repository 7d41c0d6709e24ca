// The server client and the signed fetch of the Windows build (curl on Schannel) against the real
// studio server, which runs as a Linux process on 127.0.0.1 (scripts/test-windows): headers, the
// indented body, the caps, the redirect rules, the roots it trusts, and the time limit.
#include <gtest/gtest.h>

#include "client/api_client.hpp"
#include "client/client_settings.hpp"
#include "client/signed_fetch.hpp"
#include "temp_folder.hpp"
#include "win_support.hpp"

namespace vorn_launcher::api {
inline void PrintTo(const ApiError& e, std::ostream* os) {
  if (const auto* text = e.message_text()) *os << "Message(\"" << *text << "\")";
  else *os << "Unreachable";
}
}  // namespace vorn_launcher::api

namespace {

namespace api = vorn_launcher::api;
using api::ApiError;
using api::Json;
using std::chrono::milliseconds;
using namespace win_test;

constexpr milliseconds kTestLimit{1500};

std::unexpected<ApiError> error(ApiError e) { return std::unexpected(std::move(e)); }
const ApiError kUnreachable = ApiError::unreachable();

std::string game_path(std::string_view edition) { return "/api/releases/game/" + std::string(edition) + "/windows-x86_64"; }

class Client : public testing::Test {
 protected:
  Server server{"A"};
  Server other{"B"};

  void SetUp() override {
    ASSERT_TRUE(server.present() && other.present()) << "run through scripts/test-windows: it starts the servers";
    server.clear_faults();
    other.clear_faults();
    use_roots(read_text(server.ca_pem_path()));
    server.mark_log();
    other.mark_log();
  }
  void TearDown() override {
    server.clear_faults();
    other.clear_faults();
  }
  void use_roots(std::string pem, std::string base = {}) {
    vorn_launcher::set_client_settings({base.empty() ? server.base_url() : base, std::move(pem), "", kTestLimit});
  }
  void faults(const Server& s, const std::vector<Json>& list) const { s.set_faults(Json{{"faults", list}}.dump()); }
  // The server writes a request's line after it has answered.
  std::vector<Json> log(const Server& s, std::size_t at_least = 0) const {
    eventually([&] { return s.log_lines().size() >= at_least; }, 3s);
    std::this_thread::sleep_for(100ms);
    std::vector<Json> lines;
    for (const auto& l : s.log_lines()) lines.push_back(Json::parse(l));
    return lines;
  }
};

TEST_F(Client, VersionHeaderAlwaysAuthorizationOnlyWithAToken) {
  ASSERT_FALSE(api::api_get("/api/releases/launcher/none-x86_64", std::nullopt).has_value());
  ASSERT_FALSE(api::api_get("/api/releases/launcher/none-x86_64", "s3cr3t-session").has_value());
  const auto lines = log(server, 2);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line["headers"]["X-Vorn-Version"], "0.3.4") << line;
    EXPECT_NE(line["headers"].value("Accept-Encoding", "").find("gzip"), std::string::npos) << line;
    EXPECT_FALSE(line["headers"].value("User-Agent", "").empty()) << line;
  }
  EXPECT_FALSE(lines[0]["headers"].contains("Authorization")) << lines[0];
  EXPECT_EQ(lines[1]["headers"]["Authorization"], "Bearer [hidden]") << lines[1];
}

TEST_F(Client, ThePostBodyIsTheIndentedFormByteForByte) {
  faults(server, {Json{{"path", "/api/account/login"}, {"echo", true}}});
  Json body = Json::object();
  body["username"] = "mira_01";
  body["code"] = "ab-cd";
  body["password"] = "p\u00e4ss \"quoted\"";
  body["device"] = "windows launcher";
  body["nested"] = Json{{"list", Json::array({1, "two"})}, {"empty", Json::object()}};
  auto reply = api::api_post_json("/api/account/login", std::nullopt, body);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["body"],
            "{\n  \"username\": \"mira_01\",\n  \"code\": \"ab-cd\",\n  \"password\": \"p\u00e4ss \\\"quoted\\\"\",\n"
            "  \"device\": \"windows launcher\",\n"
            "  \"nested\": {\n    \"list\": [\n      1,\n      \"two\"\n    ],\n    \"empty\": {}\n  }\n}");
  const auto lines = log(server, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
}

TEST_F(Client, RefusalsGiveTheServersTextOrTheRefusedText) {
  faults(server, {Json{{"path", game_path("a")}, {"status", 404}, {"body", R"({"error":"No such edition."})"}},
                  Json{{"path", game_path("b")}, {"status", 500}, {"body", "<html>oops</html>"}},
                  Json{{"path", "/api/account/login"}, {"status", 401}, {"body", R"({"error":"Wrong password."})"}}});
  EXPECT_EQ(api::api_get(game_path("a"), "t"), error(ApiError::message("No such edition.")));
  EXPECT_EQ(api::api_get(game_path("b"), "t"), error(ApiError::message("The server refused. Try again soon.")));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()),
            error(ApiError::message("Wrong password.")));
}

TEST_F(Client, CapsHoldOnTheDecodedBody) {
  constexpr std::size_t kNine = 9 * 1024 * 1024;
  const std::string path = game_path("main");
  faults(server, {Json{{"path", path}, {"oversize", kNine}}, Json{{"path", "/api/account/login"}, {"oversize", kNine}}});
  EXPECT_EQ(api::api_get(path, std::nullopt), error(kUnreachable));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), Json(nullptr)) << "9 MiB fits a POST";
  faults(server, {Json{{"path", path}, {"oversize", api::GET_REPLY_LIMIT}}});
  auto exact = api::api_get(path, std::nullopt);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), api::GET_REPLY_LIMIT);
  faults(server, {Json{{"path", path}, {"gzip_bomb", kNine}}});
  EXPECT_EQ(api::api_get(path, std::nullopt), error(kUnreachable));
  faults(server, {Json{{"path", path}, {"status", 403}, {"body", R"({"error":")" + std::string(kNine, 'e') + "\"}"}}});
  EXPECT_EQ(api::api_get(path, std::nullopt), error(kUnreachable)) << "a refusal over the cap is no text";
}

std::vector<Json> chain(const std::string& base, int hops) {
  std::vector<Json> list;
  for (int i = 1; i <= hops; ++i) {
    const std::string next = i == hops ? game_path("final") : game_path("hop-" + std::to_string(i + 1));
    list.push_back(Json{{"path", game_path("hop-" + std::to_string(i))}, {"redirect", base + next}});
  }
  list.push_back(Json{{"path", game_path("final")}, {"status", 200}, {"body", "arrived"}});
  return list;
}

TEST_F(Client, FollowsTenRedirectsAndRefusesEleven) {
  faults(server, chain(server.base_url(), 10));
  auto ten = api::api_get(game_path("hop-1"), "tok");
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(std::string(ten->begin(), ten->end()), "arrived");
  faults(server, chain(server.base_url(), 11));
  EXPECT_EQ(api::api_get(game_path("hop-1"), "tok"), error(kUnreachable));
}

TEST_F(Client, AGetFollowsARedirectToAnotherOriginWithoutTheToken) {
  use_roots(read_text(server.ca_pem_path()) + read_text(other.ca_pem_path()));
  faults(other, {Json{{"path", "*"}, {"status", 200}, {"body", "there"}}});
  faults(server, {Json{{"path", game_path("main")}, {"redirect", other.base_url() + game_path("main")}}});
  auto got = api::api_get(game_path("main"), "tok");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(got->begin(), got->end()), "there");
  const auto there = log(other, 1);
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0]["headers"].contains("Authorization")) << there[0];
  EXPECT_EQ(there[0]["headers"]["X-Vorn-Version"], "0.3.4");
}

TEST_F(Client, APostsBodyNeverGoesToAnotherOrigin) {
  use_roots(read_text(server.ca_pem_path()) + read_text(other.ca_pem_path()));
  faults(other, {Json{{"path", "*"}, {"echo", true}}});
  Json body = Json::object();
  body["username"] = "mira_01";
  body["password"] = "a password of some length";
  for (const int status : {301, 302, 303, 307, 308}) {
    faults(server, {Json{{"path", "/api/account/login"}, {"redirect", other.base_url() + "/api/account/login"},
                         {"redirect_status", status}}});
    EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, body), error(kUnreachable)) << status;
  }
  EXPECT_TRUE(log(other).empty()) << "the other origin was asked";
  // On its own origin a 307 keeps the body.
  faults(server, {Json{{"path", "/api/account/login"}, {"redirect", "/api/account/register"}, {"redirect_status", 307}},
                  Json{{"path", "/api/account/register"}, {"echo", true}}});
  auto echoed = api::api_post_json("/api/account/login", std::nullopt, body);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ((*echoed)["body"], api::indented_json(body));
}

TEST_F(Client, ARedirectToPlainHttpIsRefused) {
  faults(server, chain("http://localhost:" + std::to_string(server.port()), 1));
  EXPECT_EQ(api::api_get(game_path("hop-1"), "tok"), error(kUnreachable));
  EXPECT_EQ(log(server, 1).size(), 1u) << "nothing was sent over http";
}

TEST_F(Client, OnlyTheGivenRootsAreTrusted) {
  // Another CA's blob: Schannel checks the chain against the blob alone and refuses.
  const auto foreign = env("VORN_TEST_FOREIGN_CA");
  ASSERT_TRUE(foreign.has_value());
  use_roots(read_text(host_path(*foreign)));
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
  EXPECT_EQ(api::api_post_json("/api/account/login", std::nullopt, Json::object()), error(kUnreachable));
  // The other server's own CA vouches for that server only.
  use_roots(read_text(other.ca_pem_path()));
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
  // No roots at all, and the built-in public roots: nothing vouches for this server. (Without a
  // blob Schannel would take any certificate under Wine, and the system's store on Windows.)
  use_roots("");
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
  use_roots(vorn_launcher::ClientSettings::built_in().root_certs);
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
  EXPECT_TRUE(log(server).empty()) << "no request got through";
  // The right blob: through.
  use_roots(read_text(server.ca_pem_path()));
  EXPECT_EQ(api::api_get("/api/releases/launcher/none-x86_64", std::nullopt).error().is_unreachable(), false);
  // A base URL that is not https is never used.
  use_roots(read_text(server.ca_pem_path()), "http://localhost:" + std::to_string(server.port()));
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
}

TEST_F(Client, ASlowReplyIsCutAtTheLimit) {
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 12 * 1024; ++i) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>('!' + (x >> 24) % 90));
  }
  faults(server, {Json{{"path", game_path("main")}, {"status", 200}, {"body", noise}, {"content_type", "text/plain"},
                       {"slow_ms", 500}, {"slow_piece", 1024}}});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, kTestLimit - milliseconds(50));
  EXPECT_LT(took, kTestLimit + milliseconds(2000));
}

TEST_F(Client, ABodyThatBreaksOffIsUnreachable) {
  faults(server, {Json{{"path", game_path("main")}, {"status", 200}, {"body", std::string(4000, '{')},
                       {"content_type", "text/plain"}, {"drop", true}}});
  EXPECT_EQ(api::api_get(game_path("main"), std::nullopt), error(kUnreachable));
}

TEST(ClientSettings, TheBuiltInRootsAreTheEmbeddedList) {
  const auto built = vorn_launcher::ClientSettings::built_in();
  EXPECT_TRUE(built.api_base.starts_with("https://"));
  EXPECT_NE(built.root_certs.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(built.request_timeout, milliseconds(60000));
}

// --- the signed fetch ---

class SignedFetch : public Client {
 protected:
  void SetUp() override {
    Client::SetUp();
    const auto keys = env("VORN_TEST_KEYS_FILE");
    ASSERT_TRUE(keys.has_value());
    vorn_launcher::set_client_settings(
        {server.base_url(), read_text(server.ca_pem_path()), read_text(host_path(*keys)), kTestLimit});
  }
};

TEST_F(SignedFetch, TheWindowsLauncherReleaseIsFetchedAndVerified) {
  // scripts/test-windows published releases 106, 107 and 108 for this platform; one is in place.
  ASSERT_TRUE(install_release(server, 108));
  auto manifest = vorn_launcher::fetch_signed_manifest(vorn_update::Product::launcher(), std::nullopt, 107);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message_text();
  EXPECT_EQ(manifest->sequence, 108u);
  EXPECT_EQ(manifest->platform, vorn_update::Platform::WindowsX86_64);
  const auto lines = log(server, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["path"], "/api/releases/launcher/windows-x86_64");

  ASSERT_TRUE(install_release(server, 106));
  EXPECT_EQ(vorn_launcher::fetch_signed_manifest(vorn_update::Product::launcher(), std::nullopt, 107),
            error(ApiError::message(std::string(vorn_launcher::NOT_SIGNED_TEXT))));
  faults(server, {Json{{"path", "/api/releases/launcher/windows-x86_64"}, {"status", 200}, {"body", "<html></html>"}}});
  EXPECT_EQ(vorn_launcher::fetch_signed_manifest(vorn_update::Product::launcher(), std::nullopt, 107),
            error(ApiError::message(std::string(vorn_launcher::DAMAGED_LIST_TEXT))));
}

}  // namespace
