/*
 * Tracks each event id from Begin to Done under one lock, so concurrent submissions of an id get
 * State::New once.
 */
#include "internal/server/recent_events.h"

namespace server {

RecentEvents::State RecentEvents::Begin(const std::string& id) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = states_.emplace(id, State::Publishing);
  return inserted ? State::New : it->second;
}

void RecentEvents::Done(const std::string& id, bool published) {
  std::lock_guard lock(mu_);
  if (!published) {
    states_.erase(id);
    return;
  }
  states_[id] = State::Published;
  order_.push_back(id);
  // Ids still publishing are not in order_, so they are never evicted here.
  while (order_.size() > capacity_) {
    states_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace server
