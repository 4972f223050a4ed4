/*
 * Reduces the spellings of a relay URL to one key, then breaks that key into what a connection
 * needs to dial and to send its request. Both public functions go through Split, which does the
 * lexical checks, while each applies its own scheme and port rules. NormalizeURL reports no
 * errors: text that Split rejects passes through and fails again in ParseRelayURL, which returns
 * the error.
 */
#include "platform/relaypool/url.h"

#include <algorithm>
#include <cctype>

namespace relaypool {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The result is a view into the caller's buffer, so it must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Parts {
  std::string scheme, host, port, path, rest;  // rest: "?query" (fragment dropped)
  bool ipv6 = false;
};

// On false, p may already be partly filled, so callers must discard it.
bool Split(std::string_view url, Parts& p) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  p.scheme = Lower(url.substr(0, sep));
  std::string_view tail = url.substr(sep + 3);
  auto hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  auto end = tail.find_first_of("/?");
  std::string_view authority = tail.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view() : tail.substr(end);
  if (authority.find('@') != std::string_view::npos) return false;  // no user info
  // Brackets are handled first because the colons inside an IPv6 literal would otherwise be taken
  // for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    p.host = Lower(authority.substr(1, close - 1));
    p.ipv6 = true;
    std::string_view r = authority.substr(close + 1);
    if (!r.empty()) {
      if (r.front() != ':') return false;
      p.port = std::string(r.substr(1));
    }
  } else {
    auto colon = authority.find(':');
    p.host = Lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) p.port = std::string(authority.substr(colon + 1));
  }
  if (p.host.empty()) return false;
  // An empty port passes, so "h:" means the same as "h". A second colon, as in "h:1:2", leaves
  // "1:2" as port and fails here.
  for (char c : p.port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  auto q = after.find('?');
  p.path = std::string(after.substr(0, q));
  if (q != std::string_view::npos) p.rest = std::string(after.substr(q));
  return true;
}

}  // namespace

std::string NormalizeURL(std::string_view raw) {
  std::string_view url = Trim(raw);
  if (url.empty()) return "";
  // Like Go's url.Parse, refuse control characters and blanks inside a URL; trimming
  // them later (after the path's trailing slash is cut) would make normalising twice
  // give another key for the same relay.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return "";
  }
  std::string full;
  if (url.find("://") == std::string_view::npos) {
    // The lowered copy only picks the scheme; Split lowers the host itself later.
    std::string host = Lower(url.substr(0, url.find_first_of(":/?")));
    full = (host == "localhost" || host == "127.0.0.1" ? "ws://" : "wss://") + std::string(url);
  } else {
    full = std::string(url);
  }
  Parts p;
  if (!Split(full, p)) return full;  // left as given; connecting to it fails
  if (p.scheme == "http") p.scheme = "ws";
  if (p.scheme == "https") p.scheme = "wss";
  if ((p.scheme == "ws" && p.port == "80") || (p.scheme == "wss" && p.port == "443")) p.port.clear();
  while (!p.path.empty() && p.path.back() == '/') p.path.pop_back();
  std::string out = p.scheme + "://" + (p.ipv6 ? "[" + p.host + "]" : p.host);
  if (!p.port.empty()) out += ":" + p.port;
  return out + p.path + p.rest;
}

errors::Result<RelayAddress> ParseRelayURL(std::string_view normalized) {
  auto invalid = [&] { return errors::Fail(errors::Errorf("invalid relay URL \"%s\"", std::string(normalized))); };
  Parts p;
  if (!Split(normalized, p)) return invalid();
  RelayAddress a;
  if (p.scheme == "wss") {
    a.tls = true;
  } else if (p.scheme != "ws") {
    return invalid();
  }
  // Split guarantees digits only, and the length test runs first, so std::stoi can neither throw
  // nor overflow; "65536" is refused by the last test.
  if (!p.port.empty() && (p.port.size() > 5 || std::stoi(p.port) == 0 || std::stoi(p.port) > 65535)) return invalid();
  a.host = p.host;
  a.port = p.port.empty() ? (a.tls ? "443" : "80") : p.port;
  // An empty path with rest "?x=1" yields "/?x=1".
  a.target = (p.path.empty() ? "/" : p.path) + p.rest;
  a.host_header = p.ipv6 ? "[" + p.host + "]" : p.host;
  if (!p.port.empty()) a.host_header += ":" + p.port;
  return a;
}

}  // namespace relaypool
