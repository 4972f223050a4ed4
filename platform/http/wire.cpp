/*
 * Completes a handler's response and turns its status and headers into the bytes that precede the
 * body. FinalizeResponse settles the status first, because that decides which headers stay, then
 * fills in the headers and prints them. ServeInProcess puts a handler through the same steps, and
 * ClassifyTransferEncoding judges how a request's body is framed. The only state kept between
 * calls is a date string per thread.
 */
#include "platform/http/wire.h"

#include <chrono>

#include "platform/http/date.h"
#include "platform/http/sniff.h"

namespace http {

namespace {
bool bodyAllowed(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

std::string dateNow() {
  // One cache per thread needs no lock; the date is formatted again only when the second changes.
  thread_local int64_t lastSec = -1;
  thread_local std::string last;
  auto now = std::chrono::system_clock::now();
  int64_t sec = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (sec != lastSec) {
    lastSec = sec;
    last = FormatHTTPDate(now);
  }
  return last;
}

// Writes one blank per CR or LF, so a name or value cannot end its header line and start another.
void appendClean(std::string& out, std::string_view v) {
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}
}  // namespace

TransferEncoding ClassifyTransferEncoding(const std::vector<std::string>& values) {
  std::vector<std::string_view> codings;
  for (const auto& v : values) {
    std::string_view rest(v);
    for (;;) {
      auto comma = rest.find(',');
      std::string_view c = rest.substr(0, comma);
      while (!c.empty() && (c.front() == ' ' || c.front() == '\t')) c.remove_prefix(1);
      while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.remove_suffix(1);
      // Empty list elements are dropped, so "chunked," counts as one coding.
      if (!c.empty()) codings.push_back(c);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (codings.empty() || !EqualFold(codings.back(), "chunked")) return TransferEncoding::Invalid;
  // "gzip, chunked" passes both tests and is Unsupported; "chunked, chunked" fails here.
  for (size_t i = 0; i + 1 < codings.size(); ++i)
    if (EqualFold(codings[i], "chunked")) return TransferEncoding::Invalid;
  return codings.size() == 1 ? TransferEncoding::Chunked : TransferEncoding::Unsupported;
}

bool SendsBody(const Request& r, int status) { return r.method != "HEAD" && bodyAllowed(status); }

std::string FinalizeResponse(const Request& r, ResponseWriter& w, bool keepAlive) {
  w.WriteHeader(200);
  const int status = w.status();
  auto& h = w.header();
  if (!bodyAllowed(status)) {
    if (status == 304) h.Del("Content-Type");
    h.Del("Content-Length");
    h.Del("Transfer-Encoding");
  } else {
    const int64_t size = w.bodySize();
    if (!h.Has("Content-Type") && size > 0) {
      std::string first;
      for (const auto& p : w.pieces()) {
        // A file piece ends the sample, so only bytes already in memory are sniffed.
        if (p.isFile() || first.size() >= 512) break;
        first.append(p.bytes().substr(0, 512 - first.size()));
      }
      h.Set("Content-Type", DetectContentType(first));
    }
    // Set for HEAD too, giving the size of the body that SendsBody withholds.
    h.Set("Content-Length", std::to_string(size));
  }
  if (!h.Has("Date")) h.Set("Date", dateNow());
  bool http10 = r.protoMajor == 1 && r.protoMinor == 0;
  if (!keepAlive) h.Set("Connection", "close");
  else if (http10) h.Set("Connection", "keep-alive");

  std::string out;
  out.reserve(256 + 64 * h.size());
  out += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  auto text = StatusText(status);
  if (text.empty()) out += "status code " + std::to_string(status);
  else out += text;
  out += "\r\n";
  for (const auto& [k, v] : h.Fields()) {
    if (k.empty()) continue;
    appendClean(out, k);
    out += ": ";
    appendClean(out, v);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

ResponseWriter ServeInProcess(const Handler& h, Request r) {
  ResponseWriter w;
  h.ServeHTTP(w, r);
  // Called for its changes to w; the returned header block is not needed here.
  FinalizeResponse(r, w, true);
  if (!SendsBody(r, w.status())) {
    ResponseWriter stripped;
    for (const auto& [k, v] : w.header().Fields()) stripped.header().Add(k, v);
    stripped.WriteHeader(w.status());
    return stripped;
  }
  return w;
}

Request NewRequest(std::string method, std::string target, std::string body) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  ParseRequestTarget(r);
  // Comes after parsing, so a host taken from the target is kept.
  if (r.host.empty()) r.host = "example.test";
  r.header.Set("Host", r.host);
  r.remoteAddr = "127.0.0.1:40000";
  return r;
}

}  // namespace http
