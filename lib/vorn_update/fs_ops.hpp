// Small POSIX file operations for the apply steps: errors are std::error_code values.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace vorn_update::fs_ops {

// An owned file descriptor, closed on destruction (close errors ignored there; use close()).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error, which matters after writes.
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

using Result = std::expected<void, std::error_code>;

// Runs before every file-system call made here, with the call's name and the path or name it is
// given ("" for a descriptor). It gives 0 to let the call run, or an errno value that the call
// fails with instead. Lets a test stop or fail an apply at an exact point; the program sets none.
using Probe = int (*)(const char* call, const char* path);
void set_probe(Probe probe);

// A regular file for reading. A link at path is not followed, and opening a FIFO or device never
// waits; anything but a regular file is an error.
std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path);
// A folder, for fsync and for the *_at calls.
std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path);
// The folder name inside dir, created first when create is set; a link there is refused.
std::expected<UniqueFd, std::error_code> open_folder_at(int dir, const char* name, bool create);
// A new file name inside dir for writing; fails when anything, a link included, is there already.
std::expected<UniqueFd, std::error_code> create_new_at(int dir, const char* name);
// A new file at path, after removing whatever file or link had that name; never follows a link.
std::expected<UniqueFd, std::error_code> replace_with_new(const std::filesystem::path& path);

// A new folder; one that is there already (or a link) is an error.
Result make_folder(const std::filesystem::path& path);
// Every missing folder of path, like mkdir -p.
Result create_folders(const std::filesystem::path& path);
// dir may be AT_FDCWD for plain paths. Neither name is followed when it is a link.
Result rename_at(int from_dir, const char* from, int to_dir, const char* to);
Result rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file, a link (never its target) or an empty folder.
Result remove_name(const std::filesystem::path& path);
// Removes path and everything under it without following any link; a missing path is success.
Result remove_tree(const std::filesystem::path& path);

// stat, following links (inside an install folder links are the user's own).
std::expected<struct ::stat, std::error_code> stat(const std::filesystem::path& path);
// Whether path names the very file that fd is open on (a link at path is not it).
bool is_same_file(int fd, const std::filesystem::path& path);

// Whether a regular file is long enough to hold length bytes at offset (true for no bytes and for
// other kinds of file), asked before a buffer of that length is allocated.
bool holds_range(int fd, std::uint64_t offset, std::uint64_t length);
// Reads exactly out.size() bytes at offset; false on any error or an early end of file.
bool pread_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes every byte; a write that makes no progress is an error.
Result write_all(int fd, std::span<const std::uint8_t> bytes);
// Starts writing a range out to the disk without waiting, so the disk works while the next chunk
// is read and hashed and the final fsync finds little left. Errors are left to that fsync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
Result sync(int fd);
Result set_mode(int fd, unsigned mode);
// The whole file when path is a regular file (not a link) of at most limit bytes, opened as
// open_read does. Never reads more than limit + 1 bytes.
std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path, std::uint64_t limit);
// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
Result sync_folder(const std::filesystem::path& path);

}  // namespace vorn_update::fs_ops
