/*
 * Compresses through one zlib stream, whose output gathers in a string while the caller feeds
 * input in pieces. The last piece must carry Z_FINISH, or the gzip trailer is missing.
 */
#include "gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace studio {

namespace {

template <class Feed>
std::string deflate_gzip(int level, Feed feed) {
  z_stream z{};
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  std::vector<unsigned char> buffer(64 * 1024);
  auto pump = [&](const unsigned char* data, std::size_t size, int flush) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    // A completely filled buffer may mean that more output is waiting, so deflate runs again until
    // it leaves room.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(pump);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzip(std::string_view bytes, int level) {
  return deflate_gzip(level, [&](auto& pump) {
    pump(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), Z_FINISH);
  });
}

std::string gzip_of_zeros(std::size_t size) {
  const std::vector<unsigned char> zeros(1024 * 1024, 0);
  return deflate_gzip(Z_BEST_COMPRESSION, [&](auto& pump) {
    std::size_t left = size;
    // The strict comparison keeps a last piece for Z_FINISH: 2 MiB goes as one plain block and one
    // finishing block, and size 0 still ends the stream properly.
    while (left > zeros.size()) {
      pump(zeros.data(), zeros.size(), Z_NO_FLUSH);
      left -= zeros.size();
    }
    pump(zeros.data(), left, Z_FINISH);
  });
}

}  // namespace studio
