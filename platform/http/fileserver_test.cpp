/*
 * Exercises the file server, content sniffing and HTTP dates without a network. For each
 * FileServerTest case the fixture builds a fresh temporary tree with fixed modification times,
 * plus a file outside the served root, and deletes it afterwards. Requests go through MakeHandler
 * and ServeInProcess, so the checks see the finished status, headers and body. Most tests are
 * tables of requests and expected replies.
 */
#include "platform/http/fileserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/http/date.h"
#include "platform/http/handler.h"
#include "platform/http/sniff.h"
#include "platform/http/wire.h"

namespace http {
namespace {

namespace fs = std::filesystem;
// Written to each file by write() and equal to kModified below, so the two have to change
// together.
constexpr int64_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; remove_all then clears what a crashed run
    // with the same id may have left.
    base_ = fs::temp_directory_path() / ("fs_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub" / "inner");
    fs::create_directories(root_ / "sub2");
    write(root_ / "a.txt", "0123456789");
    // Has no extension, so its type has to come from the content, with leading blanks to be
    // skipped.
    write(root_ / "noext", "  <html><body>x</body></html>");
    // The length is given explicitly because the data contains a NUL byte, at which a plain C
    // string would end.
    write(root_ / "bin", std::string("\x89PNG\x0D\x0A\x1A\x0A\x00\x01", 10));
    write(root_ / "empty.txt", "");
    write(root_ / "sub" / "b.css", "b{}");
    // The name needs both URL and HTML escaping in the listing, and its capital letter checks the
    // sort order.
    write(root_ / "sub" / "A&<.txt", "x");
    write(root_ / "sub2" / "index.html", "<p>index</p>");
    // Lies beside the root, not in it: the target that the traversal and link tests must not
    // reach.
    write(base_ / "secret", "secret");
    // If a still partly escaped path were used as a file name, it would find this file and the
    // test would see its text instead of a 404.
    write(root_ / "..%5csecret", "decoy name");  // a file literally named so
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p, const std::string& content) {
    // The temporary stream is closed at the end of this statement. That has to happen before
    // utimensat, as a later flush would overwrite the fixed time.
    std::ofstream(p, std::ios::binary) << content;
    struct timespec ts[2] = {{kMtime, 0}, {kMtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
  }

  // Sends one request to ServeDir with the served directory mounted at "/", so the full request
  // path is the path below the mount point.
  ResponseWriter dir(const std::string& method, const std::string& target,
                     std::initializer_list<std::pair<const char*, std::string>> headers = {}) {
    Request r = NewRequest(method, target);
    for (auto& [k, v] : headers) r.header.Set(k, v);
    std::string root = root_.string();
    auto h = MakeHandler([root](ResponseWriter& w, const Request& req) { ServeDir(w, req, root, req.path); });
    return ServeInProcess(*h, r);
  }

  fs::path base_, root_;
};

const std::string kModified = "Tue, 14 Nov 2023 22:13:20 GMT";

TEST_F(FileServerTest, PathsRedirectsAndErrors) {
  // An empty contentType or location means the header must be absent, as Get returns an empty
  // string then. "/index.html?q" is redirected although the root has no such file, because that
  // check precedes opening.
  struct Case {
    const char* target;
    int status;
    const char* contentType;
    const char* body;  // nullptr: not checked
    const char* location;
  } cases[] = {
      {"/a.txt", 200, "text/plain; charset=utf-8", "0123456789", ""},
      {"/noext", 200, "text/html; charset=utf-8", nullptr, ""},
      {"/bin", 200, "image/png", nullptr, ""},
      {"/sub/b.css", 200, "text/css; charset=utf-8", "b{}", ""},
      {"/sub", 301, "", nullptr, "sub/"},
      {"/sub?x=1", 301, "", nullptr, "sub/?x=1"},
      {"/sub/inner", 301, "", nullptr, "inner/"},
      {"/a.txt/", 301, "", nullptr, "../a.txt"},
      {"/sub2/", 200, "text/html; charset=utf-8", "<p>index</p>", ""},
      {"/sub2/index.html", 301, "", nullptr, "./"},
      {"/index.html?q", 301, "", nullptr, "./?q"},
      {"/missing", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"/a.txt/x", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      // traversal in every spelling stays inside the root
      {"/../secret", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"/%2e%2e/secret", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"/..%2fsecret", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"/..\\secret", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"/%2e%2e%5csecret", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
      {"/sub/../../secret", 404, "text/plain; charset=utf-8", "404 page not found\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ResponseWriter w = dir("GET", c.target);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.header().Get("Content-Type"), c.contentType);
    if (c.body) {
      EXPECT_EQ(w.BodyString(), c.body);
    }
    EXPECT_EQ(w.header().Get("Location"), c.location);
    EXPECT_EQ(w.BodyString().find("secret\n"), std::string::npos);
  }
}

// Links the operator placed inside the served directory work; links that lead
// out of it answer like a missing file, and their target is never read.
TEST_F(FileServerTest, SymbolicLinksStayInsideTheRoot) {
  fs::create_symlink("a.txt", root_ / "alias.txt");
  fs::create_symlink("sub", root_ / "sublink");
  // The three links below leave the root by a relative path, an absolute path and through the
  // parent directory. "/up/" shows that the parent can't be listed either.
  fs::create_symlink("../secret", root_ / "leak");
  fs::create_symlink((base_ / "secret").string(), root_ / "leak-abs");
  fs::create_symlink("..", root_ / "up");
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/alias.txt", 200, "0123456789"},
      {"/sublink/b.css", 200, "b{}"},
      {"/leak", 404, "404 page not found\n"},
      {"/leak-abs", 404, "404 page not found\n"},
      {"/up/secret", 404, "404 page not found\n"},
      {"/up/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto w = dir("GET", c.target);
    EXPECT_EQ(w.status(), c.status) << c.target;
    EXPECT_EQ(w.BodyString(), c.body) << c.target;
  }
}

TEST_F(FileServerTest, RegularFileHeaders) {
  ResponseWriter w = dir("GET", "/a.txt");
  EXPECT_EQ(w.header().Get("Last-Modified"), kModified);
  EXPECT_EQ(w.header().Get("Content-Length"), "10");
  EXPECT_EQ(w.header().Get("Accept-Ranges"), "bytes");
  // The file server makes up no validator or caching policy of its own; only Last-Modified is
  // sent.
  EXPECT_FALSE(w.header().Has("ETag"));
  EXPECT_FALSE(w.header().Has("Cache-Control"));
  ResponseWriter h = dir("HEAD", "/a.txt");
  // HEAD announces the same length as GET but carries no body.
  EXPECT_EQ(h.header().Get("Content-Length"), "10");
  EXPECT_EQ(h.BodyString(), "");
}

TEST_F(FileServerTest, DirectoryListingInNameOrder) {
  ResponseWriter w = dir("GET", "/sub/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "text/html; charset=utf-8");
  // Order is by byte value, so "A" comes before "b". In the link "<" is percent-escaped, while in
  // the visible text it becomes an entity; "&" is left by the URL escaping and escaped as HTML in
  // both places.
  EXPECT_EQ(w.BodyString(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"A&amp;%3C.txt\">A&amp;&lt;.txt</a>\n"
            "<a href=\"b.css\">b.css</a>\n"
            "<a href=\"inner/\">inner/</a>\n"
            "</pre>\n");
}

TEST_F(FileServerTest, ByteRanges) {
  // An empty contentRange means no such header. For "bytes= 2-2 ," the piece before the comma is
  // trimmed to "2-2" and the empty one after it is skipped. "0-5,3-9" asks for 6 + 7 = 13 of 10
  // bytes and so gets the whole file.
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"bytes=0-4", 206, "01234", "bytes 0-4/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes= 2-2 ,", 206, "2", "bytes 2-2/10"},
      {"bytes=-100", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=20-30", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=20-30,40-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=x", 416, "invalid range\n", ""},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"bytes=--1", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
      {"bytes=0-9,0-9", 200, "0123456789", ""},  // more than the file: sent whole
      {"bytes=0-5,3-9", 200, "0123456789", ""},
      {"bytes=20-30,0-0", 206, "0", "bytes 0-0/10"},  // the overlapping part counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    ResponseWriter w = dir("GET", "/a.txt", {{"Range", c.range}});
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.BodyString(), c.body);
    EXPECT_EQ(w.header().Get("Content-Range"), c.contentRange);
    // Holds for the error replies too, whose bodies end with a newline that counts in the length.
    EXPECT_EQ(w.header().Get("Content-Length"), std::to_string(c.body.size()));
  }
  // An empty file ignores an unsatisfiable range.
  ResponseWriter e = dir("GET", "/empty.txt", {{"Range", "bytes=0-5"}});
  // Start 0 is already past the end when the size is 0, yet the reply is 200, not 416.
  EXPECT_EQ(e.status(), 200);
}

TEST_F(FileServerTest, MultipleRangesAsMultipart) {
  ResponseWriter w = dir("GET", "/a.txt", {{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(w.status(), 206);
  std::string ct = w.header().Get("Content-Type");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(ct.rfind("multipart/byteranges; boundary=", 0), 0u);
  // The boundary is random, so it is read from the header and used to build the expected body.
  std::string b = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(b.size(), 60u);
  // The first delimiter has no line break before it, and each part repeats the file's type.
  EXPECT_EQ(w.BodyString(), "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                            "\r\n--" + b + "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n45"
                            "\r\n--" + b + "--\r\n");
  // The length covers delimiters and part headers, not just the four file bytes.
  EXPECT_EQ(w.header().Get("Content-Length"), std::to_string(w.BodyString().size()));
}

TEST_F(FileServerTest, Conditionals) {
  // The dates lie at, after or before the file time, to the second. The two odd spellings are the
  // older date formats HTTP still accepts. An unreadable date and a POST both leave
  // If-Modified-Since without effect. As the response has no Etag, a quoted tag matches nothing:
  // If-None-Match passes and If-Match fails, while "*" matches regardless.
  struct Case {
    const char* header;
    std::string value;
    const char* method;
    int status;
  } cases[] = {
      {"If-Modified-Since", kModified, "GET", 304},
      {"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT", "GET", 304},
      {"If-Modified-Since", "Mon, 13 Nov 2023 00:00:00 GMT", "GET", 200},
      {"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT", "GET", 304},
      {"If-Modified-Since", "Tue Nov 14 22:13:20 2023", "HEAD", 304},
      {"If-Modified-Since", "not a date", "GET", 200},
      {"If-Modified-Since", kModified, "POST", 200},
      {"If-Unmodified-Since", "Mon, 13 Nov 2023 00:00:00 GMT", "GET", 412},
      {"If-Unmodified-Since", kModified, "GET", 200},
      {"If-None-Match", "*", "GET", 304},
      {"If-None-Match", "\"x\"", "GET", 200},
      {"If-Match", "\"x\"", "GET", 412},
      {"If-Match", "*", "GET", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    ResponseWriter w = dir(c.method, "/a.txt", {{c.header, c.value}});
    EXPECT_EQ(w.status(), c.status);
    // A 304 must not describe a body, so the type is gone as well.
    if (c.status == 304) {
      EXPECT_FALSE(w.header().Has("Content-Type"));
      EXPECT_EQ(w.BodyString(), "");
    }
  }
  // If-Range with another date gives the whole file.
  ResponseWriter w = dir("GET", "/a.txt", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}});
  EXPECT_EQ(w.status(), 200);
  ResponseWriter same = dir("GET", "/a.txt", {{"Range", "bytes=0-1"}, {"If-Range", kModified}});
  // If-Range needs the exact date, and only then is the range honoured.
  EXPECT_EQ(same.status(), 206);
}

TEST_F(FileServerTest, SingleFileMode) {
  std::string file = (root_ / "a.txt").string();
  // The handler ignores which path was asked for, so a request for another name still gets a.txt.
  auto serve = [&](const std::string& target) {
    auto h = MakeHandler([file](ResponseWriter& w, const Request& r) { ServeFile(w, r, file); });
    return ServeInProcess(*h, NewRequest("GET", target));
  };
  ResponseWriter ok = serve("/favicon.ico");
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.header().Get("Content-Type"), "text/plain; charset=utf-8");  // from the file's name
  // Dots count after decoding, and a backslash separates segments like a slash. The path is
  // refused even though it plays no part in choosing the file.
  for (const char* bad : {"/x/../favicon.ico", "/x/..\\y", "/%2e%2e/y", "/..", "/a\\..\\b"}) {
    ResponseWriter w = serve(bad);
    EXPECT_EQ(w.status(), 400) << bad;
    EXPECT_EQ(w.BodyString(), "invalid URL path\n") << bad;
  }
  std::string missing = (root_ / "nope").string();
  auto h = MakeHandler([missing](ResponseWriter& w, const Request& r) { ServeFile(w, r, missing); });
  EXPECT_EQ(ServeInProcess(*h, NewRequest("GET", "/nope")).status(), 404);
}

TEST(Sniff, DetectContentType) {
  // Inputs with NUL bytes pass their length explicitly. The literal before "ftyp" is split because
  // the "f" would otherwise be read as another digit of the hex escape.
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello", "text/plain; charset=utf-8"},
      {std::string("\x01\x02", 2), "application/octet-stream"},
      {" \n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<htmlx", "text/plain; charset=utf-8"},
      {"<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"GIF89a....", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x00\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom", 24), "video/mp4"},
      {std::string("\x1F\x8B\x08\x00", 4), "application/x-gzip"},
      {"wOF2abcd", "font/woff2"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.data;
}

TEST(HTTPDate, FormatsInGMT) {
  auto t = std::chrono::system_clock::from_time_t(784887151);
  EXPECT_EQ(FormatHTTPDate(t), "Tue, 15 Nov 1994 08:12:31 GMT");
  EXPECT_EQ(ParseHTTPDate("Tue, 15 Nov 1994 08:12:31 GMT"), t);
  // Only GMT is accepted as the zone; another one is a parse failure, not a conversion.
  EXPECT_FALSE(ParseHTTPDate("Tue, 15 Nov 1994 08:12:31 CET"));
  // Beyond the clock's range the date saturates instead of overflowing.
  using Clock = std::chrono::system_clock;
  // A 64-bit nanosecond clock spans roughly the years 1677 to 2262, so these years fall outside it
  // on either side.
  EXPECT_EQ(ParseHTTPDate("Tue, 15 Nov 3988 08:12:31 GMT"), Clock::time_point::max());
  EXPECT_EQ(ParseHTTPDate("Fri, 01 Jan 1050 00:00:00 GMT"), Clock::time_point::min());
  EXPECT_EQ(ParseHTTPDate("Sun Nov  6 08:49:37 0294"), Clock::time_point::min());
}

}  // namespace
}  // namespace http
