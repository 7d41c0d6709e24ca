// Small file operations for the apply steps: errors are std::error_code values of the generic
// category on every system. One back end per system (fs_ops_posix.cpp, fs_ops_windows.cpp).
// Names passed as const char* are UTF-8; paths are std::filesystem paths.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn_update::fs_ops {

#ifdef _WIN32
using Native = void*;  // a HANDLE
inline const Native kNoHandle = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));  // INVALID_HANDLE_VALUE
#else
using Native = int;  // a file descriptor
inline constexpr Native kNoHandle = -1;
#endif

// An owned descriptor (a HANDLE on Windows), closed on destruction (close errors ignored there;
// use close()).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(Native fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  Native get() const { return fd_; }
  bool valid() const { return fd_ != kNoHandle; }
  Native release() { return std::exchange(fd_, kNoHandle); }
  // Closes now and reports the error, which matters after writes.
  std::expected<void, std::error_code> close();

 private:
  Native fd_ = kNoHandle;
};

using Result = std::expected<void, std::error_code>;

// Runs before every file-system call made here, with the call's name ("open", "mkdir", "rename",
// "unlink", "rmdir", "readdir", "stat", "read", "write", "fsync", "chmod") and the path or name it
// is given ("" for a descriptor). It gives 0 to let the call run, or an errno value that the call
// fails with instead. Lets a test stop or fail an apply at an exact point; the program sets none.
using Probe = int (*)(const char* call, const char* path);
void set_probe(Probe probe);

// A manifest path ('/'-separated UTF-8) as a path of this system.
std::filesystem::path from_utf8(std::string_view utf8);
// A path as UTF-8, for error texts.
std::string to_utf8(const std::filesystem::path& path);

// What the apply steps ask of a file.
struct Info {
  bool regular = false;
  std::uint64_t size = 0;
  // Whether the file may be started; false where the disk keeps no such flag (has_mode).
  bool executable = false;
  bool has_mode = false;
};

// A regular file for reading. A link at path is not followed, and opening a FIFO or device never
// waits; anything but a regular file is an error.
std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path);
// A folder, for the *_at calls; the folder itself may be reached through a link.
std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path);
// A folder that must not be a link (or any other reparse point) itself.
std::expected<UniqueFd, std::error_code> open_folder_nofollow(const std::filesystem::path& path);
// The folder name inside dir, created first when create is set; a link there is refused.
std::expected<UniqueFd, std::error_code> open_folder_at(Native dir, const char* name, bool create);
// A new file name inside dir for writing; fails when anything, a link included, is there already.
std::expected<UniqueFd, std::error_code> create_new_at(Native dir, const char* name);
// A new file at path, after removing whatever file or link had that name; never follows a link.
std::expected<UniqueFd, std::error_code> replace_with_new(const std::filesystem::path& path);

// A new folder; one that is there already (or a link) is an error.
Result make_folder(const std::filesystem::path& path);
// Every missing folder of path, like mkdir -p.
Result create_folders(const std::filesystem::path& path);
// Moves the name inside from_dir to the path to, replacing a file (or a link) there, durably on
// systems that can say so in the call. Neither name is followed when it is a link.
Result rename_into(Native from_dir, const char* from, const std::filesystem::path& to);
Result rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file, a link (never its target) or an empty folder.
Result remove_name(const std::filesystem::path& path);
// Removes path and everything under it without following any link; a missing path is success.
Result remove_tree(const std::filesystem::path& path);

// The file at path, following links (inside an install folder links are the user's own).
std::expected<Info, std::error_code> stat(const std::filesystem::path& path);
std::expected<Info, std::error_code> info(Native fd);
// Whether path names the very file that fd is open on (a link at path is not it).
bool is_same_file(Native fd, const std::filesystem::path& path);

// Whether a regular file is long enough to hold length bytes at offset (true for no bytes and for
// other kinds of file), asked before a buffer of that length is allocated.
bool holds_range(Native fd, std::uint64_t offset, std::uint64_t length);
// Tells the system that the file is read from start to end.
void advise_sequential(Native fd);
// Reads exactly out.size() bytes at offset; false on any error or an early end of file.
bool pread_exact(Native fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes every byte; a write that makes no progress is an error.
Result write_all(Native fd, std::span<const std::uint8_t> bytes);
// Starts writing a range out to the disk without waiting, so the disk works while the next chunk
// is read and hashed and the final flush finds little left. Errors are left to that flush.
void start_writeback(Native fd, std::uint64_t offset, std::uint64_t length);
// Flushes the file's bytes to the disk.
Result sync(Native fd);
// The file's permission bits; no effect where the disk keeps none.
Result set_mode(Native fd, unsigned mode);
// The whole file when path is a regular file (not a link) of at most limit bytes. Never blocks on
// a FIFO or device and never reads more than limit + 1 bytes.
std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path, std::uint64_t limit);
// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
Result sync_folder(const std::filesystem::path& path);

}  // namespace vorn_update::fs_ops
