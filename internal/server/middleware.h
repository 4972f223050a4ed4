// The middleware every request passes before the router: five security headers,
// then the router, then a debug line with method, path and duration.
#pragma once

#include <memory>
#include <string>

#include "platform/http/handler.h"

namespace server {

std::shared_ptr<http::Handler> NewMiddleware(std::shared_ptr<const http::Handler> next, std::string scriptCDN);

}  // namespace server
