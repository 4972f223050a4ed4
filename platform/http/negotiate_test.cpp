/*
 * Checks the gzip decision, the tag of the gzip form and the If-None-Match comparison, mainly
 * through tables of field values and expected answers. The functions keep no state, so the rows
 * are independent and can be added in whatever order reads best.
 */
#include "platform/http/negotiate.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(AcceptsGzip, Table) {
  struct Case {
    // One string per field line, so {"deflate", "gzip"} is a field sent twice, {""} a field sent
    // empty and {} a field not sent.
    std::vector<std::string> field;
    bool gzip;
  };
  const Case cases[] = {
      {{}, false},
      {{""}, false},
      {{"gzip"}, true},
      {{"GZIP"}, true},
      {{"x-gzip"}, true},
      {{"gzip, deflate, br"}, true},
      {{"deflate, br"}, false},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000"}, false},
      {{"gzip;Q=0.001"}, true},
      {{"x-gzip;q=0, gzip"}, true},  // the same coding: its best q counts
      {{"*"}, true},
      {{"*;q=0"}, false},
      {{"*, gzip;q=0"}, false},      // a named coding overrides the wildcard
      {{"gzip;q=0, *"}, false},
      {{"br, *;q=0.1"}, true},
      {{"gzip;q=0.5, identity"}, false},   // identity preferred
      {{"gzip;q=0.5, identity;q=0.5"}, true},
      {{"identity;q=0"}, false},    // nothing acceptable: identity anyway
      {{"identity;q=0, gzip;q=0.2"}, true},
      {{"gzip;q=1.5"}, false},      // out of range: the entry is dropped
      {{"gzip;q=abc, *"}, true},
      {{"gzip;q=0.1234"}, false},
      {{"deflate", "gzip"}, true},  // several field lines form one list
      {{"gzipped"}, false},
      {{"nogzip"}, false},
      {{" , ,gzip ;q=0.8 ,"}, true},
      {{"gzip;level=9;q=0"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets mark where each field line begins and ends, so a failure message tells an empty
    // line from none.
    for (const auto& v : c.field) shown += "[" + v + "]";
    EXPECT_EQ(AcceptsGzip(c.field), c.gzip) << shown;
  }
}

TEST(GzipETag, SuffixInsideTheQuotes) {
  EXPECT_EQ(GzipETag("\"abc\""), "\"abc-gzip\"");
  EXPECT_EQ(GzipETag("W/\"abc\""), "W/\"abc-gzip\"");
  // The two forms need different tags, or a cached copy of one would validate the other.
  EXPECT_NE(GzipETag("\"abc\""), "\"abc\"");
}

// Rows vary the W/ prefix on either side, the place of the matching tag within one line or across
// several, and malformed members, which must neither match nor stop a later valid tag from
// matching.
TEST(IfNoneMatch, WeakComparisonListsAndWildcard) {
  struct Case {
    std::vector<std::string> field;
    std::string etag;
    bool match;
  };
  const Case cases[] = {
      {{}, "\"a\"", false},
      {{"\"a\""}, "\"a\"", true},
      {{"W/\"a\""}, "\"a\"", true},
      {{"\"a\""}, "W/\"a\"", true},
      {{"\"b\", \"a\""}, "\"a\"", true},
      {{"\"b\",W/\"a\""}, "\"a\"", true},
      {{"\"b\"", "\"a\""}, "\"a\"", true},
      {{"*"}, "\"a\"", true},
      {{"\"b\""}, "\"a\"", false},
      {{"a"}, "\"a\"", false},          // not quoted
      {{"\"A\""}, "\"a\"", false},      // opaque tags compare exactly
      {{"\"a-gzip\""}, "\"a\"", false}, // the other form's tag
      {{"\"a\""}, "\"a-gzip\"", false},
      {{"w/\"a\""}, "\"a\"", false},    // the weak prefix is case-sensitive
      {{"\"a"}, "\"a\"", false},
      {{"junk, \"a\""}, "\"a\"", true},
      {{""}, "\"a\"", false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& v : c.field) shown += "[" + v + "]";
    // The message adds the current tag, because some rows differ only in it.
    EXPECT_EQ(IfNoneMatch(c.field, c.etag), c.match) << shown << " vs " << c.etag;
  }
}

}  // namespace
}  // namespace http
