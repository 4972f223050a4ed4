// A pool of WebSocket connections to Nostr relays (NIP-01), one per normalised URL.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace relaypool {

struct RelayEvent {
  nostr::EventPtr event;
  std::string relay;  // URL of the relay that sent it
};

// How one relay's part of a query ended.
struct PartResult {
  std::string relay;      // normalised URL
  bool complete = false;  // the relay ended its part with EOSE
  std::string reason;     // why the part ended early, when it is not complete
};

// The stream of one query over many relays. Next() blocks until an event arrives
// or every relay's part has ended (EOSE, CLOSED, failure, a budget, or the
// context ended), then returns nullopt. Each event id is delivered at most once
// per query. Destroying the subscription sends CLOSE to every relay still open.
class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual std::optional<RelayEvent> Next() = 0;
  // One entry per relay asked, in the order given, once Next() has returned
  // nullopt. The answer is complete only when every entry is.
  virtual std::vector<PartResult> Results() const = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual const std::string& Url() const = 0;
  // Sends EVENT and waits for the relay's OK for that id until ctx ends
  // (7 s when ctx has no deadline). Rejection gives an error with the relay's reason.
  // Nothing is sent once ctx has ended, even when the connection was busy until then.
  virtual errors::Status Publish(const ctx::Context& ctx, const nostr::Event& event) = 0;
  // Closes the connection; queries reading from it end and keep what they had.
  // The pool's next request for this URL connects anew. On a private connection
  // (Pool::ConnectPrivate) it ends only that connection.
  virtual void Close() = 0;
};

class Pool {
 public:
  virtual ~Pool() = default;
  // One REQ per URL carrying every filter; a URL listed twice is served twice.
  // A pooled connection that has been quiet for a while is first asked for a
  // pong; one that does not answer in time is closed and the part dials anew.
  virtual std::unique_ptr<Subscription> SubscribeManyEose(const ctx::Context& ctx,
                                                          const std::vector<std::string>& urls,
                                                          const std::vector<nostr::Filter>& filters) = 0;
  // The live connection to url, or a new one (bounded by 15 s); error "failed to connect: %w".
  virtual errors::Result<std::shared_ptr<Connection>> EnsureRelay(const std::string& url) = 0;
  // A new connection to url that belongs to the caller alone (for publishing):
  // never pooled, so no query or other caller uses it. Connecting is bounded and
  // fails like EnsureRelay. Close() ends only this connection, which is also
  // closed when the last reference to it goes away or the pool is destroyed.
  // The default suits pools whose EnsureRelay already hands out unshared connections.
  virtual errors::Result<std::shared_ptr<Connection>> ConnectPrivate(const std::string& url) {
    return EnsureRelay(url);
  }
  // ConnectPrivate that also gives up when ctx ends ("failed to connect: %w"
  // around the context's error); the attempt is then closed at once.
  virtual errors::Result<std::shared_ptr<Connection>> ConnectPrivateUntil(const std::string& url,
                                                                         const ctx::Context& ctx) {
    if (ctx.Done()) return errors::Fail(errors::Errorf("failed to connect: %w", ctx.Err()));
    return ConnectPrivate(url);
  }
};

struct PoolOptions {
  // Largest relay message accepted; a bigger one is skipped whole (never held in
  // memory) and the connection stays up.
  size_t max_message_bytes = 8 * 1024 * 1024;
  std::chrono::seconds connect_timeout{15};
  // Events a query holds for its reader. When the queue is full the connections
  // feeding it stop reading until the reader has taken half of it, so a fast
  // relay cannot grow memory without bound.
  size_t queue_capacity = 4096;
  // Events one relay may deliver to one query: the sum of the filters' limits
  // when every filter has one, this many otherwise. A relay that sends more has
  // its part of the query ended.
  size_t max_events_per_relay = 50000;
  // Bytes of event messages one relay may deliver to one query. A relay that
  // sends more has its part ended (the answer is then incomplete). Sized so that
  // a few concurrent queries stay far below the server's memory bound while
  // still holding two events of the largest message size.
  size_t max_bytes_per_relay = 20 * 1024 * 1024;
  // Liveness: a connection that has received nothing for `idle_ping` (or for
  // `busy_ping` while a query waits on it) is sent a WebSocket ping; one that
  // does not answer within `pong_timeout` is closed. A query about to reuse a
  // connection quiet for `reuse_check` or longer pings it first.
  std::chrono::milliseconds idle_ping{30000};
  std::chrono::milliseconds busy_ping{5000};
  std::chrono::milliseconds pong_timeout{2000};
  std::chrono::milliseconds reuse_check{1000};
  // I/O threads shared by every connection of the pool.
  size_t io_threads = 2;
  // A PEM file of extra trusted certificates (tests); the system store is always used.
  std::string extra_ca_file;
};

std::shared_ptr<Pool> NewPool(PoolOptions options = {});

}  // namespace relaypool
