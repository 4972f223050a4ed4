#include "internal/server/server.h"

#include <poll.h>
#include <pthread.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "internal/logger/logger.h"
#include "internal/nostr/publish.h"
#include "internal/server/admission.h"
#include "internal/server/contact_form.h"
#include "internal/server/contact_info.h"
#include "internal/server/middleware.h"
#include "internal/server/ratelimit.h"
#include "internal/server/recent_events.h"
#include "internal/server/rendered_page.h"
#include "platform/http/form.h"

namespace server {

Server::Server(int port, std::shared_ptr<cache::Cache> pageCache, std::shared_ptr<cache::FeedCache> feedCache,
               std::shared_ptr<cache::MediaCache> mediaCache, std::shared_ptr<IssueServiceInterface> issueService,
               std::string repoAnnouncement, std::shared_ptr<HTMLGeneratorInterface> htmlGenerator,
               std::shared_ptr<nostr::Client> nostrClient, Options options)
    : cache_(std::move(pageCache)),
      feedCache_(std::move(feedCache)),
      mediaCache_(std::move(mediaCache)),
      port_(port),
      issueService_(std::move(issueService)),
      repoAnnouncement_(std::move(repoAnnouncement)),
      htmlGenerator_(std::move(htmlGenerator)),
      nostrClient_(std::move(nostrClient)),
      options_(std::move(options)) {
  contactInfo_ = std::make_shared<ContactInfo>(issueService_, nostrClient_, repoAnnouncement_, options_.contactNpub);
  relayGate_ = std::make_unique<Admission>(options_.relayConcurrency, options_.relayQueue);
  submissions_ = std::make_unique<RateLimiter>(options_.contactRatePerMinute, options_.contactBurst);
  recentEvents_ = std::make_unique<RecentEvents>();
  auto gen = htmlGenerator_;
  notFoundPage_ = std::make_unique<RenderedPage>(
      [gen]() -> errors::Result<std::string> {
        if (!gen) return errors::Fail("no error page renderer");
        return gen->GenerateErrorPage(404);
      },
      options_.templateDir);
  auto info = contactInfo_;
  contactPage_ = std::make_unique<RenderedPage>(
      [gen, info]() -> errors::Result<std::string> {
        if (!gen) return errors::Fail("no contact page renderer");
        auto announcement = info->Announcement();
        auto profile = info->Profile();
        return gen->GenerateContactPage(false, "", "", nullptr, announcement.get(), profile.get());
      },
      options_.templateDir);
  auto [hc, cancel] = ctx::WithCancel(ctx::Context::Background());
  handlerCtx_ = hc;
  cancelHandlers_ = std::move(cancel);
  auto mux = std::make_shared<http::ServeMux>();
  setupRoutes(*mux);
  handler_ = NewMiddleware(mux, options_.scriptCDN, options_.accessLog);
  http::ServerOptions so;
  so.addr = options_.listenHost + ":" + std::to_string(port_);
  so.readTimeout = std::chrono::seconds(15);
  so.writeTimeout = std::chrono::seconds(15);
  so.idleTimeout = std::chrono::seconds(60);
  so.maxHeaderBytes = 1 << 20;
  so.ioThreads = options_.ioThreads;
  so.maxConnsPerAddress = options_.maxConnectionsPerAddress > 0
                              ? static_cast<int>(std::min<int64_t>(options_.maxConnectionsPerAddress, 1 << 30))
                              : 0;
  httpServer_ = std::make_unique<http::Server>(so, handler_);
}

void Server::setupRoutes(http::ServeMux& mux) {
  using http::Request;
  using http::ResponseWriter;
  auto bind = [this](void (Server::*fn)(ResponseWriter&, const Request&) const) {
    return [this, fn](ResponseWriter& w, const Request& r) { (this->*fn)(w, r); };
  };
  mux.Handle("/static/", bind(&Server::handleStatic));
  mux.Handle("/cache/media/", bind(&Server::handleMediaCache));
  mux.Handle("/favicon.ico", bind(&Server::handleFavicon));
  // The not-found page is rendered once and kept, so these never block.
  mux.Handle("/", bind(&Server::handleLanding));
  mux.Handle("/wiki/", bind(&Server::handleWiki));
  mux.Handle("/blog", bind(&Server::handleBlog));
  mux.Handle("/articles", bind(&Server::handleArticles));
  mux.Handle("/ebooks", bind(&Server::handleEBooks));
  // The form body may reach the form limit; one byte more tells it was exceeded.
  // Only submissions wait on relays; the page itself is served from memory.
  mux.Handle("/contact", bind(&Server::handleContact),
             http::RouteOptions{.blocksWhen = [](const Request& r) { return r.method == "POST"; },
                                .maxBodyBytes = kMaxContactFormBytes + 1});
  mux.Handle("/feed", bind(&Server::handleFeed));
  mux.Handle("/health", bind(&Server::handleHealth));
  mux.Handle("/metrics", bind(&Server::handleMetrics));
  mux.Handle("/sitemap.xml", bind(&Server::handleSitemap));
  mux.Handle("/robots.txt", bind(&Server::handleRobots));
  // Item pages: a path never stored renders the not-found page, off the I/O threads.
  auto missing = [this](const Request& r) { return !cache_->Get(r.path); };
  mux.Handle("/blog/", bind(&Server::handleItemPage), http::RouteOptions{.blocksWhen = missing});
  mux.Handle("/articles/", bind(&Server::handleItemPage), http::RouteOptions{.blocksWhen = missing});
  mux.Handle("/ebooks/", bind(&Server::handleItemPage), http::RouteOptions{.blocksWhen = missing});
  mux.Handle("/feeds/", bind(&Server::handleFeeds), http::RouteOptions{.blocksWhen = missing});
  mux.Handle("/search", bind(&Server::handleSearch), http::RouteOptions{.blocking = true});
  mux.Handle("/search-index.json", bind(&Server::handleSearchIndex));
  mux.Handle("/api/contact", bind(&Server::handleContactAPI),
             http::RouteOptions{.blocking = true, .maxBodyBytes = 1 << 20});
}

Server::~Server() {
  if (contactInfo_) contactInfo_->Stop();
}

void Server::StartContactRefresh(std::chrono::steady_clock::duration interval) { contactInfo_->Start(interval); }

errors::Status Server::Start() {
  logger::Infof("Starting server on port %d", port_);
  return httpServer_->ListenAndServe();
}

errors::Status Server::Shutdown(const ctx::Context& ctx) { return httpServer_->Shutdown(ctx); }

namespace {

// SIGINT and SIGTERM are turned into a byte on a pipe; the first one wakes
// WaitForShutdown, later ones are absorbed (they no longer end the process).
int signalPipe[2] = {-1, -1};
// The handler reads the write end through a lock-free atomic (async-signal-safe).
std::atomic<int> signalWriteFd{-1};

void onSignal(int) {
  int saved = errno;
  char b = 1;
  int fd = signalWriteFd.load(std::memory_order_acquire);
  if (fd >= 0) [[maybe_unused]] auto n = ::write(fd, &b, 1);
  errno = saved;
}

void installSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Reads block; the writer never does (a full pipe just drops the signal).
    int flags = ::fcntl(signalPipe[0], F_GETFL);
    ::fcntl(signalPipe[0], F_SETFL, flags & ~O_NONBLOCK);
    signalWriteFd.store(signalPipe[1], std::memory_order_release);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

}  // namespace

void BlockShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Server::WaitForShutdown() {
  installSignalHandlers();
  // Two ways a signal arrives: through the handler and the pipe (threads that have
  // the signals unblocked), or pending on the process when main blocked them in
  // every thread (BlockShutdownSignals), taken here with sigtimedwait. Sanitizer
  // runtimes may defer handlers; the short poll keeps both paths responsive.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    struct pollfd p {signalPipe[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char b;
      if (::read(signalPipe[0], &b, 1) == 1) break;
    }
    struct timespec zero {0, 0};
    if (::sigtimedwait(&set, nullptr, &zero) > 0) break;
  }
  logger::Info("Shutting down server...");
  // Requests get the 30 seconds but for a last moment; then whatever still waits
  // on relays is cancelled, and the moment left is for writing those replies.
  const auto deadline = ctx::Clock::now() + std::chrono::seconds(30);
  const auto lastMoment = std::chrono::seconds(3);
  auto st = [&] {
    auto [c, cancel] = ctx::WithDeadline(ctx::Context::Background(), deadline - lastMoment);
    return Shutdown(c);
  }();
  if (!st) {
    cancelHandlers_();
    auto [c, cancel] = ctx::WithDeadline(ctx::Context::Background(), deadline);
    st = Shutdown(c);
  }
  if (!st) logger::Fatal("Server forced to shutdown:" + st.error().message());
  contactInfo_->Stop();
  // Publications still going on for answered requests end by their own deadlines.
  auto left = deadline - ctx::Clock::now();
  if (left > ctx::Clock::duration::zero()) nostr::WaitForPublications(left);
  logger::Info("Server exited");
}

std::shared_ptr<Server> NewServer(int port, std::shared_ptr<cache::Cache> pageCache,
                                  std::shared_ptr<cache::FeedCache> feedCache,
                                  std::shared_ptr<cache::MediaCache> mediaCache,
                                  std::shared_ptr<IssueServiceInterface> issueService, std::string repoAnnouncement,
                                  std::shared_ptr<HTMLGeneratorInterface> htmlGenerator,
                                  std::shared_ptr<nostr::Client> nostrClient, Options options) {
  return std::make_shared<Server>(port, std::move(pageCache), std::move(feedCache), std::move(mediaCache),
                                  std::move(issueService), std::move(repoAnnouncement), std::move(htmlGenerator),
                                  std::move(nostrClient), std::move(options));
}

bool IsServerClosed(const errors::Error& err) { return err.Is(http::ErrServerClosed()); }

}  // namespace server
