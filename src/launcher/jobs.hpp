// The launcher's blocking work: the start-up check with the self-update, the account requests,
// the update check and the sign-out request. Each runs off the UI thread and touches no
// launcher state.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.hpp"
#include "launcher/form.hpp"
#include "launcher/launcher.hpp"
#include "launcher/outcomes.hpp"
#include "launcher/self_update.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

// The jobs that talk to the studio's server and write the launcher's files.
Jobs server_jobs();

// The self-update (launcher/self_update.hpp), then the saved device's sign-in.
StartupOutcome startup_check();
StartupOutcome sign_in_saved_device();

AccountOutcome send_account_request(FormInput input, FormMode mode);
UpdateCheck fetch_editions(std::optional<std::string> edition, SharedSession session);
void send_sign_out(SharedSession session);

}  // namespace vorn_launcher::launcher
