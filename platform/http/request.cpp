/*
 * Splits a request target into its raw and decoded parts, taking the host from an absolute target,
 * and rejects control characters, a missing scheme and malformed escapes. The request is changed
 * as parsing goes on, so after a failure its host or query may already be set.
 */
#include "platform/http/request.h"

#include "platform/http/path.h"

namespace http {

namespace {
bool fail(std::string* error, const char* msg) {
  if (error) *error = msg;
  return false;
}
}  // namespace

bool ParseRequestTarget(Request& r, std::string* error) {
  std::string_view t = r.target;
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7f) return fail(error, "net/url: invalid control character in URL");
  if (t == "*") {
    r.path = r.rawPath = "*";
    r.rawQuery.clear();
    return true;
  }
  std::string_view rest = t;
  if (rest.empty() || rest[0] != '/') {
    // absolute form: scheme "://" authority path
    auto colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) return fail(error, "invalid URI for request");
    rest = rest.substr(colon + 3);
    auto slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    // Cuts off any user info before the host; the last '@' counts.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    r.host.assign(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string_view p = rest;
  r.rawQuery.clear();
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p = rest.substr(0, q);
    r.rawQuery.assign(rest.substr(q + 1));
  }
  // Decoded only after the query is cut off, so an escaped "%3F" stays part of the path.
  auto decoded = PathUnescape(p);
  if (!decoded) return fail(error, "invalid URL escape");
  r.rawPath.assign(p);
  r.path = std::move(*decoded);
  return true;
}

}  // namespace http
