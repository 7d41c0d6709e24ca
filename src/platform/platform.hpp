// What the launcher needs from the operating system, one interface per facility. Two back ends
// side by side, chosen by the build: Linux x86_64 (platform_linux.cpp, secret_linux.cpp) and
// Windows x86_64 (platform_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_update/manifest.hpp"

namespace vorn_launcher::platform {

// This build's platform ("linux-x86_64", "windows-x86_64") and its system's name in the device
// text ("linux", "windows").
extern const vorn_update::Platform PLATFORM;
extern const std::string_view PLATFORM_TEXT;
extern const std::string_view OS_NAME;

// The per-user data root. Windows: LOCALAPPDATA, none when it is not set. Linux: LOCALAPPDATA
// when set and not empty, else XDG_DATA_HOME, else ~/.local/share; none when none of them names
// a folder.
std::optional<std::filesystem::path> data_root();
// The launcher's own folder under the data root: "Vorn".
std::optional<std::filesystem::path> vorn_folder();
// Makes the Vorn folder (any missing folders above it as usual) and keeps it the user's alone. It
// holds the sealed device token and the game, so nothing in it is for other users. Linux: mode
// 0700 whatever the umask, and a folder of this user's with wider modes is narrowed. Windows:
// the folder inherits the access list of LOCALAPPDATA, which is the user's own already.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// Device-token protection for the current user. The sealed bytes are opened only by the same
// user's key; none when the key cannot be had (Linux: no Secret Service, a locked or hung
// keyring). Windows: the system's per-user data protection, never with a prompt.
std::optional<std::vector<std::uint8_t>> protect_secret(std::string_view plain);

struct Unsealed {
  std::string plain;
};
struct NotSealed {};    // not bytes this facility made, or sealed under another key
struct Unavailable {};  // sealed by this facility, but the key cannot be had now
using UnprotectResult = std::variant<Unsealed, NotSealed, Unavailable>;
UnprotectResult unprotect_secret(std::span<const std::uint8_t> sealed);

// Starts the game: the program in its working folder, with one added environment variable;
// never waited for and never left as a zombie. A failure is the system's text for it alone.
std::expected<void, std::string> start_game(const std::filesystem::path& program,
                                            const std::filesystem::path& working_folder, std::string_view env_name,
                                            std::string_view env_value);

// Opens a folder in the file browser (xdg-open on Linux, "explorer" on Windows, the folder its
// one argument), detached.
std::expected<void, std::string> open_file_browser(const std::filesystem::path& folder);

// The path of the running program file.
std::expected<std::filesystem::path, std::string> running_executable();

// Puts the new launcher program in place and gives the path to start: the file that APPIMAGE
// names when the running program lies under APPDIR (an AppImage's mount), else the running
// program's own path. Linux: the new file is copied beside the target, made 0755 and renamed
// over it. Windows: a running program file cannot be overwritten but can be renamed, so it is
// moved aside, the new file is moved into its path, and a clean-up copy of this program removes
// the old file once this process has ended.
std::expected<std::filesystem::path, std::string> install_new_launcher(const std::filesystem::path& new_program);

// Called first thing in main: true when this process was started as the clean-up copy of a
// replacement and has done that job; main then returns at once, before any start-up. Always
// false on Linux, which needs no such copy.
bool finished_as_cleanup_copy();

// Starts a program with no arguments, inheriting environment, working folder and standard
// handles; not waited for.
std::expected<void, std::string> start_detached(const std::filesystem::path& program);

// An exclusive lock on a file, held until destroyed, and released when the process ends (flock on
// Linux, LockFileEx on Windows).
// The lock file is opened without following a link at its name: a link (or anything else that
// is not a plain file) planted there is never locked through, and nothing is created at its
// target; the callers that try treat it as a lock that someone else holds.
class FileLock {
 public:
  // none when another holder has it, or when no plain file stands at the name; an error when the
  // file cannot be opened or made.
  static std::expected<std::optional<FileLock>, std::string> try_lock(const std::filesystem::path& file);
  // As try_lock, trying again until `limit` has passed.
  static std::expected<std::optional<FileLock>, std::string> lock_within(const std::filesystem::path& file,
                                                                         std::chrono::milliseconds limit);
  // Waits for the lock with no limit; no plain file at the name is an error.
  static std::expected<FileLock, std::string> lock(const std::filesystem::path& file);
  // Whether someone holds the lock at this moment (this process's own other locks count too).
  // A missing file is free and is not made; no plain file at the name, or one that cannot be
  // opened, counts as held.
  static bool held(const std::filesystem::path& file);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, kNone)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  // A file descriptor on Linux, a HANDLE on Windows; -1 is none on both.
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_ = kNone;
};

// Whether `path` lies under `folder`, compared component by component.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vorn_launcher::platform
