// Handlers: what the server calls for each request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace http {

using HandlerFunc = std::function<void(ResponseWriter&, const Request&)>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, const Request& r) const = 0;
  // True when serving `r` may wait (relays, rendering): the server then runs
  // ServeHTTP on a worker thread instead of the connection's I/O thread.
  // Called with the request's header only (no body yet) and again, with the
  // body, just before dispatch.
  virtual bool Blocks(const Request& r) const { (void)r; return false; }
  // The largest body read for `r` (-1: the server's default). Called with the
  // request's header only.
  virtual int64_t MaxBodyBytes(const Request& r) const { (void)r; return -1; }
};

// Adapts a function; `blocking` marks every request as blocking.
std::shared_ptr<Handler> MakeHandler(HandlerFunc fn, bool blocking = false);

}  // namespace http
