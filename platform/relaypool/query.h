// The state of one query over many relays: a bounded queue of events shared by
// every relay's part, with each event id delivered once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/context/context.h"
#include "platform/nostr/event.h"
#include "platform/relaypool/pool.h"

namespace relaypool::detail {

class QueryState;

// What a relay part needs of the connection that serves it.
class PartHost {
 public:
  virtual ~PartHost() = default;
  // Forget the part and send CLOSE if its REQ went out. Never blocks.
  virtual void CancelPart(const std::string& sub_id) = 0;
};

// One relay's share of a query: one subscription on one connection.
struct RelayPart {
  std::weak_ptr<QueryState> query;  // the query owns its parts
  std::string url;     // normalised
  std::string sub_id;  // unique in the process
  std::weak_ptr<PartHost> host;  // set before the part is started, then only read
  bool ended = false;            // guarded by the query's mutex
  bool complete = false;         // ended by EOSE; guarded by the query's mutex
  std::string end_reason;        // guarded by the query's mutex
  size_t accepted = 0;           // events taken from this relay; only its connection touches it
  size_t bytes = 0;              // message bytes of those events; likewise
};

class QueryState {
 public:
  // max_per_relay bounds the events one relay may send when a filter has no limit.
  QueryState(std::vector<nostr::Filter> filters, size_t capacity, size_t max_per_relay = 50000,
             size_t max_bytes_per_relay = SIZE_MAX);

  const std::vector<nostr::Filter>& filters() const { return filters_; }
  // Events one relay may deliver: the sum of the filters' limits when every filter
  // has one, otherwise max_per_relay.
  size_t relay_budget() const { return budget_; }
  // Message bytes one relay may deliver.
  size_t relay_byte_budget() const { return byte_budget_; }
  // True when the event matches one of the query's filters.
  bool Matches(const nostr::Event& e) const;

  std::shared_ptr<RelayPart> AddPart(std::weak_ptr<QueryState> self, std::string url);
  const std::vector<std::shared_ptr<RelayPart>>& parts() const { return parts_; }

  // True when `id` was already delivered by some relay of this query.
  bool Seen(const std::string& id);
  enum class PushResult { Queued, Duplicate, Ended };
  // Queues an event of a part that has not ended. Queued events past the
  // capacity are allowed (one per message a connection is handling); the
  // connection then asks WaitForSpace before it reads on.
  PushResult Push(RelayPart& part, nostr::EventPtr event);
  // When the queue is at capacity and the query still runs: keeps `resume`, to
  // be called (once, without blocking) when the reader has made room or the query
  // ends, and returns true. Otherwise returns false and drops `resume`.
  bool WaitForSpace(std::function<void()> resume);

  bool Ended(const RelayPart& part);
  // The part's relay has finished: complete at EOSE, otherwise with the reason
  // (CLOSED, failure, budget). Only the first call counts.
  void PartEnded(RelayPart& part, std::string reason, bool complete = false);
  void Completed(RelayPart& part) { PartEnded(part, "", true); }
  // Ends every part still running (context ended or reader gone) and tells
  // their connections to send CLOSE. Events already queued stay readable.
  void EndAll(const std::string& reason = "query ended before the relay finished");
  // How each part ended (a part still running reports so).
  std::vector<PartResult> Results() const;

  // Blocks until an event is queued or every part has ended (then nullopt).
  std::optional<RelayEvent> Next();

 private:
  void TakeResumers(std::vector<std::function<void()>>& out);

  const std::vector<nostr::Filter> filters_;
  const size_t capacity_;
  size_t budget_ = 0;
  const size_t byte_budget_;
  std::vector<std::shared_ptr<RelayPart>> parts_;  // fixed before the query starts

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RelayEvent> queue_;
  std::unordered_set<std::string> seen_;
  size_t running_ = 0;
  std::vector<std::function<void()>> resumers_;
};

// The reader's handle: ends the query when destroyed.
class SubscriptionImpl final : public Subscription {
 public:
  explicit SubscriptionImpl(std::shared_ptr<QueryState> q) : q_(std::move(q)) {}
  ~SubscriptionImpl() override;
  std::optional<RelayEvent> Next() override { return q_->Next(); }
  std::vector<PartResult> Results() const override { return q_->Results(); }
  void WatchContext(const ctx::Context& ctx);

 private:
  std::shared_ptr<QueryState> q_;
  ctx::Registration reg_;
};

std::string NewSubscriptionId();

}  // namespace relaypool::detail
