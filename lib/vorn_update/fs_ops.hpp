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

std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path);
// Creates or empties the file.
std::expected<UniqueFd, std::error_code> open_truncate(const std::filesystem::path& path);
// A folder, for fsync.
std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path);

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
// The whole file.
std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path);
// Flushes a folder's entries (names created or renamed in it) to the disk.
Result sync_folder(const std::filesystem::path& path);

}  // namespace vorn_update::fs_ops
