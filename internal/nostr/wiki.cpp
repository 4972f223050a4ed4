// Wiki and blog indexes and the events they list, matched back in index order.
#include "internal/nostr/wiki.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/logger/logger.h"
#include "internal/nostr/naddr.h"

namespace nostr {
namespace {

// Index items and fetched events are matched by comparing these strings, so both sides must be
// built here. Kind 30818, pubkey "ab" and d tag "intro" give "30818:ab:intro".
std::string CoordinateKey(int64_t kind, const std::string& pubkey, const std::string& dTag) {
  return errors::Sprintf("%d:%s:%s", kind, pubkey, dTag);
}

// Kinds 30023 and 30818 become "[30023 30818]"; an empty list becomes "[]".
std::string KindList(const std::vector<int64_t>& kinds) {
  std::string out = "[";
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (i) out += " ";
    out += std::to_string(kinds[i]);
  }
  return out + "]";
}

}  // namespace

// Four neighbouring parameters share the type int64_t, so swapped arguments compile without
// complaint. Their order is wiki, index, blog, longform, which differs from the order of the
// initialisers below.
WikiService::WikiService(std::shared_ptr<const Client> client, std::vector<int64_t> articleKinds, int64_t wikiKind,
                         int64_t indexKind, int64_t blogKind, int64_t longformKind,
                         std::vector<std::string> publishedAuthors)
    : client_(std::move(client)),
      articleKinds_(std::move(articleKinds)),
      wikiKind_(wikiKind),
      blogKind_(blogKind),
      longformKind_(longformKind),
      indexKind_(indexKind),
      publishedAuthors_(std::move(publishedAuthors)) {}

// Takes its arguments in the same order as the constructor.
std::shared_ptr<WikiService> NewWikiService(std::shared_ptr<const Client> client, std::vector<int64_t> articleKinds,
                                            int64_t wikiKind, int64_t indexKind, int64_t blogKind,
                                            int64_t longformKind, std::vector<std::string> publishedAuthors) {
  return std::make_shared<WikiService>(std::move(client), std::move(articleKinds), wikiKind, indexKind, blogKind,
                                       longformKind, std::move(publishedAuthors));
}

// Asks the primary relay alone; relay hints that an naddr may carry are not consulted. Each step
// wraps its error with its own prefix, so the message tells whether decoding, fetching or parsing
// failed.
errors::Result<IndexEvent> WikiService::FetchWikiIndex(const ctx::Context& ctx, const std::string& naddrStr) const {
  auto naddr = ParseNaddr(naddrStr);
  if (!naddr) return errors::Fail(errors::Errorf("failed to parse naddr: %w", naddr.error()));

  Filter f = naddr->ToFilter();
  client_->logFilter(errors::Sprintf("wiki index (kind %d)", indexKind_), f);

  const std::string& relay = client_->GetPrimaryRelay();
  if (relay.empty()) return errors::Fail("primary relay not configured");

  auto event = client_->FetchEventFromRelays(ctx, f, {relay});
  if (!event) return errors::Fail(errors::Errorf("failed to fetch index event: %w", event.error()));

  auto index = ParseIndexEvent(*event, indexKind_);
  if (!index) return errors::Fail(errors::Errorf("failed to parse index event: %w", index.error()));
  return index;
}

// Fetches the events of kind k that belong to the index and returns them in index order.
// `expected` receives the number of distinct coordinates, while the result follows the items one
// by one: an index listing A, B, A with both events found gives an expected count of 2 and three
// results. Items without an event are left out silently, so callers compare the two numbers.
// `wikiWording` changes log texts only.
errors::Result<std::vector<EventPtr>> WikiService::collectIndexed(const ctx::Context& ctx, const IndexEvent& index,
                                                                  int64_t k, bool wikiWording,
                                                                  size_t* expected) const {
  std::unordered_set<std::string> expectedKeys;
  for (const auto& item : index.Items) {
    if (item.Kind == k) expectedKeys.insert(CoordinateKey(item.Kind, item.Pubkey, item.DTag));
  }
  *expected = expectedKeys.size();
  // Comes before the relay and id checks, so an index with no items of this kind succeeds even
  // when neither is available.
  if (expectedKeys.empty()) return std::vector<EventPtr>{};

  const std::string& relay = client_->GetPrimaryRelay();
  if (relay.empty()) return errors::Fail("primary relay not configured");
  // Without its event the index cannot be followed; never fall back to a by-kind query.
  if (!index.Event || index.Event->id.empty()) return errors::Fail("index event has no id");
  const std::string& indexID = index.Event->id;

  logger::WithField("kind", k)
      .WithField("items", expectedKeys.size())
      .WithField("index_event_id", indexID)
      .Debug(wikiWording ? "Fetching wiki events using ProcessEventsWithCache with index"
                         : "Fetching events using ProcessEventsWithCache with index");

  // The answer is not taken as the final selection: it is matched against the index items below,
  // and events the index does not list are dropped there.
  auto result = client_->ProcessEventsWithCache(ctx, k, 1000, {}, relay, indexID, indexKind_);
  if (!result) {
    logger::WithField("error", result.error())
        .Warn(wikiWording ? "Failed to fetch wiki events using ProcessEventsWithCache"
                          : "Failed to fetch events using ProcessEventsWithCache");
    // Passed on without a prefix, so callers return the client's message unchanged.
    return errors::Fail(result.error());
  }
  logger::WithField("fetched", result->Events.size())
      .WithField("expected", expectedKeys.size())
      .Debug(wikiWording ? "Fetched wiki events using ProcessEventsWithCache with index"
                         : "Fetched events using ProcessEventsWithCache with index");

  // Newest version per coordinate; on equal times the first met stays.
  std::unordered_map<std::string, EventPtr> byKey;
  for (const auto& e : result->Events) {
    std::string d = FirstTagValue(*e, "d");
    // Without a d value there is no coordinate to match. An index item with an empty d tag
    // therefore counts as expected but finds nothing.
    if (d.empty()) continue;
    // try_emplace leaves an existing entry alone, so the comparison below decides. With times 100,
    // 200, 200 the first 200 replaces 100 and the second changes nothing.
    auto [it, inserted] = byKey.try_emplace(CoordinateKey(e->kind, e->pubkey, d), e);
    if (!inserted && e->created_at > it->second->created_at) it->second = e;
  }

  std::vector<EventPtr> matched;
  // Walks the index rather than the fetched events, since the map has no useful order.
  for (const auto& item : index.Items) {
    if (item.Kind != k) continue;
    auto it = byKey.find(CoordinateKey(item.Kind, item.Pubkey, item.DTag));
    if (it != byKey.end()) matched.push_back(it->second);
  }
  return matched;
}

// Parses what collectIndexed matched. An event that fails to parse is logged and skipped, so one
// bad page does not hide the others and the result may be shorter than the index.
errors::Result<std::vector<WikiEvent>> WikiService::FetchWikiEvents(const ctx::Context& ctx,
                                                                    const IndexEvent& index) const {
  size_t expected = 0;
  auto events = collectIndexed(ctx, index, wikiKind_, true, &expected);
  if (!events) return errors::Fail(events.error());
  std::vector<WikiEvent> out;
  // Tells an index without wiki items, which is normal, from one whose items matched nothing,
  // which is worth the warning below.
  if (expected == 0) return out;

  for (const auto& e : *events) {
    auto wiki = ParseWikiEvent(e, wikiKind_);
    if (!wiki) {
      logger::WithField("key", CoordinateKey(e->kind, e->pubkey, FirstTagValue(*e, "d")))
          .Warnf("Error parsing wiki event: %v", wiki.error());
      continue;
    }
    out.push_back(std::move(*wiki));
  }
  logger::WithField("matched", out.size()).WithField("expected", expected).Debug("Matched wiki events");
  if (out.empty() && !index.Items.empty()) {
    logger::WithField("items", index.Items.size()).Warn("No wiki events matched from fetched events");
  }
  return out;
}

// Returns the raw events for one kind. Kinds outside articleKinds_ are refused before any fetch,
// with an error that lists the accepted ones.
errors::Result<std::vector<EventPtr>> WikiService::FetchIndexEvents(const ctx::Context& ctx, const IndexEvent& index,
                                                                    int64_t targetKind) const {
  bool supported = false;
  for (int64_t k : articleKinds_) supported = supported || k == targetKind;
  if (!supported) {
    return errors::Fail(errors::Errorf("unsupported event kind: %d (only %s are supported)", targetKind,
                                       KindList(articleKinds_)));
  }

  size_t expected = 0;
  auto events = collectIndexed(ctx, index, targetKind, false, &expected);
  if (!events) return errors::Fail(events.error());
  // An index without items of this kind is a plain empty success and skips the warning.
  if (expected == 0) return std::move(*events);

  logger::WithField("matched", events->size())
      .WithField("expected", expected)
      .WithField("kind", targetKind)
      .Debug("Matched index events");
  if (events->empty() && !index.Items.empty()) {
    logger::WithField("kind", targetKind)
        .WithField("items", index.Items.size())
        .Warn("No events matched from fetched events");
  }
  // Moves the list out of the local result instead of copying every shared pointer.
  return std::move(*events);
}

// Works without an index: relay, kind and limit come from the caller rather than from the primary
// relay and longformKind_. The author list given at construction is passed along, which
// collectIndexed does not do, and the events are returned in the order the client delivers them.
errors::Result<std::vector<EventPtr>> WikiService::FetchLongformArticles(const ctx::Context& ctx,
                                                                         const std::string& relayURL,
                                                                         int64_t longformKind, int64_t limit) const {
  auto result = client_->ProcessEventsWithCache(ctx, longformKind, limit, {}, relayURL, "", 0, publishedAuthors_);
  if (!result) return errors::Fail(errors::Errorf("failed to process longform articles: %w", result.error()));
  return std::move(result->Events);
}

}  // namespace nostr
