/*
 * Decodes form data from query strings and request bodies. ParseForm uses ParseMediaType to decide
 * whether the body is a URL-encoded form, runs ParseQuery over body and query string, and merges
 * both into one set of values. Parsing is tolerant: a bad pair is reported through the status
 * while the good ones are kept, so callers can get values and an error together.
 */
#include "platform/http/form.h"

#include "platform/http/path.h"

namespace http {

// An absent key and an empty value look the same here; All tells them apart.
std::string Values::Get(const std::string& key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}

// The pointer refers into this object, so it must not outlive it. Null means the key is absent.
const std::vector<std::string>* Values::All(const std::string& key) const {
  auto it = m_.find(key);
  return it == m_.end() ? nullptr : &it->second;
}

Values ParseQuery(std::string_view query, errors::Status* status) {
  Values v;
  bool failed = false;
  auto setErr = [&](std::string msg) {
    // Only the first error is kept, and status may be null when the caller doesn't care.
    if (!failed && status) *status = errors::Fail(std::move(msg));
    failed = true;
  };
  while (!query.empty()) {
    std::string_view key = query;
    auto amp = query.find('&');
    if (amp != std::string_view::npos) {
      key = query.substr(0, amp);
      query = query.substr(amp + 1);
    } else {
      query = {};
    }
    // The semicolon spoils just its own pair: "a=1&b;c=2&d=3" still yields a and d.
    if (key.find(';') != std::string_view::npos) {
      setErr("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    // Splits at the first "=" only, so "a=b=c" gives the value "b=c", and a bare "a" gets an empty
    // value.
    if (auto eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    // Unescaping comes after splitting, so an encoded "&" or "=" remains data.
    auto k = QueryUnescape(key);
    if (!k) {
      setErr("invalid URL escape \"" + std::string(key.substr(key.find('%'), 3)) + "\"");
      continue;
    }
    auto val = QueryUnescape(value);
    if (!val) {
      setErr("invalid URL escape \"" + std::string(value.substr(value.find('%'), 3)) + "\"");
      continue;
    }
    v.Add(*k, std::move(*val));
  }
  return v;
}

namespace {
// Takes an unsigned char so that bytes from 0x80 up are rejected by the range test instead of
// appearing negative.
bool isTokenChar(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return false;
    default:
      return true;
  }
}

// Moves s past the token. An empty result means that s did not start with a token character and is
// unchanged.
std::string_view consumeToken(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  auto tok = s.substr(0, i);
  s = s.substr(i);
  return tok;
}

void trimLeft(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s = s.substr(1);
}
void trim(std::string_view& s) {
  trimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s = s.substr(0, s.size() - 1);
}

// Changes ASCII letters only, whatever the locale.
std::string lowerStr(std::string_view s) {
  std::string o(s);
  for (auto& c : o)
    if (c >= 'A' && c <= 'Z') c += 32;
  return o;
}

// token, or quoted-string; nullopt when neither.
std::optional<std::string> consumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] != '"') {
    auto t = consumeToken(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s = s.substr(i + 1);
      return out;
    }
    // A backslash makes the next character literal, so an escaped quote doesn't end the string.
    if (c == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;
}
}  // namespace

// The type and parameter names are lowercased, but values keep their case: "Text/HTML;
// Charset=UTF-8" gives "text/html" with charset "UTF-8". A type without a slash is accepted.
errors::Result<std::pair<std::string, std::map<std::string, std::string>>> ParseMediaType(
    std::string_view v) {
  std::string_view base = v, rest;
  if (auto semi = v.find(';'); semi != std::string_view::npos) {
    base = v.substr(0, semi);
    rest = v.substr(semi);
  }
  trim(base);
  std::string mediatype = lowerStr(base);
  {
    std::string_view s = mediatype;
    auto typ = consumeToken(s);
    if (typ.empty()) return errors::Fail("mime: no media type");
    if (!s.empty()) {
      if (s[0] != '/') return errors::Fail("mime: expected slash after first token");
      s = s.substr(1);
      auto sub = consumeToken(s);
      if (sub.empty()) return errors::Fail("mime: expected token after slash");
      if (!s.empty()) return errors::Fail("mime: unexpected content after media subtype");
    }
  }
  std::map<std::string, std::string> params;
  while (!rest.empty()) {
    trimLeft(rest);
    if (rest.empty()) break;
    std::string_view save = rest;
    bool ok = false;
    if (rest[0] == ';') {
      std::string_view s = rest.substr(1);
      trimLeft(s);
      auto key = consumeToken(s);
      if (!key.empty()) {
        trimLeft(s);
        if (!s.empty() && s[0] == '=') {
          s = s.substr(1);
          trimLeft(s);
          if (auto val = consumeValue(s)) {
            std::string k = lowerStr(key);
            if (params.count(k)) return errors::Fail("mime: duplicate parameter name");
            params[k] = *val;
            // rest moves on only after a complete parameter, so any stray text after a value fails
            // the semicolon test in the next round.
            rest = s;
            ok = true;
          }
        }
      }
    }
    if (!ok) {
      std::string_view t = save;
      trim(t);
      if (t == ";") break;  // a trailing semicolon is accepted
      return errors::Fail("mime: invalid media parameter");
    }
  }
  return std::make_pair(mediatype, params);
}

ParsedForm ParseForm(const Request& r) {
  ParsedForm out;
  if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    std::string ct = r.header.Get("Content-Type");
    // A body without a declared type is left unread, which is not an error.
    if (ct.empty()) ct = "application/octet-stream";
    auto mt = ParseMediaType(ct);
    if (!mt) {
      out.status = errors::Fail(mt.error());
    } else if (mt->first == "application/x-www-form-urlencoded") {
      // An oversized body is not parsed at all, so postForm stays empty, but the query string is
      // still read.
      if (r.bodyTooLarge || static_cast<int64_t>(r.body.size()) > kMaxFormBytes) {
        out.status = errors::Fail("http: POST too large");
      } else {
        errors::Status st;
        out.postForm = ParseQuery(r.body, &st);
        if (!st) out.status = st;
      }
    }
  }
  // Body values go in before query values, so form.Get prefers the body when both carry a key.
  for (const auto& [k, vs] : out.postForm.map())
    for (const auto& v : vs) out.form.Add(k, v);
  errors::Status qs;
  Values q = ParseQuery(r.rawQuery, &qs);
  // A body error takes precedence over a query error, and the query's valid pairs are added in
  // either case.
  if (!qs && out.status) out.status = qs;
  for (const auto& [k, vs] : q.map())
    for (const auto& v : vs) out.form.Add(k, v);
  return out;
}

}  // namespace http
