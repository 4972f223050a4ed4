// Content types: by file extension and by sniffing content (Go's
// mime.TypeByExtension and http.DetectContentType).
#pragma once

#include <string>
#include <string_view>

namespace http {

// The content type for a file extension such as ".css" (case-insensitive), or "".
std::string TypeByExtension(std::string_view ext);

// The WHATWG sniffing algorithm over at most the first 512 bytes; never "".
std::string DetectContentType(std::string_view data);

}  // namespace http
