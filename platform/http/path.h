// URL path helpers with the semantics of Go's path and net/url packages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// Go's path.Clean: the shortest path equivalent to p by purely lexical
// processing (repeated slashes, "." and ".." resolved); "" becomes ".".
std::string CleanPath(std::string_view p);

// The router's form: rooted, cleaned, a trailing slash kept ("" -> "/").
std::string CleanRoutePath(std::string_view p);

// Percent-decoding; nullopt for a malformed escape. QueryUnescape also turns
// '+' into a blank.
std::optional<std::string> PathUnescape(std::string_view s);
std::optional<std::string> QueryUnescape(std::string_view s);

// Percent-encodes every byte outside RFC 3986's unreserved set (A-Z a-z 0-9
// - . _ ~), "/" too unless keepSlash: a path segment, or a whole path.
std::string EscapeUnreserved(std::string_view s, bool keepSlash);

// Escaping as in Go's url.URL.EscapedPath and url.QueryEscape.
std::string EscapePath(std::string_view path);
std::string QueryEscape(std::string_view s);

// True when a '/'- or '\\'-separated segment of p is "..".
bool ContainsDotDot(std::string_view p);

}  // namespace http
