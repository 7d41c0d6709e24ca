// The signed release fetch against releases published with the release tool and served by the
// real studio server.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "client/api_client.hpp"
#include "client/client_settings.hpp"
#include "client_test_support.hpp"
#include "client/signed_fetch.hpp"
#include "signing.hpp"
#include "support/studio_server.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
namespace api = vorn_launcher::api;
using api::ApiError;
using api::Json;
using vorn_update::Product;

namespace {

// Shared by the refusals where the envelope can be read but its release can't be accepted: wrong
// key, changed body, wrong product, wrong platform or a sequence below the floor.
const std::string kNotSigned = "This download is not signed by Tarvo, so nothing was installed.";
// Expected when the reply can't be read as an envelope at all, before any question of who signed
// it.
const std::string kDamaged = "The download list is damaged. Try again later.";

// gtest builds a new fixture for each test, so every case starts with its own server, folder and
// account, and sequences published in one case can't affect another.
class Fetch : public ::testing::Test {
  public:  // the refusal cases set the scene through these
  vorn_test::StudioServer server;
  vorn_test::TempFolder folder;
  std::string session;

  void SetUp() override {
    // Has to come before the register call below, which is given only a path and finds the server
    // through these settings. The CRLF ending means the key list must also be readable with
    // Windows line ends.
    trust(server.public_key_line() + "\r\n");
    fs::create_directories(folder.path() / "bin");
    vorn_test::write_text(folder.path() / "bin" / "vorn", "#!/bin/sh\n");
    fs::permissions(folder.path() / "bin" / "vorn", fs::perms(0755));
    vorn_test::write_text(folder.path() / "data.txt", "release data");
    Json body = Json::object();
    body["username"] = "fetcher";
    body["password"] = "fifteen characters at least";
    auto reply = api::api_post_json("/api/account/register", std::nullopt, body);
    // A fatal failure here makes gtest skip the test body, so no test runs with an empty session.
    ASSERT_TRUE(reply.has_value() && reply->contains("session"));
    session = (*reply)["session"].get<std::string>();
  }
  // Replaces the settings as a whole. A second call changes the accepted keys while the server
  // address and CA stay the same.
  void trust(std::string keys) {
    vorn_launcher::set_client_settings({server.base_url(), vorn_test::read_text(server.ca_pem_path()), std::move(keys),
                                        std::chrono::milliseconds(5000)});
  }
  // The version follows from the sequence: 108 is published as "1.0.108", the text that tampered()
  // searches for.
  void publish(const std::string& product, std::uint64_t sequence, const std::string& platform = "linux-x86_64") {
    const auto run = server.publish(folder.path(), product, "1.0." + std::to_string(sequence), sequence, "bin/vorn",
                                    platform);
    // ASSERT leaves only this helper. The calling test is marked as failed but still runs on.
    ASSERT_EQ(run.status, 0) << run.output;
  }
  // The slash in a product such as "game/main" becomes a directory level, giving
  // game/main/linux-x86_64 under the store. The file is there only after a matching publish.
  std::string stored(const std::string& product, const std::string& platform = "linux-x86_64") const {
    return vorn_test::read_text(server.store_dir() / product / platform);
  }
  // Serves `body` with status 200 in place of the real envelope at `product`'s path.
  void serve_instead(const std::string& product, const std::string& body) const {
    server.set_faults(
        Json{{"faults", {Json{{"path", "/api/releases/" + product + "/linux-x86_64"}, {"status", 200}, {"body", body}}}}}
            .dump());
  }
};

// The parse result is dereferenced unchecked, so the name must be a valid edition.
Product main_edition() { return Product::game(*vorn_update::Edition::parse("main")); }

TEST_F(Fetch, GivesTheVerifiedManifestAtOrAboveTheFloor) {
  publish("launcher", 108);
  auto manifest = vorn_launcher::fetch_signed_manifest(Product::launcher(), std::nullopt, 107);
  ASSERT_TRUE(manifest.has_value()) << *manifest.error().message_text();
  EXPECT_EQ(manifest->sequence, 108u);
  EXPECT_EQ(manifest->product, Product::launcher());
  EXPECT_EQ(manifest->platform, vorn_update::Platform::LinuxX86_64);
  EXPECT_EQ(manifest->run, "bin/vorn");
  // The floor is inclusive: 108 passes a floor of 108, while the table below has 106 refused
  // against 107.
  EXPECT_TRUE(vorn_launcher::fetch_signed_manifest(Product::launcher(), std::nullopt, 108).has_value())
      << "equal to the floor";
  EXPECT_TRUE(vorn_launcher::fetch_signed_manifest(Product::launcher(), std::nullopt, std::nullopt).has_value());

  publish("game/main", 7);
  auto game = vorn_launcher::fetch_signed_manifest(main_edition(), session, 7);
  ASSERT_TRUE(game.has_value());
  EXPECT_EQ(game->product, main_edition());
  // Read straight after the game fetch, because the checks look at the last line and a later
  // request would take its place.
  const auto lines = server.log_lines();
  EXPECT_NE(lines.back().find(R"("path":"/api/releases/game/main/linux-x86_64")"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("Bearer [hidden]"), std::string::npos) << "the game's request carries the session";
}

// The table is built before any fixture exists, so a row can't hold a session or a server. It
// holds a function to run on the live fixture and a flag that tells the test to pass that
// fixture's session.
struct RefusalCase {
  const char* what;
  std::function<void(Fetch&)> setup;
  bool game;  // fetch the "main" edition (else the launcher)
  std::optional<std::uint64_t> floor;
  std::expected<void, ApiError> result;  // the error expected
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RefusalCase.
// Failures then name the case instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }
class Refusals : public Fetch, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, EndInTheTextTheLauncherShows) {
  const auto& c = GetParam();
  c.setup(*this);
  auto got = vorn_launcher::fetch_signed_manifest(c.game ? main_edition() : Product::launcher(),
                                                  c.game ? std::optional<std::string_view>(session) : std::nullopt,
                                                  c.floor);
  ASSERT_FALSE(got.has_value()) << "sequence " << got->sequence;
  // Compares the error itself, not just its text, so the stopped server's row can expect
  // ApiError::unreachable().
  EXPECT_EQ(got.error(), c.result.error());
}

std::unexpected<ApiError> says(const std::string& text) { return std::unexpected(ApiError::message(text)); }

// The stored envelope with its signed body changed.
std::string tampered(const std::string& envelope) {
  Json e = Json::parse(envelope);
  std::string body = e["body"];
  // Works only for an envelope published with sequence 108. Otherwise find gives npos and replace
  // throws. The new version has the same seven characters, and the envelope stays valid JSON, so
  // only the signature check can refuse it.
  const auto at = body.find("1.0.108");
  body.replace(at, 7, "1.0.109");
  e["body"] = body;
  return e.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"signed by an untrusted key",
                    [](Fetch& f) {
                      f.publish("launcher", 108);
                      // The release stays intact and only the accepted keys change.
                      f.trust("# someone else\r\n" + vorn_test::Signer(9).key_text() + "\r\n");
                    },
                    false, 107, says(kNotSigned)},
        RefusalCase{"no usable key at all",
                    [](Fetch& f) {
                      f.publish("launcher", 108);
                      // The server's real key stands behind an indented "#", so this also checks
                      // that leading spaces don't turn a comment into a key.
                      f.trust("# only comments\r\n  #" + f.server.public_key_line() + "\r\n");
                    },
                    false, 107, says(kNotSigned)},
        RefusalCase{"tampered body",
                    [](Fetch& f) {
                      f.publish("launcher", 108);
                      f.serve_instead("launcher", tampered(f.stored("launcher")));
                    },
                    false, 107, says(kNotSigned)},
        RefusalCase{"a launcher release served for a game edition",
                    [](Fetch& f) {
                      f.publish("launcher", 108);
                      // The signature is genuine and there is no floor, so the refusal must come
                      // from the product named in the signed body.
                      f.serve_instead("game/main", f.stored("launcher"));
                    },
                    true, std::nullopt, says(kNotSigned)},
        RefusalCase{"another platform's release",
                    [](Fetch& f) {
                      f.publish("launcher", 108, "windows-x86_64");
                      // The Windows envelope is answered at the Linux path. Its key is accepted
                      // and 108 is above 107, which leaves the platform as the only mismatch.
                      f.serve_instead("launcher", f.stored("launcher", "windows-x86_64"));
                    },
                    false, 107, says(kNotSigned)},
        RefusalCase{"older than the launcher", [](Fetch& f) { f.publish("launcher", 106); }, false, 107,
                    says(kNotSigned)},
        RefusalCase{"older than the installed edition", [](Fetch& f) { f.publish("game/main", 5); }, true, 6,
                    says(kNotSigned)},
        RefusalCase{"an HTML page", [](Fetch& f) { f.serve_instead("launcher", "<html>maintenance</html>"); }, false,
                    107, says(kDamaged)},
        RefusalCase{"an empty body", [](Fetch& f) { f.serve_instead("launcher", ""); }, false, 107, says(kDamaged)},
        RefusalCase{"an envelope with text after it",
                    [](Fetch& f) {
                      f.publish("launcher", 108);
                      // The envelope alone would be accepted, so a parser that stopped at its
                      // closing brace would let this through.
                      f.serve_instead("launcher", f.stored("launcher") + " x");
                    },
                    false, 107, says(kDamaged)},
        RefusalCase{"an envelope missing its signature",
                    [](Fetch& f) { f.serve_instead("launcher", R"({"key":"a","body":"b"})"); }, false, 107,
                    says(kDamaged)},
        RefusalCase{"nothing published: the server's own text", [](Fetch&) {}, false, 107,
                    says("No release yet.")},
        RefusalCase{"the server gone", [](Fetch& f) { f.server.stop(); }, false, 107,
                    std::unexpected(ApiError::unreachable())}));

}  // namespace
