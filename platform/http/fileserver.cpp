/*
 * Answers HTTP requests from files on disk. The public entry points reduce their arguments to a
 * root, a name below it and the request path, and serveFile then chooses between redirect, error,
 * directory listing and file content. openIn turns a name into an open descriptor with its
 * metadata, and later steps read through that descriptor, not the path. For a file, serveContent
 * sets Last-Modified, lets checkPreconditions end the reply or hand back a Range value, and only
 * then picks the type and writes. An Etag counts in the conditions only if the handler put one in
 * the response headers beforehand.
 */
#include "platform/http/fileserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "platform/http/beneath.h"
#include "platform/http/date.h"
#include "platform/http/path.h"
#include "platform/http/sniff.h"

namespace http {

namespace {

using Clock = std::chrono::system_clock;

// Metadata comes from one fstat of the open file, so size is a snapshot on which all range
// arithmetic rests. The file is shared because a multipart reply passes the same one to several
// WriteFile calls.
struct FileInfo {
  std::shared_ptr<const OpenFile> file;
  std::string fullName;
  std::string name;  // base name
  bool isDir = false;
  int64_t size = 0;
  Clock::time_point mtime;
};

// code is the HTTP status and msg the body text, both handed straight to Error by serveFile.
struct OpenError {
  int code;
  std::string msg;
};

OpenError toHTTPError(int err) {
  // ENOTDIR arises when a file is used as a directory, as in "/a.txt/x", which to the client is
  // simply a missing page.
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) return {404, "404 page not found"};
  if (err == EACCES || err == EPERM) return {403, "403 Forbidden"};
  return {500, "500 Internal Server Error"};
}

// "/a/b/" gives "b", and "/" gives an empty string because the only slash is also the last one.
std::string baseName(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Go's http.Dir(root).Open(name).
std::variant<FileInfo, OpenError> openIn(const std::string& root, const std::string& name) {
  std::string dir = root.empty() ? "." : root;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // System calls end a path at the first NUL, so a name containing one would open something other
  // than the string checked here.
  if (name.find('\0') != std::string::npos || dir.find('\0') != std::string::npos)
    return OpenError{404, "404 page not found"};
  std::string rel = CleanPath("/" + name);
  // Joins without doubling the slash: "/srv" and "/a.txt" give "/srv/a.txt", while the root "/"
  // gives "/a.txt". A rel of "/" means the served directory itself.
  std::string full = rel == "/" ? dir : (dir == "/" ? rel : dir + rel);
  // Symbolic links are followed only while they stay inside the served directory.
  int fd = OpenBeneath(dir, rel == "/" ? "" : rel.substr(1), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Failures come back as negated errno values. These two get their own case because toHTTPError
  // would turn them into 500, whereas a path that may not be followed has to look like a missing
  // file.
  if (fd == -EXDEV || fd == -ELOOP) return OpenError{404, "404 page not found"};
  if (fd < 0) return toHTTPError(-fd);
  auto f = std::make_shared<const OpenFile>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return toHTTPError(errno);
  FileInfo fi;
  fi.file = f;
  fi.fullName = full;
  fi.name = baseName(full);
  fi.isDir = S_ISDIR(st.st_mode);
  // Devices, FIFOs and sockets are refused. The open used O_NONBLOCK so that a FIFO without a
  // writer could not hang the request before this check is reached.
  if (!fi.isDir && !S_ISREG(st.st_mode)) return OpenError{403, "403 Forbidden"};
  // Back to blocking reads for regular files.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fi.size = st.st_size;
  fi.mtime = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

// The clock's epoch stands for "no time known": such a file gets no Last-Modified, and date
// conditions against it are not evaluated.
bool isZeroTime(Clock::time_point t) { return t == Clock::time_point(); }

void setLastModified(ResponseWriter& w, Clock::time_point t) {
  if (!isZeroTime(t)) w.header().Set("Last-Modified", FormatHTTPDate(t));
}

// The result is a view into the caller's buffer, so that buffer has to outlive it.
std::string_view trimString(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Go's scanETag: the first entity tag of s and the rest, or "" when malformed.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trimString(s);
  // The optional weak prefix is skipped for checking but kept in the returned tag. For the input
  // "a", "b" with its quotes, the tag is the quoted a and the rest starts at the comma.
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and are accepted instead of
    // turning negative.
    unsigned char c = s[i];
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {};
  }
  return {};
}

// A weak tag starts with W rather than a quote, so it fails here even against an identical weak
// tag. An empty Etag fails too.
bool etagStrongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }
bool etagWeakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// None means the header is absent or does not apply, which lets checkPreconditions fall back to
// the matching date header.
enum class Cond { None, True, False };

// Walks the comma-separated list until a tag matches. A malformed tag ends the walk, and the
// result is False unless an earlier tag already matched. Without an Etag on the response only "*"
// can succeed.
Cond checkIfMatch(const ResponseWriter& w, const Request& r) {
  std::string im = r.header.Get("If-Match");
  if (im.empty()) return Cond::None;
  std::string etag = w.header().Get("Etag");
  std::string_view buf = im;
  for (;;) {
    buf = trimString(buf);
    if (buf.empty()) break;
    if (buf[0] == ',') { buf.remove_prefix(1); continue; }
    if (buf[0] == '*') return Cond::True;
    auto [tag, rest] = scanETag(buf);
    if (tag.empty()) break;
    if (etagStrongMatch(tag, etag)) return Cond::True;
    buf = rest;
  }
  return Cond::False;
}

// Here False means that a tag did match, so the client already holds this version. The comparison
// is weak, so W/"a" and "a" count as equal.
Cond checkIfNoneMatch(const ResponseWriter& w, const Request& r) {
  std::string inm = r.header.Get("If-None-Match");
  if (inm.empty()) return Cond::None;
  std::string etag = w.header().Get("Etag");
  std::string_view buf = inm;
  for (;;) {
    buf = trimString(buf);
    if (buf.empty()) break;
    if (buf[0] == ',') { buf.remove_prefix(1); continue; }
    if (buf[0] == '*') return Cond::False;
    auto [tag, rest] = scanETag(buf);
    if (tag.empty()) break;
    if (etagWeakMatch(tag, etag)) return Cond::False;
    buf = rest;
  }
  return Cond::True;
}

int64_t unixSeconds(Clock::time_point t) {
  // HTTP dates carry whole seconds, so a file time of 20.7 s has to compare equal to the 20 s sent
  // in Last-Modified. floor also rounds times before 1970 downwards, -0.5 s becoming -1.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

Cond checkIfUnmodifiedSince(const Request& r, Clock::time_point mtime) {
  std::string ius = r.header.Get("If-Unmodified-Since");
  if (ius.empty() || isZeroTime(mtime)) return Cond::None;
  auto t = ParseHTTPDate(ius);
  // An unparsable date is treated as if the header were missing.
  if (!t) return Cond::None;
  return unixSeconds(mtime) <= unixSeconds(*t) ? Cond::True : Cond::False;
}

Cond checkIfModifiedSince(const Request& r, Clock::time_point mtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::None;
  std::string ims = r.header.Get("If-Modified-Since");
  if (ims.empty() || isZeroTime(mtime)) return Cond::None;
  auto t = ParseHTTPDate(ims);
  if (!t) return Cond::None;
  return unixSeconds(mtime) <= unixSeconds(*t) ? Cond::False : Cond::True;
}

// Unlike the other date checks, an unusable value gives False, not None: when the validator can't
// be confirmed, the whole file is sent instead of a part that may not fit the client's copy.
Cond checkIfRange(const ResponseWriter& w, const Request& r, Clock::time_point mtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::None;
  std::string ir = r.header.Get("If-Range");
  if (ir.empty()) return Cond::None;
  auto [tag, rest] = scanETag(ir);
  if (!tag.empty()) return etagStrongMatch(tag, w.header().Get("Etag")) ? Cond::True : Cond::False;
  if (isZeroTime(mtime)) return Cond::False;
  auto t = ParseHTTPDate(ir);
  if (!t) return Cond::False;
  return unixSeconds(*t) == unixSeconds(mtime) ? Cond::True : Cond::False;
}

// Removes headers that describe a body, as a 304 has none. Last-Modified goes as well when an Etag
// is there to identify the version.
void writeNotModified(ResponseWriter& w) {
  auto& h = w.header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// Returns true when the reply is already decided; `range` is the Range header to honour.
bool checkPreconditions(ResponseWriter& w, const Request& r, Clock::time_point mtime, std::string& range) {
  Cond ch = checkIfMatch(w, r);
  // The date is consulted only when If-Match is absent, so a successful If-Match overrides a
  // failing If-Unmodified-Since.
  if (ch == Cond::None) ch = checkIfUnmodifiedSince(r, mtime);
  if (ch == Cond::False) {
    w.WriteHeader(412);
    return true;
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::False:
      // "Not modified" makes sense only for reads; for other methods a matching tag means the
      // precondition failed.
      if (r.method == "GET" || r.method == "HEAD") writeNotModified(w);
      else w.WriteHeader(412);
      return true;
    case Cond::None:
      if (checkIfModifiedSince(r, mtime) == Cond::False) {
        writeNotModified(w);
        return true;
      }
      break;
    // If-None-Match was present and nothing matched, so If-Modified-Since is not looked at.
    case Cond::True:
      break;
  }
  range = r.header.Get("Range");
  // A failed If-Range drops the range but is not an error: the reply becomes a full 200.
  if (!range.empty() && checkIfRange(w, r, mtime) == Cond::False) range.clear();
  return false;
}

struct Range {
  int64_t start = 0, length = 0;
  // The last position is inclusive: start 7 and length 3 in a file of 10 give "bytes 7-9/10".
  std::string contentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

// strconv.ParseInt(s, 10, 64)
std::optional<int64_t> parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying. With v at 922337203685477580, a next digit of 7 just
    // reaches INT64_MAX and passes, while 8 is rejected. As v never exceeds INT64_MAX, negating it
    // is also in range.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

enum class RangeErr { None, Invalid, NoOverlap };

// Appends the satisfiable ranges to out in request order, clipped to size. One malformed piece
// makes the whole header Invalid, possibly after out has been partly filled, so callers must look
// at the result first.
RangeErr parseRange(std::string_view s, int64_t size, std::vector<Range>& out) {
  if (s.empty()) return RangeErr::None;
  if (!s.starts_with("bytes=")) return RangeErr::Invalid;
  s.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = trimString(s.substr(0, comma));
    // Empty list elements are skipped, so a trailing comma as in "bytes=2-2," is accepted.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeErr::Invalid;
      auto start = trimString(ra.substr(0, dash)), end = trimString(ra.substr(dash + 1));
      Range r;
      if (start.empty()) {
        // parseInt accepts a sign, so a second dash as in "bytes=--1" is refused before calling
        // it.
        if (end.empty() || end[0] == '-') return RangeErr::Invalid;
        auto i = parseInt(end);
        if (!i || *i < 0) return RangeErr::Invalid;
        // A suffix range counts from the end: "-3" of 10 bytes gives start 7 and length 3, and
        // "-100" is cut to the whole file.
        int64_t n = std::min(*i, size);
        r.start = size - n;
        r.length = size - r.start;
        out.push_back(r);
      } else {
        auto i = parseInt(start);
        if (!i || *i < 0) return RangeErr::Invalid;
        // A start past the end is well formed but can't be met. It is only remembered, because
        // another range in the list may still be usable.
        if (*i >= size) {
          noOverlap = true;
        } else {
          r.start = *i;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            auto e = parseInt(end);
            if (!e || r.start > *e) return RangeErr::Invalid;
            // The end is clipped to the last byte: "5-100" of 10 bytes gives last 9 and length 5.
            int64_t last = std::min(*e, size - 1);
            r.length = last - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeErr::NoOverlap;
  return RangeErr::None;
}

std::string randomBoundary() {
  // One generator per thread, seeded once, so concurrent requests need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string b;
  // Thirty bytes at two hex digits each make a boundary of 60 characters.
  for (int i = 0; i < 30; ++i) {
    unsigned v = rng() & 0xff;
    b.push_back(hex[v >> 4]);
    b.push_back(hex[v & 15]);
  }
  return b;
}

std::string extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return name.substr(dot);
}

void serveContent(ResponseWriter& w, const Request& r, const FileInfo& fi) {
  setLastModified(w, fi.mtime);
  std::string rangeReq;
  if (checkPreconditions(w, r, fi.mtime, rangeReq)) return;

  int code = 200;
  std::string ctype;
  // A type set by the handler wins. Otherwise the extension decides, and the content is sniffed
  // only when the extension is unknown.
  if (!w.header().Has("Content-Type")) {
    ctype = TypeByExtension(extension(fi.name));
    if (ctype.empty()) {
      char buf[512];
      // pread leaves the file offset alone. A failed read is treated as empty content.
      ssize_t n = ::pread(fi.file->fd(), buf, sizeof buf, 0);
      ctype = DetectContentType(std::string_view(buf, n > 0 ? n : 0));
    }
    w.header().Set("Content-Type", ctype);
  } else {
    ctype = w.header().Get("Content-Type");
  }
  const int64_t size = fi.size;
  std::vector<Range> ranges;
  switch (parseRange(rangeReq, size, ranges)) {
    case RangeErr::None:
      break;
    case RangeErr::NoOverlap:
      // Any start lies past the end of an empty file, so the range is ignored and a normal empty
      // 200 follows.
      if (size == 0) {
        ranges.clear();
        break;
      }
      w.header().Set("Content-Range", "bytes */" + std::to_string(size));
      Error(w, "invalid range: failed to overlap", 416);
      return;
    case RangeErr::Invalid:
      Error(w, "invalid range", 416);
      return;
  }
  // Overlaps count twice: "0-5,3-9" of a 10-byte file sums to 6 + 7 = 13 and is therefore sent
  // whole.
  int64_t sum = 0;
  for (const auto& ra : ranges) sum += ra.length;
  if (sum > size) ranges.clear();  // more bytes asked than the file has: send it whole

  w.header().Set("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    const Range& ra = ranges[0];
    code = 206;
    w.header().Set("Content-Range", ra.contentRange(size));
    w.header().Set("Content-Length", std::to_string(ra.length));
    w.WriteHeader(code);
    w.WriteFile(fi.file, ra.start, ra.length);
    return;
  }
  if (ranges.size() > 1) {
    std::string boundary = randomBoundary();
    // The file's own type stays in ctype, because this header now describes the envelope and each
    // part states the type itself.
    w.header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.WriteHeader(206);
    bool first = true;
    for (const auto& ra : ranges) {
      // The line break before a delimiter belongs to the delimiter, so the first part has none in
      // front.
      std::string head = first ? "" : "\r\n";
      first = false;
      head += "--" + boundary + "\r\n";
      head += "Content-Range: " + ra.contentRange(size) + "\r\n";
      if (!ctype.empty()) head += "Content-Type: " + ctype + "\r\n";
      head += "\r\n";
      w.Write(std::move(head));
      w.WriteFile(fi.file, ra.start, ra.length);
    }
    w.Write("\r\n--" + boundary + "--\r\n");
    // Set last because the total includes the part headers and delimiters, known only once they
    // are written.
    w.header().Set("Content-Length", std::to_string(w.bodySize()));
    return;
  }
  w.header().Set("Content-Length", std::to_string(size));
  w.WriteHeader(code);
  w.WriteFile(fi.file, 0, size);
}

std::string htmlReplace(std::string_view s) {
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

void dirList(ResponseWriter& w, const FileInfo& fi) {
  // The descriptor checked when opening, not the path again.
  int dfd = ::openat(fi.file->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the DIR owns dfd and closedir releases it. On failure dfd is still ours and is
  // closed below.
  DIR* d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
  if (!d && dfd >= 0) ::close(dfd);
  if (!d) {
    Error(w, "Error reading directory", 500);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems don't report the type, so it is looked up. Links are not followed either
    // way, so a link to a directory is listed without a slash.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) isDir = S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::move(name), isDir);
  }
  ::closedir(d);
  std::sort(entries.begin(), entries.end());
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& [name, isDir] : entries) {
    std::string n = isDir ? name + "/" : name;
    std::string href = EscapePath(n);
    // In a relative link, text before a colon would be read as a URL scheme, so "a:b" is linked as
    // "./a:b". When n has no slash, find returns npos, which is larger than any colon position.
    auto colon = n.find(':');
    if (colon != std::string::npos && colon < n.find('/')) href = "./" + href;
    body += "<a href=\"" + htmlReplace(href) + "\">" + htmlReplace(n) + "</a>\n";
  }
  body += "</pre>\n";
  w.Write(std::move(body));
}

// Go's serveFile. urlPath plays r.URL.Path.
void serveFile(ResponseWriter& w, const Request& r, const std::string& urlPath, const std::string& root,
               const std::string& name, bool redirect) {
  // Decided from the request path before anything is opened, so it applies even where no such file
  // exists.
  if (urlPath.ends_with("/index.html")) {
    LocalRedirect(w, r, "./");
    return;
  }
  auto opened = openIn(root, name);
  if (auto* e = std::get_if<OpenError>(&opened)) {
    Error(w, e->msg, e->code);
    return;
  }
  FileInfo fi = std::get<FileInfo>(std::move(opened));
  if (redirect) {
    const std::string& url = urlPath;
    if (fi.isDir) {
      // Without the closing slash, relative links in the listing or index page would resolve
      // against the parent directory.
      if (url.empty() || url.back() != '/') {
        LocalRedirect(w, r, baseName(url) + "/");
        return;
      }
    } else if (!url.empty() && url.back() == '/') {
      std::string base = baseName(url);
      if (base == "/" || base == ".") base.clear();
      // The trailing slash makes the browser treat the file as a directory, so the target climbs
      // one level: "/a.txt/" leads to "../a.txt".
      LocalRedirect(w, r, "../" + base);
      return;
    }
  }
  if (fi.isDir) {
    const std::string& url = urlPath;
    // Matters for calls with redirect false; with redirect true the slash was already checked
    // above.
    if (url.empty() || url.back() != '/') {
      LocalRedirect(w, r, baseName(url) + "/");
      return;
    }
    std::string index = name;
    while (!index.empty() && index.back() == '/') index.pop_back();
    index += "/index.html";
    auto idx = openIn(root, index);
    // If the index can't be opened, for whatever reason, fi remains the directory and the listing
    // is shown.
    if (auto* ff = std::get_if<FileInfo>(&idx)) fi = std::move(*ff);
  }
  if (fi.isDir) {
    if (checkIfModifiedSince(r, fi.mtime) == Cond::False) {
      writeNotModified(w);
      return;
    }
    setLastModified(w, fi.mtime);
    dirList(w, fi);
    return;
  }
  serveContent(w, r, fi);
}

}  // namespace

void ServeFile(ResponseWriter& w, const Request& r, const std::string& name) {
  if (ContainsDotDot(r.path)) {
    Error(w, "invalid URL path", 400);
    return;
  }
  auto slash = name.rfind('/');
  // The closing slash stays in dir so that "/a.txt" yields the root "/". An empty dir would mean
  // the current directory to openIn.
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  serveFile(w, r, r.path, dir, file, false);
}

void ServeFileIn(ResponseWriter& w, const Request& r, const std::string& root, const std::string& name) {
  if (ContainsDotDot(r.path)) {
    Error(w, "invalid URL path", 400);
    return;
  }
  serveFile(w, r, r.path, root, CleanPath("/" + name), false);
}

void ServeDir(ResponseWriter& w, const Request& r, const std::string& root, const std::string& urlPath) {
  std::string upath = urlPath;
  if (upath.empty() || upath[0] != '/') upath = "/" + upath;
  // The uncleaned path drives the slash and index.html redirects, while the cleaned one selects
  // the file.
  serveFile(w, r, upath, root, CleanPath(upath), true);
}

}  // namespace http
