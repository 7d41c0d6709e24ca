// The Windows x86_64 build's platform facilities. Paths and environment values go through the
// system's wide (UTF-16) calls only, so no text passes through the ANSI code page.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <dpapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.hpp"
#include "vorn_update/fs_ops.hpp"

namespace vorn_launcher::platform {
namespace fs = std::filesystem;

const vorn_update::Platform PLATFORM = vorn_update::Platform::WindowsX86_64;
const std::string_view PLATFORM_TEXT = "windows-x86_64";
const std::string_view OS_NAME = "windows";

namespace {

// The argument that marks a process as the clean-up copy of a replacement, followed by the value
// of an inherited handle of the replaced process and the path of the old program file.
constexpr std::wstring_view kCleanupArgument = L"--vorn-remove-replaced-program";
// How long the clean-up copy waits for the replaced launcher to end before it gives up.
constexpr DWORD kCleanupWaitMs = 10 * 60 * 1000;
// The clean-up copies' names in the temporary folder: "vorn-cleanup-<pid>-<tick>.exe".
constexpr std::wstring_view kCleanupPrefix = L"vorn-cleanup-";

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string utf8(const fs::path& path) { return narrow(path.native()); }

// The system's own text for an error code, without its line end or final full stop (the game
// panel puts the text in a sentence of its own).
std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) text.pop_back();
  if (text.empty()) return "error " + std::to_string(error);
  return narrow(text);
}

std::string failure(std::string_view what, DWORD error) { return std::string(what) + ": " + system_text(error); }

std::optional<std::wstring> env(const wchar_t* name) {
  const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;  // not set (a set value always needs room for its NUL)
  std::wstring value(needed, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), needed);
  if (got == 0 || got >= needed) return std::nullopt;
  value.resize(got);
  return value;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring quote_argument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(ch);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// This process's environment with `name` set to `value`, as a sorted block for CreateProcessW.
std::wstring environment_with(std::wstring_view name, std::wstring_view value) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) entries.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  auto same_name = [&](const std::wstring& entry) {
    // "=C:=C:\..." entries start with '='; their name runs to the second '='.
    const std::size_t eq = entry.find(L'=', 1);
    if (eq != name.size()) return false;
    return ::CompareStringOrdinal(entry.data(), static_cast<int>(eq), name.data(), static_cast<int>(name.size()),
                                  TRUE) == CSTR_EQUAL;
  };
  std::erase_if(entries, same_name);
  entries.push_back(std::wstring(name) + L"=" + std::wstring(value));
  // Sorted by name without regard to case, as the system keeps it.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

struct Launch {
  const wchar_t* application = nullptr;  // none: the first word of the command line, looked up
  std::wstring command_line;
  const wchar_t* working_folder = nullptr;
  const std::wstring* environment = nullptr;  // none: this process's own
  HANDLE inherited = nullptr;                 // one handle the new process gets, or none
  bool standard_handles = true;               // the new process gets this one's standard handles
};

// Starts a process that nobody waits for; its handles are closed at once. Only the standard
// handles (and `inherited`) reach it: nothing else of this process, a lock above all, is inherited.
std::expected<void, std::string> launch(Launch l) {
  std::vector<HANDLE> handles;
  std::vector<Handle> copies;
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  if (l.standard_handles) {
    HANDLE* slots[] = {&info.StartupInfo.hStdInput, &info.StartupInfo.hStdOutput, &info.StartupInfo.hStdError};
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      const HANDLE h = ::GetStdHandle(which[i]);
      HANDLE copy = nullptr;
      if (h && h != INVALID_HANDLE_VALUE &&
          ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        copies.emplace_back(copy);
        *slots[i] = copy;
        if (std::find(handles.begin(), handles.end(), copy) == handles.end()) handles.push_back(copy);
        any = true;
      }
    }
    if (any) info.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
  }
  if (l.inherited) handles.push_back(l.inherited);

  std::vector<char> attribute_space;
  bool listed = false;
  if (!handles.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_space.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_space.data());
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                      handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        info.lpAttributeList = list;
        listed = true;
      } else {
        ::DeleteProcThreadAttributeList(list);
      }
    }
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  std::wstring command = l.command_line;  // CreateProcessW may write into it
  const BOOL ok = ::CreateProcessW(l.application, command.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE,
                                   flags, l.environment ? const_cast<wchar_t*>(l.environment->data()) : nullptr,
                                   l.working_folder, &info.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return std::unexpected(system_text(error));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

// Copies a program file to a new name and makes sure the copy is on the disk.
std::expected<void, std::string> copy_program(const fs::path& from, const fs::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return std::unexpected(failure("copy to " + utf8(to), ::GetLastError()));
  Handle out(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid() || !::FlushFileBuffers(out.get())) {
    const DWORD e = ::GetLastError();
    ::DeleteFileW(to.c_str());
    return std::unexpected(failure("flush " + utf8(to), e));
  }
  return {};
}

bool move_over(const fs::path& from, const fs::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::optional<fs::path> temporary_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::nullopt;
  return fs::path(std::wstring(buffer, n));
}

// Removes the clean-up copies that earlier replacements left in the temporary folder (a program
// file cannot remove itself while it runs). One that still runs cannot be removed and stays.
void remove_old_cleanup_copies(const fs::path& folder, const fs::path& self) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().native();
    if (!name.starts_with(kCleanupPrefix) || !name.ends_with(L".exe")) continue;
    if (it->path() == self) continue;
    ::DeleteFileW(it->path().c_str());
  }
}

// Starts a copy of this program that removes `old_program` once this process has ended.
std::expected<void, std::string> start_cleanup_copy(const fs::path& running_copy, const fs::path& old_program) {
  auto temp = temporary_folder();
  if (!temp) return std::unexpected(std::string("no temporary folder"));
  const fs::path copy = *temp / (std::wstring(kCleanupPrefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(::GetTickCount64()) + L".exe");
  if (auto copied = copy_program(running_copy, copy); !copied) return copied;
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self, SYNCHRONIZE, TRUE,
                         0)) {
    const DWORD e = ::GetLastError();
    ::DeleteFileW(copy.c_str());
    return std::unexpected(failure("a handle of this process", e));
  }
  Handle own(self);
  Launch l;
  l.application = copy.c_str();
  l.command_line = quote_argument(copy.native()) + L" " + std::wstring(kCleanupArgument) + L" " +
                   std::to_wstring(reinterpret_cast<std::uintptr_t>(self)) + L" " + quote_argument(old_program.native());
  l.inherited = self;
  l.standard_handles = false;  // nothing waits on its output
  if (auto started = launch(std::move(l)); !started) {
    ::DeleteFileW(copy.c_str());
    return std::unexpected("start the clean-up copy: " + started.error());
  }
  return {};
}

}  // namespace

std::optional<fs::path> data_root() {
  auto v = env(L"LOCALAPPDATA");
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> vorn_folder() {
  auto root = data_root();
  if (!root) return std::nullopt;
  return *root / L"Vorn";
}

std::expected<void, std::string> create_private_folder(const fs::path& folder) {
  // The folder takes the access list of LOCALAPPDATA, the user's own profile: nothing to narrow.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("create " + utf8(folder) + ": " + ec.message());
  if (!fs::is_directory(folder, ec)) return std::unexpected("create " + utf8(folder) + ": not a folder");
  return {};
}

std::optional<std::vector<std::uint8_t>> protect_secret(std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"Vorn device token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  std::vector<std::uint8_t> sealed(out.pbData, out.pbData + out.cbData);
  ::LocalFree(out.pbData);
  return sealed;
}

UnprotectResult unprotect_secret(std::span<const std::uint8_t> sealed) {
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{};
  // Bytes that another user sealed, or that were never sealed, do not open: the value is then
  // the plain token. The user's key is there whenever the user is signed in to Windows, so no
  // answer here means "try later".
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return NotSealed{};
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return Unsealed{std::move(plain)};
}

std::expected<void, std::string> start_game(const fs::path& program, const fs::path& working_folder,
                                            std::string_view env_name, std::string_view env_value) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(program, ec);
  if (ec) return std::unexpected(ec.message());
  const std::wstring environment = environment_with(widen(env_name), widen(env_value));
  Launch l;
  l.application = absolute.c_str();
  l.command_line = quote_argument(absolute.native());
  l.working_folder = working_folder.c_str();
  l.environment = &environment;
  return launch(std::move(l));
}

std::expected<void, std::string> open_file_browser(const fs::path& folder) {
  // A bare name: the system looks in this program's folder, then its own folders.
  Launch l;
  l.command_line = L"explorer " + quote_argument(folder.native());
  return launch(std::move(l));
}

std::expected<fs::path, std::string> running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(failure("the running program's path", ::GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(std::string("the running program's path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

bool path_is_under(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto same = [](const fs::path& a, const fs::path& b) {
    const std::wstring& x = a.native();
    const std::wstring& y = b.native();
    if (x == L"\\" || x == L"/") return y == L"\\" || y == L"/";
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
  };
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // the trailing separator of "C:\a\b\"
    if (pi == p.end() || !same(*pi, *fi)) return false;
    ++pi;
  }
  return true;
}

std::expected<fs::path, std::string> install_new_launcher(const fs::path& new_program) {
  auto exe = running_executable();
  if (!exe) return std::unexpected(exe.error());
  const auto appimage = env(L"APPIMAGE");
  const auto appdir = env(L"APPDIR");
  if (appimage && appdir && !appdir->empty() && path_is_under(*exe, *appdir)) {
    const fs::path image(*appimage);
    fs::path next = image;
    next.replace_extension(L"next");
    if (auto copied = copy_program(new_program, next); !copied) return std::unexpected(copied.error());
    if (!move_over(next, image)) {
      const DWORD e = ::GetLastError();
      ::DeleteFileW(next.c_str());
      return std::unexpected(failure("rename over " + utf8(image), e));
    }
    return image;
  }

  // A running program file cannot be written or removed, but it can be renamed: it steps aside
  // under a name of its own, and the new program takes its path.
  const fs::path staged = exe->native() + L".next";
  const fs::path old = exe->native() + L".old-" + std::to_wstring(::GetCurrentProcessId());
  if (auto copied = copy_program(new_program, staged); !copied) return std::unexpected(copied.error());
  if (!::MoveFileExW(exe->c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = ::GetLastError();
    ::DeleteFileW(staged.c_str());
    return std::unexpected(failure("move aside " + utf8(*exe), e));
  }
  if (!move_over(staged, *exe)) {
    const DWORD e = ::GetLastError();
    ::MoveFileExW(old.c_str(), exe->c_str(), MOVEFILE_WRITE_THROUGH);  // back into its place
    ::DeleteFileW(staged.c_str());
    return std::unexpected(failure("rename over " + utf8(*exe), e));
  }
  // The new program is in place either way; without the clean-up copy the old file only stays.
  (void)start_cleanup_copy(old, old);
  return *exe;
}

bool finished_as_cleanup_copy() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return false;
  const bool cleanup = argc == 4 && kCleanupArgument == argv[1];
  if (cleanup) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
    const fs::path old(argv[3]);
    if (::WaitForSingleObject(handle, kCleanupWaitMs) == WAIT_OBJECT_0) {
      // The system lets go of the ended program's file a moment after the process has ended.
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (::DeleteFileW(old.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) break;
        ::Sleep(100);
      }
    }
    ::CloseHandle(handle);
    if (auto self = running_executable()) remove_old_cleanup_copies(self->parent_path(), *self);
  }
  ::LocalFree(argv);
  return cleanup;
}

std::expected<void, std::string> start_detached(const fs::path& program) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(program, ec);
  if (ec) return std::unexpected("the program's path: " + ec.message());
  Launch l;
  l.application = absolute.c_str();
  l.command_line = quote_argument(absolute.native());
  return launch(std::move(l));
}

namespace {

// The open handle, or INVALID_HANDLE_VALUE when something other than a plain file stands at the
// name (a link, a folder, a device); the error is the system's code for the open.
std::expected<HANDLE, DWORD> open_lock_file(const fs::path& file, bool create) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it names.
  const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 create ? OPEN_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      return INVALID_HANDLE_VALUE;
    return std::unexpected(e);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// 1: locked, 0: held by someone else, -1: failed (the error in `error`).
int lock_now(HANDLE h, bool exclusive, bool wait, DWORD& error) {
  OVERLAPPED at{};
  DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  // The whole range, locked whatever the file's length: the lock files stay empty.
  if (::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return 1;
  error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 0 : -1;
}

void unlock(HANDLE h) {
  OVERLAPPED at{};
  ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
}

std::intptr_t as_value(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
HANDLE as_handle(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }

}  // namespace

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(const fs::path& file) {
  return lock_within(file, std::chrono::milliseconds(0));
}

std::expected<std::optional<FileLock>, std::string> FileLock::lock_within(const fs::path& file,
                                                                          std::chrono::milliseconds limit) {
  auto h = open_lock_file(file, true);
  if (!h) return std::unexpected(failure("open " + utf8(file), h.error()));
  if (*h == INVALID_HANDLE_VALUE) return std::optional<FileLock>();
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    DWORD error = 0;
    const int got = lock_now(*h, true, false, error);
    if (got == 1) return std::optional<FileLock>(FileLock(as_value(*h)));
    if (got < 0) {
      ::CloseHandle(*h);
      return std::unexpected(failure("lock " + utf8(file), error));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    // A waiting LockFileEx cannot be bounded: look again a few times a second, as on Linux.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), end - now));
  }
  ::CloseHandle(*h);
  return std::optional<FileLock>();
}

std::expected<FileLock, std::string> FileLock::lock(const fs::path& file) {
  auto h = open_lock_file(file, true);
  if (!h) return std::unexpected(failure("open " + utf8(file), h.error()));
  if (*h == INVALID_HANDLE_VALUE) return std::unexpected("lock " + utf8(file) + ": not a plain file");
  DWORD error = 0;
  if (lock_now(*h, true, true, error) != 1) {
    ::CloseHandle(*h);
    return std::unexpected(failure("lock " + utf8(file), error));
  }
  return FileLock(as_value(*h));
}

bool FileLock::held(const fs::path& file) {
  auto h = open_lock_file(file, false);
  if (!h) return h.error() != ERROR_FILE_NOT_FOUND && h.error() != ERROR_PATH_NOT_FOUND;
  if (*h == INVALID_HANDLE_VALUE) return true;
  // A shared look: two launchers looking at once never see each other as the holder.
  DWORD error = 0;
  const bool free = lock_now(*h, false, false, error) == 1;
  if (free) unlock(*h);
  ::CloseHandle(*h);
  return !free;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNone) ::CloseHandle(as_handle(fd_));
    fd_ = std::exchange(other.fd_, kNone);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the handle lets go of its lock.
  if (fd_ != kNone) ::CloseHandle(as_handle(fd_));
}

}  // namespace vorn_launcher::platform
