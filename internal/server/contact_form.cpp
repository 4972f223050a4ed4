/*
 * Cleans and measures contact form text, and decides whether a post came from this site's own
 * pages. The text helpers work on UTF-8 bytes, where a byte of the form 10xxxxxx continues a
 * character and any other starts one. FromOwnSite runs the claimed Origin or Referer, siteURL and
 * the request's Host through OriginOf, so both sides of a comparison are normalised alike.
 */
#include "internal/server/contact_form.h"

#include <cctype>

namespace server {

std::string StripControlCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare below 0x20 and
    // UTF-8 text would be dropped.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n') continue;
    out.push_back(c);
  }
  return out;
}

size_t CountCharacters(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string TruncateCharacters(std::string_view s, size_t maxChars) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts only where the next character starts, so the last kept one has all its bytes:
      // "\xC3\xA9\xC3\xA9" with maxChars 1 returns at i = 2.
      if (n == maxChars) return std::string(s.substr(0, i));
      ++n;
    }
  }
  return std::string(s);
}

std::optional<std::string> OriginOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string authority(rest.substr(0, end));
  // Text before an '@' is user information, not the host, so such an authority is refused rather
  // than compared.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  for (auto& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string defaultPort = scheme == "http" ? ":80" : ":443";
  // The strict comparison leaves an authority that is nothing but the port as it is, so the result
  // never has an empty host.
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0)
    authority.resize(authority.size() - defaultPort.size());
  return scheme + "://" + authority;
}

bool FromOwnSite(const http::Request& r, const std::string& siteURL) {
  std::string claimed;
  if (auto origins = r.header.Values("Origin"); !origins.empty()) {
    claimed = origins.front();
    if (claimed == "null") return false;
  } else if (auto referers = r.header.Values("Referer"); !referers.empty()) {
    claimed = referers.front();
  } else {
    return true;
  }
  auto origin = OriginOf(claimed);
  if (!origin) return false;
  if (auto site = OriginOf(siteURL); site && *site == *origin) return true;
  if (!r.host.empty()) {
    for (const char* scheme : {"http://", "https://"}) {
      if (auto own = OriginOf(scheme + r.host); own && *own == *origin) return true;
    }
  }
  return false;
}

}  // namespace server
