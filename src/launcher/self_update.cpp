#include "launcher/self_update.hpp"

#include "build_settings.hpp"
#include "client/signed_fetch.hpp"
#include "platform/platform.hpp"
#include "vorn_update/apply.hpp"
#include "vorn_update/fs_ops.hpp"

namespace vorn_launcher::launcher {

std::filesystem::path self_update_lock_file(const std::filesystem::path& vorn_folder) {
  return vorn_folder / "launcher.lock";
}

std::expected<bool, std::string> self_update() {
  auto release = fetch_signed_manifest(vorn_update::Product::launcher(), std::nullopt, LAUNCHER_SEQUENCE);
  if (!release) return std::unexpected("no launcher release");
  if (release->sequence == LAUNCHER_SEQUENCE) return false;
  const auto vorn = platform::vorn_folder();
  if (!vorn) return std::unexpected("no data folder");
  const std::filesystem::path folder = *vorn / "launcher";

  // Another launcher that holds the lock is updating the same folder: leave it to that one.
  (void)platform::create_private_folder(*vorn);
  auto lock = platform::FileLock::try_lock(self_update_lock_file(*vorn));
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return false;

  if (auto applied = vorn_update::apply_plan(folder, *release, false, fetch_launcher_chunk); !applied) {
    return std::unexpected("the launcher release did not apply");
  }
  auto program = platform::install_new_launcher(folder / vorn_update::fs_ops::from_utf8(release->run));
  if (!program) return std::unexpected(program.error());
  if (auto started = platform::start_detached(*program); !started) return std::unexpected(started.error());
  return true;
}

std::expected<std::vector<std::uint8_t>, api::ApiError> fetch_launcher_chunk(const vorn_update::Chunk& chunk) {
  return api::api_get("/api/releases/launcher/chunks/" + vorn_update::hash_text(chunk.hash), std::nullopt);
}

}  // namespace vorn_launcher::launcher
