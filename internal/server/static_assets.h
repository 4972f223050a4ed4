// Static text assets (CSS, JavaScript, SVG) with a gzip form computed once per
// version of the file, an entity tag and caching headers.
#pragma once

#include <memory>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace server {

// Browsers keep an asset this long, then revalidate it (a 304 when unchanged):
// a changed asset reaches every visitor within five minutes of a deploy.
inline constexpr const char* kStaticCacheControl = "public, max-age=300";

class StaticAssets {
 public:
  StaticAssets();
  ~StaticAssets();
  StaticAssets(const StaticAssets&) = delete;
  StaticAssets& operator=(const StaticAssets&) = delete;

  // Answers a request for `urlPath` (rooted, "/style.css") below the directory
  // `root` when it names a regular CSS, JavaScript or SVG file of at most 1 MiB:
  // Cache-Control, ETag (a "-gzip" one for the gzip form), Last-Modified and
  // Vary, gzip when the client accepts it, 304 for a matching If-None-Match or,
  // without one, If-Modified-Since. The plain form of such a file keeps byte
  // ranges: its headers are set and false is returned, as for every other path,
  // so that the caller's file server answers it.
  bool Serve(http::ResponseWriter& w, const http::Request& r, const std::string& root,
             const std::string& urlPath) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
