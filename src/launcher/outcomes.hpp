// The single results that background work hands back to the launcher.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/api_client.hpp"
#include "launcher/editions.hpp"
#include "client/session.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

// Why a server exchange gave nothing usable: none when the server could not be reached,
// else the text to show as it stands.
using FailureText = std::optional<std::string>;

namespace account_outcome {
struct SignedIn {
  Session session;
  std::optional<std::string> recovery_code;  // only after creating an account or a new password
  bool operator==(const SignedIn&) const = default;
};
struct Failed {
  FailureText message;
  bool operator==(const Failed&) const = default;
};
}  // namespace account_outcome
using AccountOutcome = std::variant<account_outcome::SignedIn, account_outcome::Failed>;

namespace startup_outcome {
struct SignedIn {
  Session session;
  bool operator==(const SignedIn&) const = default;
};
struct Failed {
  FailureText message;
  bool operator==(const Failed&) const = default;
};
struct ShowForm {
  bool operator==(const ShowForm&) const = default;
};
struct Relaunched {
  bool operator==(const Relaunched&) const = default;
};
}  // namespace startup_outcome
using StartupOutcome =
    std::variant<startup_outcome::SignedIn, startup_outcome::Failed, startup_outcome::ShowForm, startup_outcome::Relaunched>;

namespace release_lookup {
struct NotOffered {
  bool operator==(const NotOffered&) const = default;
};
struct Failed {
  api::ApiError error;
  bool operator==(const Failed&) const = default;
};
struct Found {
  vorn_update::Manifest manifest;
  bool operator==(const Found&) const = default;
};
}  // namespace release_lookup
using ReleaseLookup = std::variant<release_lookup::NotOffered, release_lookup::Failed, release_lookup::Found>;

struct UpdateCheck {
  std::optional<std::vector<Listed>> editions;  // none when the list could not be had
  std::optional<std::string> edition;
  std::optional<vorn_update::Manifest> installed;
  ReleaseLookup release;
  bool folder_busy = false;  // someone held the edition's folder lock when the check looked
  bool operator==(const UpdateCheck&) const = default;
};

}  // namespace vorn_launcher::launcher
