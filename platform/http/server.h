// An HTTP/1.1 server in the manner of Go's http.Server: one I/O thread per core
// answers requests whose handlers do not block inline; handlers that block run
// on a worker pool and their reply is written by the connection's I/O thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/http/handler.h"

namespace http {

struct ServerOptions {
  std::string addr = ":8080";  // "host:port"; an empty host listens on all interfaces
  // Whole request, headers and body; for a kept-alive connection it starts with
  // the first byte of the next request.
  std::chrono::milliseconds readTimeout{15000};
  // From the end of the request's header to the end of the reply. For the file
  // segments of a reply it is an idle limit instead: the connection is cut only
  // when no byte of the file could be sent for this long, so that a large file
  // reaches a slow client.
  std::chrono::milliseconds writeTimeout{15000};
  // Wait for the next request on a kept-alive connection.
  std::chrono::milliseconds idleTimeout{60000};
  size_t maxHeaderBytes = 1 << 20;  // larger headers get 431
  int64_t maxBodyBytes = 64 << 10;  // when the handler names no limit
  int ioThreads = 0;                // 0: one per CPU this process may run on
  int workerThreads = 16;           // for blocking handlers
  // Concurrent connections one client address may hold (0: no limit); one more
  // is closed as soon as it is accepted.
  int maxConnsPerAddress = 0;
};

// What Serve returns once Shutdown has begun.
const errors::Error& ErrServerClosed();

class Server {
 public:
  Server(ServerOptions options, std::shared_ptr<const Handler> handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. Error "listen tcp ADDR: ..." on failure.
  errors::Status Listen();
  // Serves until Shutdown; returns ErrServerClosed then.
  errors::Status Serve();
  errors::Status ListenAndServe();
  // Stops accepting, closes idle connections and waits for active ones to
  // finish their request; fails with the context's error when it ends first.
  errors::Status Shutdown(const ctx::Context& ctx);
  // The bound port (after Listen).
  int Port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
