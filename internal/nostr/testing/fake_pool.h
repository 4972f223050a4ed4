// Test-only: an in-memory relay pool with scripted relays, recording every
// subscription and publication.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/relaypool/pool.h"

namespace nostr::testing {

// Scripts relays by URL and serves them through the pool interface: SubscribeManyEose computes its
// whole answer up front, and EnsureRelay hands out connections whose Publish writes back into the
// pool. A relay exists once a setup method has named it; other URLs refuse connections. One mutex
// guards the scripts and the recordings, so publishing threads and the test can use the pool
// together, and the accessors return copies. Connections keep a plain pointer to the pool, which
// must therefore outlive them, including those held by publications still running in the
// background.
class FakePool : public relaypool::Pool {
 public:
  // One entry per relay URL, not per call: a subscription to two relays records two requests with
  // the same filters.
  struct Request {
    std::string url;
    std::vector<nostr::Filter> filters;
  };
  struct Published {
    std::string url;
    nostr::Event event;
  };

  // Stores events on a relay (creating it). A relay answers REQs like NIP-01:
  // per filter the newest matches, cut to the filter's limit.
  void Add(const std::string& url, std::vector<nostr::EventPtr> events) {
    std::lock_guard lock(mu_);
    auto& r = relays_[url];
    // Repeated calls append, so a relay can be filled in steps.
    r.events.insert(r.events.end(), events.begin(), events.end());
  }
  // The relay accepts connections but answers every REQ with nothing (CLOSED).
  void FailQueries(const std::string& url) {
    std::lock_guard lock(mu_);
    relays_[url].failQueries = true;
  }
  // The relay sends what matches but ends with `reason` instead of EOSE (a cut
  // connection, a deadline, a budget).
  void CutAnswers(const std::string& url, std::string reason) {
    std::lock_guard lock(mu_);
    relays_[url].cutReason = std::move(reason);
  }
  // The relay answers REQs whose filters name this author with CLOSED.
  void FailAuthor(const std::string& url, const std::string& pubkey) {
    std::lock_guard lock(mu_);
    relays_[url].failAuthors.insert(pubkey);
  }
  // EnsureRelay fails for this relay.
  void RefuseConnections(const std::string& url) {
    std::lock_guard lock(mu_);
    relays_[url].refuse = true;
  }
  // Publish on this relay waits for its context to end, then fails (a relay that
  // never acknowledges); nothing is recorded as published.
  void StallPublishes(const std::string& url) {
    std::lock_guard lock(mu_);
    relays_[url].stall = true;
  }
  // Publish on this relay fails with the reason.
  void RejectEvents(const std::string& url, std::string reason) {
    std::lock_guard lock(mu_);
    relays_[url].rejectReason = std::move(reason);
  }

  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<Published> PublishedEvents() const {
    std::lock_guard lock(mu_);
    return published_;
  }
  std::vector<std::string> ConnectAttempts() const {
    std::lock_guard lock(mu_);
    return connects_;
  }
  int Closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }

  std::unique_ptr<relaypool::Subscription> SubscribeManyEose(const ctx::Context&,
                                                             const std::vector<std::string>& urls,
                                                             const std::vector<nostr::Filter>& filters) override {
    std::lock_guard lock(mu_);
    auto sub = std::make_unique<Sub>();
    // Spans all relays and filters of the call: an event stored on two relays is delivered once,
    // credited to the URL listed first.
    std::set<std::string> delivered;
    for (const auto& url : urls) {
      // Recorded before the relay is looked up, so requests to unknown or refusing relays count
      // too.
      requests_.push_back({url, filters});
      auto it = relays_.find(url);
      if (it == relays_.end() || it->second.refuse) {
        sub->results.push_back({url, false, "connection lost: connection refused"});
        continue;
      }
      if (it->second.failQueries) {
        sub->results.push_back({url, false, "closed: error: failing"});
        continue;
      }
      // One listed author in one filter fails the whole request on this relay, including its other
      // filters.
      bool failed = false;
      for (const auto& f : filters) {
        for (const auto& a : f.authors) failed = failed || it->second.failAuthors.contains(a);
      }
      if (failed) {
        sub->results.push_back({url, false, "closed: rate-limited: slow down"});
        continue;
      }
      const std::string& cut = it->second.cutReason;
      // A cut relay is reported as failed, yet its matches are still queued below, so callers see
      // a partial answer.
      sub->results.push_back({url, cut.empty(), cut});
      for (const auto& f : filters) {
        std::vector<nostr::EventPtr> matches;
        for (const auto& e : it->second.events) {
          if (f.Matches(*e)) matches.push_back(e);
        }
        // Newest first, with storage order kept on equal times, so the cut below is repeatable.
        // Times 100, 300, 200 with limit 2 leave 300 and 200; a limit of 0 cuts nothing.
        std::stable_sort(matches.begin(), matches.end(),
                         [](const auto& a, const auto& b) { return a->created_at > b->created_at; });
        if (f.limit > 0 && static_cast<int64_t>(matches.size()) > f.limit) matches.resize(f.limit);
        for (const auto& e : matches) {
          // Duplicates are dropped after the cut, so an event already delivered by another relay
          // still uses up a place in this relay's limit.
          if (delivered.insert(e->id).second) sub->queue.push_back({e, url});
        }
      }
    }
    return sub;
  }

  errors::Result<std::shared_ptr<relaypool::Connection>> EnsureRelay(const std::string& url) override {
    std::lock_guard lock(mu_);
    // Counts attempts, including the ones refused below.
    connects_.push_back(url);
    auto it = relays_.find(url);
    if (it == relays_.end() || it->second.refuse) {
      return errors::Fail(errors::Errorf("failed to connect: %w", errors::New("connection refused")));
    }
    return std::shared_ptr<relaypool::Connection>(std::make_shared<Conn>(this, url));
  }

 private:
  // The defaults describe a healthy relay. When several are set, refuse wins, then failQueries,
  // failAuthors and cutReason for queries; for publishing, stall comes before rejectReason.
  struct Relay {
    std::vector<nostr::EventPtr> events;
    bool failQueries = false;
    std::string cutReason;
    std::set<std::string> failAuthors;
    bool refuse = false;
    bool stall = false;
    std::string rejectReason;
  };
  struct Sub : relaypool::Subscription {
    std::deque<relaypool::RelayEvent> queue;
    std::vector<relaypool::PartResult> results;
    std::vector<relaypool::PartResult> Results() const override { return results; }
    // Does not block: the queue is complete before the caller gets the subscription, and an empty
    // queue means the end.
    std::optional<relaypool::RelayEvent> Next() override {
      if (queue.empty()) return std::nullopt;
      auto e = queue.front();
      queue.pop_front();
      return e;
    }
  };
  struct Conn : relaypool::Connection {
    Conn(FakePool* p, std::string u) : pool(p), url(std::move(u)) {}
    const std::string& Url() const override { return url; }
    errors::Status Publish(const ctx::Context& ctx, const nostr::Event& event) override {
      // The flag is read in a scope of its own so that the mutex is free during the wait. Waiting
      // with it held would block every other relay of the pool until this context ends.
      bool stall;
      {
        std::lock_guard lock(pool->mu_);
        stall = pool->relays_[url].stall;
      }
      if (stall) {
        ctx.Wait();
        return errors::Fail(ctx.Err());
      }
      std::lock_guard lock(pool->mu_);
      auto& r = pool->relays_[url];
      // A rejection returns before anything is recorded or stored.
      if (!r.rejectReason.empty()) return errors::Fail(r.rejectReason);
      pool->published_.push_back({url, event});
      // An accepted event joins the relay's stored ones, so later subscriptions can find it.
      r.events.push_back(std::make_shared<const nostr::Event>(event));
      return errors::Ok();
    }
    void Close() override {
      std::lock_guard lock(pool->mu_);
      ++pool->closes_;
    }
    FakePool* pool;
    std::string url;
  };

  // Mutable so that the const accessors can lock it.
  mutable std::mutex mu_;
  std::map<std::string, Relay> relays_;
  std::vector<Request> requests_;
  std::vector<Published> published_;
  std::vector<std::string> connects_;
  int closes_ = 0;
};

}  // namespace nostr::testing
