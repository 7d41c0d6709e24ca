// The studio server over real TLS on 127.0.0.1, driven by libcurl.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "https_client.hpp"
#include "raw_tls.hpp"
#include "support/studio_server.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/verify.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vorn_test::fetch;
using vorn_test::HttpReply;
using vorn_test::HttpRequest;

namespace {

// 22 characters, so well above the fifteen at which the server starts to accept a password.
constexpr const char* kPassword = "a long enough password";

// Unpacks one gzip stream. Empty, cut-off or damaged input ends the loop with a code other than
// Z_STREAM_END and gives the marker text, so a comparison with the expected body fails instead of
// passing on a part of it.
std::string gunzip(const std::string& bytes) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead of
  // its own.
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    // Each round starts with an empty buffer, so the room used up is what this call produced.
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string("<not gzip>");
}

// Packs `bytes` as one gzip stream for request bodies with Content-Encoding: gzip.
std::string gzip(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size this stream can reach, so the single deflate call with
  // Z_FINISH below has room to end the stream. It has to come after deflateInit2, whose settings
  // it takes into account.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the string from the worst case down to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that is not JSON gives a discarded value instead of an exception; is_object() is false for
// it, so a test can fail with the body in its message.
Json json_of(const HttpReply& reply) { return Json::parse(reply.body, nullptr, false); }

// The most memory a process has held, from /proc.
long peak_resident_kib(pid_t pid) {
  // The kernel keeps VmHWM as a high-water mark, so a short burst still shows after the memory has
  // been given back. The value is in KiB, and atol skips the blanks before it.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  // The process is gone or its status has no such line.
  return -1;
}

// Fixture around one running studio server. GoogleTest builds a new fixture object for each test,
// so each test has its own server_. The helpers build the address and the trusted CA from server_
// at every call, and a derived fixture can pass other server options.
class Studio : public ::testing::Test {
 protected:
  explicit Studio(vorn_test::StudioServer::Options options = {}) : server_(options) {}

  // Sets the address, the CA and the bearer token in `r` and leaves the rest as the caller filled
  // it in, such as headers, time limit or gzip decoding. A token put into `r` beforehand is
  // overwritten, even by none.
  HttpReply get(const std::string& path, std::optional<std::string> token = std::nullopt, HttpRequest r = {}) {
    r.url = server_.base_url() + path;
    r.ca_file = server_.ca_pem_path().string();
    r.bearer = std::move(token);
    return fetch(r);
  }
  // Sends `body` byte for byte, so it can also be text that is not JSON.
  HttpReply post(const std::string& path, const std::string& body, std::optional<std::string> token = std::nullopt) {
    HttpRequest r;
    r.method = "POST";
    r.url = server_.base_url() + path;
    r.ca_file = server_.ca_pem_path().string();
    r.body = body;
    r.bearer = std::move(token);
    return fetch(r);
  }
  // An exact match for a Json argument, while text goes to the overload above; dump() returns a
  // std::string, so this call ends there and does not come back here.
  HttpReply post(const std::string& path, const Json& body, std::optional<std::string> token = std::nullopt) {
    return post(path, body.dump(2), std::move(token));
  }

  // Uses EXPECT because an ASSERT can stand only in a function that returns void. A refused
  // registration is recorded as a failure and the reply is returned all the same.
  Json register_account(const std::string& name, const std::string& password = kPassword) {
    const HttpReply reply = post("/api/account/register", Json{{"username", name}, {"password", password},
                                                               {"device", "linux launcher"}, {"platform", "desktop"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json_of(reply);
  }

  // Each call is a sign-in of its own, with a new session and a new device token, even though the
  // device name is the same as at the registration.
  Json login(const std::string& name, const std::string& password = kPassword) {
    const HttpReply reply = post("/api/account/login", Json{{"username", name}, {"password", password},
                                                            {"device", "linux launcher"}, {"platform", "desktop"}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json_of(reply);
  }

  // A folder with a run file and a data file, published as `product`.
  void publish(const std::string& product, std::uint64_t sequence, std::size_t data_size = 3000) {
    // The folder name comes from the sequence alone, not from the product. A test that publishes
    // two products has to give them different sequences (108 and 4, for example), or the second
    // would be written into the first one's folder.
    const fs::path folder = server_.data_dir().parent_path() / ("release-" + std::to_string(sequence));
    fs::create_directories(folder / "bin");
    std::ofstream(folder / "bin/vorn") << "#!/bin/sh\necho " << sequence << "\n";
    // A file made by a stream has no execute permission, and this one is named as the run file
    // below.
    fs::permissions(folder / "bin/vorn", fs::perms(0755));
    std::string data(data_size, '\0');
    // The same size gives the same letters. The i / 13 term shifts the pattern by two letters
    // every 26 bytes, so it repeats after 338 bytes instead of after 26: byte 0 is 'a', and byte
    // 26 is (182 + 2) % 26 = 2, a 'c'.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    std::ofstream(folder / "data.txt") << data;
    const auto run = server_.publish(folder, product, "1." + std::to_string(sequence), sequence, "bin/vorn");
    // ASSERT_EQ returns from publish() alone; the calling test runs on with the failure recorded.
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // Reads a release reply the way an updater would: parse the signed envelope, then check it
  // against this server's public key for the product and the Linux platform. Gives nothing when
  // either step fails.
  std::optional<vorn_update::Manifest> verified(const std::string& body, const std::string& product) {
    const auto envelope = vorn_update::parse_signed(body);
    if (!envelope) return std::nullopt;
    // Both this key line and the product name below are dereferenced unchecked, so `product` has
    // to be a name that parse_product accepts.
    const vorn_update::TrustedKey keys[] = {*vorn_update::parse_trusted_key(server_.public_key_line())};
    auto manifest = vorn_update::verify_signed(
        *envelope, keys, {*vorn_update::parse_product(product), vorn_update::Platform::LinuxX86_64, std::nullopt});
    if (!manifest) return std::nullopt;
    return *manifest;
  }

  // Built before the test body runs and destroyed with the fixture after it.
  vorn_test::StudioServer server_;
};

// Takes one account through two devices: the one it registered on and a second one that signs in.
// Signing out the second must end its token and its session, and the first must still work
// afterwards.
TEST_F(Studio, RegisterLoginDeviceAndSignOut) {
  const Json created = register_account("Alice_01");
  ASSERT_TRUE(created["session"].is_string());
  EXPECT_EQ(created["user"]["name"], "Alice_01");
  ASSERT_TRUE(created["device"].is_string());
  ASSERT_TRUE(created["recovery"].is_string());
  // mustChange belongs to the login reply, and the recovery code to the registration reply; the
  // checks below look for the opposite pair after a login.
  EXPECT_FALSE(created.contains("mustChange"));
  EXPECT_EQ(created["session"].get<std::string>().size(), 64u);
  EXPECT_NE(created["session"], created["device"]);

  // The name matches in any letter case; the reply gives the name as registered.
  const Json signed_in = login("alice_01");
  EXPECT_EQ(signed_in["user"]["name"], "Alice_01");
  EXPECT_EQ(signed_in["mustChange"], false);
  EXPECT_FALSE(signed_in.contains("recovery"));
  EXPECT_NE(signed_in["session"], created["session"]);

  // From here on the test uses the second device's token; the first one's stays unused until the
  // last check.
  const std::string device = signed_in["device"];
  const HttpReply again = post("/api/account/device", Json{{"token", device}, {"platform", "desktop"}});
  ASSERT_EQ(again.status, 200) << again.body;
  const Json resumed = json_of(again);
  EXPECT_EQ(resumed["user"]["name"], "Alice_01");
  ASSERT_TRUE(resumed["session"].is_string());
  EXPECT_FALSE(resumed.contains("device")) << "the device keeps its token";
  // Shows that the resumed session works before the sign-out; otherwise the 401 for it further
  // down would prove nothing.
  EXPECT_EQ(get("/api/releases/editions/linux-x86_64", resumed["session"].get<std::string>()).status, 200);

  // Signing out names the device in the body and carries the session as the bearer token.
  const HttpReply out = post("/api/account/sign-out", Json{{"token", device}}, resumed["session"].get<std::string>());
  EXPECT_EQ(out.status, 200) << out.body;
  EXPECT_EQ(post("/api/account/device", Json{{"token", device}, {"platform", "desktop"}}).status, 401);
  EXPECT_EQ(get("/api/releases/editions/linux-x86_64", resumed["session"].get<std::string>()).status, 401)
      << "the signed-out session ends";
  // The other device of the account still works.
  EXPECT_EQ(post("/api/account/device", Json{{"token", created["device"]}, {"platform", "desktop"}}).status, 200);
}

// Uses up two recovery codes in turn: the one from the registration, and the one that the first
// recovery hands out in its place.
TEST_F(Studio, RecoveryCodeWorksOnceAndSetsTheNewPassword) {
  const Json created = register_account("bob");
  const std::string code = created["recovery"];
  const HttpReply recovered = post("/api/account/recover", Json{{"username", "bob"}, {"code", code},
                                                                {"password", "another long password"},
                                                                {"device", "linux launcher"}, {"platform", "desktop"}});
  ASSERT_EQ(recovered.status, 200) << recovered.body;
  const Json reply = json_of(recovered);
  ASSERT_TRUE(reply["session"].is_string());
  ASSERT_TRUE(reply["device"].is_string());
  ASSERT_TRUE(reply["recovery"].is_string());
  EXPECT_NE(reply["recovery"], code);
  EXPECT_EQ(reply["user"]["name"], "bob");

  // The name is right and the password is long enough, so the refusal can only come from the used
  // code.
  const Json old_code_again = {{"username", "bob"}, {"code", code}, {"password", "a third long password"}};
  const HttpReply refused = post("/api/account/recover", old_code_again);
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(json_of(refused)["error"].is_string());

  // The old password stops working at once, while login() on the next line expects a 200 for the
  // new one.
  EXPECT_EQ(post("/api/account/login", Json{{"username", "bob"}, {"password", kPassword}}).status, 401);
  login("bob", "another long password");
  // A new password ends the devices signed in with the old one.
  EXPECT_EQ(post("/api/account/device", Json{{"token", created["device"]}, {"platform", "desktop"}}).status, 401);
  // The new code is typed with blanks and in lower case.
  std::string typed = reply["recovery"];
  for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The name comes in capitals here as well. Since the code is the replacement one, this also
  // shows that a recovery hands out a code that really works.
  EXPECT_EQ(post("/api/account/recover", Json{{"username", "BOB"}, {"code", " " + typed}, {"password", kPassword}}).status,
            200);
}

// One request to an account path that has to be refused, with the status expected for it.
struct AccountRefusal {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters and digits.
  const char* name;
  const char* path;
  Json body;
  long status;
};

// Combines the server fixture with the case as a parameter, so each case runs against a server of
// its own.
class StudioAccountRefusals : public Studio, public ::testing::WithParamInterface<AccountRefusal> {};

TEST_P(StudioAccountRefusals, AnswerWithAnErrorText) {
  // Several cases need this account: without it WrongPassword would be the same test as
  // UnknownUser, and TAKEN would be a free name.
  register_account("taken");
  const HttpReply reply = post(GetParam().path, GetParam().body);
  EXPECT_EQ(reply.status, GetParam().status) << reply.body;
  const Json body = json_of(reply);
  // Indexing a constant Json value that is no object throws, so the shape is asserted before the
  // members are read.
  ASSERT_TRUE(body.is_object()) << reply.body;
  ASSERT_TRUE(body["error"].is_string()) << reply.body;
  EXPECT_FALSE(body["error"].get<std::string>().empty());
  EXPECT_FALSE(body.contains("session"));
}

// The lengths sit just outside the limits: a name of 33 and passwords of 14 characters. The
// non-ASCII password is 28 bytes long and still refused, so characters count, not bytes. "wrong
// password!!" has 16 characters, which leaves the wrong value as the reason for its 401. An
// unknown user and a wrong password get the same status. RecoveryWithShortPassword has a wrong
// code too, and its 400 shows that the password rule decides first.
INSTANTIATE_TEST_SUITE_P(
    Cases, StudioAccountRefusals,
    ::testing::Values(
        AccountRefusal{"NameTooShort", "/api/account/register", {{"username", "ab"}, {"password", kPassword}}, 400},
        AccountRefusal{"NameTooLong", "/api/account/register",
                       {{"username", std::string(33, 'a')}, {"password", kPassword}}, 400},
        AccountRefusal{"NameWithABlank", "/api/account/register", {{"username", "a b c"}, {"password", kPassword}}, 400},
        AccountRefusal{"NameNotAscii", "/api/account/register", {{"username", "jörg"}, {"password", kPassword}}, 400},
        AccountRefusal{"PasswordOf14", "/api/account/register",
                       {{"username", "carol"}, {"password", "fourteen chars"}}, 400},
        AccountRefusal{"PasswordOf14NonAscii", "/api/account/register",
                       {{"username", "carol"}, {"password", "üüüüüüüüüüüüüü"}}, 400},
        AccountRefusal{"NameTakenInAnyCase", "/api/account/register", {{"username", "TAKEN"}, {"password", kPassword}},
                       409},
        AccountRefusal{"PasswordNotAString", "/api/account/register", {{"username", "carol"}, {"password", 12}}, 400},
        AccountRefusal{"WrongPassword", "/api/account/login", {{"username", "taken"}, {"password", "wrong password!!"}},
                       401},
        AccountRefusal{"UnknownUser", "/api/account/login", {{"username", "nobody"}, {"password", kPassword}}, 401},
        AccountRefusal{"LoginWithoutPassword", "/api/account/login", {{"username", "taken"}}, 400},
        AccountRefusal{"WrongRecoveryCode", "/api/account/recover",
                       {{"username", "taken"}, {"code", "AAAA-AAAA-AAAA-AAAA-AAAA"}, {"password", kPassword}}, 401},
        AccountRefusal{"RecoveryWithShortPassword", "/api/account/recover",
                       {{"username", "taken"}, {"code", "AAAA"}, {"password", "short"}}, 400},
        AccountRefusal{"UnknownDevice", "/api/account/device", {{"token", std::string(64, 'a')}}, 401},
        AccountRefusal{"DeviceTokenNotAString", "/api/account/device", {{"token", Json::array()}}, 400},
        AccountRefusal{"SignOutWithNothing", "/api/account/sign-out", {{"token", "nothing"}}, 401}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Studio, PasswordOfFifteenCharactersIsEnoughWhateverTheBytes) {
  // Fifteen characters, thirty bytes.
  const HttpReply reply =
      post("/api/account/register", Json{{"username", "dora"}, {"password", "ééééééééééééééé"}});
  // The counterpart of PasswordOf14NonAscii: fourteen two-byte characters are refused and fifteen
  // are accepted.
  EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(Studio, MustChangeComesFromTheSettings) {
  register_account("erin");
  // The settings say Erin and the account is erin, so the name matches in any letter case. They
  // are set after the registration and still have to count at the next login.
  server_.set_studio_settings(R"({"editions":[{"name":"main","title":"VORN","available":true}],"mustChange":["Erin"]})");
  EXPECT_EQ(login("erin")["mustChange"], true);
}

// Access has an entry for everyone ("*") and one for Frank. Gina falls under the first and Frank
// under his own, which replaces the general one instead of adding to it.
TEST_F(Studio, EditionsFollowTheAccountsAccess) {
  server_.set_studio_settings(R"({
    "editions": [{"name":"main","title":"VORN","available":true},
                 {"name":"staff","title":"VORN STAFF","available":true},
                 {"name":"next","title":"VORN NEXT","available":false}],
    "access": {"*": ["main","next"], "Frank": ["main","staff"]}})");
  const std::string everyone = register_account("gina")["session"];
  const std::string frank = register_account("frank")["session"];

  // Compares the whole list: staff must be missing, and next must be there although it is marked
  // as not available.
  const Json list = json_of(get("/api/releases/editions/linux-x86_64", everyone));
  EXPECT_EQ(list, Json::parse(R"({"editions":[{"name":"main","title":"VORN","available":true},
                                              {"name":"next","title":"VORN NEXT","available":false}]})"));
  const Json franks = json_of(get("/api/releases/editions/linux-x86_64", frank));
  // Main and staff. If the "*" entry were added to his own, next would make it three.
  ASSERT_EQ(franks["editions"].size(), 2u);
  EXPECT_EQ(franks["editions"][1]["name"], "staff");

  publish("game/staff", 3);
  EXPECT_EQ(get("/api/releases/game/staff/linux-x86_64", frank).status, 200);
  // A valid session without access to the edition gets 403; a missing or unknown session gets 401
  // in the next test.
  const HttpReply refused = get("/api/releases/game/staff/linux-x86_64", everyone);
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(json_of(refused)["error"].is_string());
  EXPECT_EQ(get("/api/releases/editions/macos-x86_64", frank).status, 200) << "every platform of the list";
  // A known platform has a list even when nothing is published for it, but an unknown platform
  // name is a 404.
  EXPECT_EQ(get("/api/releases/editions/beos", frank).status, 404);
}

// Walks both kinds of product from the signed release down to each chunk. The launcher is open to
// anyone, so that it can update before a sign-in; games need a session for the release and for the
// chunks.
TEST_F(Studio, ReleasesAndChunksVerifyAndNeedASessionForGames) {
  publish("launcher", 108);
  publish("game/main", 4);
  const std::string session = register_account("hank")["session"];

  for (const auto& product : {std::string("launcher"), std::string("game/main")}) {
    const bool game = product != "launcher";
    const std::string path = "/api/releases/" + product + "/linux-x86_64";
    const HttpReply release = get(path, game ? std::optional(session) : std::nullopt);
    ASSERT_EQ(release.status, 200) << product << ": " << release.body;
    EXPECT_EQ(release.header("content-type"), "application/json");
    const auto manifest = verified(release.body, product);
    ASSERT_TRUE(manifest) << product;
    for (const auto& file : manifest->files)
      for (const auto& chunk : file.chunks) {
        const std::string chunk_path = "/api/releases/" + product + "/chunks/" + vorn_update::hash_text(chunk.hash);
        const HttpReply bytes = get(chunk_path, game ? std::optional(session) : std::nullopt);
        ASSERT_EQ(bytes.status, 200) << chunk_path;
        // Size and hash come from the verified manifest, so each chunk is tied back to the
        // signature.
        ASSERT_EQ(bytes.body.size(), chunk.size);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.body.data());
        EXPECT_EQ(vorn_update::blake3({data, bytes.body.size()}), chunk.hash);
        if (game) {
          // No token at all, and one with the length of a real session token that was never handed
          // out.
          for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional(std::string(64, 'f'))}) {
            const HttpReply refused = get(chunk_path, token);
            EXPECT_EQ(refused.status, 401) << chunk_path;
            EXPECT_TRUE(json_of(refused)["error"].is_string());
          }
        }
      }
  }
  // The second token does not even have the length of a real one; it must lead to the same 401 as
  // none.
  for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional(std::string("nonsense"))}) {
    EXPECT_EQ(get("/api/releases/game/main/linux-x86_64", token).status, 401);
    EXPECT_EQ(get("/api/releases/editions/linux-x86_64", token).status, 401);
  }
  // The launcher was published for Linux alone, so its Windows release is missing.
  const HttpReply none = get("/api/releases/launcher/windows-x86_64");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(json_of(none)["error"].is_string());
  // The hash has the right length but names no published chunk.
  EXPECT_EQ(get("/api/releases/launcher/chunks/" + std::string(64, '0')).status, 404);
}

TEST_F(Studio, AccountsAndReleasesSurviveARestart) {
  publish("game/main", 9);
  const Json created = register_account("ivan");
  // The helpers ask server_ for its address at each call, so the test does not depend on the
  // server coming back at the same one.
  server_.restart();
  const Json again = login("ivan");
  ASSERT_TRUE(again["session"].is_string());
  EXPECT_EQ(post("/api/account/device", Json{{"token", created["device"]}}).status, 200);
  EXPECT_EQ(get("/api/releases/editions/linux-x86_64", created["session"].get<std::string>()).status, 200)
      << "sessions live in the data folder too";
  // Uses the session made after the restart to read the release published before it.
  const HttpReply release = get("/api/releases/game/main/linux-x86_64", again["session"].get<std::string>());
  ASSERT_EQ(release.status, 200);
  EXPECT_TRUE(verified(release.body, "game/main"));
  // The name is still taken, so the account list itself was kept and not begun anew.
  EXPECT_EQ(post("/api/account/register", Json{{"username", "ivan"}, {"password", kPassword}}).status, 409);
}

// The same server with sessions that end after three seconds, for tests that have to see one
// expire.
class ShortSessions : public Studio {
 protected:
  ShortSessions() : Studio({.session_seconds = 3}) {}
};

TEST_F(ShortSessions, ASessionExpiresAndTheDeviceSignsInAgain) {
  const Json created = register_account("judy");
  const std::string session = created["session"];
  ASSERT_EQ(get("/api/releases/editions/linux-x86_64", session).status, 200);
  // Long enough for a loaded machine to use each new session in time; the end is polled for.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Asks every quarter of a second until the answer changes or ten seconds are over. With sessions
  // of three seconds that takes about twelve rounds.
  int status = 200;
  while (status == 200 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    status = get("/api/releases/editions/linux-x86_64", session).status;
  }
  // Tells an expired session from a loop that ran out of time, which would leave 200 here.
  EXPECT_EQ(status, 401);
  // The device token outlives the session and gets a new one without the password.
  const HttpReply renewed = post("/api/account/device", Json{{"token", created["device"]}});
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(get("/api/releases/editions/linux-x86_64", json_of(renewed)["session"].get<std::string>()).status, 200);
  // An expired session still signs its device out.
  EXPECT_EQ(post("/api/account/sign-out", Json{{"token", created["device"]}}, session).status, 200);
  EXPECT_EQ(post("/api/account/device", Json{{"token", created["device"]}}).status, 401);
}

// Compares the same content fetched in three ways: plain, packed with the packed bytes left
// visible, and packed but unpacked by the client.
TEST_F(Studio, JsonRepliesGoGzippedWhenAskedAndChunksAsStored) {
  // Forty editions make a list well over 1 KiB.
  Json editions = Json::array();
  for (int i = 0; i < 40; ++i)
    editions.push_back({{"name", "edition-" + std::to_string(i)}, {"title", "VORN EDITION " + std::to_string(i)},
                        {"available", true}});
  server_.set_studio_settings(Json{{"editions", editions}}.dump());
  const std::string session = register_account("pia")["session"];
  const std::string list_path = "/api/releases/editions/linux-x86_64";
  const std::string list = get(list_path, session).body;
  // Makes sure that the list is long enough to be worth packing; otherwise the checks below would
  // test the case of the small reply.
  ASSERT_GT(list.size(), 1024u);

  HttpRequest asks;
  // Asking through a plain header leaves the body as it came over the wire, so the test can look
  // at the packed bytes itself.
  asks.headers = {"Accept-Encoding: gzip"};
  const HttpReply packed = get(list_path, session, asks);
  EXPECT_EQ(packed.header("content-encoding"), "gzip");
  EXPECT_LT(packed.body.size(), list.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both bodies in full, here and for
  // the chunks below.
  EXPECT_TRUE(gunzip(packed.body) == list);
  HttpRequest decoded;
  decoded.decode_gzip = true;
  EXPECT_TRUE(get(list_path, session, decoded).body == list);
  EXPECT_EQ(get(list_path, session).header("content-encoding"), "") << "not asked, not compressed";

  // Chunks are mostly compressed data already: they go as stored, asked or not, even these that
  // would compress well.
  publish("launcher", 108, 200 * 1024);
  // Sequence 3 keeps this folder apart from the launcher's 108.
  publish("game/edition-7", 3, 200 * 1024);
  for (const std::string product : {"launcher", "game/edition-7"}) {
    const std::optional<std::string> token = product == "launcher" ? std::nullopt : std::optional(session);
    const auto manifest = verified(get("/api/releases/" + product + "/linux-x86_64", token).body, product);
    ASSERT_TRUE(manifest) << product;
    const std::string chunk =
        "/api/releases/" + product + "/chunks/" + vorn_update::hash_text(manifest->files[1].chunks[0].hash);
    const std::string plain = get(chunk, token).body;
    // files[1] has to be the data file and not the run file. The run file holds a few bytes, so a
    // wrong pick would fail here.
    ASSERT_GT(plain.size(), 100u * 1024) << product;
    // Both ways of asking must get the stored bytes, with a Content-Length equal to their number.
    for (const HttpRequest& r : {asks, decoded}) {
      const HttpReply reply = get(chunk, token, r);
      EXPECT_EQ(reply.status, 200) << product;
      EXPECT_EQ(reply.header("content-encoding"), "") << product;
      EXPECT_EQ(reply.header("content-type"), "application/octet-stream") << product;
      EXPECT_EQ(reply.header("content-length"), std::to_string(plain.size())) << product;
      EXPECT_TRUE(reply.body == plain) << product;
    }
  }

  // A small reply (an error text) is sent as it is.
  const HttpReply small = get(list_path, std::nullopt, asks);
  // The request carries no token, so this is the error reply, although it asks for gzip like the
  // first one.
  EXPECT_EQ(small.status, 401);
  EXPECT_EQ(small.header("content-encoding"), "");
  EXPECT_TRUE(json_of(small)["error"].is_string());
}

// Looks at the log twice: line by line for what must be there, then as raw text for what must not
// be.
TEST_F(Studio, EveryRequestIsLoggedWithoutSecrets) {
  const Json created = register_account("kate");
  const std::string session = created["session"];
  get("/api/releases/editions/linux-x86_64", session);
  get("/no/such/path");
  const auto lines = server_.log_lines();
  // The registration and the two requests after it, in that order. A further request added above
  // would change this count and the line numbers used below.
  ASSERT_EQ(lines.size(), 3u);
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/api/account/register");
  EXPECT_EQ(first["status"], 200);
  EXPECT_GT(first["bytes"].get<std::size_t>(), 100u);
  EXPECT_EQ(first["headers"]["X-Vorn-Version"], "0.3.4");
  const Json second = Json::parse(lines[1]);
  // The header stays in the log, with its value masked after the scheme.
  EXPECT_EQ(second["headers"]["Authorization"], "Bearer [hidden]");
  EXPECT_EQ(Json::parse(lines[2])["status"], 404);

  // Searches the whole file instead of known fields, so a secret would be found in any place it
  // had slipped into.
  std::ifstream in(server_.log_path());
  const std::string log(std::istreambuf_iterator<char>(in), {});
  for (const std::string& secret : {session, created["device"].get<std::string>(), std::string(kPassword),
                                   created["recovery"].get<std::string>()})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(Studio, StoresSecretsOnlyAsHashes) {
  const Json created = register_account("liam");
  login("liam");
  // Stopped before its files are read, so that the server is no longer writing to them.
  server_.stop();
  std::string stored;
  // Goes through the entries directly in the data folder, not into folders below it.
  for (const auto& entry : fs::directory_iterator(server_.data_dir())) {
    std::ifstream in(entry.path(), std::ios::binary);
    stored += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Shows that the password store was really among the files read. Without it the searches below
  // would also pass on an empty string.
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
  for (const std::string& secret : {std::string(kPassword), created["recovery"].get<std::string>(),
                                   created["session"].get<std::string>(), created["device"].get<std::string>()})
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
}

// A fault script and what a request under it must see.
struct FaultCase {
  // The last part of the test's name: letters and digits, and different for each case.
  const char* name;
  std::string faults;  // "PORT" is replaced by the server's port
  std::string path;
  bool game = false;  // the path needs a session
  // `first` is the reply under the fault, `again` repeats the same request with the script still
  // in place, and `real` is the body fetched before the script was set.
  std::function<void(const HttpReply& first, const std::function<HttpReply()>& again, const std::string& real)> check;
  // The client's own limit; the cases that expect a timeout lower it.
  long timeout_ms = 15000;
};

// Each fault script runs against a server of its own, so a used-up "once" does not carry over to
// the next case.
class StudioFaults : public Studio, public ::testing::WithParamInterface<FaultCase> {};

constexpr const char* kChunkPath = "CHUNK";  // the path of the release's largest chunk

TEST_P(StudioFaults, DoWhatTheScriptSays) {
  publish("game/main", 2, 40 * 1024);
  const std::string session = register_account("mona")["session"];
  // Fetched while no fault is set, since the chunk's path comes out of the manifest.
  const auto manifest = verified(get("/api/releases/game/main/linux-x86_64", session).body, "game/main");
  ASSERT_TRUE(manifest);
  const FaultCase& c = GetParam();
  const std::string path =
      c.path == kChunkPath ? "/api/releases/game/main/chunks/" + vorn_update::hash_text(manifest->files[1].chunks[0].hash)
                           : c.path;
  // The chunk marker stands for a game chunk, so it gets the session whatever `game` says.
  const std::optional<std::string> token = c.game || c.path == kChunkPath ? std::optional(session) : std::nullopt;
  // Has to come before set_faults(), or the comparison would be with a faulty body.
  const std::string real = get(path, token).body;

  std::string faults = c.faults;
  // The search starts over after each replacement and ends because a port number cannot contain
  // the word.
  for (auto at = faults.find("PORT"); at != std::string::npos; at = faults.find("PORT"))
    faults.replace(at, 4, std::to_string(server_.port()));
  server_.set_faults(faults);
  HttpRequest request;
  request.timeout_ms = c.timeout_ms;
  // The first request and the repeats go through the same lambda, so they differ in nothing but
  // the time they are made.
  auto once_more = [&] { return get(path, token, request); };
  const HttpReply first = once_more();
  c.check(first, once_more, real);
  // Whatever the fault did, the server goes on serving.
  server_.clear_faults();
  EXPECT_EQ(get("/api/releases/game/main/linux-x86_64", session).status, 200);
}

// Needs no session. StudioFaults publishes game/main but no launcher, so `real` is an error text
// for this path; the cases that use it leave `real` alone and check what the script alone
// produces.
const std::string kRelease = "/api/releases/launcher/linux-x86_64";

INSTANTIATE_TEST_SUITE_P(
    Cases, StudioFaults,
    ::testing::Values(
        FaultCase{"StatusAndBody",
                  R"({"faults":[{"path":"/api/releases/*","status":503,"body":"{\"error\":\"Down for a moment.\"}"}]})",
                  kChunkPath, true,
                  [](const HttpReply& r, auto&, auto&) {
                    // Status and body come from the script, and the error text is still labelled
                    // as JSON.
                    EXPECT_EQ(r.status, 503);
                    EXPECT_EQ(r.body, R"({"error":"Down for a moment."})");
                    EXPECT_EQ(r.header("content-type"), "application/json");
                  }},
        FaultCase{"OnceThenTheRealReply",
                  R"({"faults":[{"path":"/api/releases/game/main/chunks/*","status":500,"body":"no","once":true}]})",
                  kChunkPath, true,
                  [](const HttpReply& r, auto& again, const std::string& real) {
                    EXPECT_EQ(r.status, 500);
                    // The fault was used up by the first request, so the same request now gets the
                    // real chunk.
                    const HttpReply second = again();
                    EXPECT_EQ(second.status, 200);
                    EXPECT_TRUE(second.body == real);
                  }},
        FaultCase{"MethodMustMatch", R"({"faults":[{"path":"*","method":"POST","status":500}]})", kChunkPath, true,
                  [](const HttpReply& r, auto&, const std::string& real) {
                    // The request is a GET, so a fault limited to POST must not touch it, even
                    // with a path pattern that fits.
                    EXPECT_EQ(r.status, 200);
                    EXPECT_TRUE(r.body == real);
                  }},
        FaultCase{"Delay", R"({"faults":[{"path":"/api/releases/game/*","delay_ms":700}]})", kChunkPath, true,
                  [](const HttpReply& r, auto&, const std::string& real) {
                    EXPECT_EQ(r.status, 200);
                    // The delay counts towards the whole time of the request, and the body still
                    // arrives unchanged.
                    EXPECT_GE(r.seconds, 0.7);
                    EXPECT_TRUE(r.body == real);
                  }},
        FaultCase{"SlowBody", R"({"faults":[{"path":"/api/releases/game/*","slow_ms":60,"slow_piece":4096}]})",
                  kChunkPath, true,
                  [](const HttpReply& r, auto&, const std::string& real) {
                    EXPECT_EQ(r.status, 200);
                    // The data file has 40 KiB, which makes ten pieces of 4096 bytes. The nine
                    // gaps between them take 540 ms, a little above the limit here.
                    EXPECT_GE(r.seconds, 0.5) << "ten pieces, 60 ms apart";
                    EXPECT_TRUE(r.body == real);
                  }},
        FaultCase{"SlowBodyPassesTheClientsTimeLimit",
                  R"({"faults":[{"path":"/api/releases/game/*","slow_ms":200,"slow_piece":1024}]})", kChunkPath, true,
                  [](const HttpReply& r, auto&, auto&) {
                    // Forty pieces with 200 ms between them need almost eight seconds, far more
                    // than the 800 ms this client allows.
                    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
                    EXPECT_EQ(r.status, 200) << "the status line came in time";
                  },
                  800},
        FaultCase{"Hang", R"({"faults":[{"path":"/api/releases/game/*","hang":true}]})", kChunkPath, true,
                  [](const HttpReply& r, auto&, auto&) {
                    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
                    // Not even a status line came, unlike in the slow case above, where the head
                    // arrived before the limit.
                    EXPECT_EQ(r.status, 0);
                  },
                  600},
        FaultCase{"DamagedChunk", R"({"faults":[{"path":"*/chunks/*","chunk":"damage"}]})", kChunkPath, true,
                  [](const HttpReply& r, auto& again, const std::string& real) {
                    EXPECT_EQ(r.status, 200);
                    // The damage keeps the size, so a client that compares lengths alone would not
                    // notice it.
                    ASSERT_EQ(r.body.size(), real.size());
                    EXPECT_FALSE(r.body == real);
                    EXPECT_FALSE(again().body == real) << "always, without once";
                  }},
        FaultCase{"ShortChunkOnce", R"({"faults":[{"path":"*/chunks/*","chunk":"short","once":true}]})", kChunkPath,
                  true,
                  [](const HttpReply& r, auto& again, const std::string& real) {
                    // The transfer itself ends without an error, so the client learns of the
                    // missing half only from the manifest's size or hash.
                    EXPECT_EQ(r.code, CURLE_OK);
                    EXPECT_EQ(r.status, 200);
                    EXPECT_EQ(r.body.size(), real.size() / 2);
                    // What is left is the beginning of the chunk, not other bytes.
                    EXPECT_TRUE(real.starts_with(r.body));
                    EXPECT_TRUE(again().body == real);
                  }},
        FaultCase{"Oversized", R"({"faults":[{"path":"/api/releases/launcher/*","oversize":9437184}]})", kRelease,
                  false,
                  [](const HttpReply& r, auto&, auto&) {
                    EXPECT_EQ(r.status, 200);
                    // 9 MiB.
                    EXPECT_EQ(r.body.size(), 9437184u);
                  }},
        FaultCase{"GzipBomb", R"({"faults":[{"path":"/api/releases/launcher/*","gzip_bomb":67108864}]})", kRelease,
                  false,
                  [](const HttpReply& r, auto&, auto&) {
                    EXPECT_EQ(r.status, 200);
                    EXPECT_EQ(r.header("content-encoding"), "gzip");
                    // 64 MiB unpack from less than 256 KiB: deflate shrinks repeated bytes by
                    // about a thousand to one, which makes some 65 KiB.
                    EXPECT_LT(r.body.size(), 256u * 1024);
                    EXPECT_EQ(gunzip(r.body).size(), 67108864u);
                  }},
        FaultCase{"RedirectToAnotherOrigin",
                  R"({"faults":[{"path":"/api/releases/launcher/*","redirect":"https://localhost:PORT/elsewhere"}]})",
                  kRelease, false,
                  [](const HttpReply& r, auto&, auto&) {
                    // 302 is what a redirect gets when the script names no status. The test sees
                    // it because the client does not follow it.
                    EXPECT_EQ(r.status, 302);
                    EXPECT_TRUE(r.header("location").starts_with("https://localhost:")) << r.header("location");
                  }},
        FaultCase{"RedirectToPlainHttp",
                  R"({"faults":[{"path":"/api/releases/launcher/*","redirect":"http://127.0.0.1:PORT/api/releases/launcher/linux-x86_64","redirect_status":301}]})",
                  kRelease, false,
                  [](const HttpReply& r, auto&, auto&) {
                    // The script's own redirect_status takes the place of the 302.
                    EXPECT_EQ(r.status, 301);
                    EXPECT_TRUE(r.header("location").starts_with("http://127.0.0.1:")) << r.header("location");
                  }},
        FaultCase{"DroppedConnection", R"({"faults":[{"path":"*/chunks/*","drop":true}]})", kChunkPath, true,
                  [](const HttpReply& r, auto&, const std::string& real) {
                    EXPECT_NE(r.code, CURLE_OK);
                    EXPECT_LT(r.body.size(), real.size());
                    // The head announces the full size and the connection ends before that much
                    // has come, which is how the client can tell.
                    EXPECT_EQ(r.header("content-length"), std::to_string(real.size()));
                  }},
        FaultCase{"UnreadableScript", R"({"faults":[{"path":)", kRelease, false,
                  [](const HttpReply& r, auto&, auto&) {
                    EXPECT_EQ(r.status, 500);
                    // A script that cannot be parsed is reported under its file name instead of
                    // being ignored, so a typing error cannot pass for a server without faults.
                    EXPECT_NE(json_of(r)["error"].get<std::string>().find("faults.json"), std::string::npos);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Four requests hang at the same time while a fifth, on another path, has to be answered.
TEST_F(Studio, AHangingRequestHoldsUpNoOther) {
  publish("launcher", 108);
  server_.set_faults(R"({"faults":[{"path":"/api/releases/launcher/linux-x86_64","hang":true}]})");
  std::vector<std::thread> hanging;
  for (int i = 0; i < 4; ++i)
    hanging.emplace_back([this] {
      HttpRequest r;
      // Ends each hanging request from the client's side, so that the join below returns.
      r.timeout_ms = 1500;
      get("/api/releases/launcher/linux-x86_64", std::nullopt, r);
    });
  // Gives the four requests time to reach the server before the fifth is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Hanging handlers never end by themselves, so a server that queued behind them would not answer.
  const HttpReply other = post("/api/account/register", Json{{"username", "nina"}, {"password", kPassword}});
  EXPECT_EQ(other.status, 200);
  // The threads use this fixture, so they have to end before the test does.
  for (auto& t : hanging) t.join();
}

TEST_F(Studio, StopsPromptlyWhileARequestHangs) {
  publish("launcher", 108);
  server_.set_faults(R"({"faults":[{"path":"*","hang":true}]})");
  std::thread hanging([this] {
    HttpRequest r;
    // Much longer than a prompt stop takes, so that it is the server, not the client's limit, that
    // ends the request.
    r.timeout_ms = 20000;
    get("/api/releases/launcher/linux-x86_64", std::nullopt, r);
  });
  // Lets the request arrive, so that stop() really finds one hanging.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(server_.stop()) << "ended by itself, not killed";
  // Comes after stop(), which ends the connection the thread is waiting on.
  hanging.join();
}

// Requests that must be refused with a 4xx and an "error" text, the server serving on after each.
struct BadRequest {
  const char* name;
  std::string method;
  std::string path;
  // No value means a request without a body; an empty string is a body of no bytes, which
  // EmptyBody sends.
  std::optional<std::string> body;
  long status;
  // Sends a valid session, so that the path is judged and the answer is not simply 401.
  bool game = false;
};

// Gives each bad request a fresh server with both products published, so the good requests
// afterwards have something to fetch.
class StudioBadRequests : public Studio, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(StudioBadRequests, AreRefusedAndTheServerGoesOn) {
  publish("launcher", 108);
  publish("game/main", 3);
  const std::string session = register_account("olga")["session"];
  const BadRequest& c = GetParam();
  // Built by hand, because get() and post() leave no room for other methods or for a body that may
  // be absent.
  HttpRequest r;
  r.method = c.method;
  r.url = server_.base_url() + c.path;
  r.ca_file = server_.ca_pem_path().string();
  r.body = c.body;
  if (c.game) r.bearer = session;
  const HttpReply reply = fetch(r);
  EXPECT_EQ(reply.status, c.status) << reply.body;
  const Json body = json_of(reply);
  ASSERT_TRUE(body.is_object()) << reply.body;
  EXPECT_TRUE(body["error"].is_string()) << reply.body;
  // An error text must not give away the name of the server's database file.
  EXPECT_EQ(reply.body.find("accounts.sqlite"), std::string::npos);
  // One open path and one that needs the session made before the bad request, so releases and
  // accounts are both seen to work afterwards.
  EXPECT_EQ(get("/api/releases/launcher/linux-x86_64").status, 200);
  EXPECT_EQ(get("/api/releases/game/main/linux-x86_64", session).status, 200);
}

// Has the form of a real chunk hash, so a refusal has to come from the rest of the path.
const std::string kSomeHash(64, 'a');

// The bodies cover text that is not JSON, JSON of the wrong shape, 20000 open brackets and a
// password of 1 MiB; that last one goes past the size cap and gets 413 instead of 400. The paths
// hide "..", slashes or a zero byte behind percent signs, or miss the form of a hash by a little,
// with 63 characters or capitals. A known path with the wrong method is a 404 as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, StudioBadRequests,
    ::testing::Values(
        BadRequest{"NotJson", "POST", "/api/account/login", "username=a&password=b", 400},
        BadRequest{"JsonArray", "POST", "/api/account/login", R"(["olga","a long enough password"])", 400},
        BadRequest{"TruncatedJson", "POST", "/api/account/register", R"({"username": "pat", "pass)", 400},
        BadRequest{"EmptyBody", "POST", "/api/account/device", "", 400},
        BadRequest{"NestedTooDeep", "POST", "/api/account/login", std::string(20000, '[') , 400},
        BadRequest{"HugeBody", "POST", "/api/account/register",
                   R"({"username":"pat","password":")" + std::string(1 << 20, 'x') + R"("})", 413},
        BadRequest{"UnknownPath", "GET", "/api/account/everything", std::nullopt, 404},
        BadRequest{"UnknownProduct", "GET", "/api/releases/tools/linux-x86_64", std::nullopt, 404},
        BadRequest{"UnknownPlatform", "GET", "/api/releases/launcher/amiga", std::nullopt, 404},
        BadRequest{"EditionNotAName", "GET", "/api/releases/game/Main/linux-x86_64", std::nullopt, 404, true},
        BadRequest{"DotDotAsEdition", "GET", "/api/releases/game/../chunks/" + kSomeHash, std::nullopt, 404, true},
        BadRequest{"EncodedTraversalInAHash", "GET",
                   "/api/releases/launcher/chunks/..%2F..%2F..%2Fdata%2Faccounts.sqlite", std::nullopt, 404},
        BadRequest{"EncodedTraversalInAnEdition", "GET", "/api/releases/game/..%2F..%2Flauncher/linux-x86_64",
                   std::nullopt, 404, true},
        BadRequest{"EncodedTraversalInAPlatform", "GET", "/api/releases/launcher/..%2Flauncher%2Flinux-x86_64",
                   std::nullopt, 404},
        BadRequest{"NulInAPlatform", "GET", "/api/releases/launcher/linux-x86_64%00", std::nullopt, 404},
        BadRequest{"UpperCaseHash", "GET", "/api/releases/launcher/chunks/" + std::string(64, 'A'), std::nullopt, 404},
        BadRequest{"ShortHash", "GET", "/api/releases/launcher/chunks/" + std::string(63, 'a'), std::nullopt, 404},
        BadRequest{"WrongMethod", "DELETE", "/api/releases/launcher/linux-x86_64", std::nullopt, 404}),
    [](const auto& info) { return std::string(info.param.name); });

// A request body in one framing, written piece by piece while the reply is watched for.
enum class Framing { chunked, length, as_in_headers };
// `framing` chooses how the length of the body is announced, `body` what is sent, and `status` the
// expected answer.
struct BodyCase {
  const char* name;
  Framing framing;
  std::string body;  // empty: pieces of 'x' for as long as the server takes them (up to 256 MiB)
  // Goes into the request head as it is, so each header needs its own line end. With as_in_headers
  // this is also where the length stands.
  std::string headers;
  long status;
};

// GoogleTest finds this through the type's namespace when it prints a parameter; otherwise it
// would print the struct as raw bytes.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

// The server fixture for requests that the test writes itself over a TlsConnection instead of
// through libcurl.
class StudioBodies : public Studio, public ::testing::WithParamInterface<BodyCase> {};

// 268435456 bytes: where the test gives up on a server that goes on reading.
constexpr std::size_t kEndless = 256u << 20;

// Writes the head, then the body in pieces, and looks for a reply after each piece, since a server
// that refuses a body answers before its end. Afterwards it waits for the reply if none has come
// yet.
TEST_P(StudioBodies, AreReadOnlyUpToTheCap) {
  const BodyCase& c = GetParam();
  vorn_test::TlsConnection tls(server_.port(), server_.ca_pem_path().string());
  ASSERT_TRUE(tls.ok());
  std::string head = "POST /api/account/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                     c.headers;
  // With Framing::length an empty body is announced as 1 GiB. That is more than kEndless, so the
  // server cannot reach the end of the body and has to decide by the announced size or by its cap.
  if (c.framing == Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
  else if (c.framing == Framing::length)
    head += "Content-Length: " + std::to_string(c.body.empty() ? std::size_t{1} << 30 : c.body.size()) + "\r\n";
  // The empty line ends the head; all that follows is body.
  ASSERT_TRUE(tls.write(head + "\r\n"));

  std::optional<vorn_test::RawReply> reply;
  std::size_t sent = 0;
  // Writes one piece and picks up whatever reply has come, without waiting. False means that the
  // connection takes no more; a reply that came before that can still be read later. `sent` counts
  // the framing bytes too.
  auto send = [&](const std::string& bytes) {
    if (!tls.write(bytes)) return false;
    sent += bytes.size();
    tls.read(std::chrono::milliseconds(0));
    reply = vorn_test::complete_reply(tls.received());
    return true;
  };
  // For chunked bodies, puts the size in hex before the piece and a line end after it: 64 KiB goes
  // out as 10000, line end, data, line end. In the other framings the piece stays as it is.
  auto frame = [&](const std::string& piece) {
    if (c.framing != Framing::chunked) return piece;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
  };
  if (c.body.empty()) {
    const std::string piece = frame(std::string(64 * 1024, 'x'));
    // Ends with a reply, a failed write or 256 MiB sent, which is about 4096 pieces.
    while (!reply && sent < kEndless && send(piece)) {
    }
  } else {
    // The added one keeps the step above zero and the number of pieces at three or fewer: 75 bytes
    // go as 26, 26 and 23.
    const std::size_t third = c.body.size() / 3 + 1;
    for (std::size_t at = 0; at < c.body.size() && !reply; at += third)
      if (!send(frame(c.body.substr(at, third)))) break;
    // The chunk of size zero ends the body; without it the server would go on waiting for more.
    if (c.framing == Framing::chunked && !reply) send("0\r\n\r\n");
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Runs even after a failed write, because the server may have answered before it closed. It ends
  // with a full reply, the end of the stream or twenty seconds.
  while (!reply && std::chrono::steady_clock::now() < until && tls.read(std::chrono::milliseconds(500)))
    reply = vorn_test::complete_reply(tls.received());

  // The message tells how far the body got and how the answer began.
  ASSERT_TRUE(reply) << "after " << sent << " bytes: " << tls.received().substr(0, 300);
  EXPECT_EQ(reply->status, c.status) << reply->body;
  const Json body = Json::parse(reply->body, nullptr, false);
  if (c.status == 413) {
    EXPECT_EQ(body["error"], "The request is too large.");
    // The rest of the body was never read, so the connection cannot carry another request.
    EXPECT_EQ(reply->headers["connection"], "close");
    // 64 MiB leaves ample room for what the socket buffers took in after the server had stopped
    // reading.
    EXPECT_LT(sent, 64u << 20) << "the server stopped reading at the cap";
  } else if (c.status == 400) {
    EXPECT_EQ(body["error"], "The request was refused.");
  } else {
    // Both the chunked and the gzipped registration must be understood as the JSON they carry, and
    // not merely accepted.
    EXPECT_TRUE(body["session"].is_string()) << reply->body;
  }
  // 256 MiB. The peak counts, so a body that was held in memory whole and then dropped would show.
  EXPECT_LT(peak_resident_kib(server_.pid()), 256 * 1024) << "kiB at the most";
  // The server serves on.
  EXPECT_EQ(post("/api/account/register", Json{{"username", "after"}, {"password", kPassword}}).status, 200);
}

// A valid registration, used in several framings; any refusal of it is due to the framing.
const std::string kRegistration = Json{{"username", "chunky"}, {"password", kPassword}}.dump(2);

// An empty body stands for the endless one, so ChunkedPastTheCap has to be stopped while reading
// and AnnouncedPastTheCap can be refused by its length. LengthNotANumber sends a good registration
// whose length is given as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StudioBodies,
    ::testing::Values(BodyCase{"ChunkedWithinTheCap", Framing::chunked, kRegistration, "", 200},
                      BodyCase{"ChunkedPastTheCap", Framing::chunked, "", "", 413},
                      BodyCase{"AnnouncedPastTheCap", Framing::length, "", "", 413},
                      BodyCase{"GzipWithinTheCap", Framing::length, gzip(kRegistration), "Content-Encoding: gzip\r\n",
                               200},
                      BodyCase{"LengthNotANumber", Framing::as_in_headers, kRegistration,
                               "Content-Length: -1\r\n", 400},
                      // Small on the wire, 32 MiB once inflated.
                      BodyCase{"GzipInflatingPastTheCap", Framing::length,
                               gzip(std::string(std::size_t{32} << 20, '\0')), "Content-Encoding: gzip\r\n", 413}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the slow connections in threads of their own, sends ordinary requests while they are open,
// and then waits for the server to cut them all off. The results are checked after the threads
// have ended.
TEST_F(Studio, SlowClientsHoldUpNoOneAndAreCutOff) {
  publish("launcher", 108);
  const std::string hello = vorn_test::client_hello();
  // At a byte every four seconds even 100 bytes take more than six minutes, so a connection that
  // ends within the test was cut and did not finish.
  ASSERT_GT(hello.size(), 100u);
  // 150 connections side by side, a third each dripping the TLS handshake, a request's headers,
  // and a body, a byte every four seconds: too slow for a per-read time limit to notice.
  constexpr int kDrippers = 150;
  // Each thread counts itself once as dripping or unserved. A dripping one adds to `cut` when the
  // server ends it; `dripping` does not go down again.
  std::atomic<int> dripping{0}, cut{0}, unserved{0};
  std::atomic<bool> give_up{false};
  // `kind` chooses the stage to drag out: 0 the handshake, 1 the headers, 2 the body.
  auto drip_until_cut = [&](int kind) {
    int fd = -1;
    std::unique_ptr<vorn_test::TlsConnection> tls;
    std::string bytes;
    // A bare socket, since the TlsConnection constructor would finish the handshake at once.
    if (kind == 0) {
      fd = vorn_test::connect_loopback(server_.port());
      bytes = hello;
    } else {
      tls = std::make_unique<vorn_test::TlsConnection>(server_.port(), server_.ca_pem_path().string());
      fd = tls->ok() ? tls->fd() : -1;
      if (kind == 1) {
        // The empty line that would end the headers is left out, so the request stays unfinished
        // even after its last byte.
        bytes = "GET /api/releases/launcher/linux-x86_64 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      } else {
        // The head goes out whole and announces 1000 bytes, so the body alone is slow.
        tls->write("POST /api/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
        bytes = std::string(1000, ' ');
      }
    }
    if (fd < 0) {
      ++unserved;
      return;
    }
    ++dripping;
    for (std::size_t next = 0; !give_up; ++next) {
      // The server's close shows as the end of the stream (after whatever it said) or as a
      // failed write.
      char buffer[4096];
      ssize_t n = 0;
      // Empties the socket underneath the TLS object. The content does not matter here; the loop
      // is left with 0 at the end of the stream or -1 when nothing more is there.
      while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      }
      // EAGAIN only means that nothing has arrived yet; any other error counts as the connection
      // being ended.
      bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      if (!ended && next < bytes.size()) {
        const std::string one(1, bytes[next]);
        // MSG_NOSIGNAL turns a write on a closed connection into an error instead of a signal.
        // Once the bytes have run out, the loop just goes on watching for the close.
        ended = tls ? !tls->write(one) : ::send(fd, one.data(), 1, MSG_NOSIGNAL) != 1;
      }
      if (ended) {
        ++cut;
        break;
      }
      // Four seconds in steps of 100 ms, so that give_up is noticed quickly.
      for (int i = 0; i < 40 && !give_up; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // In the other two cases the TlsConnection owns the descriptor and closes it.
    if (!tls) ::close(fd);
  };
  std::vector<std::thread> drippers;
  // i % 3 makes fifty connections of each kind.
  for (int i = 0; i < kDrippers; ++i) drippers.emplace_back(drip_until_cut, i % 3);
  const auto start = std::chrono::steady_clock::now();
  // Waits until each thread has its connection or has failed to get one, so the ordinary requests
  // meet the full load. Thirty seconds is the limit.
  while (dripping + unserved < kDrippers && std::chrono::steady_clock::now() < start + std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // Ordinary requests meanwhile, one after another, each with a generous time limit.
  std::vector<HttpReply> ordinary;
  for (int i = 0; i < 8; ++i) {
    HttpRequest r;
    r.timeout_ms = 20000;
    // Kept for later, because a failed check that left the test here would leave threads that were
    // not joined.
    ordinary.push_back(get("/api/releases/launcher/linux-x86_64", std::nullopt, r));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Sixty seconds counted from the start, not from here. A server that cuts no one off would make
  // this run out.
  while (cut + unserved < kDrippers && std::chrono::steady_clock::now() < start + std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Has to come before the joins, or a thread whose connection is still open would go on dripping.
  give_up = true;
  for (auto& t : drippers) t.join();

  EXPECT_EQ(unserved, 0) << "connections that found no one to shake hands with";
  // Counts the cuts of all three kinds, so a server that limits the time of the handshake alone
  // would fall short at 50.
  EXPECT_EQ(cut, kDrippers) << "slow requests are cut off";
  for (const HttpReply& r : ordinary) {
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
  }
}

// Three kinds of client: one without TLS, one that trusts the wrong CA, and one that trusts the
// right CA under both host names.
TEST_F(Studio, PlainHttpAndStrangersCertificatesGetNoService) {
  publish("launcher", 108);
  // Plain HTTP on the TLS port.
  HttpRequest plain;
  plain.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/api/releases/launcher/linux-x86_64";
  plain.timeout_ms = 3000;
  // How the attempt fails is left open: an error, a timeout or a refusal will do, as long as the
  // release does not come.
  EXPECT_NE(fetch(plain).status, 200);
  // A client that trusts another CA refuses the server.
  vorn_test::StudioServer other;
  // Asks this test's server but trusts the CA of the second one, so the certificate is sound and
  // merely signed by someone unknown.
  HttpRequest stranger;
  stranger.url = server_.base_url() + "/api/releases/launcher/linux-x86_64";
  stranger.ca_file = other.ca_pem_path().string();
  // The exact error matters: another failure, such as a refused connection, would not show that
  // the certificate was checked.
  EXPECT_EQ(fetch(stranger).code, CURLE_PEER_FAILED_VERIFICATION);
  // Both names of the certificate are good.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    HttpRequest r;
    // Built by hand, since base_url() stands for one host name only.
    r.url = "https://" + host + ":" + std::to_string(server_.port()) + "/api/releases/launcher/linux-x86_64";
    r.ca_file = server_.ca_pem_path().string();
    EXPECT_EQ(fetch(r).status, 200) << host;
  }
}

}  // namespace
