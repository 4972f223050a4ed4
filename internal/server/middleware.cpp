/*
 * Wraps a handler so that its responses start out with the same security headers and each request
 * can leave one log line. The policy text is built once, in the constructor; ServeHTTP sets the
 * headers, runs the inner handler, then reads the status and body size back from the writer. No
 * member changes after construction, so concurrent requests share them without a lock.
 */
#include "internal/server/middleware.h"

#include <chrono>

#include "internal/logger/logger.h"
#include "internal/server/server.h"
#include "platform/http/wire.h"

namespace server {

// scriptCDN goes in verbatim as a further script source; when empty, scripts may come from 'self'
// alone.
std::string ContentSecurityPolicy(const std::string& scriptCDN) {
  // No inline script: pages load their scripts from /static, and the JSON-LD
  // block is data, which script-src does not govern.
  return "default-src 'self'; script-src 'self' " + scriptCDN +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:;"
         " object-src 'none'; base-uri 'self'; form-action 'self';";
}

namespace {

// Client-supplied texts in a log line are cut to this many bytes.
constexpr size_t kMaxLoggedText = 512;

std::string cut(std::string_view s) { return std::string(s.substr(0, kMaxLoggedText)); }

class Middleware : public http::Handler {
 public:
  Middleware(std::shared_ptr<const http::Handler> next, std::string scriptCDN, bool accessLog)
      : next_(std::move(next)), csp_(ContentSecurityPolicy(scriptCDN)), accessLog_(accessLog) {}

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const override {
    // The headers must be set before the inner handler runs, because it sends the header block
    // along with its status.
    auto& h = w.header();
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("X-Frame-Options", "DENY");
    h.Set("X-XSS-Protection", "1; mode=block");
    h.Set("Referrer-Policy", "strict-origin-when-cross-origin");
    h.Set("Content-Security-Policy", csp_);
    // A steady clock keeps the duration right when the system time is adjusted.
    const auto start = std::chrono::steady_clock::now();
    next_->ServeHTTP(w, r);
    const logger::Level level = accessLog_ ? logger::Level::Info : logger::Level::Debug;
    // Checked before the entry is built, so a disabled level costs no string copies.
    if (!logger::Enabled(level)) return;
    const int status = w.status();
    const int64_t bytes = http::SendsBody(r, status) ? w.bodySize() : 0;
    auto entry = logger::WithField("method", cut(r.method))
                     .WithField("path", cut(r.path))
                     .WithField("status", status)
                     .WithField("bytes", bytes)
                     .WithDuration("duration", std::chrono::steady_clock::now() - start)
                     .WithField("remote_addr", r.remoteAddr)
                     .WithField("user_agent", cut(r.header.Get("User-Agent")));
    if (accessLog_) entry.Info("HTTP request");
    else entry.Debug("HTTP request");
  }
  // Forwarded so that wrapping a handler does not change its answer.
  bool Blocks(const http::Request& r) const override { return next_->Blocks(r); }
  int64_t MaxBodyBytes(const http::Request& r) const override { return next_->MaxBodyBytes(r); }

 private:
  std::shared_ptr<const http::Handler> next_;
  std::string csp_;
  bool accessLog_;
};

}  // namespace

std::shared_ptr<http::Handler> NewMiddleware(std::shared_ptr<const http::Handler> next, std::string scriptCDN,
                                             bool accessLog) {
  return std::make_shared<Middleware>(std::move(next), std::move(scriptCDN), accessLog);
}

}  // namespace server
