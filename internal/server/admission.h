// A gate for the routes that wait on relays: a bounded number run at once, a
// bounded number wait for a turn, and the rest are turned away at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/context/context.h"

namespace server {

class Admission {
 public:
  enum class Result { Admitted, Full, Cancelled };

  // Holds a running place until destroyed.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(Admission* gate) : gate_(gate) {}
    Ticket(Ticket&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    Ticket& operator=(Ticket&& o) noexcept {
      if (this != &o) {
        if (gate_) gate_->leave();
        gate_ = o.gate_;
        o.gate_ = nullptr;
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (gate_) gate_->leave();
    }

   private:
    Admission* gate_ = nullptr;
  };

  // maxRunning >= 1; maxWaiting >= 0.
  Admission(size_t maxRunning, size_t maxWaiting);

  // Admitted (the ticket holds a place), Full (every running and waiting place
  // taken: answer at once), or Cancelled (ctx ended while waiting for a turn).
  Result Enter(const ctx::Context& ctx, Ticket& ticket);

  size_t running() const;
  size_t waiting() const;

 private:
  void leave();

  const size_t maxRunning_;
  const size_t maxWaiting_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t running_ = 0;
  size_t waiting_ = 0;
};

}  // namespace server
