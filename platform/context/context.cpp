/*
 * Implements contexts as handles to a shared State that goes from active to done once, by cancel,
 * deadline or parent, whichever comes first. MakeChild registers a callback on the parent that
 * ends the child, and hands a future deadline to a single timer thread. The callback and the timer
 * refer to the child weakly, so neither keeps a dropped one alive. The change itself happens in
 * End, which records the error under the lock and then wakes waiters and runs callbacks outside
 * it.
 */
#include "platform/context/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ctx {

struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool cancelable = true;
  std::optional<errors::Error> err;
  std::optional<Clock::time_point> deadline;
  // Starts at 1 because Registration uses 0 for "nothing registered".
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  Registration parent_registration;  // keeps the link to the parent alive
};

namespace {

void End(const std::shared_ptr<State>& s, const errors::Error& why) {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(s->mu);
    // The first reason wins: a cancel that arrives after the deadline does not change the error.
    if (s->done) return;
    s->done = true;
    s->err = why;
    // Taken out so that they can run unlocked; they may call back into this context, whose mutex
    // is not recursive. From here on, resetting a Registration no longer stops its callback.
    callbacks.swap(s->callbacks);
  }
  s->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
}

// One thread ends contexts whose deadline has passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives for the whole process
    return *timer;
  }

  void Add(Clock::time_point at, std::weak_ptr<State> s) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(at, std::move(s));
    }
    // Wakes Run even when it is waiting for a later deadline, since the new one may be earlier.
    cv_.notify_one();
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      // The front is read again after each wake-up, because an earlier deadline may have been
      // added or the wake-up may be spurious.
      if (Clock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      std::weak_ptr<State> weak = std::move(it->second);
      queue_.erase(it);
      // End runs callbacks, and one that creates a context with a deadline calls Add, which needs
      // this mutex.
      lock.unlock();
      if (auto s = weak.lock()) End(s, DeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::weak_ptr<State>> queue_;
};

WithCancelResult MakeChild(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<State>();
  auto parent_deadline = parent.Deadline();
  // A child cannot outlast its parent: with 5 seconds left on the parent, a timeout of 30 seconds
  // becomes 5.
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  s->deadline = deadline;
  std::weak_ptr<State> weak = s;
  Registration reg = parent.OnDone([weak, p = parent.state()] {
    if (auto child = weak.lock()) {
      errors::Error why = Canceled();
      {
        std::lock_guard lock(p->mu);
        // The parent's reason is passed on, so a child of a timed-out parent reports the deadline
        // and not a cancel.
        if (p->err) why = *p->err;
      }
      End(child, why);
    }
  });
  {
    std::lock_guard lock(s->mu);
    s->parent_registration = std::move(reg);
  }
  if (deadline) {
    // A deadline already reached ends the context here, so the caller gets it back done without
    // waiting for the timer thread.
    if (Clock::now() >= *deadline) {
      End(s, DeadlineExceeded());
    } else {
      DeadlineTimer::Get().Add(*deadline, s);
    }
  }
  return WithCancelResult{Context(s), CancelFunc(s)};
}

}  // namespace

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Unregisters the callback held so far; overwriting the id first would leave it registered
    // with no handle to remove it.
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Registration::Reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
  id_ = 0;
  state_.reset();
}

Context Context::Background() {
  static std::shared_ptr<State> background = [] {
    auto s = std::make_shared<State>();
    // OnDone stores no callbacks for such a state, so this process-wide one does not grow with the
    // number of children.
    s->cancelable = false;
    return s;
  }();
  return Context(background);
}

bool Context::Done() const {
  std::lock_guard lock(s_->mu);
  return s_->done;
}

errors::Error Context::Err() const {
  std::lock_guard lock(s_->mu);
  if (s_->err) return *s_->err;
  return errors::New("context still active");
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto now = Clock::now();
  return *d > now ? *d - now : Clock::duration::zero();
}

bool Context::WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

bool Context::WaitUntil(Clock::time_point t) const {
  std::unique_lock lock(s_->mu);
  // The predicate is tested before waiting, so a context that is already done returns at once, and
  // spurious wake-ups do not end the wait.
  s_->cv.wait_until(lock, t, [&] { return s_->done; });
  return s_->done;
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done; });
}

Registration Context::OnDone(std::function<void()> fn) const {
  std::unique_lock lock(s_->mu);
  if (s_->done) {
    // fn may lock this same mutex, as the callback from MakeChild does to read the error.
    lock.unlock();
    fn();
    return {};
  }
  if (!s_->cancelable) return {};  // never ends: nothing to call
  uint64_t id = s_->next_id++;
  s_->callbacks.emplace(id, std::move(fn));
  return Registration(s_, id);
}

void CancelFunc::operator()() {
  // The first call empties s_, so later calls and the destructor do nothing.
  if (!s_) return;
  End(s_, Canceled());
  // Drop the link to the parent so that a long-lived parent does not
  // accumulate callbacks of finished children.
  Registration reg;
  {
    std::lock_guard lock(s_->mu);
    // reg is declared outside this block so that it is destroyed after the child's mutex is
    // released; its destructor locks the parent's, and the two are not held together.
    reg = std::move(s_->parent_registration);
  }
  s_.reset();
}

WithCancelResult WithCancel(const Context& parent) { return MakeChild(parent, std::nullopt); }

WithCancelResult WithDeadline(const Context& parent, Clock::time_point deadline) {
  return MakeChild(parent, deadline);
}

WithCancelResult WithTimeout(const Context& parent, Clock::duration timeout) {
  return MakeChild(parent, Clock::now() + timeout);
}

const errors::Error& Canceled() {
  static const errors::Error e = errors::New("context canceled");
  return e;
}

const errors::Error& DeadlineExceeded() {
  static const errors::Error e = errors::New("context deadline exceeded");
  return e;
}

}  // namespace ctx
