// The launcher's own update at start-up: a newer signed launcher release installed into the
// launcher's folder, put in place of the running program and started. Needs no window, so the
// Windows tests run it in a program of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "client/api_client.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

// True when a new launcher was started; every failure is dropped by the caller.
std::expected<bool, std::string> self_update();
std::expected<std::vector<std::uint8_t>, api::ApiError> fetch_launcher_chunk(const vorn_update::Chunk& chunk);

// The lock that keeps two launcher processes from updating the launcher's folder at once.
std::filesystem::path self_update_lock_file(const std::filesystem::path& vorn_folder);

}  // namespace vorn_launcher::launcher
