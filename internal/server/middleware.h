// The middleware every request passes before the router: five security headers,
// then the router, then the request's log line: with the access log on, one info
// line "HTTP request" with method, path, status, bytes (of body sent), duration,
// client address and user agent; with it off, the same line at debug level.
#pragma once

#include <memory>
#include <string>

#include "platform/http/handler.h"

namespace server {

std::shared_ptr<http::Handler> NewMiddleware(std::shared_ptr<const http::Handler> next, std::string scriptCDN,
                                             bool accessLog = true);

}  // namespace server
