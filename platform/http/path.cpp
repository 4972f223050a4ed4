/*
 * Cleans, decodes and encodes URL paths with functions that keep no state and build a new string
 * for each result. CleanRoutePath roots its input, hands it to CleanPath and puts a trailing slash
 * back. The two decoders share one worker and the two Go-style encoders another, each steered by a
 * flag. Cleaning never decodes, so "%2e%2e" is an ordinary segment until a caller has unescaped
 * it.
 */
#include "platform/http/path.h"

namespace http {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r is the read position; dotdot is the length of out that a later ".." may not cut into, namely
  // the root slash or the leading ".." segments already written.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last segment together with its slash: with out "abc/def", w walks from 6 back
        // to 3 and out becomes "abc".
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string CleanRoutePath(std::string_view p) {
  if (p.empty()) return "/";
  // Declared out here because p may be made to view it and is still read after the cleaning.
  std::string rooted;
  if (p[0] != '/') {
    rooted = "/";
    rooted += p;
    p = rooted;
  }
  std::string np = CleanPath(p);
  if (p.back() == '/' && np != "/") np += '/';
  return np;
}

namespace {
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two digits must follow: in "abc%4" i is 3 and the size 5, so the escape is cut short.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = unhex(s[i + 1]), l = unhex(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
    } else if (c == '+' && query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Go's shouldEscape for encodePath (path = true) and encodeQueryComponent.
bool shouldEscape(unsigned char c, bool path) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      // A literal '?' in a path would start the query.
      if (path) return c == '?';
      return true;
    default:
      return true;
  }
}

std::string escape(std::string_view s, bool path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned, or a byte from 0x80 up could be negative and index outside hex.
  for (unsigned char c : s) {
    if (!path && c == ' ') {
      out.push_back('+');
    } else if (shouldEscape(c, path)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}
}  // namespace

std::string EscapeUnreserved(std::string_view s, bool keepSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }
std::optional<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }
std::string EscapePath(std::string_view path) { return escape(path, true); }
std::string QueryEscape(std::string_view s) { return escape(s, false); }

bool ContainsDotDot(std::string_view p) {
  if (p.find("..") == std::string_view::npos) return false;
  size_t start = 0;
  // Runs one step past the end so that the last segment, which no separator closes, is tested too.
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      if (p.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace http
