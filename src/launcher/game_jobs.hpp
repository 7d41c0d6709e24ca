// The game jobs: install, update and repair of an edition's install folder. The sizing runs on
// the UI thread; `apply_job` and its chunk fetcher run on one worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

using ProgressCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
// Success, or the sentence the game panel shows.
using JobResult = std::expected<void, std::string>;

inline constexpr std::string_view NO_FOLDER_TEXT = "This computer has no folder for Vorn.";
inline constexpr std::string_view DAMAGED_TEXT = "A download came damaged, so nothing was changed. Try again.";
// Another launcher process holds the edition's folder: shown instead of a job's result and of PLAY.
inline constexpr std::string_view FOLDER_BUSY_TEXT =
    "Another Vorn launcher is working on the game. Try again when it is done.";

// "REPAIRING", "UPDATING" or "INSTALLING".
std::string_view job_label(bool repair, bool has_installed);
// The bytes a job expects to download: distinct chunks without a local source, at least 1. Pure.
std::uint64_t planned_total(const std::optional<vorn_update::Manifest>& installed, const vorn_update::Manifest& release,
                            bool repair);

// "/api/releases/game/<edition>/chunks/<64 hex digits>".
std::string game_chunk_path(std::string_view edition, const vorn_update::Chunk& chunk);
// One chunk download; the reply's length is added to `done` before anyone checks the bytes.
std::expected<std::vector<std::uint8_t>, std::string> fetch_game_chunk(std::string_view edition, const Session& session,
                                                                      std::atomic<std::uint64_t>& done,
                                                                      const vorn_update::Chunk& chunk);

// The lock file that keeps two launcher processes off one edition's folder; beside the "game"
// folder, so that nothing but the installed manifest lies beside the install folder.
std::filesystem::path game_lock_file(const std::filesystem::path& vorn_folder, std::string_view edition);

// Whether someone holds the edition's folder lock now; nothing is created. A job of this
// process counts too, so callers look at their own running jobs first.
bool game_folder_busy(const std::optional<std::filesystem::path>& vorn_folder, std::string_view edition);

// Removes a staging folder that a stopped job left beside a folder already current, unless
// another job, here or in another process, holds the folder's lock.
void drop_leftover_staging(const std::filesystem::path& vorn_folder, std::string_view edition);

// Brings the edition's folder to the release; blocks. While another process applies to the same
// folder it waits, for at most the settings' `folder_lock_wait`, and then gives FOLDER_BUSY_TEXT.
JobResult apply_job(std::string edition, std::shared_ptr<const vorn_update::Manifest> release, SharedSession session,
                    ProgressCounter done, bool repair);

}  // namespace vorn_launcher::launcher
