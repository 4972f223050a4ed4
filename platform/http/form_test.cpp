/*
 * Exercises query splitting, media type parsing and the merging of body and query values.
 * ParseQuery and ParseMediaType get literal strings, while ParseForm runs over a table of requests
 * built in memory, mostly by post. Status and values are checked separately, because a failed
 * parse still hands back what it had read.
 */
#include "platform/http/form.h"

#include <gtest/gtest.h>

#include "platform/http/wire.h"

namespace http {
namespace {

TEST(ParseQuery, GoRules) {
  errors::Status st;
  // The piece "c" has no '=' and still counts as a present key, and %41%42 decodes to "AB".
  Values v = ParseQuery("a=1&b=x+y&a=2&&c&d=%41%42&=skip", &st);
  EXPECT_TRUE(st);
  EXPECT_EQ(v.Get("a"), "1");
  EXPECT_EQ(v.All("a")->size(), 2u);
  EXPECT_EQ(v.Get("b"), "x y");
  EXPECT_TRUE(v.Has("c"));
  EXPECT_EQ(v.Get("d"), "AB");
  EXPECT_EQ(v.Get(""), "skip");  // as Go does: the pair is not empty

  errors::Status bad;
  Values w = ParseQuery("a=1;b=2&c=%zz&d=4", &bad);
  ASSERT_FALSE(bad);
  // Two pairs are faulty, the one with ';' and the one with %zz; the status keeps the error of the
  // first.
  EXPECT_EQ(bad.error().message(), "invalid semicolon separator in query");
  EXPECT_FALSE(w.Has("a"));
  EXPECT_FALSE(w.Has("c"));
  EXPECT_EQ(w.Get("d"), "4");  // parsing goes on
}

TEST(ParseMediaType, Forms) {
  auto ok = ParseMediaType("Application/X-WWW-Form-Urlencoded; charset=\"utf-8\"");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "application/x-www-form-urlencoded");
  EXPECT_EQ(ok->second.at("charset"), "utf-8");
  // A trailing ';' with no parameter after it is accepted.
  EXPECT_TRUE(ParseMediaType("text/plain;"));
  for (const char* bad : {"", "/plain", "text/", "text/plain; =x", "text/plain; a=1; a=2", "a b"}) {
    EXPECT_FALSE(ParseMediaType(bad)) << bad;
  }
}

// An empty contentType leaves the header unset, which is how the "no content type" case is made.
Request post(std::string contentType, std::string body, std::string target = "/contact") {
  Request r = NewRequest("POST", std::move(target), std::move(body));
  if (!contentType.empty()) r.header.Set("Content-Type", contentType);
  return r;
}

TEST(ParseForm, BodyBeforeQueryAndErrors) {
  struct Case {
    std::string name;
    Request req;
    bool ok;
    std::string subject;  // FormValue("subject")
  };
  Request tooLarge = post("application/x-www-form-urlencoded", "subject=x");
  // The body is short, so this flag alone must make ParseForm fail.
  tooLarge.bodyTooLarge = true;
  Case cases[] = {
      {"body first", post("application/x-www-form-urlencoded", "subject=body", "/contact?subject=query"), true, "body"},
      {"query only", post("application/x-www-form-urlencoded", "", "/contact?subject=query"), true, "query"},
      {"multipart not read", post("multipart/form-data; boundary=x", "--x\r\n", "/contact"), true, ""},
      {"multipart with query", post("multipart/form-data; boundary=x", "--x\r\n", "/contact?subject=q"), true, "q"},
      {"no content type", post("", "subject=body"), true, ""},
      {"bad content type", post("text/", "subject=body"), false, ""},
      {"malformed body", post("application/x-www-form-urlencoded", "subject=%zz"), false, ""},
      {"malformed query", post("application/x-www-form-urlencoded", "subject=b", "/contact?x=%zz"), false, "b"},
      {"too large", tooLarge, false, ""},
      {"GET reads no body", [] { Request r = NewRequest("GET", "/contact?subject=g", "subject=b");
         // The form type is set on purpose: only the method then keeps the body's "b" out of the
         // result.
         r.header.Set("Content-Type", "application/x-www-form-urlencoded"); return r; }(), true, "g"},
  };
  for (const auto& c : cases) {
    ParsedForm f = ParseForm(c.req);
    // A failed status does not imply empty values: "malformed query" fails and still yields "b"
    // from the body.
    EXPECT_EQ(static_cast<bool>(f.status), c.ok) << c.name;
    EXPECT_EQ(f.form.Get("subject"), c.subject) << c.name;
  }
}

}  // namespace
}  // namespace http
