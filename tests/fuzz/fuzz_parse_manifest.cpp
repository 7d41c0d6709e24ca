// Reads arbitrary bytes as a manifest. Whatever reads must write back to a text that reads as an
// equal manifest and writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_update/manifest.hpp"
#include "vorn_update/verify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto manifest = vorn_update::parse_manifest(input);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  const std::string text = vorn_update::write_manifest_json(*manifest);
  const auto again = vorn_update::parse_manifest(text);
  if (!again || *again != *manifest) std::abort();
  if (vorn_update::write_manifest_json(*again) != text) std::abort();
  (void)vorn_update::validate_manifest(*manifest);
  return 0;
}
