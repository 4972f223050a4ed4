#include "internal/server/middleware.h"

#include <chrono>

#include "internal/logger/logger.h"
#include "internal/server/server.h"

namespace server {

std::string ContentSecurityPolicy(const std::string& scriptCDN) {
  // No inline script: pages load their scripts from /static, and the JSON-LD
  // block is data, which script-src does not govern.
  return "default-src 'self'; script-src 'self' " + scriptCDN +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:;"
         " object-src 'none'; base-uri 'self'; form-action 'self';";
}

namespace {

class Middleware : public http::Handler {
 public:
  Middleware(std::shared_ptr<const http::Handler> next, std::string scriptCDN)
      : next_(std::move(next)), csp_(ContentSecurityPolicy(scriptCDN)) {}

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const override {
    auto& h = w.header();
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("X-Frame-Options", "DENY");
    h.Set("X-XSS-Protection", "1; mode=block");
    h.Set("Referrer-Policy", "strict-origin-when-cross-origin");
    h.Set("Content-Security-Policy", csp_);
    const auto start = std::chrono::steady_clock::now();
    next_->ServeHTTP(w, r);
    if (logger::Enabled(logger::Level::Debug)) {
      logger::WithField("method", r.method)
          .WithField("path", r.path)
          .WithDuration("duration", std::chrono::steady_clock::now() - start)
          .Debug("HTTP request");
    }
  }
  bool Blocks(const http::Request& r) const override { return next_->Blocks(r); }
  int64_t MaxBodyBytes(const http::Request& r) const override { return next_->MaxBodyBytes(r); }

 private:
  std::shared_ptr<const http::Handler> next_;
  std::string csp_;
};

}  // namespace

std::shared_ptr<http::Handler> NewMiddleware(std::shared_ptr<const http::Handler> next, std::string scriptCDN) {
  return std::make_shared<Middleware>(std::move(next), std::move(scriptCDN));
}

}  // namespace server
