// The one relay client of the process: bounded, deadline-limited queries over
// several relays, connections for publishing, and the collection of content.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/profile.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/nostr/event.h"
#include "platform/relaypool/pool.h"

namespace nostr {

struct ProcessEventsWithCacheResult {
  std::vector<EventPtr> Events;  // newest first
  ProfileMap Profiles;
};

// "pubkey:id" -> newest deletion request of that author listing that id, and
// "a:kind:pubkey:d" -> newest request of that address's author deleting it.
using DeletionMap = std::map<std::string, EventPtr>;

// A list answer that says whether it is whole: complete when every relay asked
// ended its part with EOSE. An incomplete answer keeps what arrived.
struct ListAnswer {
  std::vector<EventPtr> Events;  // unique by id, in no fixed order
  // Empty when complete; otherwise the first relay that did not finish, and
  // why: "relay wss://x: closed: rate-limited: slow down".
  std::string Incomplete;
  bool Complete() const { return Incomplete.empty(); }
};

class Client {
 public:
  // Builds the relay list (feeds relay first when non-empty, then the profile
  // relays) and a new pool. Opens no connection.
  Client(std::string feedsRelay, std::vector<std::string> profileRelays,
         std::vector<std::string> contactRelays);
  // For tests: a client over a given pool.
  Client(std::shared_ptr<relaypool::Pool> pool, std::string feedsRelay,
         std::vector<std::string> profileRelays, std::vector<std::string> contactRelays);

  // Base queries: each takes one of the 5 process-wide slots, then runs with a
  // 30-second deadline derived from ctx.
  errors::Result<EventPtr> FetchEventFromRelays(const ctx::Context& ctx, const Filter& filter,
                                                const std::vector<std::string>& relays) const;
  errors::Result<std::vector<EventPtr>> FetchEventsBatchFromRelays(
      const ctx::Context& ctx, const std::vector<Filter>& filters,
      const std::vector<std::string>& relays) const;

  // Like FetchEventsBatchFromRelays, but an empty answer is no error: the
  // caller learns whether the answer is complete. Fails only without filters.
  errors::Result<ListAnswer> FetchAnswerFromRelays(const ctx::Context& ctx, const std::vector<Filter>& filters,
                                                   const std::vector<std::string>& relays) const;

  errors::Result<EventPtr> FetchEvent(const ctx::Context& ctx, const Filter& filter) const;
  errors::Result<std::vector<EventPtr>> FetchEventsFromRelays(const ctx::Context& ctx, const Filter& filter,
                                                              const std::vector<std::string>& relays) const;
  errors::Result<std::vector<EventPtr>> FetchEvents(const ctx::Context& ctx, const Filter& filter) const;
  errors::Result<std::vector<EventPtr>> FetchEventsBatch(const ctx::Context& ctx,
                                                         const std::vector<Filter>& filters) const;
  errors::Result<EventPtr> FetchEventByID(const ctx::Context& ctx, const std::string& eventID) const;
  errors::Result<std::vector<EventPtr>> FetchEventsByKind(const ctx::Context& ctx, int64_t kind,
                                                          int64_t limit) const;
  errors::Status HealthCheck(const ctx::Context& ctx, std::chrono::steady_clock::duration timeout) const;

  // A new connection to url dedicated to the caller (never shared with queries or
  // other callers), connecting under the pool's own time limit and until ctx ends.
  // Closing it, or dropping the last reference, ends only this connection.
  // A pool error is returned unchanged ("failed to connect: ...").
  errors::Result<std::shared_ptr<relaypool::Connection>> ConnectToRelay(const ctx::Context& ctx,
                                                                       const std::string& url) const;

  const std::vector<std::string>& GetRelays() const { return relays_; }
  const std::string& GetPrimaryRelay() const { return feedsRelay_; }
  const std::vector<std::string>& GetProfileRelays() const { return profileRelays_; }
  const std::vector<std::string>& GetContactRelays() const { return contactRelays_; }
  const std::shared_ptr<relaypool::Pool>& GetPool() const { return pool_; }
  errors::Status Connect(const ctx::Context&) const { return {}; }
  void Close() const {}

  // Debug line "Nostr filter" with context, kinds, authors, ids, tags and limit.
  void logFilter(const std::string& context, const Filter& filter) const;

  // Index-driven or by-kind collection with deletions, sorting, limit and
  // profiles. Every content query must be answered completely: an incomplete
  // one (CLOSED, deadline, cut connection, a budget, a failed author query)
  // fails the collection, naming the relay and the reason; a complete answer
  // without events is an empty result. Without an index, a non-empty `authors`
  // restricts the query to those pubkeys (hex).
  errors::Result<ProcessEventsWithCacheResult> ProcessEventsWithCache(
      const ctx::Context& ctx, int64_t kind, int64_t displayLimit,
      const std::map<std::string, EventPtr>& existingEvents, const std::string& relayURL,
      const std::string& indexEventID, int64_t indexKind, const std::vector<std::string>& authors = {}) const;
  // Deletion requests (kind 5) of the authors, read from the profile relays and
  // from contentRelays. None found is an empty map; a failed or incomplete query
  // is an error.
  errors::Result<DeletionMap> FetchDeletionEvents(const ctx::Context& ctx, const std::vector<std::string>& authors,
                                                  const std::vector<std::string>& contentRelays = {}) const;
  // Leaves out each event deleted by its own author: listed by id, or, for a
  // replaceable or addressable event, by its address in a request created at or
  // after the event.
  static std::vector<EventPtr> FilterDeletedEvents(const std::vector<EventPtr>& events,
                                                   const DeletionMap& deletedEventIDs);

  // Profiles of many authors in one query; of one account by npub.
  errors::Result<ProfileMap> FetchProfilesBatch(const ctx::Context& ctx,
                                                const std::vector<std::string>& pubkeys) const;
  errors::Result<Profile> FetchProfile(const ctx::Context& ctx, const std::string& npub) const;

 private:
  class Semaphore;
  // The deletion requests that arrived into `out`; an error when the query
  // failed or was incomplete (whatever arrived is still in `out`).
  errors::Status fetchDeletions(const ctx::Context& ctx, const std::vector<std::string>& authors,
                                const std::vector<std::string>& contentRelays, DeletionMap& out) const;
  std::shared_ptr<relaypool::Pool> pool_;
  std::vector<std::string> relays_;
  std::string feedsRelay_;
  std::vector<std::string> profileRelays_;
  std::vector<std::string> contactRelays_;
  std::shared_ptr<Semaphore> requestSem_;
  static constexpr int maxConcurrent_ = 5;
};

std::shared_ptr<Client> NewClient(std::string feedsRelay, std::vector<std::string> profileRelays,
                                  std::vector<std::string> contactRelays);

}  // namespace nostr
