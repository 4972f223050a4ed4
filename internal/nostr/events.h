// Content event records: publication indexes, wiki articles, blog sections and
// longform articles, parsed from their tags.
#pragma once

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

// Each fails with "expected kind %d, got %d" when e's kind is not expectedKind.
errors::Result<IndexEvent> ParseIndexEvent(const EventPtr& e, int64_t expectedKind);
errors::Result<WikiEvent> ParseWikiEvent(const EventPtr& e, int64_t expectedKind);
errors::Result<BlogEvent> ParseBlogEvent(const EventPtr& e, int64_t expectedKind);
errors::Result<LongformEvent> ParseLongformEvent(const EventPtr& e, int64_t expectedKind);

}  // namespace nostr
