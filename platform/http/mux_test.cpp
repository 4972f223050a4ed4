/*
 * Drives ServeMux with in-memory requests, mostly against the shared router of routerUnderTest,
 * and compares status, body and Location. Further tests cover the blocking and body limit answers,
 * the changes made to a response for HEAD and 304, and the Header class that requests and
 * responses use. No socket is opened here; ServeInProcess takes the handler and the request and
 * returns the finished response.
 */
#include "platform/http/mux.h"

#include <gtest/gtest.h>

#include "platform/http/wire.h"

namespace http {
namespace {

// Every handler writes its own name, so the body tells which route served the request. The
// patterns are not registered in order of length: "/" comes before "/wiki/", and "/wiki/special/"
// comes last, so the longest match has to come from the router's sorting.
ServeMux routerUnderTest() {
  ServeMux m;
  auto named = [](std::string name) {
    // The name is captured by copy because the handler outlives this call.
    return [name](ResponseWriter& w, const Request&) { w.Write(name); };
  };
  m.Handle("/static/", named("static"));
  m.Handle("/cache/media/", named("media"));
  m.Handle("/favicon.ico", named("favicon"));
  m.Handle("/", named("landing"));
  // Only the pages below "/wiki/" block, not "/wiki/" itself, which tests the per-request
  // predicate.
  m.Handle("/wiki/", named("wiki"), RouteOptions{.blocksWhen = [](const Request& r) { return r.path != "/wiki/"; }});
  m.Handle("/blog", named("blog"));
  m.Handle("/contact", named("contact"), RouteOptions{.blocking = true, .maxBodyBytes = 100});
  m.Handle("/wiki/special/", named("special"));
  return m;
}

TEST(ServeMux, RouteTable) {
  ServeMux m = routerUnderTest();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;      // handler name, when served
    const char* location;  // for redirects
  } cases[] = {
      {"GET", "/", 200, "landing", ""},
      {"GET", "/nonexistent", 200, "landing", ""},
      {"GET", "/blog", 200, "blog", ""},
      {"POST", "/blog", 200, "blog", ""},
      {"GET", "/blog/", 200, "landing", ""},
      {"GET", "/blog/x", 200, "landing", ""},
      {"GET", "/wiki/", 200, "wiki", ""},
      {"GET", "/wiki/article", 200, "wiki", ""},
      {"GET", "/wiki/special/x", 200, "special", ""},  // longest pattern wins
      {"GET", "/static/css/a.css", 200, "static", ""},
      {"GET", "/favicon.ico", 200, "favicon", ""},
      {"GET", "/favicon.ico/", 200, "landing", ""},
      {"GET", "/wiki", 301, "", "/wiki/"},
      {"GET", "/wiki?x=1&y=2", 301, "", "/wiki/?x=1&y=2"},
      {"GET", "/static", 301, "", "/static/"},
      {"GET", "/cache/media", 301, "", "/cache/media/"},
      {"GET", "//blog", 301, "", "/blog"},
      {"GET", "//blog?q=1", 301, "", "/blog?q=1"},
      {"GET", "/static/../config.yaml", 301, "", "/config.yaml"},
      {"GET", "/static/%2e%2e/config.yaml", 301, "", "/config.yaml"},
      {"GET", "/a/./b", 301, "", "/a/b"},
      {"GET", "/wiki//x/", 301, "", "/wiki/x/"},
      {"HEAD", "/wiki", 301, "", "/wiki/"},
      {"POST", "/wiki", 301, "", "/wiki/"},
      {"GET", "http://other.host:81/blog", 200, "blog", ""},  // host plays no part
      {"GET", "/a%20b/../c%3F", 301, "", "/c%3F"},
  };
  for (const auto& c : cases) {
    Request r = NewRequest(c.method, c.target);
    ResponseWriter w = ServeInProcess(m, r);
    // Names the method and target in each failure below, as the loop shares its checks between all
    // rows.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(w.status(), c.status);
    // A redirect for GET has a body of its own, so only served pages are compared with a handler
    // name.
    if (c.status == 200) {
      EXPECT_EQ(w.BodyString(), c.body);
    }
    // Get returns "" for an absent field, so this also checks that served pages carry no Location.
    EXPECT_EQ(w.header().Get("Location"), c.location);
  }
}

// The same redirect is requested with two methods: GET gets a short HTML link to the target, POST
// an empty body.
TEST(ServeMux, RedirectBodyOnlyForGet) {
  ServeMux m = routerUnderTest();
  auto get = ServeInProcess(m, NewRequest("GET", "/wiki"));
  EXPECT_EQ(get.BodyString(), "<a href=\"/wiki/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(get.header().Get("Content-Type"), "text/html; charset=utf-8");
  auto post = ServeInProcess(m, NewRequest("POST", "/wiki"));
  EXPECT_EQ(post.BodyString(), "");
}

TEST(ServeMux, NotFoundWithoutFallback) {
  ServeMux m;
  // "/only" has no trailing slash and so is no prefix pattern, and without "/" nothing catches the
  // other paths.
  m.Handle("/only", [](ResponseWriter& w, const Request&) { w.Write("x"); });
  auto w = ServeInProcess(m, NewRequest("GET", "/other"));
  EXPECT_EQ(w.status(), 404);
  // The router passes the text without a newline; the one expected here is added on the way out.
  EXPECT_EQ(w.BodyString(), "404 page not found\n");
  EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
}

TEST(ServeMux, BlockingAndBodyLimitsFollowTheRoute) {
  ServeMux m = routerUnderTest();
  EXPECT_FALSE(m.Blocks(NewRequest("GET", "/")));
  EXPECT_FALSE(m.Blocks(NewRequest("GET", "/wiki/")));
  EXPECT_TRUE(m.Blocks(NewRequest("GET", "/wiki/article")));
  EXPECT_TRUE(m.Blocks(NewRequest("POST", "/contact")));
  // The path cleans to "/contact/", which differs from what was sent, so no route is found and the
  // answer is false although "/contact" blocks.
  EXPECT_FALSE(m.Blocks(NewRequest("GET", "/contact/../contact/")));  // a redirect
  EXPECT_EQ(m.MaxBodyBytes(NewRequest("POST", "/contact")), 100);
  // The route exists but sets no limit, so its default of -1 comes back, the same value as for no
  // route.
  EXPECT_EQ(m.MaxBodyBytes(NewRequest("POST", "/blog")), -1);
}

TEST(Finalize, HeadAndBodilessStatuses) {
  ServeMux m;
  // One catch-all handler plays both parts: a 304 with headers for that path, and a page with no
  // explicit headers for the rest.
  m.Handle("/", [](ResponseWriter& w, const Request& r) {
    if (r.path == "/304") {
      w.header().Set("Content-Type", "text/html");
      w.header().Set("ETag", "\"1\"");
      w.WriteHeader(304);
      return;
    }
    w.Write("<html><body>hello</body></html>");
  });
  auto head = ServeInProcess(m, NewRequest("HEAD", "/"));
  EXPECT_EQ(head.status(), 200);
  EXPECT_EQ(head.BodyString(), "");
  // The 31 bytes are the length of the page the handler wrote: 6 + 6 for the opening tags, 5 for
  // the text, 7 + 7 for the closing tags. HEAD drops the body but keeps its length.
  EXPECT_EQ(head.header().Get("Content-Length"), "31");
  EXPECT_EQ(head.header().Get("Content-Type"), "text/html; charset=utf-8");  // sniffed
  auto nm = ServeInProcess(m, NewRequest("GET", "/304"));
  EXPECT_EQ(nm.status(), 304);
  // The handler did set Content-Type, so its absence shows that it is removed for a 304, while the
  // entity tag survives.
  EXPECT_FALSE(nm.header().Has("Content-Type"));
  EXPECT_FALSE(nm.header().Has("Content-Length"));
  EXPECT_EQ(nm.header().Get("Etag"), "\"1\"");
}

TEST(Header, CaseInsensitiveMultiValued) {
  Header h;
  // The two spellings fold to one name and must give two fields, with Get returning the first.
  h.Add("accept-encoding", "gzip");
  h.Add("ACCEPT-ENCODING", "br");
  h.Add("X-Other", "1");
  EXPECT_EQ(h.Get("Accept-Encoding"), "gzip");
  EXPECT_EQ(h.Values("accept-encoding"), (std::vector<std::string>{"gzip", "br"}));
  EXPECT_EQ(h.Fields()[0].first, "Accept-Encoding");
  h.Set("Accept-encoding", "identity");
  // Set collapses both earlier values into one.
  EXPECT_EQ(h.Values("Accept-Encoding"), (std::vector<std::string>{"identity"}));
  EXPECT_EQ(h.Fields()[0].first, "Accept-Encoding");  // kept in place
  h.Del("x-other");
  EXPECT_FALSE(h.Has("X-Other"));
  EXPECT_EQ(CanonicalHeaderKey("content-security-policy"), "Content-Security-Policy");
  // The blank is not valid in a field name, so not even the first letter is raised.
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
}

}  // namespace
}  // namespace http
