#include "internal/cache/page.h"

#include <cstdint>

#include <fmt/format.h>

namespace cache {

std::string GenerateETag(std::string_view content) {
  uint64_t h = 0;  // unsigned arithmetic wraps like a two's-complement int64
  for (unsigned char c : content) h = h * 31 + c;
  auto signedH = static_cast<int64_t>(h);
  if (signedH < 0) return fmt::format("\"-{:x}\"", 0 - h);
  return fmt::format("\"{:x}\"", h);
}

}  // namespace cache
