/*
 * Writes a whole file by way of a temporary neighbour, reads a whole file into a string, and
 * encodes bytes as Base64. Failures come back as values: an error text from the writer, nothing
 * from the reader. The functions share no state.
 */
#include "tool_files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorn_tools {

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno_text("cannot create a file in " + path.parent_path().string());
  // Takes the errno text before close and unlink, which may overwrite it. It also closes fd, so
  // the steps from the close onward clean up by themselves.
  auto fail = [&](const std::string& what) {
    std::string text = errno_text(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return text;
  };
  // mkstemp creates the file with mode 0600; fchmod sets the exact bits, and the umask doesn't
  // apply.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of " + temp);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temp);
    done += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("cannot flush " + temp);
  if (::close(fd) != 0) {
    std::string text = errno_text("cannot close " + temp);
    ::unlink(temp.c_str());
    return text;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = errno_text("cannot rename " + temp + " to " + path.string());
    ::unlink(temp.c_str());
    return text;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets failbit on out, not on in, so it gives an empty string rather than nothing.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The length includes the trailing NUL: 3 bytes give 5, of which 4 are text.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

}  // namespace vorn_tools
