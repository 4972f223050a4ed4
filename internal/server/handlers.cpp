// Page routes, the not-found page, static files and the favicon.
#include "internal/server/server.h"
#include "platform/http/date.h"
#include "platform/http/fileserver.h"

namespace server {

using http::Request;
using http::ResponseWriter;

void Server::servePage(ResponseWriter& w, const Request& r,
                       const std::shared_ptr<const cache::CachedPage>& page, const char* contentType) const {
  auto& h = w.header();
  h.Set("Content-Type", contentType);
  h.Set("ETag", page->ETag);
  h.Set("Cache-Control", "public, max-age=3600");
  h.Set("Last-Modified", http::FormatHTTPDate(page->LastUpdated));
  auto inm = r.header.Values("If-None-Match");
  if (!inm.empty() && inm.front() == page->ETag) {
    w.WriteHeader(304);
    return;
  }
  auto ae = r.header.Values("Accept-Encoding");
  if (!ae.empty() && ae.front().find("gzip") != std::string::npos && !page->Compressed.empty()) {
    h.Set("Content-Encoding", "gzip");
    h.Set("Vary", "Accept-Encoding");
    w.WriteHeader(200);
    w.WriteShared(page, page->Compressed);
    return;
  }
  w.WriteHeader(200);
  w.WriteShared(page, page->Content);
}

void Server::handle404(ResponseWriter& w, const Request&) const {
  errors::Result<std::string> html = errors::Fail("no error page renderer");
  if (htmlGenerator_) html = htmlGenerator_->GenerateErrorPage(404);
  if (html) {
    w.header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(404);
    w.Write(std::move(*html));
    return;
  }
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
  std::string rest = r.path.substr(std::min(prefix.size(), r.path.size()));
  http::ServeDir(w, r, "./static", "/" + rest);
}

void Server::handleFavicon(ResponseWriter& w, const Request& r) const {
  http::ServeFile(w, r, "./static/Tolvern_Icon_Black.svg");
}

}  // namespace server
