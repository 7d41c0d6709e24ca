/*
 * Chooses which file a self-update overwrites and which program is started afterwards, by testing
 * whether the running executable lies inside the mounted AppImage.
 */
#include "launcher/self_replace_target.hpp"

#include <algorithm>
#include <vector>

namespace vorn_launcher::launcher {

bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Empty components come from a trailing separator ("/opt/App/") and say nothing.
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p.lexically_normal()) {
      if (!c.empty()) out.push_back(c);
    }
    return out;
  };
  const auto p = parts(path);
  const auto f = parts(folder);
  // An empty folder contains nothing. Whole components must match, so "/opt/App" holds
  // "/opt/App/bin" but not "/opt/Apple/bin".
  if (f.empty() || f.size() > p.size()) return false;
  return std::equal(f.begin(), f.end(), p.begin());
}

ReplaceTarget replace_target(const std::filesystem::path& running, const std::optional<std::string>& appimage,
                             const std::optional<std::string>& appdir) {
  if (appimage && appdir && !appdir->empty() && path_is_under(running, *appdir)) {
    std::filesystem::path target(*appimage);
    std::filesystem::path staging = target;
    // "/home/u/Vorn.AppImage" gives "/home/u/Vorn.next", in the same folder, so the later rename
    // need not cross file systems.
    staging.replace_extension("next");
    return ReplaceTarget{target, staging, target};
  }
  return ReplaceTarget{std::nullopt, std::nullopt, running};
}

}  // namespace vorn_launcher::launcher
