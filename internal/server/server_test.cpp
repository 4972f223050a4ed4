/*
 * Runs the HTTP front end over fake collaborators and checks the status, headers and body of its
 * replies. The fixture gives each test fresh caches, fakes and a media directory; a test stores
 * pages, builds a server over them and sends requests through the middleware-wrapped router in
 * process, without a socket. Tests keep hold of the caches and fakes the server uses, so they can
 * change its state between requests. Static assets are also exercised on their own, against a
 * directory the test rewrites. The last test listens on a real loopback port and is ended by a
 * SIGTERM sent to the test process itself.
 */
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
#include "platform/http/fileserver.h"
#include "platform/http/wire.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeGenerator;
using testing::FakeIssueService;

// The whole policy is compared as one string, so the script origin here has to be the one that
// make puts into scriptCDN.
const std::string kCSP =
    "default-src 'self'; script-src 'self' https://cdn.test.example; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
    "form-action 'self';";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the directories of tests running side by side apart.
    mediaDir_ = fs::temp_directory_path() / ("media_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Creates mediaDir_ as well, as the parent of sub.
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

  // The server shares the fixture's caches and fakes, so a test may still fill pages_ or feed_, or
  // make gen_ fail, after this call. Port 0 lets the system pick a free port once the server is
  // started. With withMedia false the server gets a null media cache, for which requests below
  // /cache/media/ answer 503.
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
    // Add keeps earlier values, so a name given twice arrives as two field lines.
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

// Used on redirects, errors and files as well as on pages: the middleware wraps the router, so
// these headers must be there whichever handler, or the router itself, wrote the reply.
void expectSecurityHeaders(const http::ResponseWriter& w, const std::string& what) {
  const auto& h = w.header();
  EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(h.Get("X-Frame-Options"), "DENY") << what;
  EXPECT_EQ(h.Get("X-XSS-Protection"), "1; mode=block") << what;
  EXPECT_EQ(h.Get("Referrer-Policy"), "strict-origin-when-cross-origin") << what;
  EXPECT_EQ(h.Get("Content-Security-Policy"), kCSP) << what;
}

TEST_F(ServerTest, RouteTable) {
  // Four pages are stored, which is the cache_size 4 that /metrics reports below. /blog, /articles
  // and /ebooks stay unstored and answer 503 as pages not ready yet, while an unknown path below
  // them, such as /blog/x, answers 404.
  ASSERT_TRUE(pages_->Set("/", "<html>landing</html>"));
  ASSERT_TRUE(pages_->Set("/wiki", "<html>wiki index</html>"));
  ASSERT_TRUE(pages_->Set("/wiki/alpha", "<html>alpha</html>"));
  ASSERT_TRUE(pages_->Set("/feed", "<html>feed</html>"));
  auto s = make();
  const std::string sitemap =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
      "</urlset>";
  // Cases without a redirect leave location out and so expect an empty one. Escapes are decoded
  // before the path is cleaned: /cache/media/%2e%2e/%2e%2e/etc/passwd becomes /etc/passwd and is
  // redirected there, out of the media route, whereas the path with encoded backslashes (%5c) gets
  // a 400. The 503 and 405 texts end in a newline; the OK of /health does not.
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
  // Line breaks included, the declaration takes 39 bytes, the opening tag 61 and the closing tag
  // 9.
  EXPECT_EQ(sitemap.size(), 109u);
}

// Symbolic links in the media directory are followed only while they stay in it.
TEST_F(ServerTest, MediaLinksNeverLeadOutside) {
  // A sibling whose path begins with the whole path of mediaDir_: a containment test that compared
  // bare string prefixes, without the separator, would take it for inside.
  fs::path outside = mediaDir_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "SECRET";
  // Two ways out are tried: a link to a file, and a linked directory with the file reached through
  // it.
  fs::create_symlink(outside / "secret.txt", mediaDir_ / "leak.txt");
  fs::create_symlink(outside, mediaDir_ / "up");
  // Relative targets resolve from the directory the link is in, so these two stay inside and are
  // served.
  fs::create_symlink("clip.txt", mediaDir_ / "alias.txt");
  fs::create_symlink("sub", mediaDir_ / "sublink");
  auto s = make();
  // Links that lead out get the same 404 text as a file that does not exist, so the reply does not
  // tell whether the target is there. A C string would end at the %00 and turn the third path into
  // the parent directory, hence that case.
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
  // TearDown removes mediaDir_ only, so the sibling has to go here.
  fs::remove_all(outside);
}

TEST_F(ServerTest, StaticFilesAndFavicon) {
  auto s = make();
  // The repository's own static directory (tests run from the repository root).
  auto listing = serve(*s, "GET", "/static/");
  EXPECT_EQ(listing.status(), 200);
  EXPECT_NE(listing.BodyString().find("<a href=\"icons/\">icons/</a>"), std::string::npos);
  // The redirects are relative to the requested path: from /static/icons the target icons/ gives
  // /static/icons/, and from /static/style.css/ the target ../style.css gives /static/style.css.
  EXPECT_EQ(serve(*s, "GET", "/static/icons").header().Get("Location"), "icons/");
  EXPECT_EQ(serve(*s, "GET", "/static/style.css/").header().Get("Location"), "../style.css");
  EXPECT_EQ(serve(*s, "GET", "/static/missing.css").BodyString(), "404 page not found\n");
  auto icon = serve(*s, "GET", "/favicon.ico");
  EXPECT_EQ(icon.status(), 200);
  // The path ends in .ico but the content is SVG, so the type cannot be derived from the requested
  // name.
  EXPECT_EQ(icon.header().Get("Content-Type"), "image/svg+xml");
  expectSecurityHeaders(icon, "favicon");
  // Images are served as they are, without the text assets' headers.
  auto png = serve(*s, "GET", "/static/Tolvern_Graphic_Landscape.png", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(png.status(), 200);
  EXPECT_FALSE(png.header().Has("Content-Encoding"));
  EXPECT_FALSE(png.header().Has("ETag"));
}

// CSS, JavaScript and SVG: a gzip form made once per version of the file, a tag
// per form, revalidation, and byte ranges kept for the plain form.
TEST_F(ServerTest, StaticTextAssets) {
  const fs::path dir = mediaDir_ / "static";
  fs::create_directories(dir);
  std::string css;
  // The rules come to 5890 bytes: 10 lines of 28, 90 of 29 and 100 of 30. The check against a
  // quarter of that below therefore wants a gzip form under 1472 bytes, which text this repetitive
  // reaches with room to spare.
  for (int i = 0; i < 200; ++i) css += ".rule-" + std::to_string(i) + " { color: #123456; }\n";
  std::ofstream(dir / "site.css") << css;
  std::ofstream(dir / "tiny.js") << "x";  // gzip would make it larger
  StaticAssets assets;
  // Serve returns false for a request it leaves alone, and ServeDir then answers it; that is how
  // the missing files at the end still get a 404. Header values are strings here because the tags
  // are known only at run time.
  auto run = [&](const std::string& path, std::vector<std::pair<const char*, std::string>> headers) {
    http::Request r = http::NewRequest("GET", "/static" + path);
    for (auto& [k, v] : headers) r.header.Add(k, v);
    http::ResponseWriter w;
    if (!assets.Serve(w, r, dir.string(), path)) http::ServeDir(w, r, dir.string(), path);
    http::FinalizeResponse(r, w, true);
    return w;
  };
  auto plain = run("/site.css", {});
  auto gz = run("/site.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_EQ(plain.status(), 200);
  ASSERT_EQ(gz.status(), 200);
  EXPECT_EQ(plain.BodyString(), css);
  EXPECT_EQ(gz.header().Get("Content-Encoding"), "gzip");
  EXPECT_LT(gz.BodyString().size(), css.size() / 4);
  const std::string plainTag = plain.header().Get("ETag"), gzipTag = gz.header().Get("ETag");
  EXPECT_FALSE(plainTag.empty());
  // A strong tag stands for exact bytes, so the two forms cannot share one: a client holding the
  // plain form could otherwise be told that the gzip form is what it has.
  EXPECT_NE(plainTag, gzipTag);
  for (const auto* w : {&plain, &gz}) {
    EXPECT_EQ(w->header().Get("Cache-Control"), kStaticCacheControl);
    // The plain reply needs Vary too, or a shared cache could hand it to clients without looking
    // at what they accept.
    EXPECT_EQ(w->header().Get("Vary"), "Accept-Encoding");
    EXPECT_EQ(w->header().Get("Content-Type"), "text/css; charset=utf-8");
    EXPECT_TRUE(w->header().Has("Last-Modified"));
  }
  // The same bytes are handed out again: compressed once, not per request.
  auto gz2 = run("/site.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_FALSE(gz2.pieces().empty());
  // Addresses are compared, not contents. Both responses are still alive, so equal addresses mean
  // one shared buffer and not memory that was freed and used again.
  EXPECT_EQ(gz2.pieces()[0].bytes().data(), gz.pieces()[0].bytes().data());

  // If-None-Match compares weakly, so a W/ prefix makes no difference. The form is chosen first
  // and the tag compared with that form's own: the gzip tag sent without Accept-Encoding meets the
  // plain form and gets a full 200.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> headers;
    int status;
  } cases[] = {
      {"plain revalidated", {{"If-None-Match", plainTag}}, 304},
      {"plain, weak tag", {{"If-None-Match", "W/" + plainTag}}, 304},
      {"gzip revalidated", {{"If-None-Match", gzipTag}, {"Accept-Encoding", "gzip"}}, 304},
      {"gzip tag against the plain form", {{"If-None-Match", gzipTag}}, 200},
      {"gzip by date", {{"If-Modified-Since", gz.header().Get("Last-Modified")}, {"Accept-Encoding", "gzip"}}, 304},
      {"plain by date", {{"If-Modified-Since", plain.header().Get("Last-Modified")}}, 304},
      {"range of the plain form", {{"Range", "bytes=0-9"}}, 206},
  };
  for (const auto& c : cases) {
    auto w = run("/site.css", c.headers);
    EXPECT_EQ(w.status(), c.status) << c.name;
    if (c.status == 206) {
      // Both ends of a byte range are included, so 0-9 is ten bytes.
      EXPECT_EQ(w.BodyString(), css.substr(0, 10)) << c.name;
    }
  }

  // A new version of the file gets a new tag and a new gzip form.
  std::ofstream(dir / "site.css") << css << "/* more */\n";
  // The rewrite follows the first version so closely that a coarse timestamp might not move; two
  // seconds more make sure the times differ.
  fs::last_write_time(dir / "site.css", fs::last_write_time(dir / "site.css") + 2s);
  auto changed = run("/site.css", {{"Accept-Encoding", "gzip"}});
  EXPECT_NE(changed.header().Get("ETag"), gzipTag);
  // The tag of the old version must no longer bring a 304, or clients would keep the old style
  // sheet.
  EXPECT_EQ(run("/site.css", {{"If-None-Match", gzipTag}, {"Accept-Encoding", "gzip"}}).status(), 200);

  // A file that gzip would not shrink has only its plain form.
  auto tiny = run("/tiny.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(tiny.BodyString(), "x");
  EXPECT_FALSE(tiny.header().Has("Content-Encoding"));
  // With a single form there is nothing to choose by Accept-Encoding, so Vary is left out. One
  // byte cannot shrink: the gzip header and trailer alone take 18.
  EXPECT_FALSE(tiny.header().Has("Vary"));
  EXPECT_EQ(tiny.header().Get("Cache-Control"), kStaticCacheControl);
  // Nothing outside the directory, and missing files stay the file server's.
  EXPECT_EQ(run("/../../etc/passwd.css", {}).status(), 404);
  EXPECT_EQ(run("/missing.css", {{"Accept-Encoding", "gzip"}}).status(), 404);
}

TEST_F(ServerTest, ServePageConditionalAndCompressed) {
  ASSERT_TRUE(pages_->Set("/blog", "<html>blog</html>"));
  auto page = pages_->Get("/blog");
  auto s = make();
  const std::string plainTag = page->ETag;
  // Puts the suffix inside the closing quote: a tag \"abc\" becomes \"abc-gzip\".
  const std::string gzipTag = plainTag.substr(0, plainTag.size() - 1) + "-gzip\"";
  // The gzip field says which form the reply must describe, for a 304 as well, whose tag has to
  // belong to the form that would have been sent. An entry naming gzip outweighs the wildcard, so
  // \"*, gzip;q=0\" gets the plain form. Unlike static assets, pages ignore If-Modified-Since:
  // with the date in 2100 a reply that heeded it would be a 304.
  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::string>> headers;
    int status;
    bool gzip;
  } cases[] = {
      {"plain", {}, 200, false},
      {"matching tag", {{"If-None-Match", plainTag}}, 304, false},
      {"weak form of the tag", {{"If-None-Match", "W/" + plainTag}}, 304, false},
      {"tag in a list", {{"If-None-Match", "\"other\", " + plainTag}}, 304, false},
      {"tag in a second field line", {{"If-None-Match", "\"x\""}, {"If-None-Match", plainTag}}, 304, false},
      {"star", {{"If-None-Match", "*"}}, 304, false},
      {"other tag", {{"If-None-Match", "\"x\""}}, 200, false},
      {"the gzip tag does not match the plain form", {{"If-None-Match", gzipTag}}, 200, false},
      {"If-Modified-Since is not consulted", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 200, false},
      {"gzip", {{"Accept-Encoding", "gzip, deflate, br"}}, 200, true},
      {"x-gzip", {{"Accept-Encoding", "x-gzip"}}, 200, true},
      {"upper case GZIP", {{"Accept-Encoding", "GZIP"}}, 200, true},
      {"wildcard", {{"Accept-Encoding", "*"}}, 200, true},
      {"gzip in a second field line", {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}, 200, true},
      {"gzip;q=0 refuses gzip", {{"Accept-Encoding", "gzip;q=0"}}, 200, false},
      {"gzip refused beside a wildcard", {{"Accept-Encoding", "*, gzip;q=0"}}, 200, false},
      {"identity preferred", {{"Accept-Encoding", "gzip;q=0.1, identity;q=0.9"}}, 200, false},
      {"nothing acceptable: identity anyway", {{"Accept-Encoding", "identity;q=0"}}, 200, false},
      {"deflate only", {{"Accept-Encoding", "deflate"}}, 200, false},
      {"gzip form matched", {{"If-None-Match", gzipTag}, {"Accept-Encoding", "gzip"}}, 304, true},
      {"plain tag against the gzip form", {{"If-None-Match", plainTag}, {"Accept-Encoding", "gzip"}}, 200, true},
  };
  for (const auto& c : cases) {
    http::Request r = http::NewRequest("GET", "/blog");
    for (auto& [k, v] : c.headers) r.header.Add(k, v);
    http::ResponseWriter w = http::ServeInProcess(s->handler(), std::move(r));
    EXPECT_EQ(w.status(), c.status) << c.name;
    EXPECT_EQ(w.header().Get("ETag"), c.gzip ? gzipTag : plainTag) << c.name;
    EXPECT_EQ(w.header().Get("Vary"), "Accept-Encoding") << c.name;
    EXPECT_EQ(w.header().Get("Cache-Control"), "public, max-age=3600") << c.name;
    EXPECT_EQ(w.header().Get("Last-Modified"), http::FormatHTTPDate(page->LastUpdated)) << c.name;
    // The tag, Vary, Cache-Control and Last-Modified checked above belong on a 304 too; with no
    // body there is no type or encoding to state, so the checks on content are skipped.
    if (c.status == 304) {
      EXPECT_EQ(w.BodyString(), "") << c.name;
      EXPECT_FALSE(w.header().Has("Content-Type")) << c.name;
      EXPECT_FALSE(w.header().Has("Content-Encoding")) << c.name;
      continue;
    }
    EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8") << c.name;
    if (c.gzip) {
      EXPECT_EQ(w.header().Get("Content-Encoding"), "gzip") << c.name;
      // The page keeps its gzip copy beside the content, so the body is compared with it directly
      // and nothing has to be unpacked.
      EXPECT_EQ(w.BodyString(), page->Compressed) << c.name;
    } else {
      EXPECT_FALSE(w.header().Has("Content-Encoding")) << c.name;
      EXPECT_EQ(w.BodyString(), page->Content) << c.name;
    }
  }
  // Last-Modified is GMT whatever the zone.
  EXPECT_NE(serve(*s, "GET", "/blog").header().Get("Last-Modified").find(" GMT"), std::string::npos);
}

// HEAD answers with exactly the header GET sends, Content-Length included.
TEST_F(ServerTest, HeadHasTheHeaderOfGet) {
  ASSERT_TRUE(pages_->Set("/", "<html>landing</html>"));
  ASSERT_TRUE(pages_->Set("/blog", "<html>blog</html>"));
  ASSERT_TRUE(pages_->Set("/wiki", "<html>wiki</html>"));
  // Makes the error page fail to render, so /nope below compares the plain text fallback.
  gen_->failError = true;
  auto s = make();
  const std::vector<std::string> skip = {"Date"};
  struct Case {
    const char* target;
    std::vector<std::pair<const char*, const char*>> headers;
  } cases[] = {
      {"/blog", {}},
      {"/blog", {{"Accept-Encoding", "gzip"}}},
      {"/wiki", {}},  // a redirect with its small HTML body
      {"//blog", {}},
      {"/articles", {}},  // 503
      {"/nope", {}},      // 404
      {"/static/style.css", {}},
      {"/static/style.css", {{"Accept-Encoding", "gzip"}}},
      {"/static/", {}},
      {"/favicon.ico", {}},
      {"/health", {}},
      {"/metrics", {}},
      {"/robots.txt", {}},
      {"/cache/media/clip.txt", {}},
  };
  for (const auto& c : cases) {
    http::Request get = http::NewRequest("GET", c.target), head = http::NewRequest("HEAD", c.target);
    for (auto& [k, v] : c.headers) {
      get.header.Add(k, v);
      head.header.Add(k, v);
    }
    auto g = http::ServeInProcess(s->handler(), std::move(get));
    auto h = http::ServeInProcess(s->handler(), std::move(head));
    EXPECT_EQ(h.status(), g.status()) << c.target;
    EXPECT_EQ(h.BodyString(), "") << c.target;
    // With an empty GET body, equal lengths would not show that HEAD reports the size of a body it
    // does not send.
    EXPECT_NE(g.header().Get("Content-Length"), "0") << c.target;
    for (const auto& [k, v] : g.header().Fields()) {
      // The clock may pass a second between the two requests.
      if (k == "Date") continue;
      EXPECT_EQ(h.header().Values(k), g.header().Values(k)) << c.target << " " << k;
    }
    // The loop looks only at fields GET sent; the sizes catch one that HEAD adds.
    EXPECT_EQ(h.header().size(), g.header().size()) << c.target;
  }
}

TEST_F(ServerTest, NotFoundFallbackAndBlockingRoutes) {
  ASSERT_TRUE(pages_->Set("/", "<html>landing</html>"));
  ASSERT_TRUE(pages_->Set("/wiki/alpha", "<html>alpha</html>"));
  // Set before the first request: a not-found page already rendered would be kept and served in
  // place of the fallback text.
  gen_->failError = true;
  auto s = make();
  auto w = serve(*s, "GET", "/nope");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.BodyString(), "404 - Page Not Found");
  // No newline at the end, unlike the 404 text for a missing media or static file.
  EXPECT_EQ(w.BodyString().size(), 20u);
  expectSecurityHeaders(w, "fallback 404");
  auto again = serve(*s, "GET", "/nope");
  EXPECT_EQ(again.status(), 404);
  EXPECT_EQ(gen_->errorPages(), 1);  // a failed render is tried again only at the next check

  // Only the routes that wait on relays leave the I/O threads; the not-found page is kept.
  const http::Handler& h = s->handler();
  // Blocks is only asked, nothing is served. /contact decides by method, since its page comes from
  // memory and a submission waits on relays; /api/contact is registered as blocking outright. The
  // other paths reach routes without such options, so even a missing wiki page is answered on the
  // I/O threads.
  struct Case {
    const char* method;
    const char* target;
    bool blocks;
  } cases[] = {{"GET", "/", false},          {"GET", "/nope", false},         {"GET", "/wiki/", false},
               {"GET", "/wiki", false},      {"GET", "/wiki/alpha", false},   {"GET", "/wiki/missing", false},
               {"GET", "/contact", false},   {"POST", "/contact", true},      {"POST", "/api/contact", true},
               {"GET", "/blog", false},      {"GET", "/static/style.css", false}, {"GET", "/health", false},
               {"GET", "//nope", false}};
  for (const auto& c : cases)
    EXPECT_EQ(h.Blocks(http::NewRequest(c.method, c.target)), c.blocks) << c.method << " " << c.target;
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
  // The server reads the same cache, so a page stored after make is enough to turn /health from
  // 503 to OK.
  ASSERT_TRUE(pages_->Set("/wiki", "x"));
  EXPECT_EQ(serve(*s, "GET", "/health").BodyString(), "OK");
  // Three default items will do, as /metrics shows only how many there are.
  feed_->Set(std::make_shared<const std::vector<cache::FeedItem>>(std::vector<cache::FeedItem>(3)));
  EXPECT_EQ(serve(*s, "GET", "/metrics").BodyString(), "cache_size 1\nfeed_items 3\n");
}

TEST_F(ServerTest, AccessLogLinePerRequest) {
  ASSERT_TRUE(pages_->Set("/blog", "<html>blog</html>"));
  auto page = pages_->Get("/blog");
  // Turning the option off lowers the line to debug but does not remove it, so both rounds expect
  // the same lines with only the level changed.
  for (bool on : {true, false}) {
    nostr::testing::LogCapture logs;
    std::shared_ptr<Server> s;
    {
      Options o;
      o.scriptCDN = "https://cdn.test.example";
      o.accessLog = on;
      s = NewServer(0, pages_, feed_, media_, issues_, "", gen_, client_, o);
    }
    // bytes is the length of the body as sent: the compressed size for the gzip reply, 0 for HEAD
    // and for a 304, and 15 for the 503, whose text \"Page not ready\" has 14 characters and a
    // newline.
    struct Case {
      const char* method;
      const char* target;
      std::vector<std::pair<const char*, std::string>> headers;
      int status;
      int64_t bytes;
    } cases[] = {
        {"GET", "/blog", {{"User-Agent", "Probe/1.0"}}, 200, static_cast<int64_t>(page->Content.size())},
        {"GET", "/blog", {{"Accept-Encoding", "gzip"}}, 200, static_cast<int64_t>(page->Compressed.size())},
        {"HEAD", "/blog", {}, 200, 0},
        {"GET", "/blog", {{"If-None-Match", page->ETag}}, 304, 0},
        {"POST", "/a%20b?q=1", {{"User-Agent", std::string(5000, 'u')}}, 404, 0},
        {"GET", "/articles", {}, 503, 15},
    };
    for (const auto& c : cases) {
      http::Request r = http::NewRequest(c.method, c.target);
      for (auto& [k, v] : c.headers) r.header.Add(k, v);
      http::ServeInProcess(s->handler(), std::move(r));
    }
    auto lines = logs.With("HTTP request");
    // An ASSERT, because the loop and the checks after it index lines and cases by the same
    // positions.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      const auto& c = cases[i];
      EXPECT_EQ(l["level"], on ? "info" : "debug");
      EXPECT_EQ(l["method"], c.method);
      EXPECT_EQ(l["status"], c.status) << c.target;
      // The length of the not-found page is not compared, so the 0 in that row has no effect.
      if (c.status != 404) {
        EXPECT_EQ(l["bytes"], c.bytes) << c.target << " " << c.method;
      }
      EXPECT_TRUE(l["duration"].is_number_integer());
      EXPECT_EQ(l["remote_addr"], "127.0.0.1:40000");
    }
    EXPECT_EQ(lines[0]["path"], "/blog");
    EXPECT_EQ(lines[0]["user_agent"], "Probe/1.0");
    // The path is logged decoded and without its query: /a%20b?q=1 becomes /a b.
    EXPECT_EQ(lines[4]["path"], "/a b");
    EXPECT_EQ(lines[4]["user_agent"].get<std::string>().size(), 512u);  // visitors' texts are cut
    // A request without a User-Agent still has the field in its line, empty.
    EXPECT_EQ(lines[2]["user_agent"], "");
  }
  // Off and at the default level: no line.
  logger::Init("info", false);
  std::vector<std::string> out;
  // The sink belongs to the whole process and refers to the local vector, so it has to be reset
  // before this test returns; a later log line would otherwise write to a vector that is gone.
  logger::SetOutput([&](std::string_view line) { out.emplace_back(line); });
  Options o;
  o.accessLog = false;
  auto quiet = NewServer(0, pages_, feed_, media_, issues_, "", gen_, client_, o);
  http::ServeInProcess(quiet->handler(), http::NewRequest("GET", "/blog"));
  logger::ResetOutputAndExit();
  EXPECT_TRUE(out.empty());
}

// Minimal loopback client for the start/stop tests.
std::string roundTrip(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  // If the connection fails the result is empty, and the caller's check of the status line reports
  // it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // Five seconds without data end the read loop, so a server that hangs fails the test and does
    // not block it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Reads until the server closes the connection. A request should therefore ask for Connection:
    // close, or the loop sits out the timeout.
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
  // Start blocks until the server is shut down, so it needs its own thread. The result is stored
  // in started without a lock and may be read only after serving is joined.
  std::thread serving([&] { started = s->Start(); });
  // BoundPort stays 0 until the server listens; this waits up to 500 times 5 ms, 2.5 seconds.
  for (int i = 0; i < 500 && s->BoundPort() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(s->BoundPort(), 0);
  std::string reply = roundTrip(s->BoundPort(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(reply.find("X-Frame-Options: DENY\r\n"), std::string::npos);
  // The stored page must not follow the header of a HEAD reply.
  EXPECT_EQ(reply.find("<html>"), std::string::npos);

  std::thread waiter([&] { s->WaitForShutdown(); });
  // Wait until it has installed its handler: the default action would end the test.
  for (int i = 0; i < 1000; ++i) {
    // With a null new action sigaction only reports the current one. SIGTERM's handler is
    // installed last, after the pipe and SIGINT's, so seeing it means the whole path into
    // WaitForShutdown is ready.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler != SIG_DFL) break;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(::getpid(), SIGTERM);
  waiter.join();
  serving.join();
  // Start returns an error even after a requested shutdown; IsServerClosed tells that one from a
  // real failure.
  ASSERT_FALSE(started);
  EXPECT_TRUE(IsServerClosed(started.error()));
  // The line names the configured port, 0, not the one the system picked.
  EXPECT_TRUE(logs.Has("Starting server on port 0"));
  EXPECT_TRUE(logs.Has("Shutting down server..."));
  EXPECT_TRUE(logs.Has("Server exited"));
}

}  // namespace
}  // namespace server
