// Fuzzes the HTTP building blocks that read request text: path cleaning and
// percent-decoding, request targets, query strings and forms, media types,
// header names, HTTP dates and content sniffing. Every function must accept
// any input, and what it produces must survive a round trip:
//  - CleanPath and CleanRoutePath are idempotent and leave no "." or ".."
//    segment in a rooted path;
//  - PathUnescape(EscapePath(s)) and QueryUnescape(QueryEscape(s)) give s;
//  - a parsed query re-encoded parses to the same values without error;
//  - a parsed media type written back parses to the same type and parameters;
//  - a parsed date formatted again parses to the same instant;
//  - Accept-Encoding, If-None-Match and Transfer-Encoding read the same list
//    whether it comes as one field line or split over several; a refusal of
//    gzip added to a list that does not name it always wins, an entity tag added to a list always
//    matches, and "chunked" added after codings that end in it is invalid.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/date.h"
#include "platform/http/form.h"
#include "platform/http/header.h"
#include "platform/http/negotiate.h"
#include "platform/http/path.h"
#include "platform/http/request.h"
#include "platform/http/sniff.h"
#include "platform/http/wire.h"
#include "tests/fuzz/support/response_check.h"

namespace {

using fuzzing::Fail;

bool hasDotSegment(std::string_view p) {
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      auto seg = p.substr(start, i - start);
      if (seg == "." || seg == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

void paths(std::string_view s) {
  std::string c = http::CleanPath(s);
  if (http::CleanPath(c) != c) Fail("CleanPath not idempotent", s);
  if (!s.empty() && s[0] == '/' && (c.empty() || c[0] != '/' || hasDotSegment(c))) Fail("CleanPath left a dot segment", c);
  if (c.find("//") != std::string::npos) Fail("CleanPath left a double slash", c);
  std::string rc = http::CleanRoutePath(s);
  if (rc.empty() || rc[0] != '/' || http::CleanRoutePath(rc) != rc || hasDotSegment(rc)) Fail("CleanRoutePath", rc);

  auto pe = http::EscapePath(s);
  auto pu = http::PathUnescape(pe);
  if (!pu || *pu != s) Fail("EscapePath does not round-trip", s);
  auto qe = http::QueryEscape(s);
  auto qu = http::QueryUnescape(qe);
  if (!qu || *qu != s) Fail("QueryEscape does not round-trip", s);
  for (char ch : qe)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
          std::string_view("-_.~%+").find(ch) != std::string_view::npos))
      Fail("QueryEscape left a reserved byte", qe);
  (void)http::ContainsDotDot(s);
}

void target(std::string_view s) {
  http::Request r;
  r.target.assign(s);
  std::string err;
  if (!http::ParseRequestTarget(r, &err)) {
    if (err.empty()) Fail("ParseRequestTarget failed without a message", s);
    return;
  }
  if (r.path == "*") return;
  auto dec = http::PathUnescape(r.rawPath);
  if (!dec || *dec != r.path) Fail("path is not the decoded raw path", s);
  if (r.rawPath.find('?') != std::string::npos) Fail("query left in the raw path", s);
}

void query(std::string_view s) {
  errors::Status st;
  http::Values v = http::ParseQuery(s, &st);
  std::string again;
  for (const auto& [k, vs] : v.map())
    for (const auto& val : vs) {
      if (!again.empty()) again += '&';
      again += http::QueryEscape(k) + "=" + http::QueryEscape(val);
    }
  errors::Status st2;
  http::Values w = http::ParseQuery(again, &st2);
  if (!st2) Fail("re-encoded query does not parse", again);
  if (w.map() != v.map()) Fail("re-encoded query parses differently", again);

  // The same text as a form body, with a content type from the input.
  http::Request r;
  r.method = "POST";
  r.header.Set("Content-Type", s.substr(0, s.find('\n')));
  r.body.assign(s);
  r.rawQuery.assign(s.substr(0, 64));
  http::ParsedForm f = http::ParseForm(r);
  for (const auto& [k, vs] : f.postForm.map()) {
    auto* all = f.form.All(k);
    if (!all || all->size() < vs.size()) Fail("body values missing from the form", k);
  }
}

void mediaType(std::string_view s) {
  auto mt = http::ParseMediaType(s);
  if (!mt) return;
  const auto& [type, params] = *mt;
  for (char c : type)
    if (c >= 'A' && c <= 'Z') Fail("media type not lower case", type);
  std::string again = type;
  for (const auto& [k, v] : params) {
    for (char c : k)
      if (c >= 'A' && c <= 'Z') Fail("parameter name not lower case", k);
    again += "; " + k + "=\"";
    for (char c : v) {
      again += '\\';
      again += c;
    }
    again += '"';
  }
  auto back = http::ParseMediaType(again);
  if (!back || back->first != type || back->second != params) Fail("media type does not round-trip", again);
}

void header(std::string_view s) {
  std::string key(s.substr(0, s.find(':')));
  std::string value(s.substr(std::min(s.size(), key.size() + 1)));
  std::string canon = http::CanonicalHeaderKey(key);
  if (http::CanonicalHeaderKey(canon) != canon) Fail("CanonicalHeaderKey not idempotent", key);
  if (!http::EqualFold(canon, key)) Fail("CanonicalHeaderKey changed more than case", key);
  http::Header h;
  h.Add("X-Fixed", "1");
  h.Add(key, value);
  h.Add(key, "second");
  if (h.Get(key) != value || h.Values(key).size() != 2) Fail("Header Add/Get", key);
  h.Set(key, "only");
  if (h.Values(key).size() != 1 || h.Get(key) != "only") Fail("Header Set", key);
  h.Del(key);
  if (h.Has(key) || (!http::EqualFold(key, "X-Fixed") && h.Get("X-Fixed") != "1")) Fail("Header Del", key);
}

void date(std::string_view s) {
  auto t = http::ParseHTTPDate(s);
  if (!t) return;
  auto secs = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  // Only instants well inside the clock's range (about 1697 to 2242): a date
  // beyond it has no exact time_point to come back to.
  if (secs < -(int64_t{1} << 33) || secs > (int64_t{1} << 33)) return;
  std::string f = http::FormatHTTPDate(*t);
  auto back = http::ParseHTTPDate(f);
  if (!back || *back != *t) Fail("HTTP date does not round-trip", f);
}

void sniff(std::string_view s) {
  if (http::DetectContentType(s).empty()) Fail("DetectContentType gave nothing");
  auto dot = s.rfind('.');
  (void)http::TypeByExtension(s.substr(dot == std::string_view::npos ? s.size() : dot));
}

// The input's comma-separated members, one field line each.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

void lists(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos) return;
  const std::vector<std::string> one{std::string(s)};
  const auto many = splitLines(s);
  if (http::AcceptsGzip(one) != http::AcceptsGzip(many)) Fail("Accept-Encoding depends on line splitting", s);
  std::string lower(s);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // (gzip named twice counts with its best q, so only for lists that do not name it)
  if (lower.find("gzip") == std::string::npos && http::AcceptsGzip({std::string(s) + ", gzip;q=0"}))
    Fail("gzip;q=0 did not refuse gzip", s);
  if (http::IfNoneMatch(one, "\"t\"") != http::IfNoneMatch(many, "\"t\"")) Fail("If-None-Match depends on line splitting", s);
  if (!http::IfNoneMatch({std::string(s) + ", W/\"t\""}, "\"t\"")) Fail("a listed tag did not match", s);
  if (http::GzipETag("\"t\"") == "\"t\"") Fail("gzip tag equals the plain tag");
  auto te = http::ClassifyTransferEncoding(one);
  if (te != http::ClassifyTransferEncoding(many)) Fail("Transfer-Encoding depends on line splitting", s);
  if (te != http::TransferEncoding::Invalid &&
      http::ClassifyTransferEncoding({std::string(s) + ", chunked"}) != http::TransferEncoding::Invalid)
    Fail("chunked twice was accepted", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  paths(s);
  target(s);
  query(s);
  mediaType(s);
  header(s);
  date(s);
  sniff(s);
  lists(s);
  return 0;
}
