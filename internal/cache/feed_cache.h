// The most recent list of feed notes.
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace cache {

struct FeedItem {
  std::string EventID;
  std::string Author;
  std::string Content;
  std::chrono::system_clock::time_point Time;
  std::string Link;
  std::string Title;
  std::string Summary;
  std::string Image;
};

using FeedItems = std::shared_ptr<const std::vector<FeedItem>>;

class FeedCache {
 public:
  FeedCache();
  // Replaces the whole list; the caller hands it over.
  void Set(FeedItems items);
  // The current list, shared, never null.
  FeedItems Get() const;

 private:
  mutable std::shared_mutex mu_;
  FeedItems items_;
};

std::shared_ptr<FeedCache> NewFeedCache();

}  // namespace cache
