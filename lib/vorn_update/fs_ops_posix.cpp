/*
 * Carries out file-system steps on POSIX descriptors and paths, turning errno into std::error_code
 * results. Most steps first ask the probe held in g_probe, which may make them fail with a chosen
 * errno before the system is called. Opening goes through open_with and removal through unlink_at,
 * so the probe and error handling for those sit in one place. Functions that return a UniqueFd
 * pass ownership to the caller, while those taking an int only borrow it. Deleting a tree works
 * relative to open folders, so links met on the way down are removed and not entered.
 */
#include "vorn_update/fs_ops.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn_update::fs_ops {

namespace {

// Null means that no probe is set. Relaxed order is enough to swap the pointer itself, but it does
// not publish other data that a probe might use.
std::atomic<Probe> g_probe{nullptr};

std::error_code error_of(int code) { return std::error_code(code, std::generic_category()); }
std::error_code last_error() { return error_of(errno); }

// 0, or the errno that the probe wants this call to fail with.
int probed(const char* call, const char* path = "") {
  const Probe probe = g_probe.load(std::memory_order_relaxed);
  return probe == nullptr ? 0 : probe(call, path);
}

// A relative path starts at dir, or at the working directory when dir is AT_FDCWD; an absolute
// path ignores dir. The probe is asked once, before the loop, so a retry after EINTR does not
// count as another call.
std::expected<UniqueFd, std::error_code> open_with(int dir, const char* path, int flags, mode_t mode = 0) {
  if (const int injected = probed("open", path)) return std::unexpected(error_of(injected));
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

// flags is 0 for anything but a folder and AT_REMOVEDIR for an empty folder, and the name given to
// the probe follows that choice.
Result unlink_at(int dir, const char* name, int flags) {
  if (const int injected = probed(flags == 0 ? "unlink" : "rmdir", name)) return std::unexpected(error_of(injected));
  if (::unlinkat(dir, name, flags) != 0) return std::unexpected(last_error());
  return {};
}

bool is_dot(std::string_view name) { return name == "." || name == ".."; }

// Removes name inside dir with everything under it; a link is removed as a link.
Result remove_entry(int dir, const char* name) {
  // Trying unlink first needs no separate look at what the name is. Files and links are gone after
  // this one call, a missing name counts as success, and only is_a_directory leads on to the
  // recursive part.
  auto removed = unlink_at(dir, name, 0);
  if (removed || removed.error() == std::errc::no_such_file_or_directory) return {};
  if (removed.error() != std::errc::is_a_directory) return removed;

  // O_NOFOLLOW makes this fail if the folder was swapped for a link since the unlink attempt, so
  // the walk cannot wander into the link's target.
  auto folder = open_with(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) return std::unexpected(folder.error());
  // Names are collected before any is removed: readdir's order is not stable while entries go.
  std::vector<std::string> names;
  {
    if (const int injected = probed("readdir", name)) return std::unexpected(error_of(injected));
    // closedir also closes the descriptor that the stream was built on. The stream gets a
    // duplicate, so folder stays open for the removals below.
    const int listed = ::dup(folder->get());
    if (listed < 0) return std::unexpected(last_error());
    DIR* stream = ::fdopendir(listed);
    if (stream == nullptr) {
      // Saved before close, which may overwrite errno.
      const std::error_code code = last_error();
      ::close(listed);
      return std::unexpected(code);
    }
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared first and read before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      if (!is_dot(entry->d_name)) names.emplace_back(entry->d_name);
    }
    const int listing_error = errno;
    ::closedir(stream);
    if (listing_error != 0) return std::unexpected(error_of(listing_error));
  }
  // For a folder a holding b/c, the calls go down to c, unlink it, remove b and then a. The first
  // failure ends the walk and leaves the remaining names in place. One folder descriptor stays
  // open for each level of nesting.
  for (const std::string& inner : names) {
    if (auto gone = remove_entry(folder->get(), inner.c_str()); !gone) return gone;
  }
  // The old descriptor is closed here, before its folder is removed.
  folder = {};
  removed = unlink_at(dir, name, AT_REMOVEDIR);
  // The folder may have been removed by someone else meanwhile; the wanted end state is reached
  // all the same.
  if (!removed && removed.error() == std::errc::no_such_file_or_directory) return {};
  return removed;
}

}  // namespace

void set_probe(Probe probe) { g_probe.store(probe, std::memory_order_relaxed); }

// Paths are bytes here, and manifest paths use the native separator.
std::filesystem::path from_utf8(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string to_utf8(const std::filesystem::path& path) { return path.native(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // A self-move must leave the descriptor open. In any other case the old one is closed before the
  // new one is taken, and other is left empty.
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
  // After this the object is empty whatever close returns, so a second close() succeeds and does
  // nothing.
  const int fd = release();
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. On a regular file it changes nothing.
  auto file = open_with(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return file;
  struct ::stat st {};
  // The check looks at the open descriptor and not at the path, so it describes the very file that
  // will be read, even if the name is replaced meanwhile.
  if (::fstat(file->get(), &st) != 0) return std::unexpected(last_error());
  // A folder can be opened with O_RDONLY, so it is turned away here, along with FIFOs and devices.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return file;
}

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) {
  return open_with(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
}

std::expected<UniqueFd, std::error_code> open_folder_nofollow(const std::filesystem::path& path) {
  return open_with(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

std::expected<UniqueFd, std::error_code> open_folder_at(int dir, const char* name, bool create) {
  if (create) {
    if (const int injected = probed("mkdir", name)) return std::unexpected(error_of(injected));
    // EEXIST says only that the name is taken, perhaps by a file or a link. The open below settles
    // it, since O_DIRECTORY and O_NOFOLLOW accept nothing but a real folder.
    if (::mkdirat(dir, name, 0755) != 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  return open_with(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

std::expected<UniqueFd, std::error_code> create_new_at(int dir, const char* name) {
  // O_EXCL makes the call fail with EEXIST on a taken name, so a returned descriptor belongs to a
  // file created by this very call.
  return open_with(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
}

// If another process creates the name between the two steps, the result is file_exists and that
// file is left untouched. A folder at path fails in the first step.
std::expected<UniqueFd, std::error_code> replace_with_new(const std::filesystem::path& path) {
  auto removed = unlink_at(AT_FDCWD, path.c_str(), 0);
  if (!removed && removed.error() != std::errc::no_such_file_or_directory) return std::unexpected(removed.error());
  return create_new_at(AT_FDCWD, path.c_str());
}

Result make_folder(const std::filesystem::path& path) {
  if (const int injected = probed("mkdir", path.c_str())) return std::unexpected(error_of(injected));
  // Unlike open_folder_at, this reports EEXIST, so success means that the folder is new.
  if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(last_error());
  return {};
}

Result create_folders(const std::filesystem::path& path) {
  // Asked once with the full path, however many folders are then created.
  if (const int injected = probed("mkdir", path.c_str())) return std::unexpected(error_of(injected));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

namespace {

// Neither name is followed when it is a link.
Result rename_at(int from_dir, const char* from, int to_dir, const char* to) {
  // The probe is told the destination, not the source.
  if (const int injected = probed("rename", to)) return std::unexpected(error_of(injected));
  // The replacement is atomic: another process sees either the old file or the new one at the
  // destination. Both names must be on one file system, or the call fails with EXDEV.
  if (::renameat(from_dir, from, to_dir, to) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

Result rename_into(int from_dir, const char* from, const std::filesystem::path& to) {
  return rename_at(from_dir, from, AT_FDCWD, to.c_str());
}

Result rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

Result remove_name(const std::filesystem::path& path) {
  auto removed = unlink_at(AT_FDCWD, path.c_str(), 0);
  // For a folder the probe is asked twice, first for "unlink" and then for "rmdir". A folder with
  // entries still fails, as nothing inside is removed.
  if (!removed && removed.error() == std::errc::is_a_directory) return unlink_at(AT_FDCWD, path.c_str(), AT_REMOVEDIR);
  return removed;
}

Result remove_tree(const std::filesystem::path& path) {
  std::filesystem::path base = path;
  // A trailing slash leaves the filename empty. "a/b/" becomes "a/b", which gives parent "a" and
  // name "b"; a bare "b" gets the parent ".".
  if (!base.empty() && !base.has_filename()) base = base.parent_path();
  const std::filesystem::path parent = base.has_parent_path() ? base.parent_path() : std::filesystem::path(".");
  auto dir = open_folder(parent);
  if (!dir) {
    // A missing parent, or a file where a parent folder should be, also means path is not there.
    if (dir.error() == std::errc::no_such_file_or_directory || dir.error() == std::errc::not_a_directory) return {};
    return std::unexpected(dir.error());
  }
  // The temporary path from filename() lives until the end of this full expression, so the pointer
  // stays valid throughout the recursion.
  return remove_entry(dir->get(), base.filename().c_str());
}

namespace {

Info info_of(const struct ::stat& st) {
  // The values follow the field order of Info. Only the owner's execute bit counts, and has_mode
  // is set for every file.
  return Info{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size), (st.st_mode & S_IXUSR) != 0, true};
}

}  // namespace

std::expected<Info, std::error_code> stat(const std::filesystem::path& path) {
  if (const int injected = probed("stat", path.c_str())) return std::unexpected(error_of(injected));
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

std::expected<Info, std::error_code> info(int fd) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return info_of(st);
}

bool is_same_file(int fd, const std::filesystem::path& path) {
  if (probed("stat", path.c_str()) != 0) return false;
  struct ::stat open_file {}, named {};
  // lstat describes a link itself, so a link at path that leads to the open file does not match.
  if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  // Inode numbers are unique only within one device, so both must agree. The open descriptor keeps
  // its inode in use, so the number cannot pass to a new file meanwhile.
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool holds_range(int fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;  // no size to go by; the read itself decides
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The first test keeps the subtraction from wrapping. With size 100 and offset 100, only a
  // length of 0 would fit.
  return offset <= size && length <= size - offset;
}

// A length of 0 means up to the end of the file. This is only a hint, so its result is ignored.
void advise_sequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool pread_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  // The probe's errno is lost here, as callers get only false.
  if (probed("read") != 0) return false;
  constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > max_offset || out.size() > max_offset - offset) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the file position alone and may return fewer bytes than asked, so each round
    // continues at offset + done.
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
  // Asked once per call, even for an empty span, and not once per write.
  if (const int injected = probed("write")) return std::unexpected(error_of(injected));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // With bytes still to go, a write of 0 would otherwise repeat without progress.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // A range that does not fit off_t is skipped silently, since this function has no way to report
  // it.
  if (offset > max_offset || length > max_offset - offset) return;
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

Result sync(int fd) {
  if (const int injected = probed("fsync")) return std::unexpected(error_of(injected));
  if (::fsync(fd) != 0) return std::unexpected(last_error());
  return {};
}

Result set_mode(int fd, unsigned mode) {
  if (const int injected = probed("chmod")) return std::unexpected(error_of(injected));
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = open_read(path);
  if (!file) return std::unexpected(file.error());
  struct ::stat st {};
  if (::fstat(file->get(), &st) != 0) return std::unexpected(last_error());
  // Checked before the reserve below, so the size of the file cannot ask for more memory than
  // limit allows.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  if (const int injected = probed("read")) return std::unexpected(error_of(injected));
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char block[64 * 1024];
  for (;;) {
    // One byte past the limit is enough to tell a file that grew while being read.
    const std::uint64_t left = limit - text.size();
    // left cannot wrap, because a text longer than limit has already returned. With limit 10 and
    // 10 bytes read, left is 0 and one byte is requested: getting none means a complete file,
    // getting one makes 11 and fails. The extra byte still fits in block because left is smaller
    // than it.
    const std::size_t want = left < sizeof block ? static_cast<std::size_t>(left) + 1 : sizeof block;
    const ssize_t n = ::read(file->get(), block, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return text;
    text.append(block, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
}

Result sync_folder(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) return std::unexpected(folder.error());
  // The probe sees "open" with the path and then "fsync" with an empty one. If the flush fails,
  // the destructor closes the folder.
  if (auto synced = sync(folder->get()); !synced) return synced;
  return folder->close();
}

}  // namespace vorn_update::fs_ops
