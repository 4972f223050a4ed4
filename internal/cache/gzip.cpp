/*
 * Compresses a whole byte string into one gzip member with a single deflate call, using an output
 * buffer sized beforehand.
 */
#include "internal/cache/gzip.h"

#include <zlib.h>

namespace cache {

errors::Result<std::string> GzipCompress(std::string_view data) {
  z_stream zs{};
  // 15 + 16: a gzip wrapper with zlib's default header (no name, mtime 0).
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return errors::Fail("gzip: failed to initialise compressor");
  }
  std::string out;
  // Z_FINISH must end the stream in one call, so the buffer has to hold the worst case.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Read before deflateEnd releases the stream; it later trims the oversized buffer.
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    return errors::Fail("gzip: compression failed: " + std::string(zs.msg ? zs.msg : "incomplete output"));
  }
  out.resize(written);
  return out;
}

}  // namespace cache
