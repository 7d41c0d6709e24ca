// Fetching a product's signed release and verifying it against the built-in keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "client/api_client.hpp"
#include "vorn_update/verify.hpp"

namespace vorn_launcher {

inline constexpr std::string_view DAMAGED_LIST_TEXT = "The download list is damaged. Try again later.";
inline constexpr std::string_view NOT_SIGNED_TEXT = "This download is not signed by Tarvo, so nothing was installed.";

// Every usable key line of a trusted-keys text, in text order.
std::vector<vorn_update::TrustedKey> trusted_keys(std::string_view text);

// The verified manifest of the product's release for this platform, or why there is none.
std::expected<vorn_update::Manifest, api::ApiError> fetch_signed_manifest(vorn_update::Product product,
                                                                          std::optional<std::string_view> token,
                                                                          std::optional<std::uint64_t> floor);

}  // namespace vorn_launcher
