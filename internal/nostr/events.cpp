/*
 * Turns raw events into typed records by reading their tags, and builds the filters that ask for
 * events by address. The parsers check for a null event and a wrong kind before they touch any
 * tag, and report either as an error. Missing tags are no error: they leave empty fields.
 */
#include "internal/nostr/events.h"

#include <algorithm>
#include <charconv>

namespace nostr {
namespace {

// Callers dereference the event right after this succeeds, so it has to come first in each parser.
errors::Status CheckKind(const EventPtr& e, int64_t expectedKind) {
  if (!e) return errors::Fail("no event to parse");
  if (e->kind != expectedKind) {
    return errors::Fail(errors::Sprintf("expected kind %d, got %d", expectedKind, e->kind));
  }
  return {};
}

// The decimal integer at the start of `s` (an optional sign, then digits);
// 0 when there is none or it does not fit.
int64_t LeadingInt(std::string_view s) {
  // std::from_chars accepts a minus sign but not a plus, so "+5" would otherwise read as 0.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  (void)ptr;
  // Text after the digits is ignored, so "12ab" gives 12, while "ab" or a number too large for
  // int64_t gives 0.
  return ec == std::errc() ? v : 0;
}

// Empty pieces are kept: "1::x" gives "1", "" and "x", and text without a colon gives one piece.
// The pieces are views into `s`, so its text must outlive them.
std::vector<std::string_view> SplitColon(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(':', start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Shared by the record types that have the same content fields. The record keeps the event pointer
// and also copies the text out of it.
template <class Record>
errors::Result<Record> ParseContent(const EventPtr& e, int64_t expectedKind) {
  if (auto s = CheckKind(e, expectedKind); !s) return errors::Fail(s.error());
  Record r;
  r.Event = e;
  r.DTag = FirstTagValue(*e, "d");
  r.Title = FirstTagValue(*e, "title");
  if (r.Title.empty()) r.Title = r.DTag;
  r.Summary = FirstTagValue(*e, "summary");
  r.Content = e->content;
  r.Image = FirstTagValue(*e, "image");
  return r;
}

}  // namespace

// The first tag with that name and a value decides, even if the value is empty. A tag holding just
// the name is passed over, and callers cannot tell a missing tag from an empty value.
std::string FirstTagValue(const Event& e, std::string_view name) {
  for (const auto& t : e.tags) {
    if (t.size() >= 2 && t[0] == name) return t[1];
  }
  return {};
}

// If kDTagsPerFilter were 100, 250 d values would give filters of 100, 100 and 50. An empty list
// gives no filters at all, not one that matches everything by the author.
std::vector<Filter> AddressFilters(int64_t kind, const std::string& author, const std::vector<std::string>& dTags) {
  std::vector<Filter> filters;
  for (size_t i = 0; i < dTags.size(); i += kDTagsPerFilter) {
    Filter f;
    f.kinds = {kind};
    f.authors = {author};
    const auto from = dTags.begin() + static_cast<std::ptrdiff_t>(i);
    const auto n = static_cast<std::ptrdiff_t>(std::min(kDTagsPerFilter, dTags.size() - i));
    f.tags["d"] = std::vector<std::string>(from, from + n);
    filters.push_back(std::move(f));
  }
  return filters;
}

// Unlike the content parsers, this leaves Title empty when there is no title tag. Items keep the
// order of their tags.
errors::Result<IndexEvent> ParseIndexEvent(const EventPtr& e, int64_t expectedKind) {
  if (auto s = CheckKind(e, expectedKind); !s) return errors::Fail(s.error());
  IndexEvent r;
  r.Event = e;
  r.Title = FirstTagValue(*e, "title");
  r.DTag = FirstTagValue(*e, "d");
  r.Author = e->pubkey;
  for (const auto& t : e->tags) {
    if (t.size() < 2 || t[0] != "a") continue;
    auto parts = SplitColon(t[1]);
    // Needs kind, pubkey and d; a shorter reference is skipped and the rest of the index is still
    // read.
    if (parts.size() < 3) continue;
    IndexItem item;
    item.Kind = LeadingInt(parts[0]);
    item.Pubkey = std::string(parts[1]);
    item.DTag = std::string(parts[2]);
    // The relay hint and event id are optional and go by position, so an id can be present only
    // behind a hint, which may be empty.
    if (t.size() >= 3) item.RelayHint = t[2];
    if (t.size() >= 4) item.EventID = t[3];
    r.Items.push_back(std::move(item));
  }
  r.AutoUpdate = FirstTagValue(*e, "auto-update");
  r.Type = FirstTagValue(*e, "type");
  r.Version = FirstTagValue(*e, "version");
  r.Summary = FirstTagValue(*e, "summary");
  r.Image = FirstTagValue(*e, "image");
  return r;
}

errors::Result<WikiEvent> ParseWikiEvent(const EventPtr& e, int64_t expectedKind) {
  return ParseContent<WikiEvent>(e, expectedKind);
}

errors::Result<BlogEvent> ParseBlogEvent(const EventPtr& e, int64_t expectedKind) {
  return ParseContent<BlogEvent>(e, expectedKind);
}

errors::Result<LongformEvent> ParseLongformEvent(const EventPtr& e, int64_t expectedKind) {
  return ParseContent<LongformEvent>(e, expectedKind);
}

}  // namespace nostr
