// The signed-in credentials. Made once from an account reply and never changed; the screens and
// the work that needs them share one read-only copy.
#pragma once

#include <memory>
#include <string>

namespace vorn_launcher::launcher {

struct Session {
  std::string username;
  std::string session_token;  // the bearer credential; lives only in memory
  std::string device_token;   // remembers this computer

  bool operator==(const Session&) const = default;
};

using SharedSession = std::shared_ptr<const Session>;

}  // namespace vorn_launcher::launcher
