/*
 * Checks slugs and page paths, XML escaping, text taken from HTML, sitemap and Atom output, and
 * search against fixed inputs. Most expectations are exact strings or fragments of the output, so
 * a change in spacing or escaping shows up here. The table-driven tests print the failing input,
 * and the two keys at the top serve the path test.
 */
#include <gtest/gtest.h>

#include <set>

#include "internal/site/documents.h"
#include "internal/site/paths.h"
#include "internal/site/search.h"
#include "internal/site/text.h"

namespace site {
namespace {

const std::string kAlice(64, 'a');
// The first eight characters differ from the rest, so an expected suffix of "bbbbbbbb" proves that
// the path uses the start of the key.
const std::string kBob = std::string(8, 'b') + std::string(56, 'c');

// In "a/b?c#d%20e" the percent sign is replaced like the other punctuation and nothing is decoded,
// which leaves "20e". The two invalid bytes form one run and give one "-". That literal is split
// before "byte" because the b would otherwise be read as another hex digit of the escape.
TEST(Slug, KeepsReadableDTagsAndCleansTheRest) {
  struct Case {
    std::string dtag, want;
  } cases[] = {
      {"launch-notes", "launch-notes"},
      {"Launch Notes", "Launch-Notes"},
      {"a/b?c#d%20e", "a-b-c-d-20e"},
      {"../../etc/passwd", "etc-passwd"},
      {"..", "item"},
      {"", "item"},
      {"café-ümlaut", "café-ümlaut"},
      {"bad\xff\xfe" "byte", "bad-byte"},
      {"  --x--  ", "x"},
      {std::string(200, 'z'), std::string(80, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(Slug(c.dtag), c.want) << c.dtag;
}

TEST(AssignPaths, DisambiguatesOnlyClashingAddresses) {
  std::vector<Address> in = {
      {kAlice, "intro"}, {kBob, "intro"}, {kAlice, "unique"}, {kAlice, "intro"},  // listed twice
      {kAlice, "a b"},   {kAlice, "a-b"},
  };
  auto paths = AssignPaths("/blog/", in);
  ASSERT_EQ(paths.size(), in.size());
  EXPECT_EQ(paths[0], "/blog/intro-aaaaaaaa");
  EXPECT_EQ(paths[1], "/blog/intro-bbbbbbbb");
  EXPECT_EQ(paths[2], "/blog/unique");
  EXPECT_EQ(paths[3], paths[0]) << "one address, one path";
  // Both d tags have the slug "a-b" and the same author, so the key digits cannot separate them
  // and the hash has to.
  EXPECT_NE(paths[4], paths[5]);
  EXPECT_TRUE(paths[4].starts_with("/blog/a-b-aaaaaaaa-"));
  // Every distinct address has its own path.
  std::set<std::string> distinct(paths.begin(), paths.end());
  // Six inputs give five paths because the first address is listed twice.
  EXPECT_EQ(distinct.size(), 5u);
  // A lone address keeps its plain path whatever else the section holds.
  EXPECT_EQ(AssignPaths("/blog/", {{kBob, "unique"}, {kAlice, "other"}})[0], "/blog/unique");
}

TEST(XMLEscape, DropsWhatXMLCannotCarry) {
  EXPECT_EQ(XMLEscape("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  // The literal has seven characters, so a length of 8 takes in its terminating NUL and tests that
  // a zero byte is dropped like the other controls.
  EXPECT_EQ(XMLEscape(std::string("x\x01y\x0b\tz\n", 8)), "xy\tz\n");
  // These three bytes are well-formed UTF-8 for U+FFFF and are dropped, whereas the lone 0xFF
  // below is malformed and becomes U+FFFD.
  EXPECT_EQ(XMLEscape("\xEF\xBF\xBF"), "");
  EXPECT_EQ(XMLEscape("\xff"), "\xEF\xBF\xBD");
  EXPECT_EQ(XMLEscape("]]>"), "]]&gt;");
}

TEST(PlainText, ReadsTextOutOfMarkup) {
  struct Case {
    std::string html, want;
  } cases[] = {
      {"<p>Hello <b>world</b></p>\n<p>again</p>", "Hello world again"},
      {"<style>p{x}</style><p>A &amp; B &lt;c&gt;</p><script>alert(1)</script>", "A & B <c>"},
      {"<h2 id=\"x\">Title</h2>text", "Title text"},
      {"broken <a href=", "broken"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.html), c.want) << c.html;
  EXPECT_EQ(CountWords("one two, three-four"), 4u);
  // The limit of 12 falls inside "gamma"; the last blank before it is at 10, which is past half
  // the limit, so the text is cut there.
  EXPECT_EQ(Excerpt("alpha beta gamma", 12), "alpha beta\xE2\x80\xA6");
  EXPECT_EQ(Excerpt("short", 12), "short");
}

TEST(Sitemap, ListsEscapedURLsWithUTCDates) {
  // 86400 seconds is one day after the epoch, hence January 2. A time of 0 means no date, so the
  // second entry must close without a lastmod element.
  std::string xml = BuildSitemap("https://example.org", {{"/", 86400}, {"/blog/café", 0}, {"/a&b", 1}});
  EXPECT_NE(xml.find("<loc>https://example.org/</loc><lastmod>1970-01-02T00:00:00Z</lastmod>"), std::string::npos);
  EXPECT_NE(xml.find("<loc>https://example.org/blog/caf%C3%A9</loc></url>"), std::string::npos);
  EXPECT_NE(xml.find("<loc>https://example.org/a%26b</loc>"), std::string::npos);
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"));
}

TEST(Atom, EscapesHostileFieldsAndIsStable) {
  AtomFeed f;
  f.ID = "https://example.org/blog";
  f.Title = "Blog";
  f.SelfURL = "https://example.org/feeds/blog.atom";
  f.PageURL = "https://example.org/blog";
  AtomEntry e;
  e.ID = "https://example.org/blog/x";
  e.Title = "</title><script>\x01";
  e.Link = "https://example.org/blog/x?a=1&b=2";
  e.Updated = 100;
  e.Published = 50;
  e.Author.Name = "Ann & Bob";
  e.ContentHTML = "<p>hi</p>";
  f.Entries.push_back(e);
  std::string xml = BuildAtom(f);
  EXPECT_NE(xml.find("<title>&lt;/title&gt;&lt;script&gt;</title>"), std::string::npos);
  EXPECT_NE(xml.find("href=\"https://example.org/blog/x?a=1&amp;b=2\""), std::string::npos);
  EXPECT_NE(xml.find("<content type=\"html\">&lt;p&gt;hi&lt;/p&gt;</content>"), std::string::npos);
  EXPECT_NE(xml.find("<name>Ann &amp; Bob</name>"), std::string::npos);
  EXPECT_NE(xml.find("  <updated>1970-01-01T00:01:40Z</updated>"), std::string::npos) << "feed time = newest entry";
  EXPECT_EQ(xml, BuildAtom(f));
  // With no entries there is no newest time to take, and the feed falls back to the epoch.
  f.Entries.clear();
  EXPECT_NE(BuildAtom(f).find("<updated>1970-01-01T00:00:00Z</updated>"), std::string::npos);
}

// "relay" finds the wiki page by its title and the launch post by its text. Adding "launch" in
// either order leaves just the post, since all query words must match. "<script>" is reduced to
// the word "script", which no document holds.
TEST(Search, MatchesEveryQueryWordByPrefixTitlesFirst) {
  SearchIndex idx({
      {"/wiki/relays", "Relays", "Wiki", "How relays work", "A relay stores signed events."},
      {"/blog/launch", "Launch Notes", "Blog", "", "We chose three relays for the launch. Café opens."},
      {"/articles/keys", "Keys", "Article", "", "Schnorr signatures over secp256k1."},
  });
  struct Case {
    std::string q;
    std::vector<std::string> want;
  } cases[] = {
      {"relay", {"/wiki/relays", "/blog/launch"}},
      {"RELAYS launch", {"/blog/launch"}},
      {"launch relay", {"/blog/launch"}},
      {"secp", {"/articles/keys"}},
      {"café", {"/blog/launch"}},
      {"nothing", {}},
      {"", {}},
      {"<script>", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& h : idx.Query(c.q, 10)) got.push_back(h.Path);
    EXPECT_EQ(got, c.want) << c.q;
  }
  EXPECT_EQ(idx.Query("relay", 1).size(), 1u);
  std::string json = idx.JSON();
  EXPECT_NE(json.find("[\"/wiki/relays\",\"Relays\",\"Wiki\",\"How relays work\"]"), std::string::npos);
  // The wiki page has "relays" in both title and summary, yet its number 0 is listed once.
  EXPECT_NE(json.find("\"relays\":[0,1]"), std::string::npos);
}

}  // namespace
}  // namespace site
