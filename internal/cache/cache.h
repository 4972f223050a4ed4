// The page cache: URL path -> finished page with ETag and gzip copy.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "internal/cache/page.h"
#include "platform/errors/error.h"

namespace cache {

class Cache {
 public:
  // Computes the ETag and the gzip copy under the writer lock and replaces any
  // page under `path`. Fails only when compression fails; the cache is then unchanged.
  errors::Status Set(const std::string& path, std::string content);
  // The stored record itself (immutable), or nullptr.
  std::shared_ptr<const CachedPage> Get(const std::string& path) const;
  size_t Size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const CachedPage>, std::less<>> pages_;
};

std::shared_ptr<Cache> NewCache();

}  // namespace cache
