// Static file responses with the behaviour of Go's http.ServeFile and
// http.FileServer: content type by extension then by sniffing, Last-Modified,
// conditional requests, byte ranges (multipart/byteranges for several),
// index.html and trailing-slash redirects and directory listings.
#pragma once

#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace http {

// Single-file mode: a request path with a ".." segment ('/' or '\\' separated)
// gets 400 "invalid URL path"; then `name` (a file-system path) is served.
void ServeFile(ResponseWriter& w, const Request& r, const std::string& name);

// ServeFile for `name` below the directory `root` ("/2024/clip.png"): the same
// replies, but the path and its symbolic links are resolved inside `root`, so
// that nothing outside it is served.
void ServeFileIn(ResponseWriter& w, const Request& r, const std::string& root, const std::string& name);

// Directory mode (FileServer over `root`): `urlPath` is the request path below
// the mount point, rooted ("/css/site.css"). Nothing outside `root` is reachable.
void ServeDir(ResponseWriter& w, const Request& r, const std::string& root, const std::string& urlPath);

}  // namespace http
