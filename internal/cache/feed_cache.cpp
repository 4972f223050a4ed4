/*
 * Holds one immutable list behind a shared pointer: Set swaps the pointer under the lock, and
 * readers keep whichever list they got.
 */
#include "internal/cache/feed_cache.h"

#include <mutex>

namespace cache {

FeedCache::FeedCache() : items_(std::make_shared<const std::vector<FeedItem>>()) {}

void FeedCache::Set(FeedItems items) {
  // Null becomes an empty list, so callers may dereference Get unchecked.
  if (!items) items = std::make_shared<const std::vector<FeedItem>>();
  std::unique_lock lock(mu_);
  items_ = std::move(items);
}

FeedItems FeedCache::Get() const {
  std::shared_lock lock(mu_);
  return items_;
}

std::shared_ptr<FeedCache> NewFeedCache() { return std::make_shared<FeedCache>(); }

}  // namespace cache
