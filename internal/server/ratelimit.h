// Submissions per client address: one token bucket per address.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/http/request.h"

namespace server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `perMinute` tokens are added per minute up to `burst`; a bucket starts full.
  // perMinute <= 0 turns the limit off. At most maxClients buckets are kept; when
  // more addresses arrive, the buckets that have refilled completely are dropped
  // first (they hold no state a new bucket would not), then the oldest.
  RateLimiter(double perMinute, double burst, size_t maxClients = 65536);

  // Takes one token for `client`. Zero when allowed; otherwise the wait until a
  // token will be there (at least one second).
  std::chrono::seconds Take(const std::string& client, Clock::time_point now = Clock::now());

  bool enabled() const { return perSecond_ > 0; }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  void refill(Bucket& b, Clock::time_point now) const;
  void prune(Clock::time_point now);

  const double perSecond_;
  const double burst_;
  const size_t maxClients_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// The address a request comes from: the peer's IP (without port), or, when the
// peer is the trusted proxy, the last address of X-Forwarded-For that is not the
// proxy itself (the one the proxy saw). trustedProxy empty: X-Forwarded-For is
// never read.
std::string ClientAddress(const http::Request& r, const std::string& trustedProxy);

}  // namespace server
