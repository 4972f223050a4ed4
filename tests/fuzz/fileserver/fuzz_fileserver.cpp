// Fuzzes the static file responder's path and Range handling against a small
// directory tree: each request (see support/request_text.h) is answered in
// directory mode (ServeDir, as below "/static/" and "/cache/media/") and in
// single-file mode (ServeFile). Checks:
//  - the header block is sound and only the statuses a file server gives occur;
//  - nothing outside the root is served (a marker file sits beside it);
//  - a 200 with Accept-Ranges is one file whole; a 206 (single range or
//    multipart/byteranges) holds exactly the bytes its Content-Range names, of
//    a file of that size, and never more bytes than the file has in total;
//  - 304 has no body; 416 for a range outside the file names the size.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/fileserver.h"
#include "tests/fuzz/support/request_text.h"
#include "tests/fuzz/support/response_check.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::Fail;

// Writes a small tree to disk once, then turns each input into one request and answers it twice,
// through ServeDir and through ServeFile. Both responses go to check, which sorts them by status
// and passes 206 bodies on to checkPart or checkMultipart. These compare the bytes with the
// contents Tree remembers, so the files on disk must stay as its constructor wrote them. Code
// after a failed test uses the value just tested, so it relies on Fail not returning.
constexpr const char* kMarker = "FUZZ-OUTSIDE-MARKER-51c9";

struct Tree {
  fs::path base, root;
  std::vector<std::string> contents;  // of every regular file below root

  Tree() {
    // The process id keeps fuzzers running side by side from sharing a tree.
    base = fs::temp_directory_path() / ("fuzz_fileserver_" + std::to_string(::getpid()));
    root = base / "root";
    fs::create_directories(root / "dir");
    fs::create_directories(root / "plain" / "deeper");
    // Written directly and not through add, so the marker never counts as servable content.
    std::ofstream(base / "secret.txt") << kMarker;
    std::string big;
    // Steps of 7 modulo 26 give A, H, O, V, C and so on, passing through all 26 letters before
    // repeating, so a range shifted by a byte or two does not compare equal.
    for (int i = 0; i < 3000; ++i) big.push_back(static_cast<char>('A' + (i * 7) % 26));
    add("a.txt", "0123456789abcdefghijklmnopqrstuvwxyz");
    add("big.bin", big);
    add("empty.txt", "");
    add("page.html", "<!doctype html><p>page</p>");
    add("noext", "\x89PNG\r\n\x1a\n not really");
    add("dir/index.html", "<p>dir index</p>");
    add("dir/other.css", "body{color:red}");
    add("plain/x:y.txt", "colon");
    add("plain/<b>&.txt", "markup");
    add("plain/deeper/z.json", "{\"z\":1}");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  // The parent directory must already exist, since a failed open is not reported here while the
  // content is still remembered.
  void add(const std::string& rel, const std::string& content) {
    std::ofstream(root / rel, std::ios::binary) << content;
    contents.push_back(content);
  }
  // Looks for the bytes by content, not by name: one file of this size holding them at start is
  // enough. The bounds on start come before substr, which throws for a position past the end. An
  // empty range at the very end passes, as with size 0 and start 0.
  bool isFileOfSize(int64_t size, int64_t start, std::string_view bytes) const {
    for (const auto& c : contents)
      if (static_cast<int64_t>(c.size()) == size && start >= 0 && start <= size &&
          std::string_view(c).substr(static_cast<size_t>(start), bytes.size()) == bytes &&
          static_cast<size_t>(size - start) >= bytes.size())
        return true;
    return false;
  }
  bool isWholeFile(std::string_view bytes) const {
    for (const auto& c : contents)
      if (c == bytes) return true;
    return false;
  }
};

std::optional<int64_t> number(std::string_view s) {
  // At most 18 digits fit in int64_t with room to spare, so the sum below cannot overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct ContentRange {
  int64_t first, last, size;
};

// "bytes first-last/size"
std::optional<ContentRange> parseContentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  // The first dash ends the first number. In "0--1/0" it is at index 1, which leaves "-1" as the
  // last position.
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto a = number(v.substr(0, dash)), s = number(v.substr(slash + 1));
  std::string_view last = v.substr(dash + 1, slash - dash - 1);
  // A zero-length range ("bytes=-0", or a suffix range of an empty file) is
  // written as last = first - 1, as Go does: "bytes 0--1/0".
  bool negative = last.starts_with('-');
  auto b = number(negative ? last.substr(1) : last);
  if (!a || !b || !s) return std::nullopt;
  return ContentRange{*a, negative ? -*b : *b, *s};
}

void checkPart(const Tree& tree, std::string_view contentRange, std::string_view bytes, const std::string& head) {
  auto cr = parseContentRange(contentRange);
  if (!cr) Fail("bad Content-Range", head);
  // Adding 1 lets the empty form last = first - 1 through: for 0--1/0, 0 < 0 and -1 >= 0 are both
  // false, and the expected length is 0.
  if (cr->last + 1 < cr->first || cr->last >= cr->size) Fail("Content-Range outside the file", head);
  if (static_cast<int64_t>(bytes.size()) != cr->last - cr->first + 1) Fail("part length differs", head);
  if (!tree.isFileOfSize(cr->size, cr->first, bytes)) Fail("part bytes are not the file's", head);
}

// Consumes the body from the front through rest: boundary line, part headers, a blank line, then
// as many bytes as Content-Range names. Since the length comes from the header, file bytes that
// look like a boundary do not confuse it.
void checkMultipart(const Tree& tree, const http::ResponseWriter& w, const std::string& body,
                    const std::string& head) {
  std::string ct = w.header().Get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  if (!ct.starts_with(prefix)) Fail("206 without Content-Range or multipart type", head);
  const std::string boundary = ct.substr(prefix.size());
  std::string_view rest(body);
  int64_t total = 0, fileSize = -1;
  bool first = true;
  for (;;) {
    // A CRLF precedes each boundary except the one that opens the body.
    if (!first) {
      if (!rest.starts_with("\r\n")) Fail("multipart: missing CRLF", head);
      rest.remove_prefix(2);
    }
    first = false;
    if (!rest.starts_with("--" + boundary)) Fail("multipart: missing boundary", head);
    rest.remove_prefix(2 + boundary.size());
    // Compares all that remains, so bytes after the closing boundary are an error.
    if (rest == "--\r\n") break;
    if (!rest.starts_with("\r\n")) Fail("multipart: bad boundary line", head);
    rest.remove_prefix(2);
    std::string contentRange;
    // Headers other than Content-Range are skipped. A part without one leaves the string empty,
    // which fails to parse below.
    for (;;) {
      auto eol = rest.find("\r\n");
      if (eol == std::string_view::npos) Fail("multipart: unterminated part header", head);
      std::string_view line = rest.substr(0, eol);
      rest.remove_prefix(eol + 2);
      if (line.empty()) break;
      if (line.starts_with("Content-Range: ")) contentRange = line.substr(15);
    }
    auto cr = parseContentRange(contentRange);
    // Must come before the cast, where a negative length would turn into a huge size_t.
    if (!cr || cr->last + 1 < cr->first) Fail("multipart: bad part Content-Range", head);
    size_t len = static_cast<size_t>(cr->last - cr->first + 1);
    if (rest.size() < len) Fail("multipart: part cut short", head);
    checkPart(tree, contentRange, rest.substr(0, len), head);
    if (fileSize >= 0 && fileSize != cr->size) Fail("multipart: parts of different files", head);
    fileSize = cr->size;
    total += static_cast<int64_t>(len);
    rest.remove_prefix(len);
  }
  // A body with no parts fails here too, as total 0 is greater than the initial fileSize of -1.
  // Overlapping ranges count each time they are sent.
  if (total > fileSize) Fail("more bytes sent than the file has", head);
}

void check(const Tree& tree, const http::Request& r, http::ResponseWriter& w) {
  std::string head = fuzzing::CheckResponseHead(r, w);
  std::string body = w.BodyString();
  const int status = w.status();
  switch (status) {
    case 200: case 206: case 301: case 304: case 400: case 403: case 404: case 412: case 416:
      break;
    default:
      Fail("unexpected status", head + body);
  }
  if (body.find(kMarker) != std::string::npos) Fail("file outside the root served", head);
  // The checks below read the body or the range it should hold, so they apply only where a body is
  // sent. The marker search above runs regardless.
  if (!http::SendsBody(r, status)) return;
  if (status == 304 && !body.empty()) Fail("304 with a body", head);
  // Accept-Ranges marks the 200 as a file's own bytes; a 200 without it is not compared with the
  // tree.
  if (status == 200 && w.header().Get("Accept-Ranges") == "bytes" && !tree.isWholeFile(body))
    Fail("200 that is not a whole file", head);
  if (status == 206) {
    if (w.header().Has("Content-Range")) checkPart(tree, w.header().Get("Content-Range"), body, head);
    else checkMultipart(tree, w, body, head);
  }
  if (status == 416 && w.header().Has("Content-Range")) {
    std::string v = w.header().Get("Content-Range");
    if (!v.starts_with("bytes */") || !number(std::string_view(v).substr(8))) Fail("416 Content-Range", head);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree* tree = new Tree();  // one per process, never torn down
  auto text = fuzzing::ReadRequestText(std::string_view(reinterpret_cast<const char*>(data), size));
  http::Request r;
  r.method = text.method.empty() ? "GET" : text.method;
  r.target = text.target.empty() ? "/" : text.target;
  for (const auto& [k, v] : text.headers) r.header.Add(k, v);
  if (!http::ParseRequestTarget(r)) return 0;

  http::ResponseWriter dir;
  http::ServeDir(dir, r, tree->root.string(), r.path);
  check(*tree, r, dir);

  http::ResponseWriter file;
  // Always big.bin, whatever path the request names, so here the input varies the method and
  // headers but not the file.
  http::ServeFile(file, r, (tree->root / "big.bin").string());
  check(*tree, r, file);
  return 0;
}
