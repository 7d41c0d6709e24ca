// The few Unicode operations the update library needs, through ICU.
#pragma once

#include <string>
#include <string_view>

namespace vorn_update {

// Default full lowercase mapping (root locale, final sigma). Well-formed runs are lowercased;
// ill-formed bytes between them are kept as they are.
std::string unicode_lowercase(std::string_view utf8);

// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace vorn_update
