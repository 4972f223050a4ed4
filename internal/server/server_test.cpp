#include "internal/server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/log_capture.h"
#include "internal/server/fakes_test.h"
#include "platform/http/date.h"
#include "platform/http/wire.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeGenerator;
using testing::FakeIssueService;

const std::string kCSP =
    "default-src 'self'; script-src 'self' https://cdn.test.example; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
    "form-action 'self';";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mediaDir_ = fs::temp_directory_path() / ("media_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mediaDir_ / "sub");
    std::ofstream(mediaDir_ / "clip.txt") << "media bytes";
    std::ofstream(mediaDir_ / "sub" / "index.html") << "<p>sub index</p>";
    pages_ = cache::NewCache();
    feed_ = cache::NewFeedCache();
    media_ = std::make_shared<cache::MediaCache>(mediaDir_.string());
    gen_ = std::make_shared<FakeGenerator>();
    issues_ = std::make_shared<FakeIssueService>();
    pool_ = std::make_shared<nostr::testing::FakePool>();
    client_ = std::make_shared<nostr::Client>(pool_, "wss://feeds.test", std::vector<std::string>{"wss://p.test"},
                                              std::vector<std::string>{"wss://c1.test", "wss://c2.test"});
  }
  void TearDown() override { fs::remove_all(mediaDir_); }

  std::shared_ptr<Server> make(bool withMedia = true) {
    Options o;
    o.scriptCDN = "https://cdn.test.example";
    o.contactNpub = "npub1test";
    o.listenHost = "127.0.0.1";
    o.ioThreads = 2;
    return NewServer(0, pages_, feed_, withMedia ? media_ : nullptr, issues_, "", gen_, client_, o);
  }
  http::ResponseWriter serve(Server& s, const std::string& method, const std::string& target,
                             std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
    http::Request r = http::NewRequest(method, target);
    for (auto& [k, v] : headers) r.header.Add(k, v);
    return http::ServeInProcess(s.handler(), std::move(r));
  }

  fs::path mediaDir_;
  std::shared_ptr<cache::Cache> pages_;
  std::shared_ptr<cache::FeedCache> feed_;
  std::shared_ptr<cache::MediaCache> media_;
  std::shared_ptr<FakeGenerator> gen_;
  std::shared_ptr<FakeIssueService> issues_;
  std::shared_ptr<nostr::testing::FakePool> pool_;
  std::shared_ptr<nostr::Client> client_;
};

void expectSecurityHeaders(const http::ResponseWriter& w, const std::string& what) {
  const auto& h = w.header();
  EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(h.Get("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(h.Get("X-XSS-Protection"), "1; mode=block") << what;
  EXPECT_EQ(h.Get("Referrer-Policy"), "strict-origin-when-cross-origin") << what;
  EXPECT_EQ(h.Get("Content-Security-Policy"), kCSP) << what;
}

TEST_F(ServerTest, RouteTable) {
  ASSERT_TRUE(pages_->Set("/", "<html>landing</html>"));
  ASSERT_TRUE(pages_->Set("/wiki", "<html>wiki index</html>"));
  ASSERT_TRUE(pages_->Set("/wiki/alpha", "<html>alpha</html>"));
  ASSERT_TRUE(pages_->Set("/feed", "<html>feed</html>"));
  auto s = make();
  const std::string sitemap =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
      "</urlset>";
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body;
    const char* contentType;
    const char* location = "";
  } cases[] = {
      {"GET", "/", 200, "<html>landing</html>", "text/html; charset=utf-8"},
      {"GET", "/?utm=1", 200, "<html>landing</html>", "text/html; charset=utf-8"},
      {"GET", "/blog", 503, "Page not ready\n", "text/plain; charset=utf-8"},
      {"GET", "/articles", 503, "Page not ready\n", "text/plain; charset=utf-8"},
      {"GET", "/ebooks", 503, "Page not ready\n", "text/plain; charset=utf-8"},
      {"GET", "/feed", 200, "<html>feed</html>", "text/html; charset=utf-8"},
      {"POST", "/feed", 200, "<html>feed</html>", "text/html; charset=utf-8"},
      {"GET", "/wiki", 301, "<a href=\"/wiki/\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8", "/wiki/"},
      {"GET", "/wiki/", 200, "<html>wiki index</html>", "text/html; charset=utf-8"},
      {"GET", "/wiki/alpha", 200, "<html>alpha</html>", "text/html; charset=utf-8"},
      {"GET", "/wiki/never-stored", 404, "<html>error 404</html>", "text/html; charset=utf-8"},
      {"GET", "/blog/", 404, "<html>error 404</html>", "text/html; charset=utf-8"},
      {"GET", "/blog/x", 404, "<html>error 404</html>", "text/html; charset=utf-8"},
      {"GET", "/nonexistent", 404, "<html>error 404</html>", "text/html; charset=utf-8"},
      {"GET", "//blog", 301, "<a href=\"/blog\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8", "/blog"},
      {"GET", "/static/../config.yaml", 301, "<a href=\"/config.yaml\">Moved Permanently</a>.\n\n",
       "text/html; charset=utf-8", "/config.yaml"},
      {"GET", "/config.yaml", 404, "<html>error 404</html>", "text/html; charset=utf-8"},
      {"GET", "/health", 200, "OK", "text/plain; charset=utf-8"},
      {"POST", "/health", 200, "OK", "text/plain; charset=utf-8"},
      {"GET", "/metrics", 200, "cache_size 4\nfeed_items 0\n", "text/plain"},
      {"GET", "/sitemap.xml", 200, sitemap, "application/xml"},
      {"GET", "/robots.txt", 200, "User-agent: *\nAllow: /\nSitemap: /sitemap.xml\n", "text/plain"},
      {"GET", "/cache/media", 301, "<a href=\"/cache/media/\">Moved Permanently</a>.\n\n", "text/html; charset=utf-8",
       "/cache/media/"},
      {"GET", "/cache/media/", 400, "Invalid path\n", "text/plain; charset=utf-8"},
      {"GET", "/cache/media/clip.txt", 200, "media bytes", "text/plain; charset=utf-8"},
      {"POST", "/cache/media/clip.txt", 200, "media bytes", "text/plain; charset=utf-8"},
      {"GET", "/cache/media/nope.png", 404, "404 page not found\n", "text/plain; charset=utf-8"},
      {"GET", "/cache/media/sub/", 200, "<p>sub index</p>", "text/html; charset=utf-8"},
      {"GET", "/cache/media/..%5c..%5cetc%5cpasswd", 400, "invalid URL path\n", "text/plain; charset=utf-8"},
      {"GET", "/cache/media/%2e%2e/%2e%2e/etc/passwd", 301, "<a href=\"/etc/passwd\">Moved Permanently</a>.\n\n",
       "text/html; charset=utf-8", "/etc/passwd"},
      {"PUT", "/contact", 405, "Method not allowed\n", "text/plain; charset=utf-8"},
      {"GET", "/api/contact", 405, "Method not allowed\n", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.method) + " " + c.target;
    http::ResponseWriter w = serve(*s, c.method, c.target);
    EXPECT_EQ(w.status(), c.status) << what;
    EXPECT_EQ(w.BodyString(), c.body) << what;
    EXPECT_EQ(w.header().Get("Content-Type"), c.contentType) << what;
    EXPECT_EQ(w.header().Get("Location"), c.location) << what;
    expectSecurityHeaders(w, what);
  }
  EXPECT_EQ(sitemap.size(), 109u);
}

// Symbolic links in the media directory are followed only while they stay in it.
TEST_F(ServerTest, MediaLinksNeverLeadOutside) {
  fs::path outside = mediaDir_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "SECRET";
  fs::create_symlink(outside / "secret.txt", mediaDir_ / "leak.txt");
  fs::create_symlink(outside, mediaDir_ / "up");
  fs::create_symlink("clip.txt", mediaDir_ / "alias.txt");
  fs::create_symlink("sub", mediaDir_ / "sublink");
  auto s = make();
  struct Case {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/cache/media/leak.txt", 404, "404 page not found\n"},
      {"/cache/media/up/secret.txt", 404, "404 page not found\n"},
      {"/cache/media/..%00/secret.txt", 404, "404 page not found\n"},
      {"/cache/media/alias.txt", 200, "media bytes"},
      {"/cache/media/sublink/", 200, "<p>sub index</p>"},
  };
  for (const auto& c : cases) {
    auto w = serve(*s, "GET", c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(w.BodyString(), c.body) << c.target;
  }
  fs::remove_all(outside);
}

TEST_F(ServerTest, StaticFilesAndFavicon) {
  auto s = make();
  // The repository's own static directory (tests run from the repository root).
  auto listing = serve(*s, "GET", "/static/");
  EXPECT_EQ(listing.status(), 200);
  EXPECT_NE(listing.BodyString().find("<a href=\"icons/\">icons/</a>"), std::string::npos);
  auto css = serve(*s, "GET", "/static/style.css");
  EXPECT_EQ(css.status(), 200);
  EXPECT_EQ(css.header().Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_TRUE(css.header().Has("Last-Modified"));
  EXPECT_FALSE(css.header().Has("ETag"));
  EXPECT_EQ(serve(*s, "GET", "/static/icons").header().Get("Location"), "icons/");
  EXPECT_EQ(serve(*s, "GET", "/static/style.css/").header().Get("Location"), "../style.css");
  EXPECT_EQ(serve(*s, "GET", "/static/missing.css").BodyString(), "404 page not found\n");
  auto icon = serve(*s, "GET", "/favicon.ico");
  EXPECT_EQ(icon.status(), 200);
  EXPECT_EQ(icon.header().Get("Content-Type"), "image/svg+xml");
  expectSecurityHeaders(icon, "favicon");
}

TEST_F(ServerTest, ServePageConditionalAndCompressed) {
  ASSERT_TRUE(pages_->Set("/blog", "<html>blog</html>"));
  auto page = pages_->Get("/blog");
  auto s = make();
  const std::string etag = page->ETag;
  const std::string weak = "W/" + etag, list = etag + ", \"other\"";
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::string>> headers;
    int status;
    bool gzip;
  } cases[] = {
      {"plain", {}, 200, false},
      {"matching tag", {{"If-None-Match", etag}}, 304, false},
      {"weak tag", {{"If-None-Match", weak}}, 200, false},
      {"tag in a list", {{"If-None-Match", list}}, 200, false},
      {"star", {{"If-None-Match", "*"}}, 200, false},
      {"only the first value counts", {{"If-None-Match", "\"x\""}, {"If-None-Match", etag}}, 200, false},
      {"If-Modified-Since is not consulted", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 200, false},
      {"gzip", {{"Accept-Encoding", "gzip, deflate, br"}}, 200, true},
      {"gzip with q=0 still counts", {{"Accept-Encoding", "gzip;q=0"}}, 200, true},
      {"deflate only", {{"Accept-Encoding", "deflate"}}, 200, false},
      {"upper case GZIP", {{"Accept-Encoding", "GZIP"}}, 200, false},
      {"gzip in a second header", {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}, 200, false},
      {"304 wins over gzip", {{"If-None-Match", etag}, {"Accept-Encoding", "gzip"}}, 304, false},
  };
  for (const auto& c : cases) {
    http::Request r = http::NewRequest("GET", "/blog");
    for (auto& [k, v] : c.headers) r.header.Add(k, v);
    http::ResponseWriter w = http::ServeInProcess(s->handler(), std::move(r));
    EXPECT_EQ(w.status(), c.status) << c.name;
    EXPECT_EQ(w.header().Get("ETag"), etag) << c.name;
    EXPECT_EQ(w.header().Get("Cache-Control"), "public, max-age=3600") << c.name;
    EXPECT_EQ(w.header().Get("Last-Modified"), http::FormatHTTPDate(page->LastUpdated)) << c.name;
    if (c.status == 304) {
      EXPECT_EQ(w.BodyString(), "") << c.name;
      EXPECT_FALSE(w.header().Has("Content-Type")) << c.name;
      continue;
    }
    EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8") << c.name;
    if (c.gzip) {
      EXPECT_EQ(w.header().Get("Content-Encoding"), "gzip") << c.name;
      EXPECT_EQ(w.header().Get("Vary"), "Accept-Encoding") << c.name;
      EXPECT_EQ(w.BodyString(), page->Compressed) << c.name;
    } else {
      EXPECT_FALSE(w.header().Has("Content-Encoding")) << c.name;
      EXPECT_FALSE(w.header().Has("Vary")) << c.name;
      EXPECT_EQ(w.BodyString(), page->Content) << c.name;
    }
  }
  // Last-Modified is GMT whatever the zone.
  EXPECT_NE(serve(*s, "GET", "/blog").header().Get("Last-Modified").find(" GMT"), std::string::npos);
  auto head = serve(*s, "HEAD", "/blog", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.BodyString(), "");
  EXPECT_EQ(head.header().Get("Content-Length"), std::to_string(page->Compressed.size()));
}

TEST_F(ServerTest, NotFoundFallbackAndBlockingRoutes) {
  ASSERT_TRUE(pages_->Set("/", "<html>landing</html>"));
  ASSERT_TRUE(pages_->Set("/wiki/alpha", "<html>alpha</html>"));
  gen_->failError = true;
  auto s = make();
  auto w = serve(*s, "GET", "/nope");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.BodyString(), "404 - Page Not Found");
  EXPECT_EQ(w.BodyString().size(), 20u);
  expectSecurityHeaders(w, "fallback 404");
  auto again = serve(*s, "GET", "/nope");
  EXPECT_EQ(gen_->errorPages(), 2);  // rendered on every call

  const http::Handler& h = s->handler();
  struct Case {
    const char* target;
    bool blocks;
  } cases[] = {{"/", false},          {"/nope", true},          {"/wiki/", false},       {"/wiki", false},
               {"/wiki/alpha", false}, {"/wiki/missing", true}, {"/contact", true},      {"/api/contact", true},
               {"/blog", false},       {"/static/style.css", false}, {"/health", false}, {"//nope", false}};
  for (const auto& c : cases) EXPECT_EQ(h.Blocks(http::NewRequest("GET", c.target)), c.blocks) << c.target;
}

TEST_F(ServerTest, HealthBeforeAnyPageAndMissingMediaCache) {
  auto s = make(/*withMedia=*/false);
  auto health = serve(*s, "GET", "/health");
  EXPECT_EQ(health.status(), 503);
  EXPECT_EQ(health.BodyString(), "Not ready");
  EXPECT_EQ(serve(*s, "GET", "/").BodyString(), "Page not ready\n");
  auto media = serve(*s, "GET", "/cache/media/clip.txt");
  EXPECT_EQ(media.status(), 503);
  EXPECT_EQ(media.BodyString(), "Media cache not available\n");
  ASSERT_TRUE(pages_->Set("/wiki", "x"));
  EXPECT_EQ(serve(*s, "GET", "/health").BodyString(), "OK");
  feed_->Set(std::make_shared<const std::vector<cache::FeedItem>>(std::vector<cache::FeedItem>(3)));
  EXPECT_EQ(serve(*s, "GET", "/metrics").BodyString(), "cache_size 1\nfeed_items 3\n");
}

TEST_F(ServerTest, LogsEachRequestAtDebug) {
  nostr::testing::LogCapture logs;
  auto s = make();
  serve(*s, "POST", "/a%20b?q=1");
  auto lines = logs.With("HTTP request");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["path"], "/a b");
  EXPECT_TRUE(lines[0]["duration"].is_number_integer());
  EXPECT_EQ(lines[0]["level"], "debug");
  EXPECT_FALSE(lines[0].contains("status"));
}

// Minimal loopback client for the start/stop tests.
std::string roundTrip(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  }
  ::close(fd);
  return out;
}

TEST_F(ServerTest, StartServesUntilWaitForShutdownGetsSIGTERM) {
  nostr::testing::LogCapture logs;
  ASSERT_TRUE(pages_->Set("/", "<html>landing</html>"));
  auto s = make();
  errors::Status started;
  std::thread serving([&] { started = s->Start(); });
  for (int i = 0; i < 500 && s->BoundPort() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(s->BoundPort(), 0);
  std::string reply = roundTrip(s->BoundPort(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(reply.find("X-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_EQ(reply.find("<html>"), std::string::npos);

  std::thread waiter([&] { s->WaitForShutdown(); });
  // Wait until it has installed its handler: the default action would end the test.
  for (int i = 0; i < 1000; ++i) {
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler != SIG_DFL) break;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(::getpid(), SIGTERM);
  waiter.join();
  serving.join();
  ASSERT_FALSE(started);
  EXPECT_TRUE(IsServerClosed(started.error()));
  EXPECT_TRUE(logs.Has("Starting server on port 0"));
  EXPECT_TRUE(logs.Has("Shutting down server..."));
  EXPECT_TRUE(logs.Has("Server exited"));
}

}  // namespace
}  // namespace server
