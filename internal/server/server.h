// The HTTP front end: router, middleware, page routes answered from the page
// cache, static files, the contact form and API, and the operational endpoints.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/cache/cache.h"
#include "internal/cache/feed_cache.h"
#include "internal/cache/media_cache.h"
#include "internal/nostr/client.h"
#include "internal/server/interfaces.h"
#include "internal/server/static_assets.h"
#include "internal/site/published.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/http/handler.h"
#include "platform/http/mux.h"
#include "platform/http/server.h"

namespace server {

struct Options {
  // https origin of the CDN the pages may load scripts from (Content-Security-Policy).
  std::string scriptCDN = "https://cdn.tolvern.example";
  // npub of the account whose profile the contact page shows.
  std::string contactNpub;
  // Interface to listen on; empty: all interfaces. Tests use 127.0.0.1.
  std::string listenHost;
  int ioThreads = 0;  // 0: one per CPU
  bool accessLog = true;  // one info line per request (off: at debug)
  // Concurrent connections per client address; 0 or less: no limit.
  int64_t maxConnectionsPerAddress = 0;
  // The site's public URL (seo.site_url): form posts are accepted from its origin
  // (and from the request's own Host); robots.txt names the sitemap under it.
  std::string siteURL;
  // Watched for changes of the pages rendered once (not-found page, blank contact page).
  std::string templateDir = "templates";
  // Submissions (form and API together) per client address: a token bucket.
  // A rate <= 0 turns the limit off.
  double contactRatePerMinute = 5;
  double contactBurst = 5;
  // Address of the reverse proxy whose X-Forwarded-For is believed; empty: none.
  std::string trustedProxy;
  // Requests that wait on relays: how many run at once and how many may wait for
  // a turn; beyond both, 503. Together well below the HTTP layer's 16 workers, so
  // other work that blocks always finds one.
  size_t relayConcurrency = 4;
  size_t relayQueue = 8;
  // What the rewarmer published; the search page reads its index. May be null.
  std::shared_ptr<const site::Published> published;
};

class Admission;
class ContactInfo;
class RateLimiter;
class RecentEvents;
class RenderedPage;

class Server {
 public:
  ~Server();
  Server(int port, std::shared_ptr<cache::Cache> pageCache, std::shared_ptr<cache::FeedCache> feedCache,
         std::shared_ptr<cache::MediaCache> mediaCache, std::shared_ptr<IssueServiceInterface> issueService,
         std::string repoAnnouncement, std::shared_ptr<HTMLGeneratorInterface> htmlGenerator,
         std::shared_ptr<nostr::Client> nostrClient, Options options);

  // Logs "Starting server on port %d", listens and serves until Shutdown; then
  // returns the error for which IsServerClosed is true.
  errors::Status Start();
  errors::Status Shutdown(const ctx::Context& ctx);
  // Blocks until SIGINT or SIGTERM, then shuts down within 30 seconds.
  void WaitForShutdown();

  // The announcement and profile the contact page shows; refreshed by its own
  // loop once StartContactRefresh is called, or by hand (tests).
  ContactInfo& contactInfo() const { return *contactInfo_; }
  void StartContactRefresh(std::chrono::steady_clock::duration interval);

  // The middleware-wrapped router (for serving in process).
  const http::Handler& handler() const { return *handler_; }
  // The bound port once listening (the configured one may be 0 in tests).
  int BoundPort() const { return httpServer_->Port(); }

 private:
  void setupRoutes(http::ServeMux& mux);

  void handleLanding(http::ResponseWriter& w, const http::Request& r) const;
  void handleWiki(http::ResponseWriter& w, const http::Request& r) const;
  void handleBlog(http::ResponseWriter& w, const http::Request& r) const;
  void handleArticles(http::ResponseWriter& w, const http::Request& r) const;
  void handleEBooks(http::ResponseWriter& w, const http::Request& r) const;
  void handleFeed(http::ResponseWriter& w, const http::Request& r) const;
  void handleStatic(http::ResponseWriter& w, const http::Request& r) const;
  void handleFavicon(http::ResponseWriter& w, const http::Request& r) const;
  void handleContact(http::ResponseWriter& w, const http::Request& r) const;
  void handleContactAPI(http::ResponseWriter& w, const http::Request& r) const;
  void handleHealth(http::ResponseWriter& w, const http::Request& r) const;
  void handleMetrics(http::ResponseWriter& w, const http::Request& r) const;
  void handleSitemap(http::ResponseWriter& w, const http::Request& r) const;
  void handleRobots(http::ResponseWriter& w, const http::Request& r) const;
  void handleMediaCache(http::ResponseWriter& w, const http::Request& r) const;
  // Item pages below /blog/, /articles/ and /ebooks/; feeds below /feeds/;
  // search page and index (site_routes.cpp).
  void handleItemPage(http::ResponseWriter& w, const http::Request& r) const;
  void handleFeeds(http::ResponseWriter& w, const http::Request& r) const;
  void handleSearch(http::ResponseWriter& w, const http::Request& r) const;
  void handleSearchIndex(http::ResponseWriter& w, const http::Request& r) const;

  void servePage(http::ResponseWriter& w, const http::Request& r,
                 const std::shared_ptr<const cache::CachedPage>& page,
                 const char* contentType = "text/html; charset=utf-8") const;
  void handle404(http::ResponseWriter& w, const http::Request& r) const;
  void servePath(http::ResponseWriter& w, const http::Request& r, const std::string& path) const;
  void contactGet(http::ResponseWriter& w, const http::Request& r) const;
  void contactPost(http::ResponseWriter& w, const http::Request& r) const;
  void sendContactPage(http::ResponseWriter& w, int status, bool success, const std::string& errorMsg,
                       const std::string& eventID, const std::map<std::string, std::string>* formData,
                       const nostr::RepoAnnouncement* announcement, const char* failureMessage) const;
  // Zero when the client may submit now, else the seconds until it may.
  std::chrono::seconds takeSubmission(const http::Request& r) const;
  // Serves a page rendered once: gzip copy when accepted.
  void serveRendered(http::ResponseWriter& w, const http::Request& r, int status,
                     const std::shared_ptr<const cache::CachedPage>& page) const;

  std::shared_ptr<cache::Cache> cache_;
  std::shared_ptr<cache::FeedCache> feedCache_;
  std::shared_ptr<cache::MediaCache> mediaCache_;
  int port_;
  std::shared_ptr<IssueServiceInterface> issueService_;
  std::string repoAnnouncement_;
  std::shared_ptr<HTMLGeneratorInterface> htmlGenerator_;
  std::shared_ptr<nostr::Client> nostrClient_;
  Options options_;
  std::shared_ptr<StaticAssets> staticAssets_ = std::make_shared<StaticAssets>();
  std::shared_ptr<ContactInfo> contactInfo_;
  std::unique_ptr<Admission> relayGate_;
  std::unique_ptr<RateLimiter> submissions_;
  std::unique_ptr<RecentEvents> recentEvents_;
  std::unique_ptr<RenderedPage> notFoundPage_;
  std::unique_ptr<RenderedPage> contactPage_;
  // Parent of every wait on relays in a handler; cancelled when shutdown runs out of time.
  ctx::Context handlerCtx_ = ctx::Context::Background();
  ctx::CancelFunc cancelHandlers_;
  std::shared_ptr<http::Handler> handler_;
  std::unique_ptr<http::Server> httpServer_;
};

std::shared_ptr<Server> NewServer(int port, std::shared_ptr<cache::Cache> pageCache,
                                  std::shared_ptr<cache::FeedCache> feedCache,
                                  std::shared_ptr<cache::MediaCache> mediaCache,
                                  std::shared_ptr<IssueServiceInterface> issueService, std::string repoAnnouncement,
                                  std::shared_ptr<HTMLGeneratorInterface> htmlGenerator,
                                  std::shared_ptr<nostr::Client> nostrClient, Options options = {});

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it starts
// later. Called first in main: the signals then reach only WaitForShutdown, which
// unblocks them in its own thread (sanitizer runtimes defer handlers of signals
// that land on threads busy in I/O polling, which could delay shutdown indefinitely).
void BlockShutdownSignals();

// True for the error Start returns after a requested shutdown.
bool IsServerClosed(const errors::Error& err);

// The Content-Security-Policy value for a script CDN origin.
std::string ContentSecurityPolicy(const std::string& scriptCDN);

}  // namespace server
