// One WebSocket connection to a relay, shared by every query and publication
// that names its URL. The transport lives in relay_conn.cpp.
#pragma once

#include <memory>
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

class RelayConn : public Connection, public PartHost {
 public:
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
