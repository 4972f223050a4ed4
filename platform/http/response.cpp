/*
 * Collects a response in memory and builds plain-text errors and redirects on top of it. A handler
 * sets header fields and appends body pieces; nothing is sent here. Pieces keep the order of the
 * writes, and each holds copied bytes, shared bytes with their owner, or a segment of an open
 * file. The writes go through WriteHeader first, so the first status set, or an implied 200, wins.
 */
#include "platform/http/response.h"

#include <unistd.h>

#include "platform/http/path.h"
#include "platform/http/request.h"

namespace http {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ResponseWriter::WriteHeader(int status) {
  // 0 means not set yet, so a later call, such as the implied 200 of a write, changes nothing.
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  if (bytes.empty()) return;
  // Joins neighbouring owned bytes into one piece, which keeps the number of buffers to send low.
  // File and shared pieces are not extended, because their bytes do not live in owned.
  if (!pieces_.empty() && !pieces_.back().isFile() && !pieces_.back().keep) {
    pieces_.back().owned.append(bytes);
    return;
  }
  BodyPiece p;
  p.owned.assign(bytes);
  pieces_.push_back(std::move(p));
}

void ResponseWriter::Write(std::string&& bytes) {
  WriteHeader(200);
  if (bytes.empty()) return;
  if (!pieces_.empty() && !pieces_.back().isFile() && !pieces_.back().keep) {
    pieces_.back().owned.append(bytes);
    return;
  }
  BodyPiece p;
  p.owned = std::move(bytes);
  pieces_.push_back(std::move(p));
}

void ResponseWriter::WriteShared(std::shared_ptr<const void> owner, std::string_view bytes) {
  WriteHeader(200);
  if (bytes.empty()) return;
  BodyPiece p;
  // Holding the owner keeps the viewed bytes alive as long as the piece. It must not be null:
  // bytes() tells shared pieces from owned ones by keep.
  p.keep = std::move(owner);
  p.view = bytes;
  pieces_.push_back(std::move(p));
}

void ResponseWriter::WriteFile(std::shared_ptr<const OpenFile> file, int64_t offset, int64_t length) {
  WriteHeader(200);
  if (length <= 0) return;
  BodyPiece p;
  p.file = std::move(file);
  p.offset = offset;
  p.length = length;
  pieces_.push_back(std::move(p));
}

int64_t ResponseWriter::bodySize() const {
  int64_t n = 0;
  for (const auto& p : pieces_) n += p.size();
  return n;
}

std::string ResponseWriter::BodyString() const {
  std::string out;
  for (const auto& p : pieces_) {
    if (!p.isFile()) {
      out.append(p.bytes());
      continue;
    }
    std::string buf(static_cast<size_t>(p.length), '\0');
    int64_t done = 0;
    while (done < p.length) {
      // Reads at an explicit offset, leaving the descriptor's own position alone; a short file
      // ends the loop and buf is cut to what was read.
      ssize_t n = ::pread(p.file->fd(), buf.data() + done, p.length - done, p.offset + done);
      if (n <= 0) break;
      done += n;
    }
    buf.resize(done);
    out += buf;
  }
  return out;
}

std::string_view StatusText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// Fields left from an intended reply are replaced, but a status or body pieces already written
// stay, so call it before any write.
void Error(ResponseWriter& w, std::string_view msg, int status) {
  auto& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(msg);
  body.push_back('\n');
  w.Write(std::move(body));
}

namespace {
// Only bytes from 0x80 up are escaped; existing escapes such as "%20" pass unchanged rather than
// being escaped twice.
std::string hexEscapeNonASCII(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Accepts a letter, then letters, digits, '+', '-' or '.', up to a ':'. "http:" passes, "/a:b"
// fails at the slash and ":x" for want of a first letter.
bool hasScheme(std::string_view u) {
  for (size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    return c == ':' && i > 0;
  }
  return false;
}
}  // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view urlIn, int status) {
  std::string url(urlIn);
  // Targets with a scheme or a leading "//" can name another host and are left as they are.
  if (!hasScheme(url) && !(url.size() >= 2 && url[0] == '/' && url[1] == '/')) {
    std::string oldpath = r.path.empty() ? "/" : r.path;
    if (url.empty() || url[0] != '/') {
      // Replaces the last segment of the old path: for path "/a/b" and url "c?x=1" this makes
      // "/a/c?x=1".
      auto slash = oldpath.rfind('/');
      url = oldpath.substr(0, slash + 1) + url;
    }
    std::string query;
    // The query is set aside, since CleanPath would treat slashes and dots in it as path segments.
    if (auto q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = !url.empty() && url.back() == '/';
    url = CleanPath(url);
    if (trailing && url.back() != '/') url += '/';
    url += query;
  }
  // Asked before the fields are set: a handler that chose its own Content-Type gets no HTML body.
  bool hadCT = w.header().Has("Content-Type");
  w.header().Set("Location", hexEscapeNonASCII(url));
  if (!hadCT && (r.method == "GET" || r.method == "HEAD"))
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  // HEAD gets the same header as GET, Content-Length included; the server drops the body.
  if (!hadCT && (r.method == "GET" || r.method == "HEAD")) {
    w.Write("<a href=\"" + htmlEscape(url) + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
  }
}

void LocalRedirect(ResponseWriter& w, const Request& r, std::string_view newPath) {
  std::string loc(newPath);
  if (!r.rawQuery.empty()) loc += "?" + r.rawQuery;
  w.header().Set("Location", loc);
  w.WriteHeader(301);
}

}  // namespace http
