/*
 * Collects the events of one query from many relay connections into a single queue for one reader.
 * Connections add events with Push and report their end with PartEnded; the reader calls Next
 * until every part has ended and the queue is drained. A full queue makes connections leave a
 * callback, which runs once the reader has made room or the query ends. One mutex guards the
 * shared state, and callbacks and hosts are called only after it is released.
 */
#include "platform/relaypool/query.h"

#include <algorithm>
#include <atomic>

#include "platform/errors/error.h"

namespace relaypool::detail {

// A capacity of 0 becomes 1, since with 0 even an empty queue would count as full. Filters with
// limits 10 and 20 give a budget of 30, capped at max_per_relay; one filter without a positive
// limit gives max_per_relay.
QueryState::QueryState(std::vector<nostr::Filter> filters, size_t capacity, size_t max_per_relay,
                       size_t max_bytes_per_relay)
    : filters_(std::move(filters)), capacity_(capacity == 0 ? 1 : capacity), byte_budget_(max_bytes_per_relay) {
  size_t sum = 0;
  for (const auto& f : filters_) {
    if (f.limit <= 0) {
      sum = max_per_relay;
      break;
    }
    sum += static_cast<size_t>(f.limit);
  }
  budget_ = std::min(sum, max_per_relay);
}

bool QueryState::Matches(const nostr::Event& e) const {
  for (const auto& f : filters_)
    if (f.Matches(e)) return true;
  return false;
}

// Call before the query starts: parts_ grows outside the lock, and parts() hands it out unlocked.
std::shared_ptr<RelayPart> QueryState::AddPart(std::weak_ptr<QueryState> self, std::string url) {
  auto part = std::make_shared<RelayPart>();
  part->query = std::move(self);
  part->url = std::move(url);
  part->sub_id = NewSubscriptionId();
  parts_.push_back(part);
  std::lock_guard lock(mu_);
  ++running_;
  return part;
}

bool QueryState::Seen(const std::string& id) {
  std::lock_guard lock(mu_);
  return seen_.contains(id);
}

// The ended check, the id check and the queueing share one lock, so nothing is queued for a part
// after its end.
QueryState::PushResult QueryState::Push(RelayPart& part, nostr::EventPtr event) {
  {
    std::lock_guard lock(mu_);
    if (part.ended) return PushResult::Ended;
    if (!seen_.insert(event->id).second) return PushResult::Duplicate;
    queue_.push_back(RelayEvent{std::move(event), part.url});
  }
  cv_.notify_one();
  return PushResult::Queued;
}

// Checked and stored under the lock that Next takes, so room made in between cannot be missed.
bool QueryState::WaitForSpace(std::function<void()> resume) {
  std::lock_guard lock(mu_);
  if (queue_.size() < capacity_ || running_ == 0) return false;
  resumers_.push_back(std::move(resume));
  return true;
}

bool QueryState::Ended(const RelayPart& part) {
  std::lock_guard lock(mu_);
  return part.ended;
}

// The caller holds mu_ and passes an empty vector, which the swap leaves behind in resumers_.
void QueryState::TakeResumers(std::vector<std::function<void()>>& out) { out.swap(resumers_); }

void QueryState::PartEnded(RelayPart& part, std::string reason, bool complete) {
  std::vector<std::function<void()>> resumers;
  {
    std::lock_guard lock(mu_);
    if (part.ended) return;
    part.ended = true;
    part.complete = complete;
    part.end_reason = std::move(reason);
    if (--running_ == 0) TakeResumers(resumers);
  }
  cv_.notify_all();
  for (auto& fn : resumers) fn();
}

// Parts that ended earlier keep their own reason. Connections are told after the lock is released,
// as CancelPart may take locks of its own.
void QueryState::EndAll(const std::string& reason) {
  std::vector<std::shared_ptr<RelayPart>> cancelled;
  std::vector<std::function<void()>> resumers;
  {
    std::lock_guard lock(mu_);
    for (const auto& p : parts_) {
      if (p->ended) continue;
      p->ended = true;
      p->end_reason = reason;
      cancelled.push_back(p);
    }
    running_ = 0;
    TakeResumers(resumers);
  }
  cv_.notify_all();
  for (const auto& p : cancelled)
    if (auto host = p->host.lock()) host->CancelPart(p->sub_id);
  for (auto& fn : resumers) fn();
}

std::vector<PartResult> QueryState::Results() const {
  std::lock_guard lock(mu_);
  std::vector<PartResult> out;
  out.reserve(parts_.size());
  for (const auto& p : parts_) {
    PartResult r;
    r.relay = p->url;
    r.complete = p->ended && p->complete;
    if (!r.complete) r.reason = p->ended ? p->end_reason : "still running";
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<RelayEvent> QueryState::Next() {
  std::vector<std::function<void()>> resumers;
  std::optional<RelayEvent> out;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty() || running_ == 0; });
    // Empty after the wait means that all parts have ended; events queued before the end are
    // handed out first.
    if (queue_.empty()) return std::nullopt;
    out = std::move(queue_.front());
    queue_.pop_front();
    // Let paused connections read on once half the room is free again.
    if (!resumers_.empty() && queue_.size() <= capacity_ / 2) TakeResumers(resumers);
  }
  for (auto& fn : resumers) fn();
  return out;
}

SubscriptionImpl::~SubscriptionImpl() {
  reg_.Reset();
  q_->EndAll();
}

void SubscriptionImpl::WatchContext(const ctx::Context& ctx) {
  // Weak, so that a long-lived context does not keep a finished query alive.
  std::weak_ptr<QueryState> weak = q_;
  reg_ = ctx.OnDone([weak] {
    if (auto q = weak.lock()) q->EndAll("deadline passed before the relay finished");
  });
}

std::string NewSubscriptionId() {
  static std::atomic<uint64_t> next{1};
  return errors::Sprintf("q%llu", static_cast<unsigned long long>(next.fetch_add(1)));
}

}  // namespace relaypool::detail
