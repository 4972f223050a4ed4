// The page cache: URL path -> finished page with ETag and gzip copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "internal/cache/page.h"
#include "platform/errors/error.h"

namespace cache {

class Cache {
 public:
  // Computes the ETag and the gzip copy, then replaces any page under `path`.
  // Readers never wait for the compression: it runs outside the lock, and
  // stores take effect in the order of their calls (an earlier call that
  // finishes later leaves the newer page in place). Fails only when
  // compression fails; the cache is then unchanged.
  errors::Status Set(const std::string& path, std::string content);
  // The stored record itself (immutable), or nullptr.
  std::shared_ptr<const CachedPage> Get(const std::string& path) const;
  size_t Size() const;

 private:
  struct Entry {
    std::shared_ptr<const CachedPage> page;
    uint64_t call = 0;  // which Set call stored it
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry, std::less<>> pages_;
  std::atomic<uint64_t> calls_{0};
};

std::shared_ptr<Cache> NewCache();

}  // namespace cache
