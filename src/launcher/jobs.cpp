/*
 * Makes the launcher's server calls for start-up, accounts, the edition check and sign-out, and
 * returns what the first three found as outcome values. Start-up tries the self-update first and
 * then the saved device token; a form request is the other way to a session. That session feeds
 * fetch_editions, which joins the server's list with the manifest installed on disk, and
 * send_sign_out. The calls block on the network, so they belong on a worker thread.
 */
#include "launcher/jobs.hpp"

#include <system_error>
#include <utility>

#include "client/account_file.hpp"
#include "build_settings.hpp"
#include "launcher/edition_file.hpp"
#include "launcher/game_jobs.hpp"
#include "platform/platform.hpp"
#include "client/signed_fetch.hpp"
#include "vorn_update/apply.hpp"

namespace vorn_launcher::launcher {

namespace {

// Unlike fetch_game_chunk this puts no text in place of a missing one, so whoever shows the
// outcome must handle none.
FailureText failure_text(const api::ApiError& error) {
  if (const std::string* text = error.message_text()) return *text;
  return std::nullopt;
}

const char* account_path(FormMode mode) {
  switch (mode) {
    case FormMode::SignIn:
      return "/api/account/login";
    case FormMode::CreateAccount:
      return "/api/account/register";
    case FormMode::Recover:
      // Leaves through the final return, which also gives a value outside the enum a path.
      break;
  }
  return "/api/account/recover";
}

}  // namespace

Jobs server_jobs() {
  return Jobs{startup_check, send_account_request, fetch_editions, send_sign_out};
}

// --- start-up ---

StartupOutcome startup_check() {
  // Only a self-update that succeeds and yields true ends start-up here; a failed one goes on to
  // the sign-in.
  if (auto started = self_update(); started && *started) return startup_outcome::Relaunched{};
  return sign_in_saved_device();
}

StartupOutcome sign_in_saved_device() {
  auto saved = account::read_account();
  if (!saved) return startup_outcome::ShowForm{};
  api::Json body = api::Json::object();
  body["token"] = saved->device_token;
  body["platform"] = "desktop";
  auto reply = api::api_post_json("/api/account/device", std::nullopt, std::move(body));
  if (!reply) {
    // An unreachable server says nothing about the token, so the saved account stays for the next
    // start. Any other error reply forgets it and leads to the form.
    if (reply.error().is_unreachable()) return startup_outcome::Failed{};
    account::forget_account();
    return startup_outcome::ShowForm{};
  }
  auto session = account::session_from_reply(saved->username, *reply, saved->device_token);
  if (!session) return startup_outcome::Failed{std::move(session).error()};
  return startup_outcome::SignedIn{std::move(*session)};
}

// --- accounts ---

AccountOutcome send_account_request(FormInput input, FormMode mode) {
  api::Json body = api::Json::object();
  body["username"] = input.username;
  // Text left in the code field never goes out with the other two modes.
  if (mode == FormMode::Recover) body["code"] = input.code;
  body["password"] = input.password;
  body["device"] = std::string(platform::OS_NAME) + " launcher";
  body["platform"] = "desktop";
  auto reply = api::api_post_json(account_path(mode), std::nullopt, std::move(body));
  if (!reply) return account_outcome::Failed{failure_text(reply.error())};
  auto session = account::session_from_reply(input.username, *reply, "");
  if (!session) return account_outcome::Failed{std::move(session).error()};
  std::optional<std::string> recovery;
  // A plain sign-in reports no recovery text even if the reply has one. In the other modes a
  // missing, non-string or empty entry counts as none, and the type is tested before the value is
  // read.
  if (mode != FormMode::SignIn && reply->is_object()) {
    if (auto it = reply->find("recovery"); it != reply->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      recovery = it->get<std::string>();
  }
  return account_outcome::SignedIn{std::move(*session), std::move(recovery)};
}

// The reply is ignored, so this device is forgotten locally even when the request fails.
void send_sign_out(SharedSession session) {
  api::Json body = api::Json::object();
  body["token"] = session->device_token;
  (void)api::api_post_json("/api/account/sign-out", session->session_token, std::move(body));
  // Only this device's file: a sign-in made meanwhile has written its own.
  account::forget_device(session->device_token);
}

// --- the update check ---

UpdateCheck fetch_editions(std::optional<std::string> edition, SharedSession session) {
  const auto vorn = platform::vorn_folder();
  // No edition, no Vorn folder and no loadable manifest all give none, which the rest of the check
  // treats as not installed.
  auto installed_of = [&](const std::optional<std::string>& name) -> std::optional<vorn_update::Manifest> {
    if (!name) return std::nullopt;
    auto folder = game_dir(vorn, *name);
    if (!folder) return std::nullopt;
    return vorn_update::load_installed_manifest(*folder);
  };
  // Keeps the remembered edition and its installed manifest in the result, so a failed check does
  // not hide a game already on disk. Both lookups read the name before it is moved away.
  auto failed = [&](api::ApiError error) {
    auto installed = installed_of(edition);
    const bool busy = edition && game_folder_busy(vorn, *edition);
    return UpdateCheck{std::nullopt, std::move(edition), std::move(installed), release_lookup::Failed{std::move(error)},
                       busy};
  };

  auto body = api::api_get("/api/releases/editions/" + std::string(platform::PLATFORM_TEXT), session->session_token);
  if (!body) return failed(std::move(body).error());
  auto offers = read_offers(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!offers) return failed(api::ApiError::message("The list of editions is damaged. Try again later."));

  std::vector<Listed> kept = keep_named_editions(std::move(offers->editions));
  const Listed* pick = pick_edition(kept, edition);
  // Reached when no entry is left or only the staff one is; the list is still returned, without an
  // edition.
  if (!pick) return UpdateCheck{std::move(kept), std::nullopt, std::nullopt, release_lookup::NotOffered{}};
  // Copied out because pick points into kept, which is moved into the result below.
  std::string name = pick->name;
  const bool available = pick->available;
  auto installed = installed_of(name);
  // Stays so for an edition that is listed but not available, while its installed manifest is
  // still reported.
  ReleaseLookup release = release_lookup::NotOffered{};
  if (available) {
    std::optional<std::uint64_t> floor;
    // An installed sequence of 12 makes the floor 12; with nothing installed there is no floor.
    if (installed) floor = installed->sequence;
    // The parse result is used unchecked because keep_named_editions let only valid names through;
    // that filter must stay ahead of the pick.
    auto product = vorn_update::Product::game(*vorn_update::Edition::parse(name));
    auto manifest = fetch_signed_manifest(std::move(product), session->session_token, floor);
    if (manifest) {
      // No job follows for a current release: a staging folder that a stopped one left goes now.
      if (installed && *installed == *manifest && vorn) drop_leftover_staging(*vorn, name);
      release = release_lookup::Found{std::move(*manifest)};
    } else {
      release = release_lookup::Failed{std::move(manifest).error()};
    }
  }
  // Asked after drop_leftover_staging has returned, since the lock it takes for a moment would
  // count as busy too.
  const bool busy = game_folder_busy(vorn, name);
  return UpdateCheck{std::move(kept), std::move(name), std::move(installed), std::move(release), busy};
}

}  // namespace vorn_launcher::launcher
