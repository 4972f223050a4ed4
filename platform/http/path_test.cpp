/*
 * Pins down the path helpers with a table and single checks on literal inputs, without fixtures or
 * shared state. The cleaning cases cover relative and rooted paths, the escaping cases both
 * directions, and the last test looks for ".." between either kind of slash.
 */
#include "platform/http/path.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// Relative inputs keep the ".." segments they cannot resolve, while rooted ones drop them:
// "abc/def/../../.." gives ".." but "/abc/def/../../.." gives "/".
TEST(CleanPath, GoTable) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"abc", "abc"},       {"abc/def", "abc/def"}, {"a/b/c", "a/b/c"},
      {".", "."},         {"..", ".."},         {"../..", "../.."},     {"../../abc", "../../abc"},
      {"/abc", "/abc"},   {"/", "/"},           {"abc/", "abc"},        {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},         {"//abc", "/abc"},      {"///abc", "/abc"},
      {"abc/./def", "abc/def"},                 {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},   {"abc/def/ghi/../jkl", "abc/def/jkl"},       {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"}, {"abc/def/../..", "."}, {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."}, {"/abc/def/../../..", "/"}, {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"}, {"abc//./../def", "def"}, {"abc/../../././../def", "../../def"},
      {"/../x", "/x"},    {"/..", "/"},
  };
  // The input is printed on failure, as one loop serves the whole table.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// A slash comes back only if the input ended in one, so "/a/./b/.." gives "/a".
TEST(CleanRoutePath, KeepsTrailingSlashAndRoots) {
  EXPECT_EQ(CleanRoutePath(""), "/");
  EXPECT_EQ(CleanRoutePath("blog"), "/blog");
  EXPECT_EQ(CleanRoutePath("//blog"), "/blog");
  EXPECT_EQ(CleanRoutePath("/wiki//a/"), "/wiki/a/");
  EXPECT_EQ(CleanRoutePath("/static/../config.yaml"), "/config.yaml");
  EXPECT_EQ(CleanRoutePath("/a/./b/.."), "/a");
  EXPECT_EQ(CleanRoutePath("/"), "/");
}

// The same '+' stays as it is in a path and turns into a blank in a query.
TEST(Unescape, PathAndQuery) {
  EXPECT_EQ(PathUnescape("/a%20b+c").value(), "/a b+c");
  EXPECT_EQ(QueryUnescape("a%20b+c").value(), "a b c");
  EXPECT_EQ(PathUnescape("%2e%2E").value(), "..");
  EXPECT_FALSE(PathUnescape("%zz").has_value());
  EXPECT_FALSE(PathUnescape("abc%4").has_value());
  EXPECT_FALSE(PathUnescape("%").has_value());
  EXPECT_EQ(EscapePath("/a b?c/é"), "/a%20b%3Fc/%C3%A9");
  EXPECT_EQ(QueryEscape("a b&c"), "a+b%26c");
}

// Only a whole segment counts, so "..b", "b..c" and "..." are not matches.
TEST(ContainsDotDot, EverySeparator) {
  EXPECT_TRUE(ContainsDotDot("/a/../b"));
  EXPECT_TRUE(ContainsDotDot(".."));
  EXPECT_TRUE(ContainsDotDot("/a/.."));
  EXPECT_TRUE(ContainsDotDot("/a\\..\\b"));
  EXPECT_TRUE(ContainsDotDot("..\\x"));
  EXPECT_FALSE(ContainsDotDot("/a/..b/c"));
  EXPECT_FALSE(ContainsDotDot("/a/b..c"));
  EXPECT_FALSE(ContainsDotDot("/a/.../b"));
}

}  // namespace
}  // namespace http
