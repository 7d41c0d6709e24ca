// gzip streams (zlib) for replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace studio {

std::string gzip(std::string_view bytes, int level);
// A small gzip stream that inflates to `size` zero bytes.
std::string gzip_of_zeros(std::size_t size);

}  // namespace studio
