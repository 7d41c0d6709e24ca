// Things that another program may put at the name of a small file: a FIFO, links, a huge sparse
// file; and a child process that bounds the time and memory of reading one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace vorn_test {

enum class Odd { Fifo, LinkToFile, LinkToFifo, DanglingLink, HugeSparse };

struct OddCase {
  const char* name;
  Odd kind;
};
inline void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

inline constexpr OddCase kOddCases[] = {
    {"Fifo", Odd::Fifo},
    {"LinkToAFileOutside", Odd::LinkToFile},
    {"LinkToAFifoOutside", Odd::LinkToFifo},
    {"LinkToNothingOutside", Odd::DanglingLink},
    {"TwoGiBSparse", Odd::HugeSparse},
};

inline constexpr std::uint64_t kHugeSize = 2ull << 30;

// Puts the odd thing at `at`. Link targets lie in `outside`: "victim" (holding victim_text),
// "pipe", and "nothing", which does not exist.
inline void make_odd(Odd kind, const std::filesystem::path& at, const std::filesystem::path& outside,
                     const std::string& victim_text) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "victim", std::ios::binary) << victim_text;
  switch (kind) {
    case Odd::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      break;
    case Odd::LinkToFile:
      std::filesystem::create_symlink(outside / "victim", at);
      break;
    case Odd::LinkToFifo:
      ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0644), 0);
      std::filesystem::create_symlink(outside / "pipe", at);
      break;
    case Odd::DanglingLink:
      std::filesystem::create_symlink(outside / "nothing", at);
      break;
    case Odd::HugeSparse: {
      const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, victim_text.data(), victim_text.size()), static_cast<ssize_t>(victim_text.size()));
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHugeSize)), 0);  // sparse: costs no disk
      ::close(fd);
      break;
    }
  }
}

// What is at path, told without opening it: its kind, a link's target, a file's size.
inline std::string describe(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISREG(st.st_mode)) return "file of " + std::to_string(st.st_size) + " bytes";
  return "other";
}

// Runs work in a child process under an alarm and a 1 GiB address-space limit. Gives work's exit
// code, 100 when its peak resident size passed 256 MiB, or minus the signal that ended it
// (-SIGALRM: it hung).
inline int in_bounded_child(const std::function<int()>& work, unsigned seconds = 20) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(seconds);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs the address space
    const rlimit memory{1ull << 30, 1ull << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    const int code = work();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    ::_exit(code != 0 ? code : usage.ru_maxrss > (256L << 10) ? 100 : 0);  // KiB
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1000;
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace vorn_test
