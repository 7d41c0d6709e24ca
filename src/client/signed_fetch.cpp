/*
 * Fetches the signed release of one product for the running platform and hands out its manifest
 * only after verification against the keys in the settings. A failed request passes its error on
 * unchanged, while a failed parse and a failed verification each have their own text.
 */
#include "client/signed_fetch.hpp"

#include <string>

#include "client/client_settings.hpp"
#include "platform/platform.hpp"
#include "vorn_update/unicode.hpp"

namespace vorn_launcher {

std::vector<vorn_update::TrustedKey> trusted_keys(std::string_view text) {
  std::vector<vorn_update::TrustedKey> keys;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The last line may lack its '\n': lf is then npos, line took all the rest, and the emptied
    // text ends the loop.
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (vorn_update::trim_white_space(line).empty()) continue;
    // front() needs a non-empty line, which the check above ensures. A '#' after leading spaces is
    // not skipped here.
    if (line.front() == '#') continue;
    // A line that does not parse is dropped, and the keys around it still count.
    if (auto key = vorn_update::parse_trusted_key(line)) keys.push_back(*key);
  }
  return keys;
}

std::expected<vorn_update::Manifest, api::ApiError> fetch_signed_manifest(vorn_update::Product product,
                                                                          std::optional<std::string_view> token,
                                                                          std::optional<std::uint64_t> floor) {
  const std::string path = "/api/releases/" + vorn_update::product_text(product) + "/" +
                           std::string(vorn_update::platform_text(platform::PLATFORM));
  auto body = api::api_get(path, token);
  if (!body) return std::unexpected(body.error());

  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  auto envelope = vorn_update::parse_signed(text);
  if (!envelope) return std::unexpected(api::ApiError::message(std::string(DAMAGED_LIST_TEXT)));

  // The temporary pointer keeps this snapshot alive until the parsing returns, even if the
  // settings are replaced meanwhile.
  const auto keys = trusted_keys(client_settings()->trusted_keys);
  // Built from the request, not from the reply. product is moved away here, so path has to be made
  // earlier.
  const vorn_update::ExpectedTarget expected{std::move(product), platform::PLATFORM, floor};
  auto manifest = vorn_update::verify_signed(*envelope, keys, expected);
  if (!manifest) return std::unexpected(api::ApiError::message(std::string(NOT_SIGNED_TEXT)));
  return std::move(*manifest);
}

}  // namespace vorn_launcher
