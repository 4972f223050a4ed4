/*
 * Queries Nostr relays through a shared connection pool and gathers the stored events they return.
 * The public fetch methods are thin: they build a filter or choose the relay list and end in one
 * of two workers, FetchEventFromRelays for the single newest event or FetchAnswerFromRelays for a
 * set without repeated ids. Both workers first take a slot of the client's semaphore and then
 * start a query timeout, so the number of queries in flight stays bounded. ConnectToRelay goes
 * straight to the pool and takes no slot.
 */
#include "internal/nostr/client.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "internal/logger/logger.h"

namespace nostr {

namespace {

// Limit for one relay query, counted from the moment it has its slot.
constexpr auto kQueryTimeout = std::chrono::seconds(30);

// The feeds relay comes first when there is one, followed by the profile relays in order. Repeats
// are kept, so a relay named in both places is listed twice.
std::vector<std::string> BuildRelayList(const std::string& feedsRelay, const std::vector<std::string>& profileRelays) {
  std::vector<std::string> relays;
  if (!feedsRelay.empty()) relays.push_back(feedsRelay);
  relays.insert(relays.end(), profileRelays.begin(), profileRelays.end());
  return relays;
}

}  // namespace

// Counting semaphore bounding the relay queries in flight. Waiting is not bounded
// by any context: a caller waits until a slot is free.
class Client::Semaphore {
 public:
  explicit Semaphore(int slots) : free_(slots) {}

  void Acquire() {
    std::unique_lock lock(mu_);
    // The predicate is checked again after each wake-up, which covers spurious wake-ups and a slot
    // taken by another thread in the meantime.
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    // Notified after the lock is released, so the woken thread does not at once block on the
    // mutex. One slot was freed, so one waiter is enough.
    cv_.notify_one();
  }

  // Holds one slot for its lifetime.
  class Slot {
   public:
    explicit Slot(Semaphore& s) : s_(s) { s_.Acquire(); }
    ~Slot() { s_.Release(); }
    // A copy would release the same slot twice and let more queries run than the limit allows.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    // Held by reference, so the semaphore must outlive the slot.
    Semaphore& s_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

Client::Client(std::string feedsRelay, std::vector<std::string> profileRelays, std::vector<std::string> contactRelays)
    : Client(relaypool::NewPool(), std::move(feedsRelay), std::move(profileRelays), std::move(contactRelays)) {}

// Members are initialised in the order the class declares them, not the order written here.
// relays_ must therefore be declared before feedsRelay_ and profileRelays_, which move the
// parameters away, and maxConcurrent_ before requestSem_, which reads it.
Client::Client(std::shared_ptr<relaypool::Pool> pool, std::string feedsRelay, std::vector<std::string> profileRelays,
               std::vector<std::string> contactRelays)
    : pool_(std::move(pool)),
      relays_(BuildRelayList(feedsRelay, profileRelays)),
      feedsRelay_(std::move(feedsRelay)),
      profileRelays_(std::move(profileRelays)),
      contactRelays_(std::move(contactRelays)),
      requestSem_(std::make_shared<Semaphore>(maxConcurrent_)) {}

std::shared_ptr<Client> NewClient(std::string feedsRelay, std::vector<std::string> profileRelays,
                                  std::vector<std::string> contactRelays) {
  return std::make_shared<Client>(std::move(feedsRelay), std::move(profileRelays), std::move(contactRelays));
}

// Gathers every event the relays send for the filter and returns the one with the latest
// created_at; fails if none came.
errors::Result<EventPtr> Client::FetchEventFromRelays(const ctx::Context& ctx, const Filter& filter,
                                                      const std::vector<std::string>& relays) const {
  // Taken before the timeout is set, so time spent waiting for a slot does not use up the 30
  // seconds. It is held until the method returns, whichever way that happens.
  Semaphore::Slot slot(*requestSem_);
  auto [queryCtx, cancel] = ctx::WithTimeout(ctx, kQueryTimeout);

  // Each pair starts with a string, so the braces build a JSON object, the only shape WithFields
  // accepts.
  logger::WithFields({{"relays", relays},
                      {"kinds", filter.kinds},
                      {"authors", filter.authors},
                      {"ids", filter.ids},
                      {"tags", filter.tags}})
      .Debug("Fetching event from multiple relays");

  std::vector<EventPtr> events;
  {
    // The inner block ends the subscription before the events are compared.
    auto sub = pool_->SubscribeManyEose(queryCtx, relays, {filter});
    while (auto received = sub->Next()) {
      // Checked up front because each WithField copies the whole entry, which would be wasted work
      // for every event when debug lines are off.
      if (logger::Enabled(logger::Level::Debug))
        logger::WithField("relay", received->relay)
            .WithField("event_id", received->event->id)
            .WithField("created_at", received->event->created_at)
            .Debug("Received event from relay");
      // Moved out last, since the log lines above still read the event.
      events.push_back(std::move(received->event));
    }
  }

  if (events.empty()) return errors::Fail("event not found from any relay");

  // The list is not empty here, so front() is valid.
  EventPtr newest = events.front();
  for (size_t i = 1; i < events.size(); ++i)
    if (events[i]->created_at > newest->created_at) newest = events[i];

  logger::WithField("created_at", newest->created_at)
      .WithField("total", events.size())
      .Debug("Selected newest event from all relays");
  return newest;
}

// Merges the answers to all filters into one set keyed by event id. Finding no events is not an
// error here: the caller gets an empty list, with Incomplete telling whether some relay failed to
// finish.
errors::Result<ListAnswer> Client::FetchAnswerFromRelays(const ctx::Context& ctx, const std::vector<Filter>& filters,
                                                         const std::vector<std::string>& relays) const {
  // Checked before a slot is taken, so a call with nothing to ask never waits.
  if (filters.empty()) return errors::Fail("no filters provided");

  Semaphore::Slot slot(*requestSem_);
  auto [queryCtx, cancel] = ctx::WithTimeout(ctx, kQueryTimeout);

  logger::WithField("relays", relays).WithField("filters", filters.size()).Debug("Fetching batched events from multiple relays");

  ListAnswer answer;
  std::unordered_map<std::string, EventPtr> byId;
  {
    auto sub = pool_->SubscribeManyEose(queryCtx, relays, filters);
    while (auto received = sub->Next()) {
      const EventPtr& ev = received->event;
      auto it = byId.find(ev->id);
      // A repeated id is skipped unless its copy carries a later created_at, so an event sent by
      // several relays or matching several filters is returned once.
      if (it != byId.end() && it->second->created_at >= ev->created_at) continue;
      if (logger::Enabled(logger::Level::Debug))
        logger::WithField("relay", received->relay)
            .WithField("event_id", ev->id)
            .WithField("created_at", ev->created_at)
            .Debug("Received event from relay");
      byId[ev->id] = ev;
    }
    // Read after Next has run dry, while the subscription still exists.
    for (const auto& part : sub->Results()) {
      if (part.complete) continue;
      logger::WithField("relay", part.relay).WithField("reason", part.reason).Debug("Relay did not finish its answer");
      // Keeps the first unfinished relay only; the others appear just in the debug log.
      if (answer.Incomplete.empty()) answer.Incomplete = "relay " + part.relay + ": " + part.reason;
    }
  }

  answer.Events.reserve(byId.size());
  // The map has no defined order, so callers that need one must sort. Its pointers can be moved
  // out because the map is not used again.
  for (auto& [id, ev] : byId) answer.Events.push_back(std::move(ev));
  logger::WithField("events", answer.Events.size()).Debug("Returning unique events from all relays");
  return answer;
}

// The stricter form of FetchAnswerFromRelays: an empty result becomes a failure, and the note
// about unfinished relays is dropped. Callers that need to tell "nothing there" from "not fully
// answered" need the other method.
errors::Result<std::vector<EventPtr>> Client::FetchEventsBatchFromRelays(const ctx::Context& ctx,
                                                                         const std::vector<Filter>& filters,
                                                                         const std::vector<std::string>& relays) const {
  auto answer = FetchAnswerFromRelays(ctx, filters, relays);
  if (!answer) return errors::Fail(answer.error());
  if (answer->Events.empty()) return errors::Fail("no events found from any relay");
  // The list is a member of the result object, so without the explicit move it would be copied.
  return std::move(answer->Events);
}

errors::Result<EventPtr> Client::FetchEvent(const ctx::Context& ctx, const Filter& filter) const {
  return FetchEventFromRelays(ctx, filter, relays_);
}

errors::Result<std::vector<EventPtr>> Client::FetchEventsFromRelays(const ctx::Context& ctx, const Filter& filter,
                                                                    const std::vector<std::string>& relays) const {
  return FetchEventsBatchFromRelays(ctx, {filter}, relays);
}

errors::Result<std::vector<EventPtr>> Client::FetchEvents(const ctx::Context& ctx, const Filter& filter) const {
  return FetchEventsFromRelays(ctx, filter, relays_);
}

errors::Result<std::vector<EventPtr>> Client::FetchEventsBatch(const ctx::Context& ctx,
                                                               const std::vector<Filter>& filters) const {
  return FetchEventsBatchFromRelays(ctx, filters, relays_);
}

// Runs through the same newest-event selection as other single fetches, over the client's default
// relays.
errors::Result<EventPtr> Client::FetchEventByID(const ctx::Context& ctx, const std::string& eventID) const {
  Filter filter;
  filter.ids = {eventID};
  return FetchEvent(ctx, filter);
}

errors::Result<std::vector<EventPtr>> Client::FetchEventsByKind(const ctx::Context& ctx, int64_t kind,
                                                                int64_t limit) const {
  Filter filter;
  filter.kinds = {kind};
  filter.limit = limit;
  return FetchEvents(ctx, filter);
}

// Succeeds only if at least one event of kind 1 comes back, so relays that answer with nothing
// count as unhealthy. The check waits for a request slot like any query, and the timeout does not
// cut that wait short.
errors::Status Client::HealthCheck(const ctx::Context& ctx, std::chrono::steady_clock::duration timeout) const {
  auto [checkCtx, cancel] = ctx::WithTimeout(ctx, timeout);
  Filter filter;
  filter.kinds = {1};
  filter.limit = 1;
  auto events = FetchEvents(checkCtx, filter);
  if (!events) return errors::Fail(events.error());
  return {};
}

errors::Result<std::shared_ptr<relaypool::Connection>> Client::ConnectToRelay(const ctx::Context& ctx,
                                                                             const std::string& url) const {
  return pool_->ConnectPrivateUntil(url, ctx);
}

// The entry is built whatever the level is; only the writing depends on debug being enabled.
void Client::logFilter(const std::string& context, const Filter& filter) const {
  logger::WithFields({{"context", context},
                      {"kinds", filter.kinds},
                      {"authors", filter.authors},
                      {"ids", filter.ids},
                      {"tags", filter.tags},
                      {"limit", filter.limit}})
      .Debug("Nostr filter");
}

}  // namespace nostr
