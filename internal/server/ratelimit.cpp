/*
 * Limits how often one client may submit, and works out which address counts as the client. Take
 * finds or creates the client's bucket, refills it for the time passed and then tries to remove
 * one token; prune runs only when a new client meets a full table. One mutex covers the whole
 * table.
 */
#include "internal/server/ratelimit.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace server {

// 6 per minute becomes 0.1 tokens per second. A burst below 1 is raised, since such a bucket could
// never hold the whole token Take needs.
RateLimiter::RateLimiter(double perMinute, double burst, size_t maxClients)
    : perSecond_(perMinute > 0 ? perMinute / 60.0 : 0),
      burst_(std::max(1.0, burst)),
      maxClients_(std::max<size_t>(1, maxClients)) {}

void RateLimiter::refill(Bucket& b, Clock::time_point now) const {
  // Callers read the clock before they get the lock, so a slightly older time can arrive late; it
  // must not take tokens away.
  if (now <= b.updated) return;
  double elapsed = std::chrono::duration<double>(now - b.updated).count();
  b.tokens = std::min(burst_, b.tokens + elapsed * perSecond_);
  b.updated = now;
}

// Needs mu_ held. On return there is room for at least one more bucket.
void RateLimiter::prune(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, now);
    if (it->second.tokens >= burst_) it = buckets_.erase(it);
    else ++it;
  }
  while (buckets_.size() >= maxClients_) {
    auto oldest = std::min_element(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) {
      return a.second.updated < b.second.updated;
    });
    buckets_.erase(oldest);
  }
}

std::chrono::seconds RateLimiter::Take(const std::string& client, Clock::time_point now) {
  if (!enabled()) return std::chrono::seconds(0);
  std::lock_guard lock(mu_);
  auto it = buckets_.find(client);
  if (it == buckets_.end()) {
    // Pruning comes before the insert: a new bucket is full and would be dropped at once.
    if (buckets_.size() >= maxClients_) prune(now);
    it = buckets_.emplace(client, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  refill(b, now);
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return std::chrono::seconds(0);
  }
  // With 0.25 tokens at 0.1 per second the wait is 7.5 s, reported as 8. A refusal costs no token,
  // and enabled() has ruled out a zero divisor.
  double wait = (1.0 - b.tokens) / perSecond_;
  return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(wait))));
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An IPv4 address seen through a dual-stack socket ("::ffff:1.2.3.4") as itself.
std::string unmapped(std::string_view host) {
  constexpr std::string_view mapped = "::ffff:";
  if (host.size() > mapped.size() && host.substr(0, mapped.size()) == mapped &&
      host.find('.') != std::string_view::npos)
    host.remove_prefix(mapped.size());
  return std::string(host);
}

// "1.2.3.4:80" -> "1.2.3.4"; "[::1]:80" -> "::1"; a bare address stays.
std::string hostOf(std::string_view addr) {
  addr = trim(addr);
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close != std::string_view::npos) return unmapped(addr.substr(1, close - 1));
  }
  // Exactly one colon separates host and port; several mean a bare IPv6 address.
  size_t colon = addr.find(':');
  if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos)
    return std::string(addr.substr(0, colon));
  return unmapped(addr);
}

}  // namespace

std::string ClientAddress(const http::Request& r, const std::string& trustedProxy) {
  std::string peer = hostOf(r.remoteAddr);
  // Both sides go through hostOf, so trustedProxy may be given with or without a port.
  if (trustedProxy.empty() || peer != hostOf(trustedProxy)) return peer;
  // Each proxy appends the address it saw; the trusted proxy's entry is the last
  // one not naming the proxy itself. Every header line counts, in order.
  std::vector<std::string> hops;
  for (const auto& line : r.header.Values("X-Forwarded-For")) {
    size_t start = 0;
    for (;;) {
      size_t comma = line.find(',', start);
      std::string hop = hostOf(std::string_view(line).substr(start, comma == std::string::npos ? std::string::npos
                                                                                                : comma - start));
      if (!hop.empty()) hops.push_back(std::move(hop));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (*it != peer) return *it;
  }
  return peer;
}

}  // namespace server
