// Item pages, Atom feeds and search: answered from the page cache like every
// page, except the search page, which is rendered per query.
#include "internal/server/server.h"
#include "platform/http/form.h"

namespace server {

using http::Request;
using http::ResponseWriter;

namespace {

constexpr size_t kMaxQueryBytes = 200;
constexpr size_t kMaxHits = 50;

bool isKnownFeed(const std::string& path) {
  return path == "/feeds/blog.atom" || path == "/feeds/articles.atom" || path == "/feeds/wiki.atom" ||
         path == "/feeds/notes.atom";
}

}  // namespace

void Server::handleItemPage(ResponseWriter& w, const Request& r) const {
  // "/blog/" itself is no page; every item path was stored by the rewarmer.
  if (!r.path.ends_with("/")) {
    if (auto page = cache_->Get(r.path)) return servePage(w, r, page);
  }
  handle404(w, r);
}

void Server::handleFeeds(ResponseWriter& w, const Request& r) const {
  if (auto page = cache_->Get(r.path)) return servePage(w, r, page, "application/atom+xml; charset=utf-8");
  if (isKnownFeed(r.path)) return http::Error(w, "Page not ready", 503);
  handle404(w, r);
}

void Server::handleSearchIndex(ResponseWriter& w, const Request& r) const {
  if (auto page = cache_->Get("/search-index.json")) return servePage(w, r, page, "application/json");
  http::Error(w, "Page not ready", 503);
}

void Server::handleSearch(ResponseWriter& w, const Request& r) const {
  std::string query = http::ParseQuery(r.rawQuery).Get("q");
  if (query.size() > kMaxQueryBytes) query.resize(kMaxQueryBytes);
  std::vector<site::SearchHit> hits;
  if (!query.empty() && options_.published) hits = options_.published->Search()->Query(query, kMaxHits);
  errors::Result<std::string> html = errors::Fail("no search page renderer");
  if (htmlGenerator_) html = htmlGenerator_->GenerateSearchPage(query, hits);
  if (!html) return http::Error(w, "Search is not available", 503);
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  // Results change with every cycle; shared caches may keep them briefly.
  w.header().Set("Cache-Control", "public, max-age=300");
  w.WriteHeader(200);
  w.Write(std::move(*html));
}

}  // namespace server
