// Content event records: publication indexes, wiki articles, blog sections and
// longform articles, parsed from their tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

struct IndexItem {
  int64_t Kind = 0;
  std::string Pubkey;
  std::string DTag;
  std::string RelayHint;
  std::string EventID;
};

struct IndexEvent {
  EventPtr Event;
  std::string Title;
  std::string DTag;
  std::string Author;
  std::vector<IndexItem> Items;
  std::string AutoUpdate;
  std::string Type;
  std::string Version;
  std::string Summary;
  std::string Image;
};

// Wiki articles (30818), blog sections (30041) and longform articles (30023)
// share one shape but stay distinct types.
template <int Tag>
struct ContentEvent {
  EventPtr Event;
  std::string DTag;
  std::string Title;  // falls back to DTag when empty
  std::string Summary;
  std::string Content;
  std::string Image;
};
using WikiEvent = ContentEvent<30818>;
using BlogEvent = ContentEvent<30041>;
using LongformEvent = ContentEvent<30023>;

// The second element of the first tag named exactly `name` that has at least two
// elements; empty when there is none.
std::string FirstTagValue(const Event& e, std::string_view name);

// Relays bound the size of a filter: a list of d values is asked in parts of
// at most this many.
inline constexpr size_t kDTagsPerFilter = 100;

// Filters for the addressable events of one kind and author with the given d
// values, at most kDTagsPerFilter values each, in order.
std::vector<Filter> AddressFilters(int64_t kind, const std::string& author, const std::vector<std::string>& dTags);

// Each fails with "expected kind %d, got %d" when e's kind is not expectedKind.
errors::Result<IndexEvent> ParseIndexEvent(const EventPtr& e, int64_t expectedKind);
errors::Result<WikiEvent> ParseWikiEvent(const EventPtr& e, int64_t expectedKind);
errors::Result<BlogEvent> ParseBlogEvent(const EventPtr& e, int64_t expectedKind);
errors::Result<LongformEvent> ParseLongformEvent(const EventPtr& e, int64_t expectedKind);

}  // namespace nostr
