// The last touches the server gives every response before writing it, shared
// with tests that serve requests in process.
#pragma once

#include <string>
#include <vector>

#include "platform/http/handler.h"

namespace http {

// Applies the server's rules: status 200 by default; no body, Content-Type or
// Content-Length on 1xx/204/304; Content-Type sniffed for an untyped body;
// Content-Length; Date; Connection. Returns the status line and header block.
// Header values have CR and LF replaced by blanks.
std::string FinalizeResponse(const Request& r, ResponseWriter& w, bool keepAlive);

enum class TransferEncoding {
  Chunked,      // exactly "chunked": a body we can read
  Unsupported,  // other codings before a final "chunked" (501)
  Invalid,      // no final "chunked", chunked twice, or empty: the body's end is unknown (400, close)
};
// Classifies a request's Transfer-Encoding field values (every line, in order).
TransferEncoding ClassifyTransferEncoding(const std::vector<std::string>& values);

// Whether the reply to `r` with status `status` carries body bytes on the wire.
bool SendsBody(const Request& r, int status);

// Runs `h` on `r` as the server would (without a socket) and finalizes the
// response; for HEAD and bodiless statuses the body pieces are dropped.
ResponseWriter ServeInProcess(const Handler& h, Request r);

// Builds a request for in-process serving: target parsed, Host set.
Request NewRequest(std::string method, std::string target, std::string body = {});

}  // namespace http
