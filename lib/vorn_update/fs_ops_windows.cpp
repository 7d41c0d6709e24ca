// The file-system steps on Windows. Paths reach the system as UTF-16 in their long form
// ("\\?\C:\..."), made in system_path(); names given as UTF-8 are widened in wide().
// A folder opened here is shared for reading and writing but not for deletion, so nobody can
// rename it or put a link in its place while it is open: that is what the descriptor-relative
// calls of the POSIX back end get from openat.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "vorn_update/fs_ops.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>

namespace vorn_update::fs_ops {

namespace {

std::atomic<Probe> g_probe{nullptr};

std::error_code error_of(std::errc code) { return std::make_error_code(code); }
std::error_code error_of(int code) { return std::error_code(code, std::generic_category()); }

// Windows errors in the generic terms the apply steps (and their callers) test for.
std::error_code error_of_windows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return error_of(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CURRENT_DIRECTORY:
      return error_of(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING:
      return error_of(std::errc::device_or_resource_busy);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return error_of(std::errc::file_exists);
    case ERROR_DIR_NOT_EMPTY:
      return error_of(std::errc::directory_not_empty);
    case ERROR_DIRECTORY:
      return error_of(std::errc::not_a_directory);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return error_of(std::errc::no_space_on_device);
    case ERROR_FILENAME_EXCED_RANGE:
      return error_of(std::errc::filename_too_long);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
      return error_of(std::errc::invalid_argument);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return error_of(std::errc::not_enough_memory);
    case ERROR_TOO_MANY_OPEN_FILES:
      return error_of(std::errc::too_many_files_open);
    case ERROR_NOT_SAME_DEVICE:
      return error_of(std::errc::cross_device_link);
    case ERROR_CANT_RESOLVE_FILENAME:
      return error_of(std::errc::too_many_symbolic_link_levels);
    default:
      return error_of(std::errc::io_error);
  }
}
std::error_code last_error() { return error_of_windows(::GetLastError()); }

std::optional<std::wstring> wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

// The absolute long form: no length limit of 260, and no rewriting of names by the system.
std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\")) return given;
  DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return given;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  full.resize(size);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// What the probe is told: UTF-8 with '/' separators, as on the other systems.
std::string probe_text(const std::filesystem::path& path) {
  std::string text = narrow(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// 0, or the errno that the probe wants this call to fail with.
int probed(const char* call, const char* path = "") {
  const Probe probe = g_probe.load(std::memory_order_relaxed);
  return probe == nullptr ? 0 : probe(call, path);
}
int probed(const char* call, const std::filesystem::path& path) {
  const Probe probe = g_probe.load(std::memory_order_relaxed);
  return probe == nullptr ? 0 : probe(call, probe_text(path).c_str());
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders are pinned while open: no FILE_SHARE_DELETE.
constexpr DWORD kShareFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::expected<UniqueFd, std::error_code> create(const std::wstring& path, DWORD access, DWORD share,
                                                DWORD disposition, DWORD flags) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return UniqueFd(handle);
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> file_information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(handle, &about)) return std::unexpected(last_error());
  return about;
}

// The long path of an open folder; it cannot move while the handle is open.
std::expected<std::wstring, std::error_code> path_of(HANDLE folder) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::unexpected(last_error());
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// dir's long path and the UTF-8 name inside it.
std::expected<std::wstring, std::error_code> inside(HANDLE dir, const char* name) {
  auto folder = path_of(dir);
  if (!folder) return std::unexpected(folder.error());
  auto leaf = wide(name);
  if (!leaf || leaf->empty() || leaf->find_first_of(L"\\/") != std::wstring::npos) {
    return std::unexpected(error_of(std::errc::invalid_argument));
  }
  return *folder + L"\\" + *leaf;
}

// A folder, refused when it is a link or another reparse point (a junction, say).
std::expected<UniqueFd, std::error_code> open_folder_exactly(const std::wstring& path) {
  auto folder = create(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareFolder, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!folder) return folder;
  auto about = file_information(folder->get());
  if (!about) return std::unexpected(about.error());
  if ((about->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(error_of(std::errc::too_many_symbolic_link_levels));
  }
  if ((about->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(error_of(std::errc::not_a_directory));
  return folder;
}

// Removes the name itself: a file, a link to anything, a junction or an empty folder.
Result remove_exactly(const std::wstring& path, bool folder_too) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link && !folder_too) return std::unexpected(error_of(std::errc::is_a_directory));
  // A folder link or junction is removed like a folder; that never touches its target.
  if (folder ? !::RemoveDirectoryW(path.c_str()) : !::DeleteFileW(path.c_str())) return std::unexpected(last_error());
  return {};
}

// Before a rename onto a name: a folder link or junction there goes first, as a rename on the
// other systems replaces a link to a folder. A real folder stays and fails the rename.
void clear_folder_link(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::RemoveDirectoryW(path.c_str());
  }
}

Result move(const std::wstring& from, const std::wstring& to) {
  clear_folder_link(to);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error());
  }
  return {};
}

bool is_dot(std::wstring_view name) { return name == L"." || name == L".."; }

// The names in an open folder, read from the handle itself.
std::expected<std::vector<std::wstring>, std::error_code> list(HANDLE folder) {
  std::vector<std::wstring> names;
  alignas(8) static thread_local unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return names;
      return std::unexpected(error_of_windows(code));
    }
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (!is_dot(name)) names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// Removes name inside an open folder (dir_path is its path; the open handle keeps it there) with
// everything under it; a link goes as a link.
Result remove_entry(const std::wstring& dir_path, const std::wstring& name) {
  const std::wstring path = dir_path + L"\\" + name;
  const std::string text = narrow(name);
  if (const int injected = probed("unlink", text.c_str())) return std::unexpected(error_of(injected));
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const std::error_code code = last_error();
    if (code == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(code);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    auto removed = remove_exactly(path, false);
    if (!removed && removed.error() == std::errc::no_such_file_or_directory) return {};
    return removed;
  }
  if (const int injected = probed("open", text.c_str())) return std::unexpected(error_of(injected));
  auto folder = open_folder_exactly(path);
  if (!folder) {
    // Swapped for a link since the look: remove the link.
    if (folder.error() == std::errc::too_many_symbolic_link_levels) return remove_exactly(path, true);
    if (folder.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(folder.error());
  }
  if (const int injected = probed("readdir", text.c_str())) return std::unexpected(error_of(injected));
  auto names = list(folder->get());
  if (!names) return std::unexpected(names.error());
  auto inner_path = path_of(folder->get());
  if (!inner_path) return std::unexpected(inner_path.error());
  for (const std::wstring& inner : *names) {
    if (auto gone = remove_entry(*inner_path, inner); !gone) return gone;
  }
  folder = UniqueFd();
  if (const int injected = probed("rmdir", text.c_str())) return std::unexpected(error_of(injected));
  if (!::RemoveDirectoryW(path.c_str())) {
    const std::error_code code = last_error();
    if (code == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(code);
  }
  return {};
}

std::expected<UniqueFd, std::error_code> create_new(const std::wstring& path) {
  // Shared for deletion so that the file can be renamed while it is still open.
  return create(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

bool add_overflows(std::uint64_t offset, std::uint64_t length) {
  constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max());
  return offset > max_offset || length > max_offset - offset;
}

}  // namespace

void set_probe(Probe probe) { g_probe.store(probe, std::memory_order_relaxed); }

std::filesystem::path from_utf8(std::string_view utf8) {
  std::wstring path;
  if (auto converted = wide(utf8)) {
    path = std::move(*converted);
  } else {
    // Not UTF-8 (validation refuses such paths): U+FFFD in place of the broken bytes.
    const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), std::numeric_limits<int>::max()));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    path.resize(static_cast<std::size_t>(std::max(length, 0)));
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, path.data(), length);
  }
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return std::filesystem::path(std::move(path));
}

std::string to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (valid()) ::CloseHandle(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (valid()) ::CloseHandle(fd_);
}

std::expected<void, std::error_code> UniqueFd::close() {
  if (!valid()) return {};
  if (!::CloseHandle(release())) return std::unexpected(last_error());
  return {};
}

std::expected<UniqueFd, std::error_code> open_read(const std::filesystem::path& path) {
  if (const int injected = probed("open", path)) return std::unexpected(error_of(injected));
  // The name itself, never what a link there points to; a folder cannot be opened this way.
  auto file = create(system_path(path), GENERIC_READ, kShareAll, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) return file;
  auto about = file_information(file->get());
  if (!about) return std::unexpected(about.error());
  if ((about->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(error_of(std::errc::too_many_symbolic_link_levels));
  }
  if ((about->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      ::GetFileType(file->get()) != FILE_TYPE_DISK) {
    return std::unexpected(error_of(std::errc::invalid_argument));
  }
  return file;
}

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& path) {
  if (const int injected = probed("open", path)) return std::unexpected(error_of(injected));
  auto folder = create(system_path(path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareFolder,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder) return folder;
  auto about = file_information(folder->get());
  if (!about) return std::unexpected(about.error());
  if ((about->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(error_of(std::errc::not_a_directory));
  return folder;
}

std::expected<UniqueFd, std::error_code> open_folder_nofollow(const std::filesystem::path& path) {
  if (const int injected = probed("open", path)) return std::unexpected(error_of(injected));
  return open_folder_exactly(system_path(path));
}

std::expected<UniqueFd, std::error_code> open_folder_at(Native dir, const char* name, bool create_it) {
  auto path = inside(dir, name);
  if (!path) return std::unexpected(path.error());
  if (create_it) {
    if (const int injected = probed("mkdir", name)) return std::unexpected(error_of(injected));
    if (!::CreateDirectoryW(path->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(last_error());
    }
  }
  if (const int injected = probed("open", name)) return std::unexpected(error_of(injected));
  return open_folder_exactly(*path);
}

std::expected<UniqueFd, std::error_code> create_new_at(Native dir, const char* name) {
  auto path = inside(dir, name);
  if (!path) return std::unexpected(path.error());
  if (const int injected = probed("open", name)) return std::unexpected(error_of(injected));
  return create_new(*path);
}

std::expected<UniqueFd, std::error_code> replace_with_new(const std::filesystem::path& path) {
  const std::wstring target = system_path(path);
  if (const int injected = probed("unlink", path)) return std::unexpected(error_of(injected));
  auto removed = remove_exactly(target, false);
  if (!removed && removed.error() != std::errc::no_such_file_or_directory) return std::unexpected(removed.error());
  if (const int injected = probed("open", path)) return std::unexpected(error_of(injected));
  return create_new(target);
}

Result make_folder(const std::filesystem::path& path) {
  if (const int injected = probed("mkdir", path)) return std::unexpected(error_of(injected));
  if (!::CreateDirectoryW(system_path(path).c_str(), nullptr)) return std::unexpected(last_error());
  return {};
}

Result create_folders(const std::filesystem::path& path) {
  if (const int injected = probed("mkdir", path)) return std::unexpected(error_of(injected));
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // libstdc++ reports errno values in the generic category and Windows errors in the system one.
  if (ec) return std::unexpected(ec.category() == std::generic_category() ? ec : error_of_windows(static_cast<DWORD>(ec.value())));
  return {};
}

Result rename_into(Native from_dir, const char* from, const std::filesystem::path& to) {
  auto source = inside(from_dir, from);
  if (!source) return std::unexpected(source.error());
  if (const int injected = probed("rename", to)) return std::unexpected(error_of(injected));
  return move(*source, system_path(to));
}

Result rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int injected = probed("rename", to)) return std::unexpected(error_of(injected));
  return move(system_path(from), system_path(to));
}

Result remove_name(const std::filesystem::path& path) {
  if (const int injected = probed("unlink", path)) return std::unexpected(error_of(injected));
  const std::wstring target = system_path(path);
  auto removed = remove_exactly(target, false);
  if (!removed && removed.error() == std::errc::is_a_directory) {
    if (const int injected = probed("rmdir", path)) return std::unexpected(error_of(injected));
    return remove_exactly(target, true);
  }
  return removed;
}

Result remove_tree(const std::filesystem::path& path) {
  std::filesystem::path base = path;
  if (!base.empty() && !base.has_filename()) base = base.parent_path();
  const std::filesystem::path parent = base.has_parent_path() ? base.parent_path() : std::filesystem::path(".");
  auto dir = open_folder(parent);
  if (!dir) {
    // A missing parent, or a file where a parent folder should be, also means path is not there.
    if (dir.error() == std::errc::no_such_file_or_directory || dir.error() == std::errc::not_a_directory) return {};
    return std::unexpected(dir.error());
  }
  auto dir_path = path_of(dir->get());
  if (!dir_path) return std::unexpected(dir_path.error());
  return remove_entry(*dir_path, base.filename().native());
}

std::expected<Info, std::error_code> stat(const std::filesystem::path& path) {
  if (const int injected = probed("stat", path)) return std::unexpected(error_of(injected));
  auto file = create(system_path(path), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) return std::unexpected(file.error());
  return info(file->get());
}

std::expected<Info, std::error_code> info(Native fd) {
  auto about = file_information(fd);
  if (!about) return std::unexpected(about.error());
  Info result;
  result.regular = (about->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                   ::GetFileType(fd) == FILE_TYPE_DISK;
  result.size = (static_cast<std::uint64_t>(about->nFileSizeHigh) << 32) | about->nFileSizeLow;
  return result;  // no permission bits: executable stays false and has_mode unset
}

bool is_same_file(Native fd, const std::filesystem::path& path) {
  if (probed("stat", path) != 0) return false;
  auto open_file = file_information(fd);
  if (!open_file) return false;
  auto named = create(system_path(path), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!named) return false;
  auto other = file_information(named->get());
  if (!other || (other->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  // Wine gives volume 0 for a handle whose file has been renamed since it was opened; the two
  // names asked about are always in one folder, so the file index then decides alone.
  const bool same_volume = other->dwVolumeSerialNumber == open_file->dwVolumeSerialNumber ||
                           other->dwVolumeSerialNumber == 0 || open_file->dwVolumeSerialNumber == 0;
  return same_volume && other->nFileIndexHigh == open_file->nFileIndexHigh &&
         other->nFileIndexLow == open_file->nFileIndexLow;
}

bool holds_range(Native fd, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return true;
  auto about = info(fd);
  if (!about) return false;
  if (!about->regular) return true;  // no size to go by; the read itself decides
  return offset <= about->size && length <= about->size - offset;
}

// The system's read-ahead already follows a file read from start to end.
void advise_sequential(Native) {}

bool pread_exact(Native fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (probed("read") != 0) return false;
  if (add_overflows(offset, out.size())) return false;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(fd, out.data() + done, want, &got, &where)) return false;  // ERROR_HANDLE_EOF too
    if (got == 0) return false;
    done += got;
  }
  return true;
}

Result write_all(Native fd, std::span<const std::uint8_t> bytes) {
  if (const int injected = probed("write")) return std::unexpected(error_of(injected));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(fd, bytes.data() + done, want, &wrote, nullptr)) return std::unexpected(last_error());
    if (wrote == 0) return std::unexpected(error_of(std::errc::io_error));
    done += wrote;
  }
  return {};
}

// The system's lazy writer starts on dirty pages by itself.
void start_writeback(Native, std::uint64_t, std::uint64_t) {}

Result sync(Native fd) {
  if (const int injected = probed("fsync")) return std::unexpected(error_of(injected));
  if (!::FlushFileBuffers(fd)) return std::unexpected(last_error());
  return {};
}

// Windows keeps no executable bit: a file's kind is its name. The call stays a step of its own
// so that a failure can be injected at the same point on every system.
Result set_mode(Native, unsigned) {
  if (const int injected = probed("chmod")) return std::unexpected(error_of(injected));
  return {};
}

std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = open_read(path);
  if (!file) return std::unexpected(file.error());
  auto about = info(file->get());
  if (!about) return std::unexpected(about.error());
  if (about->size > limit) return std::unexpected(error_of(std::errc::file_too_large));
  if (const int injected = probed("read")) return std::unexpected(error_of(injected));
  std::string text;
  text.reserve(static_cast<std::size_t>(about->size));
  char block[64 * 1024];
  for (;;) {
    // One byte past the limit is enough to tell a file that grew while being read.
    const std::uint64_t left = limit - text.size();
    const DWORD want = left < sizeof block ? static_cast<DWORD>(left) + 1 : static_cast<DWORD>(sizeof block);
    DWORD got = 0;
    if (!::ReadFile(file->get(), block, want, &got, nullptr)) return std::unexpected(last_error());
    if (got == 0) return text;
    text.append(block, got);
    if (text.size() > limit) return std::unexpected(error_of(std::errc::file_too_large));
  }
}

// The renames were written through (MOVEFILE_WRITE_THROUGH) and NTFS journals its folder
// entries; flushing a folder would need it opened for writing. The folder must still be there.
Result sync_folder(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) return std::unexpected(folder.error());
  if (const int injected = probed("fsync")) return std::unexpected(error_of(injected));
  return folder->close();
}

}  // namespace vorn_update::fs_ops
