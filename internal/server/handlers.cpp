// Page routes, the not-found page, static files and the favicon.
#include "internal/server/rendered_page.h"
#include "internal/server/server.h"
#include "platform/http/date.h"
#include "platform/http/fileserver.h"
#include "platform/http/negotiate.h"

namespace server {

using http::Request;
using http::ResponseWriter;

// A page has a plain and (nearly always) a gzip form. The form is chosen by the
// Accept-Encoding q-values; each form has its own entity tag, so that a cache
// never answers a conditional request of one form with the other; every reply,
// 304 included, says that the choice depends on Accept-Encoding.
void Server::servePage(ResponseWriter& w, const Request& r,
                       const std::shared_ptr<const cache::CachedPage>& page, const char* contentType) const {
  auto& h = w.header();
  const bool hasGzip = !page->Compressed.empty();
  const bool gzip = hasGzip && http::AcceptsGzip(r.header.Values("Accept-Encoding"));
  std::string etag = gzip ? http::GzipETag(page->ETag) : page->ETag;
  h.Set("Content-Type", contentType);
  h.Set("ETag", etag);
  h.Set("Cache-Control", "public, max-age=3600");
  h.Set("Last-Modified", http::FormatHTTPDate(page->LastUpdated));
  if (hasGzip) h.Set("Vary", "Accept-Encoding");
  if (http::IfNoneMatch(r.header.Values("If-None-Match"), etag)) {
    w.WriteHeader(304);
    return;
  }
  if (gzip) {
    h.Set("Content-Encoding", "gzip");
    w.WriteHeader(200);
    w.WriteShared(page, page->Compressed);
    return;
  }
  w.WriteHeader(200);
  w.WriteShared(page, page->Content);
}

void Server::serveRendered(ResponseWriter& w, const Request& r, int status,
                           const std::shared_ptr<const cache::CachedPage>& page) const {
  auto& h = w.header();
  h.Set("Content-Type", "text/html; charset=utf-8");
  auto ae = r.header.Values("Accept-Encoding");
  if (!ae.empty() && ae.front().find("gzip") != std::string::npos && !page->Compressed.empty()) {
    h.Set("Content-Encoding", "gzip");
    h.Set("Vary", "Accept-Encoding");
    w.WriteHeader(status);
    w.WriteShared(page, page->Compressed);
    return;
  }
  w.WriteHeader(status);
  w.WriteShared(page, page->Content);
}

// Rendered once and kept with its gzip copy until a template changes.
void Server::handle404(ResponseWriter& w, const Request& r) const {
  if (auto page = notFoundPage_->Get()) return serveRendered(w, r, 404, page);
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  w.Write("404 - Page Not Found");
}

void Server::servePath(ResponseWriter& w, const Request& r, const std::string& path) const {
  if (auto page = cache_->Get(path)) return servePage(w, r, page);
  http::Error(w, "Page not ready", 503);
}

void Server::handleLanding(ResponseWriter& w, const Request& r) const {
  if (r.path != "/") return handle404(w, r);
  servePath(w, r, "/");
}

void Server::handleWiki(ResponseWriter& w, const Request& r) const {
  if (r.path == "/wiki" || r.path == "/wiki/") return servePath(w, r, "/wiki");
  if (auto page = cache_->Get(r.path)) return servePage(w, r, page);
  handle404(w, r);
}

void Server::handleBlog(ResponseWriter& w, const Request& r) const { servePath(w, r, "/blog"); }
void Server::handleArticles(ResponseWriter& w, const Request& r) const { servePath(w, r, "/articles"); }
void Server::handleEBooks(ResponseWriter& w, const Request& r) const { servePath(w, r, "/ebooks"); }
void Server::handleFeed(ResponseWriter& w, const Request& r) const { servePath(w, r, "/feed"); }

void Server::handleStatic(ResponseWriter& w, const Request& r) const {
  static const std::string prefix = "/static/";
  std::string rest = "/" + r.path.substr(std::min(prefix.size(), r.path.size()));
  if (staticAssets_->Serve(w, r, "./static", rest)) return;
  http::ServeDir(w, r, "./static", rest);
}

void Server::handleFavicon(ResponseWriter& w, const Request& r) const {
  if (staticAssets_->Serve(w, r, "./static", "/Tolvern_Icon_Black.svg")) return;
  http::ServeFile(w, r, "./static/Tolvern_Icon_Black.svg");
}

}  // namespace server
