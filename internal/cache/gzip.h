// One gzip member of a byte string.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace cache {

// Deflate level 6, no file name or comment, modification time 0.
errors::Result<std::string> GzipCompress(std::string_view data);

}  // namespace cache
