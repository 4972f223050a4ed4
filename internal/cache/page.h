// A stored page and its entity tag.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace cache {

struct CachedPage {
  std::string Content;  // the page's HTML
  std::string ETag;     // with its enclosing double quotes
  std::chrono::system_clock::time_point LastUpdated;
  std::string Compressed;  // one gzip member of Content; never empty
};

// h = h*31 + byte over the UTF-8 bytes (wrapping int64), as signed lower-case hex in quotes.
std::string GenerateETag(std::string_view content);

}  // namespace cache
