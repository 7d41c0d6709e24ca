// The Linux x86_64 build's platform facilities (device-token protection is in secret_linux.cpp).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/platform.hpp"
#include "vorn_update/fs_ops.hpp"

extern char** environ;

namespace vorn_launcher::platform {
namespace fs = std::filesystem;

const vorn_update::Platform PLATFORM = vorn_update::Platform::LinuxX86_64;
const std::string_view PLATFORM_TEXT = "linux-x86_64";
const std::string_view OS_NAME = "linux";

namespace {

// Keeps unset (none) apart from set but empty (an empty string); callers that treat the two alike
// test for empty themselves.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Takes the error number as an argument because cleanup calls such as close may overwrite errno
// before the text is built.
std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

// Closes once, whatever the result: on Linux the descriptor is released even when close reports
// EINTR, and a second call could hit a number another thread has just been given.
int retry_close(int fd) { return ::close(fd); }

// Reads exactly into `out` unless the pipe ends first; gives the byte count.
std::size_t read_full(int fd, void* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(out) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // The end of the pipe and a real failure both stop the loop; the caller sees either one as a
    // count short of `size`.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct Spawn {
  std::string program;  // an absolute or relative path, never looked up on PATH
  std::vector<std::string> args;
  // Borrowed, like the views in `added_env`: they must stay valid until spawn_detached returns.
  // Null keeps the parent's folder.
  const fs::path* working_folder = nullptr;
  std::optional<std::pair<std::string_view, std::string_view>> added_env;
};

// Starts a process that nobody waits for: an intermediate child starts it and exits at once, so
// the new process is adopted by init (or the nearest subreaper) and never lingers as our zombie.
// The exec failure of the grandchild comes back through a close-on-exec pipe. A failure is the
// system's own text alone ("No such file or directory"): the game panel shows it in a sentence.
std::expected<void, std::string> spawn_detached(const Spawn& spawn) {
  // Everything the children use is built before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spawn.program.c_str()));
  for (const auto& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::string added;
  std::vector<char*> envp;
  char** child_env = environ;
  if (spawn.added_env) {
    const auto& [name, value] = *spawn.added_env;
    added = std::string(name) + "=" + std::string(value);
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') continue;
      envp.push_back(*e);
    }
    envp.push_back(added.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }
  std::string cwd = spawn.working_folder ? spawn.working_folder->string() : std::string();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::generic_category().message(errno));

  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    retry_close(pipe_fds[0]);
    retry_close(pipe_fds[1]);
    return std::unexpected(std::generic_category().message(e));
  }
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(pipe_fds[0]);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      int error = 0;
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        error = errno;
      } else {
        ::execve(argv[0], argv.data(), child_env);
        error = errno;
      }
      [[maybe_unused]] ssize_t w = ::write(pipe_fds[1], &error, sizeof error);
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      [[maybe_unused]] ssize_t w = ::write(pipe_fds[1], &error, sizeof error);
    }
    ::_exit(0);
  }

  retry_close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  const std::size_t got = read_full(pipe_fds[0], &error, sizeof error);
  retry_close(pipe_fds[0]);
  if (got == sizeof error) return std::unexpected(std::generic_category().message(error));
  return {};
}

// Gives the first candidate this user may execute. An empty entry means the current folder:
// "/a::/b" tries /a, then ".", then /b.
std::optional<std::string> find_on_path(std::string_view name) {
  const auto path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";
    const std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Tested after the candidate, so that the last entry, which has no colon behind it, is still
    // tried.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Copies `from` to a new file `to`, mode 0755, flushed to the disk.
std::expected<void, std::string> copy_executable(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_text("open " + from.string(), errno));
  // Whatever has the name (a link, a FIFO, an old copy) is removed without being followed and the
  // copy is a new file: writing into what was there could write through a planted link.
  auto created = vorn_update::fs_ops::replace_with_new(to);
  if (!created) {
    ::close(in);
    return std::unexpected("create " + to.string() + ": " + created.error().message());
  }
  const int out = created->release();
  std::string failure;
  char buffer[1 << 16];
  while (failure.empty()) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno_text("read " + from.string(), errno);
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && failure.empty();) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) failure = errno_text("write " + to.string(), w < 0 ? errno : ENOSPC);
      else done += w;
    }
  }
  // The umask may have narrowed the mode given to open.
  if (failure.empty() && ::fchmod(out, 0755) != 0) failure = errno_text("chmod " + to.string(), errno);
  if (failure.empty() && ::fsync(out) != 0) failure = errno_text("flush " + to.string(), errno);
  ::close(in);
  if (::close(out) != 0 && failure.empty()) failure = errno_text("close " + to.string(), errno);
  if (!failure.empty()) {
    ::unlink(to.c_str());
    return std::unexpected(failure);
  }
  return {};
}

// Copies the new program beside `target` and renames it over `target`.
std::expected<void, std::string> replace_file(const fs::path& new_program, const fs::path& beside,
                                              const fs::path& target) {
  // `beside` must be on the same filesystem as `target`, since rename can't cross filesystems. The
  // rename swaps the name in one step, so the target is never seen half written, and a failed copy
  // leaves it untouched.
  if (auto copied = copy_executable(new_program, beside); !copied) return copied;
  if (::rename(beside.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(beside.c_str());
    return std::unexpected(errno_text("rename over " + target.string(), e));
  }
  return {};
}

}  // namespace

std::optional<fs::path> data_root() {
  if (auto v = env("LOCALAPPDATA"); v && !v->empty()) return fs::path(*v);
  if (auto v = env("XDG_DATA_HOME"); v && !v->empty()) return fs::path(*v);
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) {
    // Falls back to the user database when HOME is unset or empty. The folder is copied at once
    // because getpwuid returns storage that a later call may overwrite.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = std::string(pw->pw_dir);
  }
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".local" / "share";
}

std::optional<fs::path> vorn_folder() {
  auto root = data_root();
  if (!root) return std::nullopt;
  return *root / "Vorn";
}

std::expected<void, std::string> create_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (const fs::path parent = folder.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("create " + parent.string() + ": " + ec.message());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("create " + folder.string(), errno));
  // The umask can only narrow 0700; an older folder may be wider. A link there is the user's own
  // arrangement and is followed like the path itself.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("open " + folder.string(), errno));
  struct stat st {};
  std::string failure;
  if (::fstat(fd, &st) != 0) failure = errno_text("stat " + folder.string(), errno);
  else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    failure = errno_text("chmod " + folder.string(), errno);
  ::close(fd);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

std::expected<void, std::string> start_game(const fs::path& program, const fs::path& working_folder,
                                            std::string_view env_name, std::string_view env_value) {
  Spawn spawn;
  std::error_code ec;
  spawn.program = fs::absolute(program, ec).string();  // the child changes folder before exec
  if (ec) return std::unexpected(ec.message());
  spawn.working_folder = &working_folder;
  spawn.added_env = std::pair{env_name, env_value};
  return spawn_detached(spawn);
}

std::expected<void, std::string> open_file_browser(const fs::path& folder) {
  auto opener = find_on_path("xdg-open");
  if (!opener) return std::unexpected(std::string("xdg-open is not installed"));
  Spawn spawn;
  spawn.program = *opener;
  // Handed over as a single argument with no shell between, so spaces and quotes in the path need
  // no escaping.
  spawn.args = {folder.string()};
  return spawn_detached(spawn);
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the running program's path: " + ec.message());
  // The kernel marks a program file that was removed or replaced since it started.
  constexpr std::string_view deleted = " (deleted)";
  const std::string text = exe.string();
  // A file whose real name ends in the mark still exists under that name and passes.
  if (text.size() > deleted.size() && text.ends_with(deleted) && !fs::exists(exe, ec))
    return std::unexpected("the running program's file is gone: " + text);
  return exe;
}

// Purely textual: "." and ".." are folded, symlinks are not followed. "/a/bc" is not under "/a/b",
// because "bc" and "b" differ as components; a folder counts as lying under itself.
bool path_is_under(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // the trailing separator of "/a/b/"
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

std::expected<fs::path, std::string> install_new_launcher(const fs::path& new_program) {
  auto exe = running_executable();
  if (!exe) return std::unexpected(exe.error());
  const auto appimage = env("APPIMAGE");
  const auto appdir = env("APPDIR");
  // The variables alone prove little, since child processes inherit them; the path test ties them
  // to this very program.
  if (appimage && appdir && !appdir->empty() && path_is_under(*exe, *appdir)) {
    // The running program lies inside the mounted image: the image file itself is replaced.
    const fs::path image(*appimage);
    fs::path next = image;
    // Stays in the image's folder, as the rename needs: "/x/Vorn.AppImage" is copied to
    // "/x/Vorn.next" first.
    next.replace_extension("next");
    if (auto replaced = replace_file(new_program, next, image); !replaced) return std::unexpected(replaced.error());
    return image;
  }
  // The running image stays mapped; renaming over its path replaces only the directory entry.
  const fs::path beside = exe->parent_path() / ("." + exe->filename().string() + ".next");
  // For "/opt/vorn" the copy is "/opt/.vorn.next", so the user needs write access to the program's
  // folder, not just to the file.
  if (auto replaced = replace_file(new_program, beside, *exe); !replaced) return std::unexpected(replaced.error());
  return *exe;
}

bool finished_as_cleanup_copy() { return false; }

std::expected<void, std::string> start_detached(const fs::path& program) {
  Spawn spawn;
  std::error_code ec;
  spawn.program = fs::absolute(program, ec).string();
  if (ec) return std::unexpected("the program's path: " + ec.message());
  return spawn_detached(spawn);
}

namespace {
// The open descriptor, or -1 when something other than a plain file stands at the name (a link,
// a folder, a FIFO); the error is the errno of the open.
std::expected<int, int> open_lock_file(const fs::path& file, bool create) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0644);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP || e == EISDIR || e == ENXIO) return -1;
    return std::unexpected(e);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 1: locked, 0: held by someone else, -1: failed (errno set); the fd stays open either way.
int flock_now(int fd, int kind = LOCK_EX) {
  while (::flock(fd, kind | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? 0 : -1;
  }
  return 1;
}
}  // namespace

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(const fs::path& file) {
  return lock_within(file, std::chrono::milliseconds(0));
}

std::expected<std::optional<FileLock>, std::string> FileLock::lock_within(const fs::path& file,
                                                                          std::chrono::milliseconds limit) {
  auto fd = open_lock_file(file, true);
  if (!fd) return std::unexpected(errno_text("open " + file.string(), fd.error()));
  if (*fd < 0) return std::optional<FileLock>();
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const int got = flock_now(*fd);
    if (got == 1) return std::optional<FileLock>(FileLock(std::intptr_t{*fd}));
    if (got < 0) {
      const int e = errno;
      ::close(*fd);
      return std::unexpected(errno_text("lock " + file.string(), e));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    // flock has no timed wait: look again a few times a second.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), end - now));
  }
  ::close(*fd);
  return std::optional<FileLock>();
}

std::expected<FileLock, std::string> FileLock::lock(const fs::path& file) {
  auto fd = open_lock_file(file, true);
  if (!fd) return std::unexpected(errno_text("open " + file.string(), fd.error()));
  if (*fd < 0) return std::unexpected("lock " + file.string() + ": not a plain file");
  while (::flock(*fd, LOCK_EX) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    ::close(*fd);
    return std::unexpected(errno_text("lock " + file.string(), e));
  }
  return FileLock(std::intptr_t{*fd});
}

bool FileLock::held(const fs::path& file) {
  auto fd = open_lock_file(file, false);
  if (!fd) return fd.error() != ENOENT;
  if (*fd < 0) return true;
  // A shared look: two launchers looking at once never see each other as the holder.
  const bool free = flock_now(*fd, LOCK_SH) == 1;
  ::close(*fd);  // lets go of the lock if this look took it
  return !free;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = std::exchange(other.fd_, kNone);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

}  // namespace vorn_launcher::platform
