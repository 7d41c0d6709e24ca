// A development certificate authority and a server certificate for 127.0.0.1 and localhost.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace studio {

// Writes ca.pem, ca-key.pem, server.pem and server-key.pem (keys with mode 0600) into `dir`.
// Gives the error text on failure.
std::optional<std::string> make_dev_ca(const std::filesystem::path& dir);

}  // namespace studio
