// Cancellation contexts in the manner of Go's context package.
//
//   auto [ctx, cancel] = ctx::WithTimeout(parent, std::chrono::seconds(30));
//   ... pass ctx down; blocking work polls ctx.Done() or waits with ctx.WaitFor() ...
//   cancel();   // also done automatically when `cancel` is destroyed
//
// A context ends when it is cancelled, when its deadline passes, or when its
// parent ends. Contexts are cheap handles to shared state and thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/errors/error.h"

namespace ctx {

using Clock = std::chrono::steady_clock;

struct State;

// Unregisters an OnDone callback when destroyed.
class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  Registration(Registration&& o) noexcept { *this = std::move(o); }
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A context that never ends.
  static Context Background();

  bool Done() const;
  // "context canceled" or "context deadline exceeded" once Done(); before that
  // an error saying the context is still active.
  errors::Error Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (nullopt when there is none; zero when passed).
  std::optional<Clock::duration> Remaining() const;

  // Block until the context ends or `d` passes; returns Done().
  bool WaitFor(Clock::duration d) const;
  bool WaitUntil(Clock::time_point t) const;
  void Wait() const;

  // Runs fn once when the context ends (at once, on this thread, if it already has).
  // fn runs on the ending thread and must not block.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return s_; }

 private:
  std::shared_ptr<State> s_;
};

// Ends its context when called or destroyed. Calling it more than once is harmless.
class CancelFunc {
 public:
  CancelFunc() = default;
  explicit CancelFunc(std::shared_ptr<State> s) : s_(std::move(s)) {}
  CancelFunc(CancelFunc&&) noexcept = default;
  CancelFunc& operator=(CancelFunc&& o) noexcept {
    if (this != &o) {
      (*this)();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  CancelFunc(const CancelFunc&) = delete;
  CancelFunc& operator=(const CancelFunc&) = delete;
  ~CancelFunc() { (*this)(); }
  void operator()();

 private:
  std::shared_ptr<State> s_;
};

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

WithCancelResult WithCancel(const Context& parent);
// The earlier of the parent's deadline and `deadline` applies.
WithCancelResult WithDeadline(const Context& parent, Clock::time_point deadline);
WithCancelResult WithTimeout(const Context& parent, Clock::duration timeout);

// The two errors a context ends with; compare with Error::Is.
const errors::Error& Canceled();
const errors::Error& DeadlineExceeded();

}  // namespace ctx
