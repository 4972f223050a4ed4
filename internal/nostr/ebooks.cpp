// E-books: the publication indexes of one relay that no other index includes.
#include "internal/nostr/ebooks.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/logger/logger.h"
#include "internal/nostr/events.h"
#include "internal/nostr/naddr.h"

namespace nostr {

// An empty relayURL stands for the client's primary relay when a relay hint is needed. An empty
// publishedAuthors leaves an index's own author as the only one who can nest it.
EBooksService::EBooksService(std::shared_ptr<const Client> client, int64_t indexKind, std::string relayURL,
                             std::vector<std::string> publishedAuthors)
    : client_(std::move(client)),
      indexKind_(indexKind),
      relayURL_(std::move(relayURL)),
      publishedAuthors_(std::move(publishedAuthors)) {}

std::shared_ptr<EBooksService> NewEBooksService(std::shared_ptr<const Client> client, int64_t indexKind,
                                                std::string relayURL, std::vector<std::string> publishedAuthors) {
  return std::make_shared<EBooksService>(std::move(client), indexKind, std::move(relayURL),
                                         std::move(publishedAuthors));
}

// Works in three passes over one fetched batch: collect who references which address, drop the
// nested indexes, then describe the rest in the order they came. A failed fetch is returned as an
// error, never as an empty list.
errors::Result<std::vector<EBookInfo>> EBooksService::FetchTopLevelIndexEvents(const ctx::Context& ctx) const {
  auto result = client_->ProcessEventsWithCache(ctx, indexKind_, 1000, {}, relayURL_, "", 0, publishedAuthors_);
  if (!result) return errors::Fail(errors::Errorf("failed to process index events: %w", result.error()));
  const auto& events = result->Events;
  logger::WithField("events", events.size())
      .WithField("relay", relayURL_)
      .Debug("Processed index events using standard process");

  // Every "a" reference of every fetched index, of whatever kind, with the
  // authors of the indexes that make it.
  std::unordered_map<std::string, std::unordered_set<std::string>> referenced;
  // This pass has to finish before any index is judged, because the index that lists a chapter may
  // come after it in the batch. If A's book lists A's chapter, the map gets "30040:A:chapter" with
  // the set {A}.
  for (const auto& e : events) {
    for (const auto& tag : e->tags) {
      if (tag.size() >= 2 && tag[0] == "a") referenced[tag[1]].insert(e->pubkey);
    }
  }
  logger::WithField("count", referenced.size()).Debug("Found referenced index events");

  // Anyone can list anyone's book; only its author (or a published author)
  // can make it part of something larger.
  const std::unordered_set<std::string> published(publishedAuthors_.begin(), publishedAuthors_.end());
  // The lookup text must match the tag value character for character. References to other kinds
  // are in the map too but cannot match, as the key starts with indexKind_. An index that lists
  // itself counts as nested, since its own author is in the set.
  auto nested = [&](const EventPtr& e, const std::string& d) {
    auto it = referenced.find(errors::Sprintf("%d:%s:%s", indexKind_, e->pubkey, d));
    if (it == referenced.end()) return false;
    if (it->second.contains(e->pubkey)) return true;
    for (const auto& by : it->second)
      if (published.contains(by)) return true;
    return false;
  };
  std::vector<EventPtr> topLevel;
  for (const auto& e : events) {
    std::string d = FirstTagValue(*e, "d");
    // Without a d value there is no address to look up or encode, so the index is left out.
    if (d.empty()) continue;
    if (!nested(e, d)) topLevel.push_back(e);
  }
  logger::WithField("count", topLevel.size()).Info("Found top-level index events");

  std::vector<EBookInfo> books;
  books.reserve(topLevel.size());
  for (const auto& e : topLevel) {
    EBookInfo b;
    b.EventID = e->id;
    b.DTag = FirstTagValue(*e, "d");
    b.Title = FirstTagValue(*e, "title");
    if (b.Title.empty()) b.Title = b.DTag;
    b.Author = e->pubkey;
    b.Summary = FirstTagValue(*e, "summary");
    b.Type = FirstTagValue(*e, "type");
    b.CreatedAt = e->created_at;
    b.Image = FirstTagValue(*e, "image");

    std::vector<std::string> relays;
    // Values from several "relays" tags are joined in tag order. The empty check comes first
    // because begin() + 1 needs at least one element; a tag holding just its name adds nothing.
    for (const auto& tag : e->tags) {
      if (!tag.empty() && tag[0] == "relays") relays.insert(relays.end(), tag.begin() + 1, tag.end());
    }
    if (relays.empty()) {
      // The relay the index was read from; never an empty hint.
      const std::string& own = relayURL_.empty() ? client_->GetPrimaryRelay() : relayURL_;
      if (!own.empty()) relays.push_back(own);
    }

    auto naddr = CreateNaddr(indexKind_, b.Author, b.DTag, relays);
    // A failed encoding does not cost the reader the book: it stays in the list with the plain
    // address, for example "30040:not-hex:odd".
    if (naddr) {
      b.Naddr = std::move(*naddr);
    } else {
      logger::WithField("ebook", b.DTag)
          .WithField("error", naddr.error())
          .Warn("Failed to create naddr for ebook, using fallback format");
      b.Naddr = errors::Sprintf("%d:%s:%s", indexKind_, b.Author, b.DTag);
    }
    books.push_back(std::move(b));
  }
  return books;
}

}  // namespace nostr
