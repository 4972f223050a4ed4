// One WebSocket connection to a relay, shared by every query and publication
// that names its URL. The transport lives in relay_conn.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/errors/error.h"
#include "platform/relaypool/pool.h"
#include "platform/relaypool/query.h"
#include "platform/relaypool/url.h"

namespace relaypool::detail {

// The pool's I/O threads and TLS settings, shared by its connections.
class Runtime;
std::shared_ptr<Runtime> NewRuntime(const PoolOptions& options);
// Stops accepting work and joins the I/O threads once their work has drained
// (callers close every connection first).
void ShutdownRuntime(Runtime& rt);

// The outcome of asking a connection whether it still answers.
class Probe {
 public:
  void Finish(bool alive) {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      alive_ = alive;
    }
    cv_.notify_all();
  }
  // True once the relay answered; false when it failed or `until` passed first.
  bool Wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, until, [&] { return done_; });
    return done_ && alive_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool alive_ = false;
};

class RelayConn : public Connection, public PartHost {
 public:
  // When the open connection has received nothing for the pool's reuse_check,
  // sends a ping and returns the probe that its pong (or any frame) finishes;
  // otherwise nullptr: the connection is fresh, still connecting, or closed.
  // A connection whose pong does not come within pong_timeout is closed.
  virtual std::shared_ptr<Probe> StartProbe() = 0;
  // True once the connection failed, dropped or was closed; it is never reused.
  virtual bool IsClosed() const = 0;
  // Blocks until the connection is up (ok) or has failed (its reason).
  virtual errors::Status WaitReady() = 0;
  // Sends the part's REQ (once connected); ends the part if the connection is gone.
  virtual void StartPart(std::shared_ptr<RelayPart> part) = 0;
};

// Starts connecting at once; the attempt is bounded by the pool's connect timeout.
std::shared_ptr<RelayConn> NewRelayConn(const std::shared_ptr<Runtime>& rt, std::string url,
                                        RelayAddress address);

}  // namespace relaypool::detail
