// The launcher's server work against the real studio server: the account requests, the sign-out
// and its deletion of the account file, and the update check.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/account_file.hpp"
#include "launcher/jobs.hpp"
#include "launcher_world.hpp"
#include "vorn_update/apply.hpp"

namespace launcher_test {
namespace {

using namespace vorn_launcher::launcher;
namespace account = vorn_launcher::account;
namespace api = vorn_launcher::api;

// The leaked_password case relies on this being the account's real password: that refusal must
// come from the server's settings and not from a mistyped password.
constexpr std::string_view kPassword = "correct horse battery staple";

// GoogleTest builds a new fixture object for each test, so every test has its own LauncherWorld
// and the exact request counts below include no other test's requests.
class ServerJobs : public testing::Test {
 protected:
  void SetUp() override { w.use_as_client(); }

  // A new account through the card's request; its session.
  account_outcome::SignedIn create(const std::string& name) {
    // The third value sits where the recovery code goes. A new account has none yet, so any text
    // there must do no harm.
    auto made = send_account_request({name, std::string(kPassword), "ignored"}, FormMode::CreateAccount);
    auto* ok = std::get_if<account_outcome::SignedIn>(&made);
    // ASSERT_* needs a function that returns void, so a failure is recorded here and an empty
    // SignedIn returned. The calling test goes on running, with empty tokens.
    if (!ok) {
      ADD_FAILURE() << "the account was not made: " << std::get<account_outcome::Failed>(made).message.value_or("unreachable");
      return {};
    }
    return *ok;
  }
  fs::path account_json() const { return w.vorn() / "account.json"; }

  LauncherWorld w;
};

// --- account requests ---

TEST_F(ServerJobs, CreateSignInAndRecoverGiveSessionsAndRememberTheDevice) {
  const std::string name = w.fresh_name();
  const auto made = create(name);
  // Stops the test if create() failed and gave back its empty session.
  ASSERT_FALSE(made.session.session_token.empty());
  ASSERT_TRUE(made.recovery_code.has_value());  // shown once after a new account
  EXPECT_EQ(made.session.username, name);       // the name the server returned
  // The job itself saved the device: reading the file back gives the same name and the same device
  // token as the reply.
  EXPECT_EQ(account::read_account(), (account::SavedAccount{name, made.session.device_token}));

  // A sign-in never shows a recovery code.
  auto signed_in = send_account_request({name, std::string(kPassword), "stale code"}, FormMode::SignIn);
  ASSERT_TRUE(std::holds_alternative<account_outcome::SignedIn>(signed_in));
  const auto& again = std::get<account_outcome::SignedIn>(signed_in);
  EXPECT_EQ(again.recovery_code, std::nullopt);
  // Each sign-in is given a device token of its own, and the file must follow the newest one. If
  // it kept the first, the next line would fail.
  EXPECT_NE(again.session.device_token, made.session.device_token);
  EXPECT_EQ(account::read_account()->device_token, again.session.device_token);

  // A new password with the recovery code gives the next code.
  auto recovered = send_account_request({name, "another fine long password", *made.recovery_code}, FormMode::Recover);
  // The code from the account's creation still works here, although a sign-in came in between.
  ASSERT_TRUE(std::holds_alternative<account_outcome::SignedIn>(recovered));
  const auto& fresh = std::get<account_outcome::SignedIn>(recovered);
  ASSERT_TRUE(fresh.recovery_code.has_value());
  EXPECT_NE(*fresh.recovery_code, *made.recovery_code);

  // No account request carries a bearer token.
  for (const auto& line : w.server.log_lines()) {
    // This covers the create, sign-in and recover requests made above. The sign-out path also
    // begins this way but does carry a bearer token, so a sign-out added to this test would break
    // the check.
    if (line.find("/api/account/") != std::string::npos) {
      EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    }
  }
}

// One refused request against an account that already exists. The message has three meanings: none
// for an unreachable server, an empty string for any non-empty text from the server, and anything
// else for exactly that text.
struct RefusalCase {
  const char* name;
  FormMode mode;
  // In the Recover case this is the new password being asked for, not the account's present one.
  std::string password;  // for the existing account
  std::string code;
  // Must contain NAME when it is not empty, because the test puts the account's name there.
  std::string studio;    // studio.json, or empty
  bool stop_server;
  std::optional<std::string> message;  // none: unreachable
};

// WithParamInterface adds the parameter without a second testing::Test base, so the helpers and
// the world of ServerJobs stay usable.
class AccountRefusal : public ServerJobs, public testing::WithParamInterface<RefusalCase> {};

TEST_P(AccountRefusal, GivesTheTextToShowAndLeavesTheAccountFileAlone) {
  const auto& c = GetParam();
  const std::string name = w.fresh_name();
  // The account must be made while the server still runs and before its settings change. The
  // session is not needed, only the account file that this leaves behind.
  create(name);
  const std::string before = read_text(account_json());
  if (!c.studio.empty()) {
    std::string studio = c.studio;
    // Swaps the four letters of NAME for the fresh name, first occurrence only. If NAME were
    // absent, find would give npos and replace would throw.
    studio.replace(studio.find("NAME"), 4, name);
    w.server.set_studio_settings(studio);
  }
  if (c.stop_server) w.server.stop();
  auto outcome = send_account_request({name, c.password, c.code}, c.mode);
  ASSERT_TRUE(std::holds_alternative<account_outcome::Failed>(outcome));
  const auto& failed = std::get<account_outcome::Failed>(outcome);
  // An empty expected message accepts any wording. The other branch compares the optionals whole,
  // so an unreachable server must give no message at all, not an empty one.
  if (c.message && c.message->empty()) {
    EXPECT_TRUE(failed.message.has_value() && !failed.message->empty());  // the server's own words
  } else {
    EXPECT_EQ(failed.message, c.message);
  }
  // A refused request must neither rewrite nor delete the device saved by the earlier sign-in.
  EXPECT_EQ(read_text(account_json()), before);
}

// In leaked_password the password is right, yet the sign-in is refused because mustChange lists
// the name, and the exact LEAKED_TEXT is expected. The two cases before it accept whatever the
// server says.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountRefusal,
    testing::Values(RefusalCase{"wrong_password", FormMode::SignIn, "not the right password", "", "", false, ""},
                    RefusalCase{"wrong_code", FormMode::Recover, "a new long password!", "nope", "", false, ""},
                    RefusalCase{"leaked_password", FormMode::SignIn, std::string(kPassword), "",
                                R"({"editions":[],"mustChange":["NAME"]})", false, std::string(account::LEAKED_TEXT)},
                    RefusalCase{"unreachable", FormMode::SignIn, std::string(kPassword), "", "", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// --- sign-out ---

TEST_F(ServerJobs, SignOutEndsTheDeviceAndDeletesItsFile) {
  const auto made = create(w.fresh_name());
  // Runs on this thread, so the request has ended and the file is gone by the time it returns.
  send_sign_out(std::make_shared<const Session>(made.session));
  EXPECT_FALSE(fs::exists(account_json()));
  EXPECT_EQ(w.requests_to("/api/account/sign-out"), 1u);
  for (const auto& line : w.server.log_lines()) {
    if (line.find("/api/account/sign-out") != std::string::npos) {
      // The log masks the token, so this shows that the header was sent without showing its value.
      EXPECT_NE(line.find("Bearer [hidden]"), std::string::npos) << line;
    }
  }
  // The device is forgotten by the server too: a saved copy of it would be refused.
  ASSERT_TRUE(account::write_account(made.session.username, made.session.device_token));
  // Puts the signed-out token back on disk first, so this outcome comes from the server refusing
  // it and not from a missing file. The refusal also deletes the file again.
  EXPECT_EQ(sign_in_saved_device(), StartupOutcome{startup_outcome::ShowForm{}});
  EXPECT_FALSE(fs::exists(account_json()));
}

TEST_F(ServerJobs, SignOutOfAnUnreachableServerStillForgetsTheDevice) {
  const auto made = create(w.fresh_name());
  // Stopped only after create(), which needs a running server.
  w.server.stop();
  send_sign_out(std::make_shared<const Session>(made.session));
  EXPECT_FALSE(fs::exists(account_json()));
}

// The order in time: the sign-out starts at 0 ms and is held for 1500 ms, the new sign-in writes
// its own token at about 300 ms, then the sign-out ends and must notice that the file is no longer
// its own.
TEST_F(ServerJobs, ASlowSignOutLeavesTheFileOfALaterSignIn) {
  const std::string name = w.fresh_name();
  const auto first = create(name);
  w.server.set_faults(R"({"faults":[{"path":"/api/account/sign-out","delay_ms":1500}]})");
  std::thread sign_out([&] { send_sign_out(std::make_shared<const Session>(first.session)); });
  // Long enough for the sign-out to be under way, and well short of its 1500 ms delay.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(account_json())) << "deleted before the sign-out request ended";
  auto later = send_account_request({name, std::string(kPassword), ""}, FormMode::SignIn);
  // Joined before any ASSERT, since leaving the test with a joinable thread would end the whole
  // program. It also makes sure that the sign-out has finished with the file before it is read.
  sign_out.join();
  ASSERT_TRUE(std::holds_alternative<account_outcome::SignedIn>(later));
  const auto saved = account::read_account();
  ASSERT_TRUE(saved.has_value()) << "the sign-out deleted the later sign-in's file";
  EXPECT_EQ(saved->device_token, std::get<account_outcome::SignedIn>(later).session.device_token);
}

// --- the saved device at start-up ---

TEST_F(ServerJobs, SavedDeviceSignsInWithItsTokenAndName) {
  const std::string name = w.fresh_name();
  const auto made = create(name);
  // Index 0 is SignedIn. Signing in twice shows that one use does not spend the device token.
  EXPECT_EQ(sign_in_saved_device().index(), 0u);
  const auto outcome = sign_in_saved_device();
  ASSERT_TRUE(std::holds_alternative<startup_outcome::SignedIn>(outcome));
  const auto& session = std::get<startup_outcome::SignedIn>(outcome).session;
  EXPECT_EQ(session.username, name);
  EXPECT_EQ(session.device_token, made.session.device_token);  // the reply carries no new one
  EXPECT_FALSE(session.session_token.empty());
  fs::remove(account_json());
  EXPECT_EQ(sign_in_saved_device(), StartupOutcome{startup_outcome::ShowForm{}});
  // Three calls were made but two requests counted: the last found no file.
  EXPECT_EQ(w.requests_to("/api/account/device"), 2u);  // nothing is asked without a saved device
}

// --- the update check ---

void publish_game(LauncherWorld& w, const std::string& edition, std::uint64_t sequence) {
  // Edition and sequence are both in the folder name, so releases do not mix. For main and 3 it is
  // game-main-3, published as version 1.3 with vorn as the program to run.
  const fs::path folder = w.temp.path() / ("game-" + edition + "-" + std::to_string(sequence));
  fs::create_directories(folder);
  write_text(folder / "vorn", "#!/bin/sh\n");
  fs::permissions(folder / "vorn", fs::perms::owner_all);
  write_text(folder / "data.txt", "edition " + edition + " " + std::to_string(sequence));
  const auto run = w.server.publish(folder, "game/" + edition, "1." + std::to_string(sequence), sequence, "vorn");
  // This ASSERT leaves only the helper; the calling test is marked as failed but carries on.
  ASSERT_EQ(run.status, 0) << run.output;
}

// One answer of the server and what the check must make of it. The failure text counts only when
// release_index is kFailed.
struct CheckCase {
  const char* name;
  std::string studio;  // the editions the server lists
  std::optional<std::string> remembered;
  std::string faults;                 // for the editions request, or empty
  std::optional<std::string> picked;  // UpdateCheck::edition
  // Zero stands for a missing list as well as an empty one.
  std::size_t listed;                 // entries kept
  std::size_t release_index;          // in ReleaseLookup
  std::string failure;                // Failed: the text, or "" for unreachable
};

class UpdateCheckJob : public ServerJobs, public testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheckJob, ListsPicksAndFetchesTheSignedRelease) {
  const auto& c = GetParam();
  // Only main ever gets a release here, which is why the delta case can be available and still
  // fail.
  publish_game(w, "main", 3);
  w.server.set_studio_settings(c.studio);
  const auto made = create(w.fresh_name());
  // Set after the account is made and just before the check.
  if (!c.faults.empty()) w.server.set_faults(c.faults);
  const UpdateCheck r = fetch_editions(c.remembered, std::make_shared<const Session>(made.session));
  EXPECT_EQ(r.edition, c.picked);
  EXPECT_EQ(r.editions ? r.editions->size() : 0, c.listed);
  ASSERT_EQ(r.release.index(), c.release_index);
  if (const auto* found = std::get_if<release_lookup::Found>(&r.release)) {
    EXPECT_EQ(found->manifest.sequence, 3u);
    EXPECT_EQ(found->manifest.run, "vorn");
  }
  if (const auto* failed = std::get_if<release_lookup::Failed>(&r.release)) {
    EXPECT_EQ(failed->error, c.failure.empty() ? api::ApiError::unreachable() : api::ApiError::message(c.failure));
  }
  // Nothing has been applied in this new world, so no case may report an installed copy.
  EXPECT_EQ(r.installed, std::nullopt);
}

// The staff edition comes first and is available, while main comes last, so taking the first
// available entry would give the wrong pick.
const std::string kEditions =
    R"({"editions":[{"name":"staff","title":"VORN STAFF","available":true},)"
    R"({"name":"beta","title":"VORN BETA","available":false},{"name":"main","title":"VORN","available":true}]})";
// These must follow the order of the alternatives in ReleaseLookup, as they are compared with
// index().
constexpr std::size_t kNotOffered = 0, kFailed = 1, kFound = 2;

// With beta remembered but unavailable, main is picked and its release found. With gamma
// remembered and nothing available, gamma stays picked but is not offered. When the list itself
// fails, the remembered edition is kept and no entries are listed; when only the release is
// forged, all three entries remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckJob,
    testing::Values(
        CheckCase{"available_beats_remembered", kEditions, "beta", "", "main", 3, kFound, ""},
        CheckCase{"no_memory_skips_staff", kEditions, std::nullopt, "", "main", 3, kFound, ""},
        CheckCase{"remembered_unavailable_alone",
                  R"({"editions":[{"name":"beta","title":"B","available":false},{"name":"gamma","title":"G","available":false}]})",
                  "gamma", "", "gamma", 2, kNotOffered, ""},
        CheckCase{"only_staff", R"({"editions":[{"name":"staff","title":"S","available":true}]})", std::nullopt, "",
                  std::nullopt, 1, kNotOffered, ""},
        CheckCase{"bad_names_dropped",
                  R"({"editions":[{"name":"Main","title":"M","available":true},{"name":"main","title":"VORN","available":true}]})",
                  std::nullopt, "", "main", 1, kFound, ""},
        CheckCase{"available_without_release",
                  R"({"editions":[{"name":"delta","title":"D","available":true}]})", std::nullopt, "", "delta", 1, kFailed,
                  "No release yet."},
        CheckCase{"damaged_list", kEditions, "beta",
                  R"({"faults":[{"path":"/api/releases/editions/*","status":200,"body":"{\"editions\":null}"}]})", "beta", 0,
                  kFailed, "The list of editions is damaged. Try again later."},
        CheckCase{"refused_list", kEditions, "beta",
                  R"({"faults":[{"path":"/api/releases/editions/*","status":503,"body":"{\"error\":\"Down for a moment.\"}"}]})",
                  "beta", 0, kFailed, "Down for a moment."},
        CheckCase{"unreachable_list", kEditions, "main",
                  R"({"faults":[{"path":"/api/releases/editions/*","drop":true}]})", "main", 0, kFailed, ""},
        CheckCase{"forged_release", kEditions, std::nullopt,
                  R"({"faults":[{"path":"/api/releases/game/main/linux-x86_64","status":200,"body":"[\"key\",\"e30=\",\"c2ln\"]"}]})",
                  "main", 3, kFailed, "This download is not signed by Tarvo, so nothing was installed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerJobs, UpdateCheckReadsTheInstalledCopyAndUsesItAsTheFloor) {
  publish_game(w, "main", 3);
  const auto made = create(w.fresh_name());
  auto session = std::make_shared<const Session>(made.session);
  auto first = fetch_editions(std::nullopt, session);
  ASSERT_TRUE(std::holds_alternative<release_lookup::Found>(first.release));
  const auto manifest = std::get<release_lookup::Found>(first.release).manifest;
  const fs::path folder = w.vorn() / "game" / "main";
  // Installs the release into the folder where the next check looks for it. The callback downloads
  // each chunk by its hash, using the session's token.
  auto applied = vorn_update::apply_plan(folder, manifest, false, [&](const vorn_update::Chunk& chunk) {
    return api::api_get("/api/releases/game/main/chunks/" + vorn_update::hash_text(chunk.hash), session->session_token);
  });
  ASSERT_TRUE(applied.has_value());

  auto again = fetch_editions("main", session);
  EXPECT_EQ(again.installed, manifest);
  // The published release has the same sequence as the installed one, and an equal sequence must
  // still count as found.
  ASSERT_TRUE(std::holds_alternative<release_lookup::Found>(again.release));
  EXPECT_TRUE(std::holds_alternative<game_state::Ready>(game_state_after_check(again.release, again.installed)));

  // An unreachable server keeps the remembered edition and what is installed of it: PLAY stays.
  w.server.stop();
  auto offline = fetch_editions("main", session);
  EXPECT_EQ(offline.editions, std::nullopt);
  EXPECT_EQ(offline.edition, "main");
  // Read from disk, so it does not depend on the server that was just stopped.
  EXPECT_EQ(offline.installed, manifest);
  EXPECT_TRUE(std::holds_alternative<game_state::Ready>(game_state_after_check(offline.release, offline.installed)));
}

}  // namespace
}  // namespace launcher_test
