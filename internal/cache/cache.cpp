/*
 * Keeps each page under its path with its ETag and gzip form, which are made before the lock is
 * taken so that readers wait only for the map update.
 */
#include "internal/cache/cache.h"

#include <mutex>

#include "internal/cache/gzip.h"

namespace cache {

errors::Status Cache::Set(const std::string& path, std::string content) {
  // Numbered before the slow work: if call 1 finishes compressing after call 2 has stored, its
  // older page is dropped.
  const uint64_t call = ++calls_;
  std::string etag = GenerateETag(content);
  auto compressed = GzipCompress(content);
  // Returns before the map is touched, so a page stored earlier stays.
  if (!compressed) return errors::Fail(compressed.error());
  auto page = std::make_shared<CachedPage>();
  page->Content = std::move(content);
  page->ETag = std::move(etag);
  page->Compressed = std::move(*compressed);
  std::unique_lock lock(mu_);
  Entry& entry = pages_[path];
  if (entry.page && entry.call > call) return errors::Ok();  // a later call has stored its page
  page->LastUpdated = std::chrono::system_clock::now();
  entry = {std::move(page), call};
  return errors::Ok();
}

std::shared_ptr<const CachedPage> Cache::Get(const std::string& path) const {
  std::shared_lock lock(mu_);
  auto it = pages_.find(path);
  if (it == pages_.end()) return nullptr;
  return it->second.page;
}

size_t Cache::Size() const {
  std::shared_lock lock(mu_);
  return pages_.size();
}

std::shared_ptr<Cache> NewCache() { return std::make_shared<Cache>(); }

}  // namespace cache
