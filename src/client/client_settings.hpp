// Where the server client connects, whom it trusts and how long it waits. The defaults are this
// build's settings; a development or test run replaces them before the first request.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vorn_launcher {

struct ClientSettings {
  std::string api_base;      // an HTTPS origin: scheme, host and optional port, no trailing '/'
  std::string root_certs;    // PEM: the only roots a server certificate may chain to
  std::string trusted_keys;  // the trusted-keys text: release signers, one key a line
  std::chrono::milliseconds request_timeout{60000};
  // How long a game job waits for another launcher process to let go of the install folder.
  std::chrono::milliseconds folder_lock_wait{30000};

  // This build's own values: the embedded roots and keys, the configured base URL, 60 s, 30 s.
  static ClientSettings built_in();
};

// The settings in force; safe to call from any thread.
std::shared_ptr<const ClientSettings> client_settings();
// Replaces them for every later request (requests already running keep theirs).
void set_client_settings(ClientSettings settings);

}  // namespace vorn_launcher
