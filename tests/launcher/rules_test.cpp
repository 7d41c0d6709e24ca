// The sign-in card's rules and the game panel after a check.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/form.hpp"
#include "launcher/launcher.hpp"

namespace vorn_launcher::launcher {
namespace {

// One row: the raw texts as typed, the input expected after reading them, and the message expected
// for that mode. A `problem` of nullopt means the card accepts the input.
struct FormCase {
  const char* name;
  FormMode mode;
  std::string username, password, code;
  FormInput sent;                     // what the request would take
  std::optional<std::string> problem;  // the card's message
};

class FormRules : public testing::TestWithParam<FormCase> {};

TEST_P(FormRules, TrimsNameAndCodeAndChecksTheModesFields) {
  const auto& c = GetParam();
  const FormInput input = read_form_input(c.username, c.password, c.code);
  EXPECT_EQ(input, c.sent);
  // The check gets the input already trimmed, so a name of " \t " reaches it as "" and is reported
  // like a missing one.
  const auto problem = form_input_problem(c.mode, input);
  // Copied into a std::string so both sides have the same type, with nullopt meaning no complaint.
  EXPECT_EQ(problem ? std::optional<std::string>(*problem) : std::nullopt, c.problem);
}

// One message per set of fields, whichever of them is empty: the first for SignIn and
// CreateAccount, the second for Recover.
const std::string kTwoFields = "Enter your username and password.";
const std::string kThreeFields = "Enter your username, recovery code and a new password.";

// Passwords keep their blanks: " pw " stays as it is and "   " counts as filled in. The bytes E3
// 80 80 are U+3000 and C2 A0 is U+00A0. The first literal is split before "ada" because a and d
// are hex digits and would be read into the \x80 escape. The row names become test names, so they
// keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormRules,
    testing::Values(
        FormCase{"sign_in", FormMode::SignIn, "  ada ", " pw ", "", {"ada", " pw ", ""}, std::nullopt},
        FormCase{"unicode_blanks_trimmed", FormMode::SignIn, "\xE3\x80\x80" "ada\xC2\xA0", "pw", "", {"ada", "pw", ""},
                 std::nullopt},
        FormCase{"blank_name", FormMode::SignIn, " \t ", "pw", "", {"", "pw", ""}, kTwoFields},
        FormCase{"blank_password_counts", FormMode::CreateAccount, "ada", "   ", "", {"ada", "   ", ""}, std::nullopt},
        FormCase{"empty_password", FormMode::CreateAccount, "ada", "", "", {"ada", "", ""}, kTwoFields},
        FormCase{"code_ignored_outside_recover", FormMode::SignIn, "ada", "pw", "  ", {"ada", "pw", ""}, std::nullopt},
        FormCase{"recover", FormMode::Recover, "ada", "new", " c0de ", {"ada", "new", "c0de"}, std::nullopt},
        FormCase{"recover_blank_code", FormMode::Recover, "ada", "new", " ", {"ada", "new", ""}, kThreeFields},
        FormCase{"recover_no_password", FormMode::Recover, "ada", "", "c", {"ada", "", "c"}, kThreeFields},
        FormCase{"recover_no_name", FormMode::Recover, "", "new", "c", {"", "new", "c"}, kThreeFields}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormFields, TabOrderPerMode) {
  using F = FormField;
  // Copies the fields into a vector, which EXPECT_EQ can compare with the expected order.
  auto list = [](FormMode m) {
    auto s = form_fields(m);
    return std::vector<F>(s.begin(), s.end());
  };
  EXPECT_EQ(list(FormMode::SignIn), (std::vector<F>{F::Username, F::Password}));
  EXPECT_EQ(list(FormMode::CreateAccount), (std::vector<F>{F::Username, F::Password}));
  // The code comes before the new password, so Tab from the code lands on the password.
  EXPECT_EQ(list(FormMode::Recover), (std::vector<F>{F::Username, F::RecoveryCode, F::Password}));
}

// Sets just these three fields and leaves the rest at their defaults, so manifests built from
// equal arguments hold equal values.
vorn_update::Manifest manifest(std::string version, std::uint64_t sequence, std::string run = "vorn") {
  vorn_update::Manifest m;
  m.version = std::move(version);
  m.sequence = sequence;
  m.run = std::move(run);
  return m;
}

struct PanelCase {
  const char* name;
  ReleaseLookup release;
  std::optional<vorn_update::Manifest> installed;
  GameState expected;  // Offer is compared by its manifest
};

class PanelAfterCheck : public testing::TestWithParam<PanelCase> {};

TEST_P(PanelAfterCheck, FollowsReleaseAndInstalledCopy) {
  const auto& c = GetParam();
  const GameState got = game_state_after_check(c.release, c.installed);
  // Must stop the test on a mismatch: std::get below throws when `expected` holds another
  // alternative.
  ASSERT_EQ(got.index(), c.expected.index());
  if (const auto* offer = std::get_if<game_state::Offer>(&got)) {
    // The two offers hold separate shared pointers, so the manifests they point to are compared,
    // not the pointers.
    EXPECT_EQ(*offer->manifest, *std::get<game_state::Offer>(c.expected).manifest);
  } else {
    EXPECT_EQ(got, c.expected);
  }
}

// kV2 and kV2OtherRun share version 2.0 and sequence 5 and differ only in `run`; kV1 has the lower
// sequence 4.
const auto kV2 = manifest("2.0", 5);
const auto kV1 = manifest("1.0", 4);
const auto kV2OtherRun = manifest("2.0", 5, "other");

// Ready after a found release needs the whole manifest to match: sequence 5 with run "other" is
// still offered over sequence 5 with run "vorn". An unreachable server leaves an installed copy
// playable, while a refusal with a message shows that message even then.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelAfterCheck,
    testing::Values(
        PanelCase{"not_offered", release_lookup::NotOffered{}, kV1, game_state::NotOut{}},
        PanelCase{"same_release_ready", release_lookup::Found{kV2}, kV2, game_state::Ready{}},
        PanelCase{"newer_offered", release_lookup::Found{kV2}, kV1,
                  game_state::Offer{std::make_shared<const vorn_update::Manifest>(kV2)}},
        PanelCase{"same_sequence_other_fields_offered", release_lookup::Found{kV2OtherRun}, kV2,
                  game_state::Offer{std::make_shared<const vorn_update::Manifest>(kV2OtherRun)}},
        PanelCase{"nothing_installed_offered", release_lookup::Found{kV2}, std::nullopt,
                  game_state::Offer{std::make_shared<const vorn_update::Manifest>(kV2)}},
        PanelCase{"unreachable_installed_plays", release_lookup::Failed{api::ApiError::unreachable()}, kV1, game_state::Ready{}},
        PanelCase{"unreachable_nothing_installed", release_lookup::Failed{api::ApiError::unreachable()}, std::nullopt,
                  game_state::Failed{"Can't reach the Vorn server."}},
        PanelCase{"refused_even_when_installed", release_lookup::Failed{api::ApiError::message("No.")}, kV1, game_state::Failed{"No."}}),
    [](const auto& info) { return std::string(info.param.name); });

// A Checking state keeps its own version, even when it has none and 1.0 is installed. For the
// other states here the installed version comes first, then the offered one: Offer of 2.0 gives
// "1.0" with kV1 installed and "2.0" with nothing installed.
TEST(CheckingVersion, KeepsWhatThePanelShowed) {
  const auto offer = GameState{game_state::Offer{std::make_shared<const vorn_update::Manifest>(kV2)}};
  EXPECT_EQ(checking_version(game_state::Checking{"0.9"}, kV1), "0.9");
  EXPECT_EQ(checking_version(game_state::Checking{}, kV1), std::nullopt);
  EXPECT_EQ(checking_version(offer, kV1), "1.0");
  EXPECT_EQ(checking_version(offer, std::nullopt), "2.0");
  EXPECT_EQ(checking_version(game_state::Ready{}, kV1), "1.0");
  EXPECT_EQ(checking_version(game_state::Failed{"x"}, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vorn_launcher::launcher
