// The newest short notes of one relay as feed items.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace nostr {

// Base address of the external event viewer that feed links point to.
inline constexpr const char* kDefaultFeedViewerBaseURL = "https://viewer.tolvern.example";

struct FeedItem {
  std::string EventID;
  std::string Author;
  std::string Content;
  std::chrono::system_clock::time_point Time;
  std::string Link;     // viewerBaseURL + "/events?id=" + nevent
  std::string Title;    // last "title" tag
  std::string Summary;  // last "summary" tag
  std::string Image;    // last "image" tag
};

class FeedService {
 public:
  // viewerBaseURL: an https URL without a trailing slash (setting feed.viewer_base_url).
  // publishedAuthors (hex pubkeys): when not empty, the only authors whose notes are shown.
  FeedService(std::shared_ptr<const Client> client, int64_t feedKind,
              std::string viewerBaseURL = kDefaultFeedViewerBaseURL, std::vector<std::string> publishedAuthors = {});
  virtual ~FeedService() = default;

  // The newest notes of the feed kind on feedRelay, at most maxEvents, newest first.
  virtual errors::Result<std::vector<FeedItem>> FetchFeedItems(const ctx::Context& ctx, const std::string& feedRelay,
                                                               int64_t maxEvents) const;

 protected:
  FeedService() = default;

 private:
  std::shared_ptr<const Client> client_;
  int64_t feedKind_ = 1;
  std::string viewerBaseURL_ = kDefaultFeedViewerBaseURL;
  std::vector<std::string> publishedAuthors_;
};

std::shared_ptr<FeedService> NewFeedService(std::shared_ptr<const Client> client, int64_t feedKind,
                                            std::string viewerBaseURL = kDefaultFeedViewerBaseURL,
                                            std::vector<std::string> publishedAuthors = {});

}  // namespace nostr
