#include "internal/server/admission.h"

#include <algorithm>
#include <memory>

namespace server {

Admission::Admission(size_t maxRunning, size_t maxWaiting)
    : maxRunning_(std::max<size_t>(1, maxRunning)), maxWaiting_(maxWaiting) {}

Admission::Result Admission::Enter(const ctx::Context& ctx, Ticket& ticket) {
  bool now = false;
  {
    std::lock_guard lock(mu_);
    // A newcomer never overtakes a request that is already waiting.
    if (running_ < maxRunning_ && waiting_ == 0) {
      ++running_;
      now = true;
    } else if (waiting_ >= maxWaiting_ || ctx.Done()) {
      return Result::Full;
    } else {
      ++waiting_;
    }
  }
  if (now) {
    ticket = Ticket(this);
    return Result::Admitted;
  }
  // Registered without the lock held: the callback runs at once when ctx has ended.
  auto ended = std::make_shared<bool>(false);
  ctx::Registration reg = ctx.OnDone([this, ended] {
    {
      std::lock_guard l(mu_);
      *ended = true;
    }
    cv_.notify_all();
  });
  bool admitted;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return *ended || running_ < maxRunning_; });
    --waiting_;
    admitted = !*ended;
    if (admitted) ++running_;
  }
  reg.Reset();
  if (admitted) {
    ticket = Ticket(this);
    return Result::Admitted;
  }
  cv_.notify_all();  // the place this waiter leaves may serve another
  return Result::Cancelled;
}

void Admission::leave() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

size_t Admission::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t Admission::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace server
