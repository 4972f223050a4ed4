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

std::string DeletionKey(const std::string& pubkey, const std::string& id) { return pubkey + ":" + id; }

}  // namespace

errors::Result<ProcessEventsWithCacheResult> Client::ProcessEventsWithCache(
    const ctx::Context& ctx, int64_t kind, int64_t displayLimit,
    const std::map<std::string, EventPtr>& existingEvents, const std::string& relayURL,
    const std::string& indexEventID, int64_t indexKind) const {
  const int64_t fetchLimit = std::max<int64_t>(displayLimit * 2, kMinFetchLimit);

  const std::string relay = relayURL.empty() ? GetPrimaryRelay() : relayURL;
  if (relay.empty()) return errors::Fail("primary relay not configured");
  const std::vector<std::string> relays{relay};

  std::vector<EventPtr> fetched;
  if (!indexEventID.empty()) {
    Filter indexFilter;
    indexFilter.ids = {indexEventID};
    auto indexEvents = FetchEventsFromRelays(ctx, indexFilter, relays);
    if (!indexEvents) return errors::Fail(errors::Errorf("failed to fetch index event: %w", indexEvents.error()));
    if (indexEvents->empty()) return errors::Fail(errors::Errorf("index event not found: %s", indexEventID));

    auto index = ParseIndexEvent(indexEvents->front(), indexKind);
    if (!index) return errors::Fail(errors::Errorf("failed to parse index event: %w", index.error()));

    std::vector<const IndexItem*> items;
    for (const auto& item : index->Items) {
      if (item.Kind == kind) items.push_back(&item);
    }
    if (items.empty()) return ProcessEventsWithCacheResult{};

    logger::WithField("kind", kind)
        .WithField("index_items", items.size())
        .WithField("index_event_id", indexEventID)
        .Debug("Fetched index event, querying referenced events");

    // One query per author; the listed d values are matched locally.
    std::vector<std::string> authors;
    std::map<std::string, std::set<std::string>> dTagsByAuthor;
    for (const IndexItem* item : items) {
      if (item->Pubkey.empty() || item->DTag.empty()) continue;
      auto [it, inserted] = dTagsByAuthor.try_emplace(item->Pubkey);
      if (inserted) authors.push_back(item->Pubkey);
      it->second.insert(item->DTag);
    }

    for (const auto& author : authors) {
      Filter f;
      f.kinds = {kind};
      f.authors = {author};
      auto events = FetchEventsFromRelays(ctx, f, relays);
      if (!events) {
        logger::WithField("author", author)
            .WithField("error", events.error())
            .Warn("Failed to fetch events for author, continuing");
        continue;
      }
      const auto& wanted = dTagsByAuthor[author];
      for (const auto& e : *events) {
        std::string d = FirstTagValue(*e, "d");
        if (!d.empty() && wanted.contains(d)) fetched.push_back(e);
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
    f.limit = fetchLimit;
    logger::WithField("kind", kind)
        .WithField("fetch_limit", fetchLimit)
        .WithField("display_limit", displayLimit)
        .WithField("relay", relay)
        .Debug("Fetching events for processing");
    auto events = FetchEventsFromRelays(ctx, f, relays);
    if (!events) return errors::Fail(errors::Errorf("failed to fetch events: %w", events.error()));
    fetched = std::move(*events);
  }

  logger::WithField("kind", kind).WithField("fetched", fetched.size()).Debug("Fetched events from relay");

  // Merge: a held event stays unless the fetched one with its id is strictly newer.
  std::map<std::string, EventPtr> merged = existingEvents;
  for (const auto& e : fetched) {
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
  for (auto& [id, e] : merged) {
    if (e) working.push_back(e);
  }

  const std::vector<std::string> authors = DistinctPubkeys(working);
  DeletionMap deletions;
  if (auto d = FetchDeletionEvents(ctx, authors)) {
    deletions = std::move(*d);
  } else {
    logger::WithField("error", d.error()).Warn("Failed to fetch deletion events, continuing without filtering");
  }
  working = FilterDeletedEvents(working, deletions);

  std::stable_sort(working.begin(), working.end(),
                   [](const EventPtr& a, const EventPtr& b) { return a->created_at > b->created_at; });
  logger::WithField("after_deletion", working.size())
      .WithField("sorted", true)
      .Debug("Removed deletions and sorted events");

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
  if (auto p = FetchProfilesBatch(ctx, DistinctPubkeys(working))) {
    profiles = std::move(*p);
  } else {
    logger::WithField("error", p.error()).Warn("Failed to fetch profiles, continuing without profiles");
  }
  logger::WithField("profiles_fetched", profiles.size())
      .WithField("authors", authors.size())
      .Debug("Fetched profiles for displayed events");

  ProcessEventsWithCacheResult result;
  result.Events = std::move(working);
  result.Profiles = std::move(profiles);
  return result;
}

errors::Result<DeletionMap> Client::FetchDeletionEvents(const ctx::Context& ctx,
                                                        const std::vector<std::string>& authors) const {
  DeletionMap out;
  if (authors.empty()) return out;

  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const auto& a : authors) {
    if (!a.empty() && seen.insert(a).second) unique.push_back(a);
  }
  if (unique.empty()) return out;

  const auto& relays = GetProfileRelays();
  if (relays.empty()) return errors::Fail("profile relays not configured");

  Filter f;
  f.kinds = {kDeletionKind};
  f.authors = unique;
  logger::WithField("authors", unique.size())
      .WithField("relays", relays.size())
      .Debug("Fetching deletion events from profile relays");

  auto requests = FetchEventsBatchFromRelays(ctx, {f}, relays);
  if (!requests) return errors::Fail(errors::Errorf("failed to fetch deletion events: %w", requests.error()));

  for (const auto& req : *requests) {
    // Only an author's own kind 5 requests count.
    if (req->kind != kDeletionKind || !seen.contains(req->pubkey)) continue;
    for (const auto& tag : req->tags) {
      if (tag.size() < 2 || tag[0] != "e") continue;
      std::string key = DeletionKey(req->pubkey, tag[1]);
      auto it = out.find(key);
      if (it != out.end() && it->second->created_at >= req->created_at) continue;
      out[key] = req;
    }
  }
  logger::WithField("deletion_events", requests->size())
      .WithField("deleted_ids", out.size())
      .Debug("Parsed deletion events");
  return out;
}

std::vector<EventPtr> Client::FilterDeletedEvents(const std::vector<EventPtr>& events,
                                                  const DeletionMap& deletedEventIDs) {
  if (deletedEventIDs.empty()) return events;
  std::vector<EventPtr> kept;
  kept.reserve(events.size());
  for (const auto& e : events) {
    if (deletedEventIDs.contains(DeletionKey(e->pubkey, e->id))) {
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
