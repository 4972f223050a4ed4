// Feed items from the newest short notes of one relay.
#include "internal/nostr/feed.h"

#include <utility>

#include "internal/logger/logger.h"
#include "internal/nostr/naddr.h"

namespace nostr {

// client must not be null, because FetchFeedItems calls through it without a check.
FeedService::FeedService(std::shared_ptr<const Client> client, int64_t feedKind, std::string viewerBaseURL,
                         std::vector<std::string> publishedAuthors)
    : client_(std::move(client)),
      feedKind_(feedKind),
      viewerBaseURL_(std::move(viewerBaseURL)),
      publishedAuthors_(std::move(publishedAuthors)) {}

std::shared_ptr<FeedService> NewFeedService(std::shared_ptr<const Client> client, int64_t feedKind,
                                            std::string viewerBaseURL, std::vector<std::string> publishedAuthors) {
  return std::make_shared<FeedService>(std::move(client), feedKind, std::move(viewerBaseURL),
                                       std::move(publishedAuthors));
}

errors::Result<std::vector<FeedItem>> FeedService::FetchFeedItems(const ctx::Context& ctx,
                                                                  const std::string& feedRelay,
                                                                  int64_t maxEvents) const {
  // An empty relay is refused before the client is asked, so this error comes without any network
  // work.
  if (feedRelay.empty()) return errors::Fail("feed relay not configured");

  // The author list is handed to the client; the loop below does no filtering or sorting of its
  // own and keeps the order of the result.
  auto result = client_->ProcessEventsWithCache(ctx, feedKind_, maxEvents, {}, feedRelay, "", 0, publishedAuthors_);
  if (!result) return errors::Fail(errors::Errorf("failed to process feed events: %w", result.error()));

  std::vector<FeedItem> items;
  items.reserve(result->Events.size());
  for (const auto& e : result->Events) {
    FeedItem item;
    item.EventID = e->id;
    item.Author = e->pubkey;
    item.Content = e->content;
    // created_at counts seconds since the Unix epoch, so 300 becomes the time point 300 seconds
    // after it.
    item.Time = std::chrono::system_clock::time_point(std::chrono::seconds(e->created_at));
    auto nevent = EncodeNevent(e->id);
    // When the id can't be encoded, the link carries the raw id, so one such note doesn't fail the
    // whole list.
    item.Link = viewerBaseURL_ + "/events?id=" + (nevent ? *nevent : e->id);
    // Unlike the content parsers, the last tag of a name wins here.
    for (const auto& tag : e->tags) {
      // Guards tag[1], and also keeps a bare {"title"} from clearing an earlier title. A tag with
      // an empty value does overwrite it.
      if (tag.size() < 2) continue;
      if (tag[0] == "title") {
        item.Title = tag[1];
      } else if (tag[0] == "summary") {
        item.Summary = tag[1];
      } else if (tag[0] == "image") {
        item.Image = tag[1];
      }
    }
    items.push_back(std::move(item));
  }

  logger::WithField("relay", feedRelay).WithField("items", items.size()).Info("Successfully fetched feed items");
  // No events left is a success with an empty list, not an error.
  return items;
}

}  // namespace nostr
