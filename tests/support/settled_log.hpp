// The studio server writes a request's line to its log just after the reply has gone out, so a
// client may hold the reply before the line is there: readers of the log wait until the file has
// stopped growing for a while.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace vorn_test {

inline void wait_until_log_settles(const std::filesystem::path& log) {
  std::error_code ec;
  auto size = std::filesystem::file_size(log, ec);
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const auto now = std::filesystem::file_size(log, ec);
    quiet = now == size ? quiet + 1 : 0;
    size = now;
  }
}

}  // namespace vorn_test
