/*
 * Sizes, runs and guards the work that brings an edition's install folder to a release. apply_job
 * takes the folder's lock, hands vorn_update::apply_plan a callback that downloads one chunk per
 * call, and turns each kind of failure into a sentence for the panel. game_folder_busy and
 * drop_leftover_staging use the same lock file, so they must get the same Vorn folder and edition
 * name as the job.
 */
#include "launcher/game_jobs.hpp"

#include <system_error>
#include <utility>

#include "client/api_client.hpp"
#include "client/client_settings.hpp"
#include "launcher/edition_file.hpp"
#include "platform/platform.hpp"
#include "vorn_update/apply.hpp"
#include "vorn_update/plan.hpp"

namespace vorn_launcher::launcher {

std::string_view job_label(bool repair, bool has_installed) {
  if (repair) return "REPAIRING";
  return has_installed ? "UPDATING" : "INSTALLING";
}

std::uint64_t planned_total(const std::optional<vorn_update::Manifest>& installed, const vorn_update::Manifest& release,
                            bool repair) {
  const vorn_update::Plan plan = vorn_update::plan_update(installed, release.files, repair);
  std::uint64_t total = 0;
  for (const auto& [hash, needed] : plan.needed) {
    // Needed chunks of 4, 6 and 5 bytes, where the last has a source, give a total of 10.
    if (!needed.source) total += needed.chunk.size;
  }
  // With nothing to download the total is 1, so that a fraction of done over total stays defined.
  return total == 0 ? 1 : total;
}

std::string game_chunk_path(std::string_view edition, const vorn_update::Chunk& chunk) {
  return "/api/releases/game/" + std::string(edition) + "/chunks/" + vorn_update::hash_text(chunk.hash);
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_game_chunk(std::string_view edition, const Session& session,
                                                                      std::atomic<std::uint64_t>& done,
                                                                      const vorn_update::Chunk& chunk) {
  auto reply = api::api_get(game_chunk_path(edition, chunk), session.session_token);
  if (!reply) {
    // The message the error carries wins; an error without one is reported as an unreachable
    // server.
    if (const std::string* text = reply.error().message_text()) return std::unexpected(*text);
    return std::unexpected(std::string(api::UNREACHABLE_TEXT));
  }
  // Relaxed order is enough, since the counter is a plain sum and no other data is handed over
  // through it.
  done.fetch_add(reply->size(), std::memory_order_relaxed);
  return std::move(*reply);
}

std::filesystem::path game_lock_file(const std::filesystem::path& vorn_folder, std::string_view edition) {
  return vorn_folder / ("game-" + std::string(edition) + ".lock");
}

namespace {

std::string write_failure(std::string_view what) {
  return "Vorn could not be written to this computer: " + std::string(what) + ".";
}

}  // namespace

bool game_folder_busy(const std::optional<std::filesystem::path>& vorn_folder, std::string_view edition) {
  // The answer may be out of date at once, so apply_job still takes the lock itself.
  return vorn_folder && platform::FileLock::held(game_lock_file(*vorn_folder, edition));
}

void drop_leftover_staging(const std::filesystem::path& vorn_folder, std::string_view edition) {
  const auto folder = game_dir(vorn_folder, edition);
  if (!folder) return;
  const auto staging = vorn_update::sibling_path(*folder, "next");
  std::error_code ec;
  // Looking first spares the lock when there is no staging folder; an error while looking counts
  // as none.
  if (!std::filesystem::exists(staging, ec)) return;
  auto lock = platform::FileLock::try_lock(game_lock_file(vorn_folder, edition));
  // Stops both when the lock cannot be tried and when someone holds it, as the holder may be
  // filling this very folder.
  if (!lock || !*lock) return;
  (void)vorn_update::remove_if_present(staging);
}

JobResult apply_job(std::string edition, std::shared_ptr<const vorn_update::Manifest> release, SharedSession session,
                    ProgressCounter done, bool repair) {
  const auto vorn = platform::vorn_folder();
  const auto folder = game_dir(vorn, edition);
  if (!folder) return std::unexpected(std::string(NO_FOLDER_TEXT));

  // Another launcher process applying to this folder may finish soon, and this job then plans
  // against what that one left; one that goes on (or hangs) ends this job instead.
  if (auto made = platform::create_private_folder(*vorn); !made) return std::unexpected(write_failure(made.error()));
  auto lock = platform::FileLock::lock_within(game_lock_file(*vorn, edition), client_settings()->folder_lock_wait);
  // An error here means that locking itself failed; an empty value inside a good result means that
  // the wait ran out.
  if (!lock) return std::unexpected(write_failure(lock.error()));
  if (!*lock) return std::unexpected(std::string(FOLDER_BUSY_TEXT));

  auto fetch = [&](const vorn_update::Chunk& chunk) { return fetch_game_chunk(edition, *session, *done, chunk); };
  auto applied = vorn_update::apply_plan(*folder, *release, repair, fetch);
  if (applied) return {};
  const auto& error = applied.error();
  // The text comes from fetch_game_chunk and is already a sentence for the panel, so it passes
  // through unchanged.
  if (const auto* fetch_error = error.get<vorn_update::ApplyError<std::string>::Fetch>())
    return std::unexpected(fetch_error->error);
  if (error.is<vorn_update::ApplyError<std::string>::Damaged>()) return std::unexpected(std::string(DAMAGED_TEXT));
  // Relies on the two kinds above being ruled out: a kind added to ApplyError needs its own branch
  // before this line.
  const auto* io = error.get<vorn_update::IoError>();
  return std::unexpected(write_failure(io->what + ": " + io->code.message()));
}

}  // namespace vorn_launcher::launcher
