// Collection of content events: follow an index or take the newest events of a
// kind, merge with held events, drop deleted ones, sort, limit, add profiles.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/nostr/client.h"
#include "internal/nostr/events.h"

namespace nostr {
namespace {

constexpr int64_t kDeletionKind = 5;
constexpr int64_t kMinFetchLimit = 50;

// Distinct non-empty pubkeys in first-occurrence order.
std::vector<std::string> DistinctPubkeys(const std::vector<EventPtr>& events) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& e : events) {
    if (seen.insert(e->pubkey).second) out.push_back(e->pubkey);
  }
  return out;
}

// The author is part of the key, so a request that lists somebody else's event id is stored under
// the wrong author for that event and never matches it.
std::string DeletionKey(const std::string& pubkey, const std::string& id) { return pubkey + ":" + id; }
// The prefix keeps addresses apart from the id keys that share the map. The author needs no extra
// part here, since the coordinate already contains it.
std::string AddressKey(const std::string& coordinate) { return "a:" + coordinate; }

// The upper bound is exclusive: 10002 and 19999 are replaceable, 20000 is not.
bool IsReplaceable(int64_t kind) { return kind == 0 || kind == 3 || (kind >= 10000 && kind < 20000); }
bool IsAddressable(int64_t kind) { return kind >= 30000 && kind < 40000; }

// "kind:pubkey:d" of a replaceable (empty d) or addressable event; empty for others.
std::string AddressOf(const Event& e) {
  // The text must equal the value of an "a" tag exactly, as it is looked up as a map key. Kind
  // 30023 of author ab with d "intro" gives "30023:ab:intro"; a replaceable kind 10002 gives
  // "10002:ab:", with the final colon kept.
  if (IsAddressable(e.kind)) return errors::Sprintf("%d:%s:%s", e.kind, e.pubkey, FirstTagValue(e, "d"));
  if (IsReplaceable(e.kind)) return errors::Sprintf("%d:%s:", e.kind, e.pubkey);
  return "";
}

// The pubkey part of a coordinate "kind:pubkey:d"; empty when malformed.
std::string CoordinateAuthor(const std::string& coordinate) {
  // For "30023:ab:intro" the colons are at 5 and 8, so the result is the 2 characters from
  // position 6, "ab". Further colons belong to the d value and do not matter.
  size_t first = coordinate.find(':');
  if (first == std::string::npos) return "";
  size_t second = coordinate.find(':', first + 1);
  if (second == std::string::npos) return "";
  return coordinate.substr(first + 1, second - first - 1);
}

// One content query, which must be answered completely.
errors::Result<std::vector<EventPtr>> CompleteAnswer(errors::Result<ListAnswer> answer) {
  // Turns an unfinished answer into an error and gives up the events that did arrive. A complete
  // answer without events passes as an empty list.
  if (!answer) return errors::Fail(answer.error());
  if (!answer->Complete()) return errors::Fail(errors::Errorf("incomplete answer from %s", answer->Incomplete));
  return std::move(answer->Events);
}

}  // namespace

// The order of the steps matters: deletions are removed before the cut to displayLimit, so that
// deleted events take no place on the page, and profiles are fetched after it, so that just the
// authors shown are looked up. Failures in reading the content end the call; failures in reading
// deletions or profiles are logged and the call goes on.
errors::Result<ProcessEventsWithCacheResult> Client::ProcessEventsWithCache(
    const ctx::Context& ctx, int64_t kind, int64_t displayLimit,
    const std::map<std::string, EventPtr>& existingEvents, const std::string& relayURL,
    const std::string& indexEventID, int64_t indexKind, const std::vector<std::string>& authorsFilter) const {
  // Asks for more than will be shown, since deletions can remove some afterwards. A displayLimit
  // of 10 gives 50, 40 gives 80, and 0 gives 50. Used by the query without an index.
  const int64_t fetchLimit = std::max<int64_t>(displayLimit * 2, kMinFetchLimit);

  const std::string relay = relayURL.empty() ? GetPrimaryRelay() : relayURL;
  if (relay.empty()) return errors::Fail("primary relay not configured");
  const std::vector<std::string> relays{relay};

  std::vector<EventPtr> fetched;
  if (!indexEventID.empty()) {
    Filter indexFilter;
    indexFilter.ids = {indexEventID};
    // The index is looked up by its id and does not pass through CompleteAnswer, unlike the
    // content queries below.
    auto indexEvents = FetchEventsFromRelays(ctx, indexFilter, relays);
    if (!indexEvents) return errors::Fail(errors::Errorf("failed to fetch index event: %w", indexEvents.error()));
    if (indexEvents->empty()) return errors::Fail(errors::Errorf("index event not found: %s", indexEventID));

    auto index = ParseIndexEvent(indexEvents->front(), indexKind);
    if (!index) return errors::Fail(errors::Errorf("failed to parse index event: %w", index.error()));

    // Points into index->Items, so index must stay alive and unchanged as long as these pointers
    // are used.
    std::vector<const IndexItem*> items;
    for (const auto& item : index->Items) {
      if (item.Kind == kind) items.push_back(&item);
    }
    // Without items of this kind the call ends here with an empty result; the held events are not
    // merged in.
    if (items.empty()) return ProcessEventsWithCacheResult{};

    logger::WithField("kind", kind)
        .WithField("index_items", items.size())
        .WithField("index_event_id", indexEventID)
        .Debug("Fetched index event, querying referenced events");

    // One query per author naming the listed d values, so an author's other
    // articles never count against the relay's answer limits; what arrives is
    // matched locally again (a relay may ignore the tag filter).
    std::vector<std::string> authors;
    // The map groups the d values, while authors keeps the order of the index. Items (ab, x), (cd,
    // y), (ab, z) give authors {ab, cd} and for ab the set {x, z}, so a repeated item is asked for
    // once.
    std::map<std::string, std::set<std::string>> dTagsByAuthor;
    for (const IndexItem* item : items) {
      // An item lacking either part names no address that could be queried.
      if (item->Pubkey.empty() || item->DTag.empty()) continue;
      auto [it, inserted] = dTagsByAuthor.try_emplace(item->Pubkey);
      if (inserted) authors.push_back(item->Pubkey);
      it->second.insert(item->DTag);
    }

    // Every author's part must arrive whole: a page built from some authors'
    // articles would silently drop the others'.
    for (const auto& author : authors) {
      const auto& wanted = dTagsByAuthor[author];
      // Each filter is sent as a query of its own, one after the other, so the time taken grows
      // with the number of authors in the index.
      for (const Filter& f : AddressFilters(kind, author, {wanted.begin(), wanted.end()})) {
        auto events = CompleteAnswer(FetchAnswerFromRelays(ctx, {f}, relays));
        if (!events) {
          logger::WithField("author", author).WithField("error", events.error()).Warn("Failed to fetch events for author");
          // The first failure ends the whole collection and drops what earlier authors' queries
          // brought.
          return errors::Fail(errors::Errorf("failed to fetch events for author %s: %w", author, events.error()));
        }
        for (const auto& e : *events) {
          std::string d = FirstTagValue(*e, "d");
          if (!d.empty() && wanted.contains(d)) fetched.push_back(e);
        }
      }
    }

    logger::WithField("kind", kind)
        .WithField("fetched", fetched.size())
        .WithField("index_items", items.size())
        .WithField("index_event_id", indexEventID)
        .Debug("Fetched events from index");
  } else {
    Filter f;
    f.kinds = {kind};
    // An empty list leaves the query open to every author.
    f.authors = authorsFilter;
    f.limit = fetchLimit;
    logger::WithField("kind", kind)
        .WithField("fetch_limit", fetchLimit)
        .WithField("display_limit", displayLimit)
        .WithField("relay", relay)
        .Debug("Fetching events for processing");
    auto events = CompleteAnswer(FetchAnswerFromRelays(ctx, {f}, relays));
    if (!events) return errors::Fail(errors::Errorf("failed to fetch events: %w", events.error()));
    fetched = std::move(*events);
  }

  logger::WithField("kind", kind).WithField("fetched", fetched.size()).Debug("Fetched events from relay");

  // Merge: a held event stays unless the fetched one with its id is strictly newer.
  std::map<std::string, EventPtr> merged = existingEvents;
  for (const auto& e : fetched) {
    // On equal created_at the held event stays. A null held entry is replaced by the fetched
    // event.
    auto it = merged.find(e->id);
    if (it != merged.end() && it->second && it->second->created_at >= e->created_at) continue;
    merged[e->id] = e;
  }
  logger::WithField("existing", existingEvents.size())
      .WithField("fetched", fetched.size())
      .WithField("merged", merged.size())
      .Debug("Merged events with cache");

  std::vector<EventPtr> working;
  working.reserve(merged.size());
  // existingEvents may hold null entries; they are dropped here because the steps below
  // dereference each pointer unchecked. The map yields events in order of id, which later settles
  // ties in the sort.
  for (auto& [id, e] : merged) {
    if (e) working.push_back(e);
  }

  const std::vector<std::string> authors = DistinctPubkeys(working);
  // Deletion requests live with the content as well as on the profile relays.
  // Whatever arrived is applied, even from a failed query.
  DeletionMap deletions;
  if (auto st = fetchDeletions(ctx, authors, relays, deletions); !st) {
    logger::WithField("error", st.error()).Warn("Failed to fetch deletion events, continuing without filtering");
  }
  working = FilterDeletedEvents(working, deletions);

  // Being stable, the sort leaves events with equal created_at in ascending order of id, so the
  // same set of events always gives the same page.
  std::stable_sort(working.begin(), working.end(),
                   [](const EventPtr& a, const EventPtr& b) { return a->created_at > b->created_at; });
  logger::WithField("after_deletion", working.size())
      .WithField("sorted", true)
      .Debug("Removed deletions and sorted events");

  // A displayLimit of 0 or less means no cut. With 12 events left and a limit of 10, the two
  // oldest go.
  if (displayLimit > 0 && static_cast<int64_t>(working.size()) > displayLimit) {
    logger::WithField("limited", displayLimit).Debug("Applied display limit");
    working.resize(static_cast<size_t>(displayLimit));
  }
  if (displayLimit > 0 && !working.empty() && static_cast<int64_t>(working.size()) < displayLimit) {
    logger::WithField("available", working.size())
        .WithField("requested", displayLimit)
        .Debug("Fewer events available than display limit");
  }

  logger::WithField("kind", kind)
      .WithField("final_count", working.size())
      .WithField("display_limit", displayLimit)
      .Info("Processed events with cache");

  ProfileMap profiles;
  // Profiles are an addition: if they cannot be read, the events are still returned with an empty
  // map.
  if (auto p = FetchProfilesBatch(ctx, DistinctPubkeys(working))) {
    profiles = std::move(*p);
  } else {
    logger::WithField("error", p.error()).Warn("Failed to fetch profiles, continuing without profiles");
  }
  // authors was built before deletions and the cut, so this count can be higher than the number of
  // authors shown.
  logger::WithField("profiles_fetched", profiles.size())
      .WithField("authors", authors.size())
      .Debug("Fetched profiles for displayed events");

  ProcessEventsWithCacheResult result;
  result.Events = std::move(working);
  result.Profiles = std::move(profiles);
  return result;
}

// The strict form of fetchDeletions: on an error the partial map is dropped.
// ProcessEventsWithCache calls fetchDeletions directly because it wants to use that part.
errors::Result<DeletionMap> Client::FetchDeletionEvents(const ctx::Context& ctx,
                                                        const std::vector<std::string>& authors,
                                                        const std::vector<std::string>& contentRelays) const {
  DeletionMap out;
  if (auto st = fetchDeletions(ctx, authors, contentRelays, out); !st) return errors::Fail(st.error());
  return out;
}

// Requests are put into out before completeness is checked, so the caller can have an error and
// usable entries at once. out is not cleared first: entries already in it compete with the new
// ones by date.
errors::Status Client::fetchDeletions(const ctx::Context& ctx, const std::vector<std::string>& authors,
                                      const std::vector<std::string>& contentRelays, DeletionMap& out) const {
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const auto& a : authors) {
    // seen removes repeated authors here and later serves as the test for whether a request comes
    // from an author who was asked for.
    if (!a.empty() && seen.insert(a).second) unique.push_back(a);
  }
  // Comes before the relay check, so having no authors is a success even when no relay is
  // configured.
  if (unique.empty()) return {};

  std::vector<std::string> relays;
  // Profile relays come first, and a relay in both lists is asked once: {P, Q} and {Q, R} give {P,
  // Q, R}. Names are compared as plain text, so two spellings of one relay count as two.
  for (const auto* list : {&GetProfileRelays(), &contentRelays}) {
    for (const auto& r : *list)
      if (std::find(relays.begin(), relays.end(), r) == relays.end()) relays.push_back(r);
  }
  if (relays.empty()) return errors::Fail("no relays to read deletion requests from");

  Filter f;
  f.kinds = {kDeletionKind};
  f.authors = unique;
  logger::WithField("authors", unique.size())
      .WithField("relays", relays.size())
      .Debug("Fetching deletion events from profile and content relays");

  auto answer = FetchAnswerFromRelays(ctx, {f}, relays);
  if (!answer) return errors::Fail(errors::Errorf("failed to fetch deletion events: %w", answer.error()));

  // Keeps the newest request under a key.
  auto keep = [&out](std::string key, const EventPtr& req) {
    // The newest request matters for addresses, where it covers the most versions: of requests at
    // 1400 and 1600, the later one also deletes a version from 1500. On equal dates the first to
    // arrive stays.
    auto it = out.find(key);
    if (it != out.end() && it->second->created_at >= req->created_at) return;
    out[std::move(key)] = req;
  };
  for (const auto& req : answer->Events) {
    // Only an author's own kind 5 requests count.
    if (req->kind != kDeletionKind || !seen.contains(req->pubkey)) continue;
    for (const auto& tag : req->tags) {
      // A tag without a value names nothing to delete, and tag[1] is read below.
      if (tag.size() < 2) continue;
      if (tag[0] == "e") {
        keep(DeletionKey(req->pubkey, tag[1]), req);
      } else if (tag[0] == "a" && CoordinateAuthor(tag[1]) == req->pubkey) {
        // An address can be deleted only by its own author.
        keep(AddressKey(tag[1]), req);
      }
    }
  }
  logger::WithField("deletion_events", answer->Events.size())
      .WithField("deleted_ids", out.size())
      .Debug("Parsed deletion events");
  // Checked last, so that everything that arrived is already in out when the error is returned.
  if (!answer->Complete()) {
    return errors::Fail(errors::Errorf("failed to fetch deletion events: %w",
                                       errors::Errorf("incomplete answer from %s", answer->Incomplete)));
  }
  return {};
}

std::vector<EventPtr> Client::FilterDeletedEvents(const std::vector<EventPtr>& events,
                                                  const DeletionMap& deletedEventIDs) {
  if (deletedEventIDs.empty()) return events;
  std::vector<EventPtr> kept;
  kept.reserve(events.size());
  for (const auto& e : events) {
    // By id the dates are not compared: a request of the event's own author deletes it whatever
    // its created_at.
    bool deleted = deletedEventIDs.contains(DeletionKey(e->pubkey, e->id));
    if (!deleted) {
      if (std::string address = AddressOf(*e); !address.empty()) {
        auto it = deletedEventIDs.find(AddressKey(address));
        // A request covers versions up to its own date: one at 1600 removes versions from 1500 and
        // 1600, while one published again at 1700 stays.
        deleted = it != deletedEventIDs.end() && e->created_at <= it->second->created_at;
      }
    }
    if (deleted) {
      logger::WithField("event_id", e->id).WithField("kind", e->kind).Debug("Filtering out deleted event");
      continue;
    }
    kept.push_back(e);
  }
  logger::WithField("original", events.size())
      .WithField("filtered", kept.size())
      .WithField("removed", events.size() - kept.size())
      .Debug("Filtered deleted events");
  return kept;
}

}  // namespace nostr
