// Where a self-update puts the new launcher: over the running program, or, inside an AppImage,
// over the AppImage file itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorn_launcher::launcher {

struct ReplaceTarget {
  // Set: copy the new program to `staging` and rename it over `appimage`. None: replace the
  // running executable.
  std::optional<std::filesystem::path> appimage;
  std::optional<std::filesystem::path> staging;
  std::filesystem::path start;  // the program to start afterwards
  bool operator==(const ReplaceTarget&) const = default;
};

// `running` is the path of the running executable; the two texts are APPIMAGE and APPDIR as read
// from the environment (none when unset). APPDIR counts as a path prefix, component by component.
ReplaceTarget replace_target(const std::filesystem::path& running, const std::optional<std::string>& appimage,
                             const std::optional<std::string>& appdir);

// True when `path` lies at or under `folder`, compared by whole components.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vorn_launcher::launcher
