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
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

// The jobs that talk to the studio's server and write the launcher's files.
Jobs server_jobs();

StartupOutcome startup_check();
// True when a new launcher was started; every failure is dropped by the caller.
std::expected<bool, std::string> self_update();
StartupOutcome sign_in_saved_device();
std::expected<std::vector<std::uint8_t>, api::ApiError> fetch_launcher_chunk(const vorn_update::Chunk& chunk);

AccountOutcome send_account_request(FormInput input, FormMode mode);
UpdateCheck fetch_editions(std::optional<std::string> edition, SharedSession session);
void send_sign_out(SharedSession session);

// The lock that keeps two launcher processes from updating the launcher's folder at once.
std::filesystem::path self_update_lock_file(const std::filesystem::path& vorn_folder);

}  // namespace vorn_launcher::launcher
