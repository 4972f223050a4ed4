#include "internal/cache/cache.h"

#include <mutex>

#include "internal/cache/gzip.h"

namespace cache {

errors::Status Cache::Set(const std::string& path, std::string content) {
  // Hashing and compressing under the writer lock keeps stores strictly ordered.
  std::unique_lock lock(mu_);
  std::string etag = GenerateETag(content);
  auto compressed = GzipCompress(content);
  if (!compressed) return errors::Fail(compressed.error());
  auto page = std::make_shared<CachedPage>();
  page->Content = std::move(content);
  page->ETag = std::move(etag);
  page->LastUpdated = std::chrono::system_clock::now();
  page->Compressed = std::move(*compressed);
  pages_[path] = std::move(page);
  return errors::Ok();
}

std::shared_ptr<const CachedPage> Cache::Get(const std::string& path) const {
  std::shared_lock lock(mu_);
  auto it = pages_.find(path);
  if (it == pages_.end()) return nullptr;
  return it->second;
}

size_t Cache::Size() const {
  std::shared_lock lock(mu_);
  return pages_.size();
}

std::shared_ptr<Cache> NewCache() { return std::make_shared<Cache>(); }

}  // namespace cache
