// Health, metrics, sitemap, robots and the media files.
#include "internal/server/server.h"
#include "platform/http/fileserver.h"
#include "platform/http/path.h"

namespace server {

using http::Request;
using http::ResponseWriter;

void Server::handleHealth(ResponseWriter& w, const Request&) const {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  if (cache_->Size() > 0) {
    w.WriteHeader(200);
    w.Write("OK");
    return;
  }
  w.WriteHeader(503);
  w.Write("Not ready");
}

void Server::handleMetrics(ResponseWriter& w, const Request&) const {
  size_t pages = cache_->Size();
  size_t items = feedCache_ ? feedCache_->Get()->size() : 0;
  w.header().Set("Content-Type", "text/plain");
  w.WriteHeader(200);
  w.Write("cache_size " + std::to_string(pages) + "\nfeed_items " + std::to_string(items) + "\n");
}

void Server::handleSitemap(ResponseWriter& w, const Request& r) const {
  // The rewarmer's sitemap lists every published page; until its first cycle
  // ends, an empty urlset.
  if (auto page = cache_->Get("/sitemap.xml")) return servePage(w, r, page, "application/xml");
  static const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
      "</urlset>";
  w.header().Set("Content-Type", "application/xml");
  w.WriteHeader(200);
  w.Write(body);
}

void Server::handleRobots(ResponseWriter& w, const Request&) const {
  w.header().Set("Content-Type", "text/plain");
  w.WriteHeader(200);
  // Crawlers want the sitemap's absolute URL.
  std::string base = options_.siteURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  w.Write("User-agent: *\nAllow: /\nSitemap: " + base + "/sitemap.xml\n");
}

void Server::handleMediaCache(ResponseWriter& w, const Request& r) const {
  static const std::string prefix = "/cache/media/";
  if (!mediaCache_) return http::Error(w, "Media cache not available", 503);
  if (r.path == prefix) return http::Error(w, "Invalid path", 400);
  std::string rest = r.path.substr(std::min(prefix.size(), r.path.size()));
  std::string dir = mediaCache_->GetCacheDir();
  std::string file = http::CleanPath(dir + "/" + rest);
  // The router has already resolved ".." in the URL; still never leave the directory.
  std::string cleanDir = http::CleanPath(dir);
  bool inside = cleanDir == "." ? !(file == ".." || file.rfind("../", 0) == 0)
                                : file == cleanDir || file.rfind(cleanDir == "/" ? "/" : cleanDir + "/", 0) == 0;
  if (!inside) return http::Error(w, "invalid URL path", 400);
  // Resolved beneath the media directory: no symbolic link leads out of it.
  http::ServeFileIn(w, r, dir, file.substr(std::min(file.size(), cleanDir == "." ? size_t{0} : cleanDir.size())));
}

}  // namespace server
