/*
 * Wraps POSIX descriptor calls so that failures come back as std::error_code values, or as a plain
 * false from holds_range and pread_exact. Paths enter through the open helpers, which hand out an
 * owning UniqueFd; the read, write and sync functions borrow the bare descriptor and leave closing
 * to its owner. Nothing is kept between calls, and errno is read right after the call that set it.
 */
#include "vorn_update/fs_ops.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn_update::fs_ops {

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// mode matters only when flags hold O_CREAT. O_CLOEXEC is added for every caller, so a program
// started by this process does not inherit the descriptor.
std::expected<UniqueFd, std::error_code> open_with(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> UniqueFd::close() {
  // Ownership is given up first, so the destructor cannot close the same number again after
  // another open has reused it.
  const int fd = release();
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY);
}

std::expected<UniqueFd, std::error_code> open_truncate(const std::filesystem::path& path) {
  // The umask can narrow 0644, and a file that exists already keeps its mode and loses its
  // contents.
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) {
  return open_with(path, O_RDONLY | O_DIRECTORY);
}

bool holds_range(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // no size to go by; the read itself decides
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Subtracting avoids a sum that could wrap. With size 100, offset 90 and length 20, the test is
  // 20 <= 10, so the range is refused.
  return offset <= size && length <= size - offset;
}

bool pread_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // Keeps offset + done within off_t for the cast in the loop.
  if (offset > max_offset || out.size() > max_offset - offset) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Result write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Bytes are still left here, so going round again without progress might never end.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > max_offset || length > max_offset - offset) return;
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Result sync(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

Result set_mode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path) {
  auto file = open_read(path);
  if (!file) return std::unexpected(file.error());
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file->get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return text;
    text.append(block, static_cast<std::size_t>(n));
  }
}

Result sync_folder(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) return std::unexpected(folder.error());
  // On this early return the destructor closes the folder, and the sync error is the one reported.
  if (auto synced = sync(folder->get()); !synced) return synced;
  return folder->close();
}

}  // namespace vorn_update::fs_ops
