/*
 * Tests the page builders from input records to rendered page. The fixture writes templates that
 * print the page data as JSON and puts a real client over a fake relay pool; a test then builds a
 * generator, renders, and checks fields of the parsed JSON, error texts and the requests the pool
 * recorded. googletest makes a new fixture for each test, so the template directory, pool and
 * authors are not shared between tests. Profiles must be in the pool before the render that should
 * show them. Tests that convert content need Node.js on PATH, and the concurrency test reads the
 * real templates relative to the working directory.
 */
#include "internal/generator/html.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/generator/dates.h"
#include "internal/generator/structured_data.h"
#include "internal/generator/testing/helpers.h"
#include "internal/nostr/client.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"

namespace generator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using generator::testing::ParseRenderedJSON;
using generator::testing::TempDir;
using nlohmann::json;

// No trailing slash here and a leading one in kImage, since the generator joins the two as they
// are.
constexpr const char* kSite = "https://s.example";
constexpr const char* kImage = "/static/social.png";
// AddProfile publishes to this relay and the fixture's client looks profiles up on it, so both
// sides must use the same name.
constexpr const char* kProfileRelay = "ws://profiles.test";
constexpr int64_t kMar5 = 1709647629;  // 2024-03-05 14:07:09 UTC

// Builders run against a template set that prints the page data as JSON, over a
// fake relay pool; times are shown in UTC.
class GeneratorTest : public ::testing::Test {
 protected:
  // The time zone is process-wide state, so it is saved here and put back in TearDown; otherwise
  // later tests in the same binary would run in UTC.
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied into a string before setenv, which may overwrite the memory that getenv points to.
    if (tz) savedTZ_ = tz;
    // The POSIX form names the zone and its offset in the value itself, so no zone database is
    // needed and times print with "UTC" at the end.
    setenv("TZ", "UTC0", 1);
    tzset();
    generator::testing::WriteJSONTemplates(dir);
    // The relays in the last list come back as ContactRelays on the contact page.
    client = std::make_shared<nostr::Client>(pool, "", std::vector<std::string>{kProfileRelay},
                                             std::vector<std::string>{"wss://c1.test", "wss://c2.test"});
  }
  void TearDown() override {
    // Unset and empty are different states for TZ, so a variable that was not there is removed
    // rather than set to an empty string.
    if (savedTZ_) setenv("TZ", savedTZ_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // A null client is allowed and gives a generator that asks no relay. No converter is passed, so
  // each generator makes its own with the default time bound. A failed start is recorded as a test
  // failure and returns null.
  std::shared_ptr<HTMLGenerator> Make(std::shared_ptr<nostr::Client> c, std::string siteURL = kSite) {
    auto g = NewHTMLGenerator(dir.path(), "https://viewer.test", "Site", siteURL, kImage, std::move(c));
    EXPECT_TRUE(g) << g.error().message();
    return g ? *g : nullptr;
  }
  std::shared_ptr<HTMLGenerator> Make() { return Make(client); }

  // Turns a rendered page back into the data its builder handed to the template. A page that
  // failed to render is recorded as a test failure and gives an empty object instead of parsing a
  // missing string.
  static json Data(const errors::Result<std::string>& page) {
    EXPECT_TRUE(page) << page.error().message();
    if (!page) return json::object();
    return ParseRenderedJSON(*page);
  }

  // Kind 0 is the Nostr event that carries a profile, with the fields as JSON in its content; 100
  // is its creation time.
  void AddProfile(const nostr::testing::Author& a, const std::string& content) {
    pool->Add(kProfileRelay, {a.Signed(0, 100, {}, content)});
  }

  // The values every page shares.
  static void ExpectCommon(const json& d, const std::string& title, const std::string& description,
                           const std::string& canonical) {
    EXPECT_EQ(d["Title"], title);
    EXPECT_EQ(d["Description"], description);
    EXPECT_EQ(d["CanonicalURL"], canonical);
    // Expects the default social image, so this helper does not fit a page that shows an image of
    // its own.
    EXPECT_EQ(d["OGImage"], std::string(kSite) + kImage);
    EXPECT_EQ(d["SiteName"], "Site");
    EXPECT_EQ(d["SiteURL"], kSite);
    EXPECT_EQ(d["CurrentYear"], CurrentLocalYear());
  }

  TempDir dir;
  // Shared with the client, so a test can read through it which requests the client sent.
  std::shared_ptr<nostr::testing::FakePool> pool = std::make_shared<nostr::testing::FakePool>();
  std::shared_ptr<nostr::Client> client;
  nostr::testing::Author alice, bob;

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> savedTZ_;
};

TEST_F(GeneratorTest, StartupCheckNeedsTheTenFiles) {
  const std::vector<std::string> checked = {"components.html", "base.html", "landing.html", "page.html",
                                            "blog.html",       "wiki.html", "contact.html", "feed.html",
                                            "404.html",        "500.html"};
  for (const auto& f : checked) {
    // Writes the full set again in each round, so exactly one file is absent and the error can
    // only be about that one.
    generator::testing::WriteJSONTemplates(dir);
    dir.Remove(f);
    auto g = NewHTMLGenerator(dir.path(), "", "Site", kSite, kImage, nullptr);
    ASSERT_FALSE(g) << f;
    EXPECT_THAT(g.error().message(), HasSubstr(f));
    // A directory in the file's place fails with the read error.
    std::filesystem::create_directory(std::filesystem::path(dir.path()) / f);
    g = NewHTMLGenerator(dir.path(), "", "Site", kSite, kImage, nullptr);
    ASSERT_FALSE(g) << f;
    EXPECT_EQ(g.error().message(), "read " + dir.path() + "/" + f + ": is a directory");
    // The directory has to go before the next round, which writes a regular file under the same
    // name.
    std::filesystem::remove(std::filesystem::path(dir.path()) / f);
  }
  // A file that does not parse fails too, with the engine's error.
  generator::testing::WriteJSONTemplates(dir);
  // An if without a condition is a syntax error, so the file can be read but not parsed.
  dir.Write("feed.html", "{{define \"content\"}}{{if}}{{end}}");
  EXPECT_FALSE(NewHTMLGenerator(dir.path(), "", "Site", kSite, kImage, nullptr));

  // articles.html and ebooks.html are read only when their pages render.
  generator::testing::WriteJSONTemplates(dir);
  dir.Remove("articles.html");
  dir.Remove("ebooks.html");
  // Construction succeeds because neither name is in the startup list; the gap shows only once
  // render reads the page's file.
  auto g = Make(nullptr);
  ASSERT_TRUE(g);
  auto articles = g->GenerateArticlesPage({}, {});
  ASSERT_FALSE(articles);
  EXPECT_THAT(articles.error().message(), StartsWith("failed to parse articles templates: "));
  auto ebooks = g->GenerateEBooksPage({}, {});
  ASSERT_FALSE(ebooks);
  // E-books use the general prefix, while articles have a prefix of their own.
  EXPECT_THAT(ebooks.error().message(), StartsWith("failed to parse templates: "));
}

// With no items there are no authors, so the lookup returns before it reaches the client.
TEST_F(GeneratorTest, StartupLandingPageAsksNoRelay) {
  auto g = Make();
  json d = Data(g->GenerateLandingPage({}, nullptr, nullptr, {}, {}));
  ExpectCommon(d, "Home", "Welcome to Site", "https://s.example/");
  EXPECT_EQ(d["OGType"], "website");
  EXPECT_EQ(d["StructuredData"], "");
  EXPECT_EQ(d["Keywords"], "");
  EXPECT_EQ(d["Content"], "");
  EXPECT_EQ(d["WikiPages"], json::array());
  EXPECT_EQ(d["FeedItems"], json::array());
  EXPECT_EQ(d["AllArticleItems"], json::array());
  EXPECT_EQ(d["AllEBooks"], json::array());
  EXPECT_EQ(d["Profiles"], json::object());
  // A null newest item leaves its key out altogether, while an empty list is still present as an
  // empty array.
  EXPECT_FALSE(d.contains("NewestBlogItem"));
  EXPECT_FALSE(d.contains("NewestArticleItem"));
  EXPECT_TRUE(pool->Requests().empty());
}

TEST_F(GeneratorTest, LandingPageFormatsCopiesAndLooksAuthorsUpOnce) {
  AddProfile(alice, R"({"name":"Alice","picture":"https://img.test/a.png"})");
  auto g = Make();
  BlogItemInfo newestBlog{.DTag = "b1", .Title = "Blog one", .Author = alice.pub(), .CreatedAt = kMar5};
  ArticleItemInfo newestArticle{.DTag = "a1", .Title = "A1", .Author = alice.pub(), .CreatedAt = kMar5};
  // Three cases for the time: a positive one is formatted, zero keeps the text already in the
  // record, and a negative one leaves the empty text alone.
  std::vector<ArticleItemInfo> articles = {
      {.DTag = "a1", .Author = alice.pub(), .CreatedAt = kMar5},
      {.DTag = "a2", .Author = alice.pub(), .CreatedAt = 0, .Time = "kept", .TimeISO = "kept-iso"},
      {.DTag = "a3", .Author = alice.pub(), .CreatedAt = -5},
  };
  // The second book has no author and must not add an empty key to the lookup.
  std::vector<EBookInfo> books = {{.Title = "Book", .Author = bob.pub(), .CreatedAt = kMar5}, {.Author = ""}};
  std::vector<WikiPageInfo> wiki = {{"w1", "Wiki one"}, {"w2", "Wiki two"}};

  json d = Data(g->GenerateLandingPage(wiki, &newestBlog, &newestArticle, articles, books));
  EXPECT_EQ(d["WikiPages"], json::parse(R"([{"DTag":"w1","Summary":"","Title":"Wiki one"},{"DTag":"w2","Summary":"","Title":"Wiki two"}])"));
  // Newest items as passed: their times are not filled.
  EXPECT_EQ(d["NewestBlogItem"]["Time"], "");
  EXPECT_EQ(d["NewestBlogItem"]["Title"], "Blog one");
  EXPECT_EQ(d["NewestArticleItem"]["DTag"], "a1");
  // The lists get the long form, only for positive times.
  EXPECT_EQ(d["AllArticleItems"][0]["Time"], "2024-03-05 14:07 UTC");
  EXPECT_EQ(d["AllArticleItems"][0]["TimeISO"], "2024-03-05T14:07:09Z");
  EXPECT_EQ(d["AllArticleItems"][1]["Time"], "kept");
  EXPECT_EQ(d["AllArticleItems"][1]["TimeISO"], "kept-iso");
  EXPECT_EQ(d["AllArticleItems"][2]["Time"], "");
  EXPECT_EQ(d["AllEBooks"][0]["Time"], "2024-03-05 14:07 UTC");
  EXPECT_EQ(d["AllEBooks"][1]["Time"], "");
  // The caller's records stay as they were.
  EXPECT_EQ(articles[0].Time, "");

  // Both authors are asked for, but only alice has a profile in the pool, so bob gets no entry.
  EXPECT_EQ(d["Profiles"].size(), 1u);
  EXPECT_EQ(d["Profiles"][alice.pub()]["Name"], "Alice");
  EXPECT_EQ(d["Profiles"][alice.pub()]["Picture"], "https://img.test/a.png");
  auto reqs = pool->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].filters.size(), 1u);
  // Alice is the author of five records and bob of one, yet the single request names each once, in
  // order of first appearance.
  EXPECT_THAT(reqs[0].filters[0].authors, ElementsAre(alice.pub(), bob.pub()));
}

TEST_F(GeneratorTest, WikiArticlePage) {
  auto g = Make();
  nostr::WikiEvent wiki;
  wiki.DTag = "a b/c";
  // The quote and the closing script tag are characters that could break out of a JSON string or a
  // script element. The structured data is parsed again below to show that it is still valid JSON.
  wiki.Title = "Quote \" and </script>";
  wiki.Content = "Hello *world*.";
  std::vector<WikiPageInfo> nav = {{"x", "X"}};
  json d = Data(g->GenerateWikiPage(wiki, nav, {{.EventID = "f"}}));
  const std::string canonical = "https://s.example/wiki/a b/c";
  ExpectCommon(d, wiki.Title, wiki.Title, canonical);  // empty summary: the title describes the page
  EXPECT_EQ(d["OGType"], "article");
  EXPECT_EQ(d["Summary"], "");
  EXPECT_EQ(d["StructuredData"], generateArticleStructuredData(wiki.Title, "", canonical, "Site"));
  // The fallback to the title applies to the page's Description only; in the structured data an
  // empty summary stays empty.
  EXPECT_EQ(json::parse(d["StructuredData"].get<std::string>())["description"], "");
  EXPECT_THAT(d["Content"].get<std::string>(), HasSubstr("<strong>world</strong>"));
  EXPECT_EQ(d["WikiPages"], json::parse(R"([{"DTag":"x","Summary":"","Title":"X"}])"));
  // One feed item was passed in, but this page is expected to hand none to the template.
  EXPECT_EQ(d["FeedItems"], json::array());
  // The wiki record carries no signed event, so there is no author to look up and the pool sees no
  // request.
  EXPECT_EQ(d["Profiles"], json::object());
  EXPECT_TRUE(pool->Requests().empty());

  wiki.Summary = "Short";
  json d2 = Data(g->GenerateWikiPage(wiki, nav, {}));
  EXPECT_EQ(d2["Description"], "Short");
  EXPECT_EQ(d2["Summary"], "Short");
}

TEST_F(GeneratorTest, WikiArticleWithoutNodeFailsWithTheConversionError) {
  auto g = Make();
  // An empty directory as the whole PATH makes sure that no node program can be found.
  TempDir emptyBin;
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", emptyBin.path().c_str(), 1);
  nostr::WikiEvent wiki;
  wiki.DTag = "t";
  wiki.Title = "T";
  wiki.Content = "text";
  auto page = g->GenerateWikiPage(wiki, {}, {});
  // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // keep the changed PATH for the tests that follow.
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_FALSE(page);
  EXPECT_THAT(page.error().message(), StartsWith("failed to convert AsciiDoc to HTML: "));
  // The text must go on after the prefix, so the cause of the failure is not lost.
  EXPECT_GT(page.error().message().size(), std::string("failed to convert AsciiDoc to HTML: ").size());
}

TEST_F(GeneratorTest, MarkdownConversion) {
  auto g = Make();
  // One input covers both sides: a heading, a line break within a paragraph and a mail address
  // that must survive, next to a script element, a javascript link and an event handler that must
  // not.
  auto html = g->ProcessMarkdown(
      "# Head\n\nline one\nline two <script>alert(1)</script>\n\n"
      "[x](javascript:alert(2)) <img src=x onerror=alert(3)> mail@example.com\n");
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_THAT(*html, HasSubstr("<h1 id=\"c-head\">Head</h1>"));  // heading ids, prefixed
  EXPECT_THAT(*html, HasSubstr("line one<br>"));                // breaks
  EXPECT_THAT(*html, HasSubstr("mail@example.com"));            // not mangled
  EXPECT_THAT(generator::testing::FindExecutable(*html), ::testing::IsEmpty());
  EXPECT_EQ(html->find("<script"), std::string::npos);

  TempDir emptyBin;
  std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", emptyBin.path().c_str(), 1);
  // The same generator converted a moment ago, so this also shows that Node.js is looked for at
  // conversion time and not just once at construction.
  auto missing = g->ProcessMarkdown("x");
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("node.js not found: "));
}

TEST_F(GeneratorTest, WikiIndexPage) {
  auto g = Make();
  nostr::IndexEvent withSummary;
  withSummary.Summary = "All about it";
  nostr::IndexEvent noSummary;
  // A missing index and an index without a summary must look the same: Description falls back to
  // the site's text while Summary stays empty.
  struct Case {
    const nostr::IndexEvent* index;
    std::string description, summary;
  } cases[] = {
      {nullptr, "Wiki documentation from Site", ""},
      {&noSummary, "Wiki documentation from Site", ""},
      {&withSummary, "All about it", "All about it"},
  };
  for (const auto& c : cases) {
    json d = Data(g->GenerateWikiIndexPage(c.index, {{"p", "P"}}, {}));
    ExpectCommon(d, "Wiki", c.description, "https://s.example/wiki");
    EXPECT_EQ(d["OGType"], "website");
    EXPECT_EQ(d["Summary"], c.summary);
    EXPECT_EQ(d["WikiPages"].size(), 1u);
    EXPECT_EQ(d["StructuredData"], "");
  }
  // A trailing slash in the site URL is kept.
  auto slash = Make(nullptr, "https://s.example/");
  EXPECT_EQ(Data(slash->GenerateWikiIndexPage(nullptr, {}, {}))["CanonicalURL"], "https://s.example//wiki");
}

TEST_F(GeneratorTest, BlogPage) {
  AddProfile(alice, R"({"display_name":"Alice A"})");
  auto g = Make();
  nostr::IndexEvent index;
  index.Title = "The Blog";
  index.Author = alice.pub();
  index.Image = "https://img.test/blog.png";
  // The second item has no usable date but a ready text, which must be kept; its TimeISO stays
  // empty because nothing is derived from a zero time.
  std::vector<BlogItemInfo> items = {
      {.DTag = "s1", .Title = "One", .Content = "<p>one</p>", .Author = alice.pub(), .CreatedAt = kMar5},
      {.DTag = "s2", .Title = "Two", .Author = alice.pub(), .CreatedAt = 0, .Time = "given"},
  };
  json d = Data(g->GenerateBlogPage(index, items, {{.EventID = "ignored"}}));
  ExpectCommon(d, "Blog", "Blog articles from Site", "https://s.example/blog");
  EXPECT_EQ(d["BlogSummary"], "");
  EXPECT_EQ(d["BlogIndexSummary"], "");
  EXPECT_EQ(d["BlogIndexTitle"], "The Blog");
  EXPECT_EQ(d["BlogIndexAuthor"], alice.pub());
  EXPECT_EQ(d["BlogIndexImage"], "https://img.test/blog.png");
  EXPECT_EQ(d["BlogItems"][0]["Time"], "2024-03-05 14:07 UTC");
  EXPECT_EQ(d["BlogItems"][0]["TimeISO"], "2024-03-05T14:07:09Z");
  EXPECT_EQ(d["BlogItems"][0]["Content"], "<p>one</p>");
  EXPECT_EQ(d["BlogItems"][1]["Time"], "given");
  EXPECT_EQ(d["BlogItems"][1]["TimeISO"], "");
  // Feed items are accepted by the builder but do not reach the template, as on the wiki article
  // page.
  EXPECT_EQ(d["FeedItems"], json::array());
  EXPECT_EQ(d["Profiles"][alice.pub()]["DisplayName"], "Alice A");
  auto reqs = pool->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The index and both items name alice, so three mentions become one key in one request.
  EXPECT_THAT(reqs[0].filters[0].authors, ElementsAre(alice.pub()));

  // One summary on the index feeds three fields: the page description and both blog summaries.
  index.Summary = "About the blog";
  json d2 = Data(g->GenerateBlogPage(index, {}, {}));
  EXPECT_EQ(d2["Description"], "About the blog");
  EXPECT_EQ(d2["BlogSummary"], "About the blog");
  EXPECT_EQ(d2["BlogIndexSummary"], "About the blog");
}

// Whole bodies side by side on one page keep their ids apart, lose their
// one-entry tables of contents and do not repeat the card's title.
TEST_F(GeneratorTest, ListingPagesKeepBodiesApart) {
  auto g = Make();
  // A body with everything that can clash or repeat: its own title, a table of contents with one
  // entry, a section id and a footnote whose two ends link by id.
  const std::string body =
      R"~(<h1>Release Notes</h1><div id="c-toc" class="toc"><div id="c-toctitle">Contents</div>)~"
      R"~(<ul class="sectlevel1"><li><a href="#c-_changes">Changes</a></li></ul></div>)~"
      R"~(<h2 id="c-_changes">Changes</h2><p>See<sup class="footnote">[<a id="c-_footnoteref_1" class="footnote" )~"
      R"~(href="#c-_footnotedef_1">1</a>]</sup></p><div id="c-_footnotedef_1" class="footnote">Note.</div>)~";
  // Two entries make this table of contents worth keeping, and its heading differs from the item's
  // title.
  const std::string longToc =
      R"~(<div id="c-toc" class="toc"><ul class="sectlevel1"><li><a href="#c-_a">A</a></li>)~"
      R"~(<li><a href="#c-_b">B</a></li></ul></div><h1>Another heading</h1>)~";
  // The first title differs from the body's heading in case and in the number of spaces, and still
  // has to count as a repeat of it.
  std::vector<BlogItemInfo> sections = {{.DTag = "one", .Title = "Release  notes", .Content = body},
                                        {.DTag = "two", .Title = "Second", .Content = body + longToc}};
  nostr::IndexEvent index;
  json blog = Data(g->GenerateBlogPage(index, sections, {}));
  // The heading and the short table of contents are gone, and the first item's ids carry the
  // prefix "s1-": "c-_changes" becomes "s1-c-_changes". Links change with their targets, so the
  // footnote still jumps within its own body.
  EXPECT_EQ(blog["BlogItems"][0]["Content"],
            R"~(<h2 id="s1-c-_changes">Changes</h2><p>See<sup class="footnote">[<a id="s1-c-_footnoteref_1" )~"
            R"~(class="footnote" href="#s1-c-_footnotedef_1">1</a>]</sup></p><div id="s1-c-_footnotedef_1" )~"
            R"~(class="footnote">Note.</div>)~");
  // Only a repeated title goes; a table of contents with two entries stays.
  std::string second = blog["BlogItems"][1]["Content"];
  // The same heading stays here, because this item is titled "Second" and so nothing is repeated.
  EXPECT_THAT(second, HasSubstr("<h1>Release Notes</h1>"));
  EXPECT_THAT(second, HasSubstr(R"~(href="#s2-c-_footnotedef_1")~"));
  EXPECT_THAT(second, HasSubstr(R"~(<div id="s2-c-toc" class="toc"><ul class="sectlevel1"><li><a href="#s2-c-_a">)~"));
  EXPECT_THAT(second, HasSubstr("<h1>Another heading</h1>"));

  // Articles are numbered with "a" in place of the blog's "s", so the first one's "c-x" becomes
  // "a1-c-x".
  std::vector<ArticleItemInfo> articles = {
      {.DTag = "md", .Title = "Heading", .Content = R"~(<h1 id="c-heading">Heading</h1><p id="c-x">x</p>)~"},
      // An AsciiDoc section whose heading is the title; a later repeat stays.
      {.DTag = "adoc", .Title = "Intro", .Content = R"~(<div class="sect1"><h2 id="c-_intro">Intro</h2><p>t</p><h3>Intro</h3></div>)~"},
      {.DTag = "late", .Title = "Late", .Content = R"~(<p>first</p><h2>Late</h2>)~"},
  };
  json page = Data(g->GenerateArticlesPage(articles, {}));
  EXPECT_EQ(page["ArticleItems"][0]["Content"], R"~(<p id="a1-c-x">x</p>)~");
  // The heading is found inside the wrapping section, which itself stays. Only the first match is
  // removed, so the h3 with the same text is left.
  EXPECT_EQ(page["ArticleItems"][1]["Content"], R"~(<div class="sect1"><p>t</p><h3>Intro</h3></div>)~");
  // Text comes before this heading, so it is part of the article and not a repeat of the card's
  // title.
  EXPECT_EQ(page["ArticleItems"][2]["Content"], R"~(<p>first</p><h2>Late</h2>)~");
}

TEST_F(GeneratorTest, ArticlesPage) {
  auto g = Make();
  // The empty page is rendered before bob's profile is added, which lets the request count below
  // belong to the second render alone.
  json empty = Data(g->GenerateArticlesPage({}, {}));
  ExpectCommon(empty, "Articles", "Longform articles from Site", "https://s.example/articles");
  EXPECT_EQ(empty["ArticleItems"], json::array());
  EXPECT_EQ(empty["Profiles"], json::object());
  EXPECT_TRUE(pool->Requests().empty());

  AddProfile(bob, R"({"name":"Bob"})");
  // The second article has neither an author nor a date: it adds no key to the lookup and shows no
  // time.
  json d = Data(g->GenerateArticlesPage(
      {{.DTag = "x", .Author = bob.pub(), .CreatedAt = kMar5}, {.DTag = "y", .Author = "", .CreatedAt = 0}}, {}));
  EXPECT_EQ(d["ArticleItems"][0]["Time"], "2024-03-05 14:07 UTC");
  EXPECT_EQ(d["ArticleItems"][1]["Time"], "");
  EXPECT_EQ(d["Profiles"][bob.pub()]["Name"], "Bob");
  ASSERT_EQ(pool->Requests().size(), 1u);
  EXPECT_THAT(pool->Requests()[0].filters[0].authors, ElementsAre(bob.pub()));
}

TEST_F(GeneratorTest, EBooksPageShowsEveryTimeInLongForm) {
  auto g = Make();
  json d = Data(g->GenerateEBooksPage(
      {{.Title = "Old", .Author = alice.pub(), .CreatedAt = 0, .Naddr = "naddr1x"},
       {.Title = "New", .Author = alice.pub(), .CreatedAt = kMar5}},
      {}));
  ExpectCommon(d, "E-Books", "Browse top-level publications (index events) from Nostr", "https://s.example/ebooks");
  // A creation time of zero is formatted here as the start of 1970, whereas the landing page
  // leaves the time of such a book blank.
  EXPECT_EQ(d["EBooks"][0]["Time"], "1970-01-01 00:00 UTC");
  EXPECT_EQ(d["EBooks"][0]["TimeISO"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(d["EBooks"][0]["Naddr"], "naddr1x");
  EXPECT_EQ(d["EBooks"][1]["Time"], "2024-03-05 14:07 UTC");
  EXPECT_EQ(d["WikiPages"], json::array());
  EXPECT_EQ(d["Profiles"], json::object());  // alice has no profile
  // Two books by one author cost one request, even though it finds no profile.
  EXPECT_EQ(pool->Requests().size(), 1u);
}

TEST_F(GeneratorTest, WikiPagesShowTheirAuthorFromOneLookupPerCycle) {
  // These locals hide the fixture's authors of the same names; carol exists only here.
  nostr::testing::Author alice, bob, carol;
  AddProfile(alice, R"({"name":"Alice"})");
  AddProfile(bob, R"({"name":"Bob"})");
  auto g = Make();
  // The repeated key and the empty one must not lead to further requests.
  g->LookUpWikiAuthors(ctx::Context::Background(), {alice.pub(), bob.pub(), alice.pub(), ""});
  ASSERT_EQ(pool->Requests().size(), 1u);
  struct Case {
    const nostr::testing::Author* who;
    std::string name;   // expected profile name, empty: none
    size_t requests;    // relay requests after rendering
  } cases[] = {{&alice, "Alice", 1}, {&bob, "Bob", 1}, {&carol, "", 2}};  // carol was not looked up
  for (const auto& c : cases) {
    nostr::WikiEvent wiki;
    // The page takes its author and time from the signed event, not from the fields set below.
    // Kind 30818 is a Nostr wiki article.
    wiki.Event = c.who->Signed(30818, 1709647629, {{"d", "x"}}, "Hello");
    wiki.DTag = "x";
    wiki.Title = "X";
    wiki.Content = "Hello";
    json d = Data(g->GenerateWikiPage(wiki, {}, {}));
    EXPECT_EQ(d["Author"], c.who->pub());
    EXPECT_EQ(d["Time"], "2024-03-05 14:07 UTC");
    if (c.name.empty()) EXPECT_FALSE(d["Profiles"].contains(c.who->pub()));
    else EXPECT_EQ(d["Profiles"][c.who->pub()]["Name"], c.name);
    EXPECT_EQ(pool->Requests().size(), c.requests) << c.name;
  }
}

TEST_F(GeneratorTest, FeedPageHandsItemsOverUnchanged) {
  auto g = Make();
  // The two times are plain words rather than dates, so any reformatting by the builder would show
  // up in the comparison.
  std::vector<FeedItemInfo> items = {{"id1", "pk1", "hello", "t", "iso", "https://viewer.test/events?id=nevent1"}};
  json d = Data(g->GenerateFeedPage(items));
  ExpectCommon(d, "Ostrahaven Feed", "Recent notes from Ostrahaven relay", "https://s.example/feed");
  EXPECT_EQ(d["FeedItems"], json::parse(R"([{"Author":"pk1","Content":"hello","EventID":"id1",
      "Link":"https://viewer.test/events?id=nevent1","Time":"t","TimeISO":"iso"}])"));
  EXPECT_EQ(d["WikiPages"], json::array());
  // The notes' authors are looked up once, to show their names and pictures.
  EXPECT_EQ(pool->Requests().size(), 1u);
}

TEST_F(GeneratorTest, ContactPageMap) {
  auto g = Make();
  json blank = Data(g->GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr));
  // Comparing the whole set of keys catches a key that was added as well as one that was lost.
  // RepoAnnouncement and Profile are absent because null was passed for them.
  std::set<std::string> keys;
  for (const auto& [k, _] : blank.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"BlogItems", "CanonicalURL", "ContactRelays", "CurrentYear", "Description",
                                         "Error", "EventID", "FeedItems", "FormData", "OGImage", "OGType", "Profiles",
                                         "SiteName", "SiteURL", "Success", "Title", "WikiPages"}));
  ExpectCommon(blank, "Contact", "Contact Site", "https://s.example/contact");
  EXPECT_EQ(blank["Success"], false);
  EXPECT_EQ(blank["Error"], "");
  EXPECT_EQ(blank["EventID"], "");
  // Without form data the three fields still exist as empty strings, so a template can print them
  // without a check.
  EXPECT_EQ(blank["FormData"], json::parse(R"({"Content":"","Labels":"","Subject":""})"));
  EXPECT_EQ(blank["Profiles"], json::object());
  EXPECT_EQ(blank["ContactRelays"], json::parse(R"(["wss://c1.test","wss://c2.test"])"));

  // Only the subject is given, under a lower-case key; it must arrive as Subject while the other
  // two fields are filled in as empty.
  std::map<std::string, std::string> form = {{"subject", "Hi"}};
  nostr::RepoAnnouncement repo{.Pubkey = "pk", .DTag = "repo", .Relays = {"wss://r1", "wss://r2"}, .Maintainers = {"m1"}};
  // Not null though empty, so the Profile key must appear with all its fields blank, unlike in the
  // first render.
  nostr::Profile profile;  // all fields empty
  // Success together with an error text shows that the builder passes both on and does not let one
  // suppress the other.
  json d = Data(g->GenerateContactPage(true, "oops", "ev1", &form, &repo, {}, &profile));
  EXPECT_EQ(d["Success"], true);
  EXPECT_EQ(d["Error"], "oops");
  EXPECT_EQ(d["EventID"], "ev1");
  EXPECT_EQ(d["FormData"], json::parse(R"({"Content":"","Labels":"","Subject":"Hi"})"));
  EXPECT_EQ(d["RepoAnnouncement"],
            json::parse(R"({"DTag":"repo","Maintainers":["m1"],"Pubkey":"pk","Relays":["wss://r1","wss://r2"]})"));
  EXPECT_EQ(d["Profile"], json::parse(R"({"About":"","Banner":"","DisplayName":"","Lud16":"","NIP05":"",
      "Name":"","Picture":"","Pubkey":"","Website":""})"));

  auto noClient = Make(nullptr);
  EXPECT_EQ(Data(noClient->GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr))["ContactRelays"],
            json::array());
  // Holds for all three renders: the profile is handed in by the caller and never looked up by
  // this page.
  EXPECT_TRUE(pool->Requests().empty());
}

TEST_F(GeneratorTest, ErrorPages) {
  // The page file is named after the status code, so a code beyond the two built-in pages needs a
  // file of its own to render.
  dir.Write("418.html", "{{define \"content\"}}{{end}}");
  auto g = Make();
  struct Case {
    int code;
    std::string title, description, canonical;
  } cases[] = {
      {404, "404 - Page Not Found", "The page you're looking for doesn't exist.", "https://s.example/404"},
      {500, "500 - Server Error", "Something went wrong on our end. Please try again later.", "https://s.example/500"},
      {418, "Error", "An error occurred.", "https://s.example"},
  };
  for (const auto& c : cases) {
    json d = Data(g->GenerateErrorPage(c.code, {}));
    ExpectCommon(d, c.title, c.description, c.canonical);
    EXPECT_EQ(d["OGType"], "website");
    EXPECT_EQ(d["WikiPages"], json::array());
    EXPECT_EQ(d["FeedItems"], json::array());
  }
  // No file exists for 403, so the failure comes from parsing and names the file that was looked
  // for.
  auto missing = g->GenerateErrorPage(403, {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("failed to parse templates: "));
  EXPECT_THAT(missing.error().message(), HasSubstr("403.html"));
}

// Each builder with its own parse and execution messages.
TEST_F(GeneratorTest, FailureMessagesOfEveryBuilder) {
  // Built while the templates are still good; they are spoiled afterwards, which works because
  // each render reads the files again.
  auto g = Make();
  nostr::IndexEvent index;
  nostr::WikiEvent wiki;
  wiki.Content = "x";
  // One row per builder, with the prefixes it puts on parse and execution errors. The calls are
  // stored as functions so that the same rows can run against each broken template.
  struct Builder {
    std::string name, parse, exec;
    std::function<errors::Result<std::string>()> run;
  } builders[] = {
      {"landing", "failed to parse landing templates: ", "failed to render landing template: ",
       [&] { return g->GenerateLandingPage({}, nullptr, nullptr, {}, {}); }},
      {"wiki", "failed to parse templates: ", "failed to execute base template: ",
       [&] { return g->GenerateWikiPage(wiki, {}, {}); }},
      {"wiki index", "failed to parse templates: ", "failed to execute base template: ",
       [&] { return g->GenerateWikiIndexPage(nullptr, {}, {}); }},
      {"blog", "failed to parse blog templates: ", "failed to execute blog template: ",
       [&] { return g->GenerateBlogPage(index, {}, {}); }},
      {"articles", "failed to parse articles templates: ", "failed to execute articles template: ",
       [&] { return g->GenerateArticlesPage({}, {}); }},
      {"ebooks", "failed to parse templates: ", "failed to execute base template: ",
       [&] { return g->GenerateEBooksPage({}, {}); }},
      {"feed", "failed to parse feed templates: ", "failed to execute feed template: ",
       [&] { return g->GenerateFeedPage({}); }},
      {"contact", "failed to parse templates: ", "failed to execute base template: ",
       [&] { return g->GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr); }},
      {"404", "failed to parse templates: ", "failed to execute base template: ",
       [&] { return g->GenerateErrorPage(404, {}); }},
  };
  // Failing template functions are execution errors.
  for (std::string body : {"{{truncate \"abc\" -1}}", "{{dict \"a\" 1 \"b\"}}", "{{dict 1 2}}"}) {
    // These bodies parse without error and fail only when executed: a negative length, an odd
    // number of dict arguments and a dict key that is not a string.
    dir.Write("base.html", body);
    for (const auto& b : builders) {
      auto page = b.run();
      ASSERT_FALSE(page) << b.name << " " << body;
      EXPECT_THAT(page.error().message(), StartsWith(b.exec)) << b.name;
    }
  }
  dir.Write("base.html", "{{dict 1 2}}");
  // Two arguments pass the check of the count, so the numeric key is what fails.
  EXPECT_THAT(g->GenerateFeedPage({}).error().message(), HasSubstr("dict keys must be strings"));
  dir.Write("base.html", "{{dict 1}}");
  // A single numeric argument breaks both rules, and the count is expected to be reported first.
  EXPECT_THAT(g->GenerateFeedPage({}).error().message(), HasSubstr("dict requires an even number of arguments"));

  // A shared file removed after start-up fails every page at parsing.
  dir.Remove("components.html");
  // base.html still holds the failing body, but components.html is read before it and parsing
  // comes before execution, so the parse prefix must win.
  for (const auto& b : builders) {
    auto page = b.run();
    ASSERT_FALSE(page) << b.name;
    EXPECT_THAT(page.error().message(), StartsWith(b.parse)) << b.name;
    EXPECT_THAT(page.error().message(), HasSubstr("components.html")) << b.name;
  }
}

TEST_F(GeneratorTest, ProfileLookup) {
  AddProfile(alice, R"({"name":"Alice"})");
  auto g = Make();
  auto bg = ctx::Context::Background();
  // Keys that are all empty leave nothing to ask for, so this must behave like an empty list.
  EXPECT_TRUE(g->fetchProfilesBatch(bg, {"", ""}).empty());
  EXPECT_TRUE(g->fetchProfilesBatch(bg, {}).empty());
  EXPECT_TRUE(pool->Requests().empty());

  // Four entries shrink to two keys. Bob is asked for but has no profile, which leaves one entry
  // in the map.
  auto m = g->fetchProfilesBatch(bg, {alice.pub(), "", bob.pub(), alice.pub()});
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m[alice.pub()].Name, "Alice");
  ASSERT_EQ(pool->Requests().size(), 1u);
  EXPECT_THAT(pool->Requests()[0].filters[0].authors, ElementsAre(alice.pub(), bob.pub()));

  // A failing lookup gives an empty map, and the page still renders.
  pool->FailQueries(kProfileRelay);
  EXPECT_TRUE(g->fetchProfilesBatch(bg, {alice.pub()}).empty());
  // The same failure seen from a page: it renders with an empty Profiles object instead of
  // returning an error.
  EXPECT_EQ(Data(g->GenerateArticlesPage({{.Author = alice.pub()}}, {}))["Profiles"], json::object());

  auto noClient = Make(nullptr);
  // Without a client the result is the same empty map, so pages need no special case for it.
  EXPECT_TRUE(noClient->fetchProfilesBatch(bg, {alice.pub()}).empty());
  EXPECT_EQ(Data(noClient->GenerateArticlesPage({{.Author = alice.pub()}}, {}))["Profiles"], json::object());
}

// Builders share only the read-only generator: renders from several threads at
// once (run under TSan) all succeed with the same output.
TEST_F(GeneratorTest, ConcurrentRenders) {
  AddProfile(alice, R"({"name":"Alice"})");
  // Uses the real templates instead of the JSON ones, so the test must run from a directory that
  // contains "templates".
  auto g = NewHTMLGenerator("templates", "https://viewer.test", "Site", kSite, kImage, client);
  ASSERT_TRUE(g) << g.error().message();
  std::vector<ArticleItemInfo> articles = {{.DTag = "a", .Title = "A", .Author = alice.pub(), .CreatedAt = kMar5}};
  // Rendered before any thread starts, as the output the parallel renders are compared with.
  auto expected = (*g)->GenerateArticlesPage(articles, {});
  ASSERT_TRUE(expected) << expected.error().message();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda refers to locals of this test, which stay alive because all threads are joined
    // before it ends.
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto a = (*g)->GenerateArticlesPage(articles, {});
        // Articles are compared with the reference text; for the other three pages success is
        // enough. Four threads with five rounds each make 80 pages.
        if (!a || *a != *expected) ++failures;
        if (!(*g)->GenerateErrorPage(404, {})) ++failures;
        if (!(*g)->GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr)) ++failures;
        if (!(*g)->GenerateLandingPage({}, nullptr, nullptr, articles, {})) ++failures;
      }
    });
  }
  // The counter is read only after the joins, when no thread can still add to it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace generator
