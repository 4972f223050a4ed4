/*
 * Drives a cache rewarmer through its page, feed and timer cycles against in-memory fakes and
 * checks what lands in the page cache, the feed cache and the log. A test adjusts the fakes,
 * builds a rewarmer over the fixture's two caches, runs a cycle directly or through Start, then
 * reads the pages back by path. The wiki fake and the page generator write to one shared call log,
 * so the order of fetches and renders can be compared as a single list. The generator returns its
 * page name in angle brackets, so a cached page shows which call made it. Fakes have to be
 * replaced before the rewarmer is built, while their flags and data can still be changed between
 * cycles.
 */
#include "internal/cache/rewarm.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <set>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/asciidoc/converter.h"
#include "internal/logger/logger.h"

namespace {

using errors::Result;
using generator::ArticleItemInfo;
using generator::BlogItemInfo;
using generator::EBookInfo;
using generator::FeedItemInfo;
using generator::WikiPageInfo;

// What the fakes were asked, in order, shared by all of them.
class CallLog {
 public:
  // Locked because renders can run on several converter threads, and two cycles may overlap in one
  // test.
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(s));
  }
  // Returns a copy made under the lock, so a caller can walk the list without holding up or racing
  // with Add.
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Derives the id and public key from the d tag, so "first" gives "id-first" and "pk-first" and a
// test can tell where a field came from. An empty title adds no title tag at all, which is not the
// same event as one with an empty title.
nostr::EventPtr MakeEvent(int64_t kind, const std::string& d, const std::string& content, int64_t createdAt,
                          const std::string& title = "") {
  auto e = std::make_shared<nostr::Event>();
  e->id = "id-" + d;
  e->pubkey = "pk-" + d;
  e->kind = kind;
  e->created_at = createdAt;
  e->content = content;
  e->tags.push_back({"d", d});
  if (!title.empty()) e->tags.push_back({"title", title});
  return e;
}

// Answers from the lists in its fields until a fail flag is set. The call is logged before the
// flag is checked, so a failed fetch still shows in the call log.
struct FakeWiki : nostr::WikiService {
  explicit FakeWiki(std::shared_ptr<CallLog> log) : log(std::move(log)) {}

  Result<nostr::IndexEvent> FetchWikiIndex(const ctx::Context&, const std::string& naddr) const override {
    log->Add("FetchWikiIndex " + naddr);
    // The wiki and the blog both fetch their index through this method, so the address decides
    // which flag applies. That lets a test break one section and leave the other working.
    if (naddr == "naddr-wiki" && failWikiIndex) return errors::Fail("wiki index down");
    if (naddr == "naddr-blog" && failBlogIndex) return errors::Fail("blog index down");
    nostr::IndexEvent idx;
    // The address doubles as the d tag, which is why later log entries read "FetchIndexEvents
    // naddr-blog 30041" and the blog page is named "blog naddr-blog".
    idx.DTag = naddr;
    idx.Title = "Index " + naddr;
    return idx;
  }
  Result<std::vector<nostr::WikiEvent>> FetchWikiEvents(const ctx::Context&,
                                                        const nostr::IndexEvent& index) const override {
    log->Add("FetchWikiEvents " + index.DTag);
    if (failWikiEvents) return errors::Fail("wiki events down");
    return wikiEvents;
  }
  Result<std::vector<nostr::EventPtr>> FetchIndexEvents(const ctx::Context&, const nostr::IndexEvent& index,
                                                        int64_t kind) const override {
    // The kind goes into the entry so that a test can check which kind the rewarmer asked for; the
    // answer does not depend on it.
    log->Add("FetchIndexEvents " + index.DTag + " " + std::to_string(kind));
    if (failBlogEvents) return errors::Fail("blog events down");
    return blogEvents;
  }
  Result<std::vector<nostr::EventPtr>> FetchLongformArticles(const ctx::Context&, const std::string& relay,
                                                             int64_t kind, int64_t limit) const override {
    // Relay, kind and limit are logged but not applied: the whole longform list comes back
    // whatever the limit is.
    log->Add("FetchLongformArticles " + relay + " " + std::to_string(kind) + " " + std::to_string(limit));
    if (failLongform) return errors::Fail("longform down");
    return longform;
  }
  int64_t GetBlogKind() const override { return 30041; }
  int64_t GetLongformKind() const override { return longformKind; }

  std::shared_ptr<CallLog> log;
  bool failWikiIndex = false, failWikiEvents = false, failBlogIndex = false, failBlogEvents = false,
       failLongform = false;
  // Setting this to 0 turns the articles section off; OptionalSectionsAreSkipped relies on that.
  int64_t longformKind = 30023;
  std::vector<nostr::WikiEvent> wikiEvents;
  std::vector<nostr::EventPtr> blogEvents;
  std::vector<nostr::EventPtr> longform;
};

// Plays back a queue of answers, one for each fetch. Once the queue is empty a fetch fails, so a
// test that sets no answers leaves the feed cache as it was.
struct FakeFeed : nostr::FeedService {
  Result<std::vector<nostr::FeedItem>> FetchFeedItems(const ctx::Context&, const std::string& relay,
                                                      int64_t maxEvents) const override {
    std::lock_guard<std::mutex> lock(mu);
    asked.push_back(relay + " " + std::to_string(maxEvents));
    if (answers.empty()) return errors::Fail("no answer");
    // Copied before the erase, because erasing the first element would leave a reference to it
    // pointing at something else.
    auto r = answers.front();
    answers.erase(answers.begin());
    return r;
  }
  // The fields are mutable because the service method is const, yet it has to record the request
  // and use up an answer.
  mutable std::mutex mu;
  mutable std::vector<std::string> asked;
  mutable std::vector<Result<std::vector<nostr::FeedItem>>> answers;
};

struct FakeEBooks : nostr::EBooksService {
  Result<std::vector<nostr::EBookInfo>> FetchTopLevelIndexEvents(const ctx::Context&) const override {
    if (fail) return errors::Fail("ebooks down");
    return books;
  }
  Result<std::vector<nostr::BookContents>> FetchBookContents(const ctx::Context&,
                                                             const std::vector<nostr::EBookInfo>& wanted) const override {
    if (failContents) return errors::Fail("contents down");
    // Gives back one entry for each wanted book, in a list of the same length, so results line up
    // with the request by position. Both entries are the same for any book, and show up in the
    // reader page's name as "1:Part 2:Chapter".
    std::vector<nostr::BookContents> out(wanted.size());
    for (auto& c : out) {
      c.Found = true;
      c.Entries = {{1, true, "Part", MakeEvent(30040, "part", "", 6)}, {2, false, "Chapter", MakeEvent(30041, "ch", "text", 7)}};
    }
    return out;
  }
  // Two flags, because the list of books can arrive while their contents fail. In that case the
  // e-books page is still rebuilt, and an earlier reader page stays linked.
  bool fail = false;
  bool failContents = false;
  std::vector<nostr::EBookInfo> books;
};

// Renders each page as a short text naming what it was given.
// Pages are built on the converter's threads: one (process mode, one at a
// time) keeps the call log in order; more build them side by side.
std::shared_ptr<asciidoc::Converter> Threads(int workers) {
  asciidoc::ConverterSettings s;
  s.mode = workers > 1 ? asciidoc::ConverterMode::Workers : asciidoc::ConverterMode::Process;
  s.workers = workers;
  return asciidoc::NewConverter(std::move(s));
}

// Replaces the renderer with short names and keeps copies of the arguments the tests look at. The
// converter passed to the base class decides how many threads build pages, and with that whether
// the call log has a fixed order.
struct FakeGenerator : generator::HTMLGenerator {
  explicit FakeGenerator(std::shared_ptr<CallLog> log, int workers = 1)
      : HTMLGenerator("templates", "https://viewer.test", "Site", "https://site.test", "/img.png", nullptr,
                      std::chrono::seconds(1), Threads(workers)),
        log(std::move(log)) {}

  // The common end of the page methods: log the name, fail if the test listed it, otherwise wrap
  // it in angle brackets. Several callers hold mu at this point and it is not recursive, so this
  // method must not lock it; the log has its own mutex.
  Result<std::string> page(const std::string& name) const {
    log->Add("Generate " + name);
    if (failPages.contains(name)) return errors::Fail("render failed: " + name);
    return "<" + name + ">";
  }
  Result<std::string> GenerateLandingPage(const std::vector<WikiPageInfo>& wikiPages, const BlogItemInfo* blog,
                                          const ArticleItemInfo* article,
                                          const std::vector<ArticleItemInfo>& articles,
                                          const std::vector<EBookInfo>& ebooks) const override {
    std::lock_guard<std::mutex> lock(mu);
    landing.wikiPages = wikiPages;
    // The blog and article arrive as pointers that may be null. They are stored as copies, since
    // the test reads them after the cycle has returned.
    landing.blog = blog ? std::optional<BlogItemInfo>(*blog) : std::nullopt;
    landing.article = article ? std::optional<ArticleItemInfo>(*article) : std::nullopt;
    landing.articles = articles;
    landing.ebooks = ebooks;
    return page("landing");
  }
  Result<std::string> GenerateWikiPage(const nostr::WikiEvent& wiki, const std::vector<WikiPageInfo>& pages,
                                       const std::vector<FeedItemInfo>& feed) const override {
    // Pages outside the feed page are expected to get no feed items. The check runs inside the
    // render, so a cycle that passes some fails the test wherever it happens.
    EXPECT_TRUE(feed.empty());
    std::lock_guard<std::mutex> lock(mu);
    // The length of the page list handed to each article shows that articles get the whole list,
    // not a part of it.
    wikiNavSizes.push_back(pages.size());
    // Two events with the same d tag produce the same page name, so the body is the one trace of
    // which of them was rendered.
    if (wiki.Event) wikiBodies.push_back(wiki.Event->content);
    return page("wiki " + wiki.DTag);
  }
  Result<std::string> GenerateWikiIndexPage(const nostr::IndexEvent* index, const std::vector<WikiPageInfo>& pages,
                                            const std::vector<FeedItemInfo>& feed) const override {
    EXPECT_NE(index, nullptr);
    EXPECT_TRUE(feed.empty());
    // The count is part of the name, so "<wikiindex 2>" proves how many pages the index was given,
    // and a fail list has to spell the same count.
    return page("wikiindex " + std::to_string(pages.size()));
  }
  Result<std::string> GenerateBlogPage(const nostr::IndexEvent& index, const std::vector<BlogItemInfo>& items,
                                       const std::vector<FeedItemInfo>& feed) const override {
    EXPECT_TRUE(feed.empty());
    std::lock_guard<std::mutex> lock(mu);
    blogItems = items;
    return page("blog " + index.DTag);
  }
  Result<std::string> GenerateArticlesPage(const std::vector<ArticleItemInfo>& items,
                                           const std::vector<FeedItemInfo>& feed) const override {
    EXPECT_TRUE(feed.empty());
    std::lock_guard<std::mutex> lock(mu);
    articleItems = items;
    return page("articles");
  }
  Result<std::string> GenerateEBooksPage(const std::vector<EBookInfo>& books,
                                         const std::vector<FeedItemInfo>& feed) const override {
    EXPECT_TRUE(feed.empty());
    return page("ebooks " + std::to_string(books.size()));
  }
  Result<std::string> GenerateItemPage(const generator::ItemPage& p, const nostr::ProfileMap&) const override {
    // Neighbours are named only when present: with two items, the first reads "item /blog/first
    // next /blog/second" and the second carries just its "prev".
    return page("item " + p.Item.Path + (p.Previous.Path.empty() ? "" : " prev " + p.Previous.Path) +
                (p.Next.Path.empty() ? "" : " next " + p.Next.Path));
  }
  Result<std::string> GenerateEBookReaderPage(const generator::ReaderPage& p, const nostr::ProfileMap&) const override {
    std::string chapters;
    for (const auto& c : p.Chapters) chapters += " " + std::to_string(c.Depth) + ":" + c.Title;
    return page("reader " + p.Book.Path + chapters);
  }
  Result<std::string> GenerateFeedPage(const std::vector<FeedItemInfo>& items) const override {
    std::string ids;
    for (const auto& i : items) ids += " " + i.EventID;
    return page("feed" + ids);
  }
  Result<std::string> ProcessAsciiDoc(const std::string& content, const asciidoc::SiteArticles*) const override {
    // Content holding "BAD" makes the conversion fail, here and in ProcessMarkdown, so a test
    // picks the failing item through its text instead of a flag.
    if (content.find("BAD") != std::string::npos) return errors::Fail("asciidoc failed");
    return "<div>" + content + "</div>";
  }
  Result<std::string> ProcessMarkdown(const std::string& content) const override {
    if (content.find("BAD") != std::string::npos) return errors::Fail("markdown failed");
    return "<p>" + content + "</p>";
  }
  std::vector<Result<std::string>> ProcessAsciiDocAll(const std::vector<generator::ContentDocument>& docs,
                                                      const asciidoc::SiteArticles* site) const override {
    // One result per document, in the order given, so a failure stays at the position of the
    // document that caused it.
    std::vector<Result<std::string>> out;
    for (const auto& d : docs) out.push_back(ProcessAsciiDoc(d.Content, site));
    return out;
  }
  std::vector<Result<std::string>> ProcessMarkdownAll(const std::vector<generator::ContentDocument>& docs) const override {
    std::vector<Result<std::string>> out;
    for (const auto& d : docs) out.push_back(ProcessMarkdown(d.Content));
    return out;
  }

  struct Landing {
    std::vector<WikiPageInfo> wikiPages;
    std::optional<BlogItemInfo> blog;
    std::optional<ArticleItemInfo> article;
    std::vector<ArticleItemInfo> articles;
    std::vector<EBookInfo> ebooks;
  };
  std::shared_ptr<CallLog> log;
  // Names as passed to page(), without the angle brackets. It is read without a lock, so fill it
  // before a cycle starts.
  std::set<std::string> failPages;
  // Guards the recorded arguments below, which renders on different threads may write at once. It
  // and they are mutable because the generator methods are const.
  mutable std::mutex mu;
  mutable Landing landing;
  mutable std::vector<BlogItemInfo> blogItems;
  mutable std::vector<ArticleItemInfo> articleItems;
  mutable std::vector<size_t> wikiNavSizes;
  mutable std::vector<std::string> wikiBodies;
};

// The title lives in the wiki event alone and is not added to the inner event's tags. The body is
// "body " plus the d tag, so "page-7" gives "body page-7".
nostr::WikiEvent Wiki(const std::string& d, const std::string& title) {
  nostr::WikiEvent w;
  w.Event = MakeEvent(30818, d, "body " + d, 100);
  w.DTag = d;
  w.Title = title;
  return w;
}

// Builds a small site with two wiki pages, two blog sections, two articles and one e-book, and
// captures the log as parsed JSON. The counts in the expected page names, such as "wikiindex 2"
// and "ebooks 1", come from this data.
class RewarmerTest : public ::testing::Test {
 public:
  // Also called by hand between the cases of FailedFetchKeepsExistingPages, so it has to replace
  // or clear all state that a case can leave behind.
  void SetUp() override {
    // Created first, since the wiki fake and the generator are both handed this same log.
    log = std::make_shared<CallLog>();
    wiki = std::make_shared<FakeWiki>(log);
    feed = std::make_shared<FakeFeed>();
    ebooks = std::make_shared<FakeEBooks>();
    gen = std::make_shared<FakeGenerator>(log);
    pages = NewCache();
    feedCache = NewFeedCache();

    // The second page has a slash in its d tag, to check that the tag goes into the path unchanged
    // as /wiki/guides/beta.
    wiki->wikiEvents = {Wiki("alpha", "Alpha"), Wiki("guides/beta", "guides/beta")};
    // Index order: the first section is older than the second.
    wiki->blogEvents = {MakeEvent(30041, "first", "First post", 100, "First"),
                        MakeEvent(30041, "second", "Second post", 200, "Second")};
    wiki->longform = {MakeEvent(30023, "new", "new text", 300), MakeEvent(30023, "old", "old text", 100)};
    ebooks->books = {{.EventID = "e1", .Title = "Book", .DTag = "book", .Author = "pk", .Summary = "s",
                      .Type = "book", .CreatedAt = 5, .Naddr = "naddr1book", .Image = "img"}};

    logLines.clear();
    // Tests also look up entries below the info level, such as "Fetched blog events", which would
    // be missing at the default set again in TearDown.
    logger::SetLevel(logger::Level::Debug);
    // The sink captures this fixture and may be called from several threads, hence the lock. A
    // line that is not valid JSON would throw here.
    logger::SetOutput([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMu);
      logLines.push_back(nlohmann::json::parse(line));
    });
  }
  void TearDown() override {
    // The logger outlives the fixture, so the sink that points at it has to be removed before the
    // fixture is destroyed.
    logger::ResetOutputAndExit();
    logger::SetLevel(logger::Level::Info);
  }

  std::shared_ptr<cache::Rewarmer> Make(std::string blogIndex = "naddr-blog", bool withEBooks = true,
                                        std::chrono::milliseconds interval = std::chrono::minutes(30),
                                        std::chrono::milliseconds feedInterval = std::chrono::minutes(5)) {
    return cache::NewRewarmer(pages, feedCache, wiki, feed, withEBooks ? ebooks : nullptr, gen, "naddr-wiki",
                              std::move(blogIndex), "wss://feed.test", 7, interval, feedInterval,
                              "wss://articles.test");
  }
  static std::shared_ptr<cache::Cache> NewCache() { return cache::NewCache(); }
  static std::shared_ptr<cache::FeedCache> NewFeedCache() { return cache::NewFeedCache(); }

  // Gives "(none)" for a path that is not cached, so tests can compare strings without checking
  // for null first.
  std::string Page(const std::string& path) {
    auto p = pages->Get(path);
    return p ? p->Content : "(none)";
  }
  // An empty level returns the messages of all levels, in the order they were logged.
  std::vector<std::string> Messages(const std::string& level = "") {
    std::lock_guard<std::mutex> lock(logMu);
    std::vector<std::string> out;
    for (const auto& l : logLines) {
      if (level.empty() || l["level"] == level) out.push_back(l["msg"]);
    }
    return out;
  }
  // Returns the first entry with that message; a message logged twice in a test is found in its
  // earlier form. When there is none the result is a null value, and looking up a field in it
  // gives null again, so the comparison fails instead of throwing.
  nlohmann::json FindLog(const std::string& msg) {
    std::lock_guard<std::mutex> lock(logMu);
    for (const auto& l : logLines) {
      if (l["msg"] == msg) return l;
    }
    return nullptr;
  }
  // Fills the listing pages and both wiki pages with "old", so that after a cycle an unchanged
  // path can be told from a rebuilt one.
  void SeedOld() {
    for (const char* p : {"/", "/wiki", "/wiki/alpha", "/wiki/guides/beta", "/blog", "/articles", "/ebooks", "/feed"}) {
      ASSERT_TRUE(pages->Set(p, "old"));
    }
  }

  std::shared_ptr<CallLog> log;
  std::shared_ptr<FakeWiki> wiki;
  std::shared_ptr<FakeFeed> feed;
  std::shared_ptr<FakeEBooks> ebooks;
  std::shared_ptr<FakeGenerator> gen;
  std::shared_ptr<cache::Cache> pages;
  std::shared_ptr<cache::FeedCache> feedCache;
  std::mutex logMu;
  std::vector<nlohmann::json> logLines;
};

TEST_F(RewarmerTest, PagesBuiltSideBySideAreAllStoredAndASharedPathGoesToTheLaterArticle) {
  // Four workers make pages render in parallel. The call log has no fixed order then, so this test
  // checks stored pages and counts instead.
  gen = std::make_shared<FakeGenerator>(log, 4);
  wiki->wikiEvents.clear();
  for (int i = 0; i < 40; ++i) wiki->wikiEvents.push_back(Wiki("page-" + std::to_string(i), "Page"));
  // Two authors' articles with one d tag: the later in the index is the page.
  wiki->wikiEvents.push_back(Wiki("page-7", "Second author's page"));
  // Gives the repeat its own body, so the two events behind /wiki/page-7 can be told apart.
  wiki->wikiEvents.back().Event = MakeEvent(30818, "page-7", "other body", 200);
  for (int i = 0; i < 30; ++i) {
    wiki->longform.push_back(MakeEvent(30023, "long-" + std::to_string(i), "text", 1000 + i));
  }
  Make()->rewarmPages(ctx::Context::Background());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Page("/wiki/page-" + std::to_string(i)), "<wiki page-" + std::to_string(i) + ">");
  EXPECT_EQ(gen->wikiNavSizes.size(), 40u);  // one page per path
  // The page text is "<wiki page-7>" for either event, so the bodies decide: the later one was
  // rendered once and the earlier one not at all. Of the 41 events, 40 are rendered.
  EXPECT_EQ(std::count(gen->wikiBodies.begin(), gen->wikiBodies.end(), "other body"), 1);
  EXPECT_EQ(std::count(gen->wikiBodies.begin(), gen->wikiBodies.end(), "body page-7"), 0);
  for (int i = 0; i < 30; ++i) EXPECT_NE(Page("/articles/long-" + std::to_string(i)), "(none)") << i;
}

TEST_F(RewarmerTest, PageCycleRunsSectionsInOrderAndStoresEveryPage) {
  Make()->rewarmPages(ctx::Context::Background());

  // The list is exact, so a new fetch or render in the cycle has to be added here. Item pages come
  // before the listing that links to them, and the landing page follows the sections it draws
  // from. The single converter thread is what keeps this order stable.
  EXPECT_EQ(log->Get(), (std::vector<std::string>{
                            "FetchWikiIndex naddr-wiki",
                            "FetchWikiEvents naddr-wiki",
                            "Generate wikiindex 2",
                            "Generate wiki alpha",
                            "Generate wiki guides/beta",
                            "FetchWikiIndex naddr-blog",
                            "FetchIndexEvents naddr-blog 30041",
                            "Generate item /blog/first next /blog/second",
                            "Generate item /blog/second prev /blog/first",
                            "Generate blog naddr-blog",
                            "FetchLongformArticles wss://articles.test 30023 50",
                            "Generate item /articles/new next /articles/old",
                            "Generate item /articles/old prev /articles/new",
                            "Generate articles",
                            "Generate reader /ebooks/book 1:Part 2:Chapter",
                            "Generate ebooks 1",
                            "Generate landing",
                            "Generate feed",
                        }));
  EXPECT_EQ(Page("/wiki"), "<wikiindex 2>");
  EXPECT_EQ(Page("/wiki/alpha"), "<wiki alpha>");
  EXPECT_EQ(Page("/wiki/guides/beta"), "<wiki guides/beta>");  // d-tag used unchanged
  EXPECT_EQ(Page("/blog"), "<blog naddr-blog>");
  EXPECT_EQ(Page("/articles"), "<articles>");
  EXPECT_EQ(Page("/ebooks"), "<ebooks 1>");
  EXPECT_EQ(Page("/"), "<landing>");
  EXPECT_EQ(Page("/feed"), "<feed>");
  EXPECT_EQ(Page("/blog/first"), "<item /blog/first next /blog/second>");
  EXPECT_EQ(Page("/ebooks/book"), "<reader /ebooks/book 1:Part 2:Chapter>");
  for (const char* p : {"/articles/new", "/articles/old", "/blog/second", "/feeds/blog.atom", "/feeds/articles.atom",
                        "/feeds/wiki.atom", "/feeds/notes.atom", "/sitemap.xml", "/search-index.json"}) {
    EXPECT_NE(Page(p), "(none)") << p;
  }
  // Adds up as 3 wiki, 3 blog, 3 article and 2 e-book pages, the landing and feed pages, 4 Atom
  // feeds, the sitemap and the search index: 19. An extra page stored by mistake shows up here
  // even if no other check names it.
  EXPECT_EQ(pages->Size(), 19u);
  EXPECT_EQ(gen->wikiNavSizes, (std::vector<size_t>{2, 2}));  // every article gets the whole list

  auto msgs = Messages("info");
  // "Item pages cached successfully" appears twice, first for the blog and then for the articles,
  // so FindLog would return the blog's entry.
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      "Starting page cache rewarming...", "Wiki index page cached successfully",
                      "Item pages cached successfully", "Blog page cached successfully",
                      "Item pages cached successfully", "Articles page cached successfully",
                      "E-book reader pages cached successfully", "E-books page cached successfully",
                      "Landing page cached successfully", "Feed page cached successfully",
                      "Sitemap and search index built", "Content conversions", "Page cache rewarming completed"}));
  EXPECT_EQ(FindLog("Wiki index page cached successfully")["pages"], 2);
  // Here "pages" counts the wiki pages given to the landing page, not pages stored.
  EXPECT_EQ(FindLog("Landing page cached successfully")["pages"], 2);
  EXPECT_EQ(FindLog("E-books page cached successfully")["ebooks"], 1);
  EXPECT_EQ(FindLog("Fetched blog events")["events"], 2);
  EXPECT_EQ(FindLog("Fetched blog events")["kind"], 30041);
  EXPECT_EQ(FindLog("Generated article items")["items"], 2);

  // What the landing page received.
  const auto& l = gen->landing;
  ASSERT_EQ(l.wikiPages.size(), 2u);
  EXPECT_EQ(l.wikiPages[0].DTag, "alpha");
  EXPECT_EQ(l.wikiPages[0].Title, "Alpha");
  ASSERT_TRUE(l.blog);
  EXPECT_EQ(l.blog->DTag, "first");  // first in index order, although older
  EXPECT_EQ(l.blog->Content, "<div>First post</div>");
  EXPECT_EQ(l.blog->Author, "pk-first");
  EXPECT_EQ(l.blog->CreatedAt, 100);
  EXPECT_EQ(l.blog->Title, "First");
  // The landing page gets the raw timestamp, and the formatted time stays empty.
  EXPECT_TRUE(l.blog->Time.empty());
  ASSERT_TRUE(l.article);
  EXPECT_EQ(l.article->DTag, "new");
  EXPECT_EQ(l.article->Content, "<p>new text</p>");
  EXPECT_EQ(l.articles.size(), 2u);
  ASSERT_EQ(l.ebooks.size(), 1u);
  EXPECT_EQ(l.ebooks[0].Naddr, "naddr1book");
  EXPECT_EQ(l.ebooks[0].Type, "book");
  EXPECT_EQ(l.ebooks[0].Image, "img");
  EXPECT_EQ(l.ebooks[0].CreatedAt, 5);
  EXPECT_TRUE(l.ebooks[0].Time.empty());
}

// Each case breaks one fetch and checks both sides: the pages of that section stay as they were,
// and the other sections are still rebuilt.
TEST_F(RewarmerTest, FailedFetchKeepsExistingPages) {
  struct Case {
    std::string name;
    std::function<void(RewarmerTest&)> breakIt;
    std::string warning;
    std::vector<std::string> kept;      // paths that must still hold "old"
    std::vector<std::string> replaced;  // paths rebuilt in this cycle
  };
  const std::vector<Case> cases = {
      {"wiki index", [](RewarmerTest& t) { t.wiki->failWikiIndex = true; },
       "Error fetching wiki index from ostrahaven: wiki index down - keeping existing pages",
       {"/wiki", "/wiki/alpha", "/wiki/guides/beta"}, {"/blog", "/articles", "/ebooks", "/", "/feed"}},
      {"wiki events", [](RewarmerTest& t) { t.wiki->failWikiEvents = true; },
       "Error fetching wiki events from ostrahaven: wiki events down - keeping existing pages",
       {"/wiki", "/wiki/alpha"}, {"/blog", "/"}},
      {"blog index", [](RewarmerTest& t) { t.wiki->failBlogIndex = true; },
       "Error fetching blog index from ostrahaven: blog index down - keeping existing pages", {"/blog"},
       {"/wiki", "/articles", "/"}},
      {"blog events", [](RewarmerTest& t) { t.wiki->failBlogEvents = true; },
       "Error fetching blog events from ostrahaven: blog events down - keeping existing pages", {"/blog"},
       {"/wiki", "/articles", "/"}},
      {"longform", [](RewarmerTest& t) { t.wiki->failLongform = true; },
       "Error fetching longform articles from ostrahaven: longform down - keeping existing pages", {"/articles"},
       {"/blog", "/ebooks", "/"}},
      {"ebooks", [](RewarmerTest& t) { t.ebooks->fail = true; },
       "Error fetching e-books from ostrahaven: ebooks down - keeping existing pages", {"/ebooks"},
       {"/articles", "/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework has already run this once. Running it again gives each case new fakes and
    // caches; otherwise a flag set by one case would still be on in the next and add a second
    // warning.
    SetUp();
    // Comes after SetUp, which replaces the cache, and before the cycle, so that "old" is there to
    // be kept or overwritten.
    SeedOld();
    c.breakIt(*this);
    Make()->rewarmPages(ctx::Context::Background());
    auto warnings = Messages("warning");
    // Compared as a whole list, so one failing section must log exactly one warning and must not
    // make another section complain.
    ASSERT_EQ(warnings, std::vector<std::string>{c.warning});
    for (const auto& p : c.kept) EXPECT_EQ(Page(p), "old") << p;
    // The paths listed as replaced were all seeded, so anything other than "old" means this cycle
    // wrote the page.
    for (const auto& p : c.replaced) EXPECT_NE(Page(p), "old") << p;
    EXPECT_EQ(Messages("info").back(), "Page cache rewarming completed");
  }
}

// Item pages, the sitemap and search follow their sections: rebuilt with them,
// kept with them when a fetch fails.
TEST_F(RewarmerTest, PublishedPagesFollowTheirSections) {
  // One rewarmer serves all three cycles, because the test is about what it carries over from an
  // earlier cycle when a fetch fails.
  auto r = Make();
  r->rewarmPages(ctx::Context::Background());
  // The listings and the landing page link the item pages.
  ASSERT_EQ(gen->blogItems.size(), 2u);
  EXPECT_EQ(gen->blogItems[1].Path, "/blog/second");
  EXPECT_EQ(gen->articleItems[0].Path, "/articles/new");
  ASSERT_EQ(gen->landing.ebooks.size(), 1u);
  EXPECT_EQ(gen->landing.ebooks[0].Path, "/ebooks/book");
  ASSERT_TRUE(gen->landing.blog);
  EXPECT_EQ(gen->landing.blog->Path, "/blog/first");

  // Reads the sitemap from the cache on each call, so it can be used again after each cycle. The 5
  // is the length of the opening tag: in "<loc>ab</loc>" the tag starts at 0 and the closing one
  // at 7, so the text starts at 5 and is 7 - 0 - 5 = 2 characters long.
  auto locs = [&] {
    std::vector<std::string> out;
    std::string xml = Page("/sitemap.xml");
    for (size_t p = xml.find("<loc>"); p != std::string::npos; p = xml.find("<loc>", p + 5)) {
      out.push_back(xml.substr(p + 5, xml.find("</loc>", p) - p - 5));
    }
    return out;
  };
  // The fixed pages come first, then the items by section. Order matters in the comparison. The
  // contact page is listed although the cycle does not store it, and the wiki address ends in a
  // slash while its cache path does not.
  const std::vector<std::string> all = {
      "https://site.test/",           "https://site.test/wiki/",           "https://site.test/blog",
      "https://site.test/articles",   "https://site.test/ebooks",          "https://site.test/feed",
      "https://site.test/contact",    "https://site.test/articles/new",    "https://site.test/articles/old",
      "https://site.test/blog/first", "https://site.test/blog/second",     "https://site.test/ebooks/book",
      "https://site.test/wiki/alpha", "https://site.test/wiki/guides/beta"};
  EXPECT_EQ(locs(), all);
  // The other section, "First post", shares a word with the query but is not expected as a hit, so
  // one matching word is not enough.
  auto hits = r->Published()->Search()->Query("second post", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Path, "/blog/second");
  EXPECT_NE(Page("/feeds/blog.atom").find("<id>https://site.test/blog/first</id>"), std::string::npos);

  // A failed blog fetch keeps the blog's item pages listed; the next good one
  // drops a section that left the index.
  wiki->failBlogIndex = true;
  // The list of books still arrives, so the e-books section itself succeeds and the reader page
  // alone cannot be rebuilt.
  ebooks->failContents = true;
  r->rewarmPages(ctx::Context::Background());
  EXPECT_EQ(locs(), all);
  EXPECT_EQ(gen->landing.ebooks[0].Path, "/ebooks/book") << "the reader page from before is still linked";
  EXPECT_EQ(r->Published()->Search()->Query("second", 5).size(), 1u);
  wiki->failBlogIndex = false;
  // Removes the "second" section. The fetch now succeeds without it, which unlike a failed fetch
  // has to take it out of the sitemap and the search index.
  wiki->blogEvents.pop_back();
  r->rewarmPages(ctx::Context::Background());
  auto after = locs();
  EXPECT_EQ(std::count(after.begin(), after.end(), "https://site.test/blog/second"), 0);
  EXPECT_TRUE(r->Published()->Search()->Query("second", 5).empty());
}

// The first cycle and a timed one may overlap: both publish through locks.
TEST_F(RewarmerTest, OverlappingCyclesPublishTheSameSite) {
  auto r = Make();
  // Both threads run a full cycle on the same rewarmer, so they publish to the same cache and
  // search index in an order that is not fixed.
  std::thread other([&] { r->rewarmPages(ctx::Context::Background()); });
  r->rewarmPages(ctx::Context::Background());
  other.join();
  std::string xml = Page("/sitemap.xml");
  EXPECT_NE(xml.find("<loc>https://site.test/blog/second</loc>"), std::string::npos) << xml;
  // Exactly one hit: two overlapping publications must not list the page twice.
  EXPECT_EQ(r->Published()->Search()->Query("second", 5).size(), 1u);
}

// With no earlier good cycle there is nothing to fall back on, so the landing page is built with
// empty sections, even though the cache holds old pages for them.
TEST_F(RewarmerTest, LandingPageShowsFailedSectionsEmpty) {
  SeedOld();
  wiki->failWikiIndex = true;
  wiki->failBlogEvents = true;
  wiki->failLongform = true;
  ebooks->fail = true;
  Make()->rewarmPages(ctx::Context::Background());
  EXPECT_EQ(Page("/"), "<landing>");
  EXPECT_TRUE(gen->landing.wikiPages.empty());
  EXPECT_FALSE(gen->landing.blog);
  EXPECT_FALSE(gen->landing.article);
  EXPECT_TRUE(gen->landing.articles.empty());
  EXPECT_TRUE(gen->landing.ebooks.empty());
  EXPECT_EQ(FindLog("Landing page cached successfully")["pages"], 0);
}

// A section whose fetch fails keeps its pages, and the landing page keeps
// showing what that section showed after its last good fetch.
TEST_F(RewarmerTest, LandingPageKeepsWhatFailedSectionsLastShowed) {
  auto r = Make();
  r->rewarmPages(ctx::Context::Background());
  // A copy is needed, because the next cycle overwrites the generator's record and a reference
  // would compare it with itself.
  const auto good = gen->landing;
  // Makes sure the first cycle had something to show; with empty lists the size checks further
  // down would pass without proving anything.
  ASSERT_FALSE(good.wikiPages.empty());
  ASSERT_TRUE(good.blog && good.article);
  wiki->failWikiEvents = true;
  wiki->failBlogEvents = true;
  wiki->failLongform = true;
  ebooks->fail = true;
  r->rewarmPages(ctx::Context::Background());
  EXPECT_EQ(gen->landing.wikiPages.size(), good.wikiPages.size());
  EXPECT_TRUE(gen->landing.blog);
  EXPECT_TRUE(gen->landing.article);
  EXPECT_EQ(gen->landing.articles.size(), good.articles.size());
  EXPECT_EQ(gen->landing.ebooks.size(), good.ebooks.size());

  // A later good but empty answer is the truth again.
  wiki->failWikiEvents = wiki->failBlogEvents = wiki->failLongform = ebooks->fail = false;
  // The blog events stay in place, so just the wiki and the articles turn empty in this cycle.
  wiki->wikiEvents.clear();
  wiki->longform.clear();
  r->rewarmPages(ctx::Context::Background());
  EXPECT_TRUE(gen->landing.wikiPages.empty());
  EXPECT_FALSE(gen->landing.article);
}

// An empty answer is a success, unlike a failed fetch: listings are rebuilt with zero entries and
// no warning is logged.
TEST_F(RewarmerTest, EmptyFetchesRebuildPagesWithEmptyLists) {
  SeedOld();
  wiki->wikiEvents.clear();
  wiki->blogEvents.clear();
  wiki->longform.clear();
  ebooks->books.clear();
  Make()->rewarmPages(ctx::Context::Background());
  EXPECT_EQ(Page("/wiki"), "<wikiindex 0>");
  EXPECT_EQ(Page("/wiki/alpha"), "old");  // pages are never removed
  EXPECT_EQ(Page("/blog"), "<blog naddr-blog>");
  EXPECT_EQ(Page("/ebooks"), "<ebooks 0>");
  EXPECT_FALSE(gen->landing.blog);
  EXPECT_FALSE(gen->landing.article);
  EXPECT_TRUE(Messages("warning").empty());
}

TEST_F(RewarmerTest, RenderFailuresAreLoggedAndTheCycleGoesOn) {
  SeedOld();
  // The names must match page() exactly, counts included. Item and reader pages are not listed, so
  // they still render.
  gen->failPages = {"wikiindex 2", "wiki alpha", "blog naddr-blog", "articles", "ebooks 1", "landing", "feed"};
  Make()->rewarmPages(ctx::Context::Background());
  EXPECT_EQ(Messages("error"), (std::vector<std::string>{
                                   "Error generating wiki index page: render failed: wikiindex 2",
                                   "Error generating wiki page: render failed: wiki alpha",
                                   "Error generating blog page: render failed: blog naddr-blog",
                                   "Error generating articles page: render failed: articles",
                                   "Error generating e-books page: render failed: ebooks 1",
                                   "Error generating landing page: render failed: landing",
                                   "Error generating feed page: render failed: feed",
                               }));
  EXPECT_EQ(FindLog("Error generating wiki page: render failed: wiki alpha")["dtag"], "alpha");
  // A failed render leaves the cached page alone and does not stop its neighbour in the same
  // section from being stored.
  EXPECT_EQ(Page("/wiki/alpha"), "old");
  EXPECT_EQ(Page("/wiki/guides/beta"), "<wiki guides/beta>");
  for (const char* p : {"/wiki", "/blog", "/articles", "/ebooks", "/", "/feed"}) EXPECT_EQ(Page(p), "old") << p;
  // Items fixed before rendering still reach the landing page.
  EXPECT_TRUE(gen->landing.blog);
  // The landing page fails to render too, but the generator records its arguments before it fails,
  // so they can still be checked.
  EXPECT_EQ(gen->landing.articles.size(), 2u);
  EXPECT_EQ(gen->landing.ebooks.size(), 1u);
}

TEST_F(RewarmerTest, BadItemsAreSkippedOrShownAsText) {
  // Covers the two ways an item can be bad. The wrong kind cannot be parsed and is dropped, while
  // the one with "BAD" parses but fails to convert and is kept as escaped text. The next line does
  // the same for articles.
  wiki->blogEvents = {MakeEvent(1, "wrongkind", "x", 1), MakeEvent(30041, "raw", "BAD <b>x</b> & \"q\" 'r'", 2)};
  wiki->longform = {MakeEvent(30041, "notlong", "x", 1), MakeEvent(30023, "md", "BAD <i>", 2)};
  Make()->rewarmPages(ctx::Context::Background());
  ASSERT_EQ(gen->blogItems.size(), 1u);
  // The fallback has to escape markup, or the raw event text would become live HTML in the page.
  // Both quote characters turn into numeric entities.
  EXPECT_EQ(gen->blogItems[0].Content, "BAD &lt;b&gt;x&lt;/b&gt; &amp; &#34;q&#34; &#39;r&#39;");
  ASSERT_EQ(gen->articleItems.size(), 1u);
  EXPECT_EQ(gen->articleItems[0].Content, "BAD &lt;i&gt;");
  auto w = Messages("warning");
  ASSERT_EQ(w.size(), 4u);
  // Checks the start of the message only, because the rest is the parser's own wording.
  EXPECT_EQ(w[0].rfind("Error parsing blog event: ", 0), 0u) << w[0];
  EXPECT_EQ(w[1], "Error processing blog content: asciidoc failed");
  EXPECT_EQ(w[2].rfind("Error parsing longform article: ", 0), 0u) << w[2];
  EXPECT_EQ(w[3], "Error processing markdown content: markdown failed");
  // An event that failed to parse is identified by its event id, while one that parsed is
  // identified by its d tag.
  EXPECT_EQ(FindLog(w[0])["event_id"], "id-wrongkind");
  EXPECT_EQ(FindLog(w[1])["dtag"], "raw");
  EXPECT_EQ(FindLog(w[3])["dtag"], "md");
}

TEST_F(RewarmerTest, OptionalSectionsAreSkipped) {
  wiki->longformKind = 0;
  // The empty blog address and the null e-book service switch those two sections off; the zero
  // kind above does it for the articles.
  Make("", false)->rewarmPages(ctx::Context::Background());
  for (const auto& call : log->Get()) {
    EXPECT_EQ(call.find("naddr-blog"), std::string::npos) << call;
    EXPECT_EQ(call.find("Longform"), std::string::npos) << call;
    // The e-book fake does not write to the call log, so this catches a rendered e-books or reader
    // page, whose names both contain "ebooks".
    EXPECT_EQ(call.find("ebooks"), std::string::npos) << call;
  }
  EXPECT_EQ(Page("/blog"), "(none)");
  EXPECT_EQ(Page("/articles"), "(none)");
  EXPECT_EQ(Page("/ebooks"), "(none)");
  EXPECT_EQ(Page("/"), "<landing>");
  EXPECT_FALSE(gen->landing.blog);
}

// A failed (or incomplete) feed fetch keeps the notes; a complete answer with
// none is the truth and empties the feed.
TEST_F(RewarmerTest, FeedCycleKeepsTheFeedOnlyOnFailure) {
  auto t = std::chrono::system_clock::from_time_t(1000);
  nostr::FeedItem full{"n1", "pk", "hello", t, "https://viewer.test/events?id=x", "T", "S", "I"};
  // The answers are used up in order by the three feed cycles below: two notes, a failure, and a
  // successful empty list.
  feed->answers = {std::vector<nostr::FeedItem>{full, {.EventID = "n2"}}, errors::Fail("relay down"),
                   std::vector<nostr::FeedItem>{}};
  auto r = Make();
  r->rewarmFeed(ctx::Context::Background());
  auto first = feedCache->Get();
  ASSERT_EQ(first->size(), 2u);
  const cache::FeedItem& c = (*first)[0];
  EXPECT_EQ(c.EventID, "n1");
  EXPECT_EQ(c.Author, "pk");
  EXPECT_EQ(c.Content, "hello");
  EXPECT_EQ(c.Time, t);
  EXPECT_EQ(c.Link, "https://viewer.test/events?id=x");
  EXPECT_EQ(c.Title, "T");
  EXPECT_EQ(c.Summary, "S");
  EXPECT_EQ(c.Image, "I");
  auto ok = FindLog("Feed cache rewarmed successfully");
  EXPECT_EQ(ok["items"], 2);
  EXPECT_EQ(ok["relay"], "wss://feed.test");
  auto start = FindLog("Starting feed cache rewarming");
  EXPECT_EQ(start["max_events"], 7);

  r->rewarmFeed(ctx::Context::Background());  // fetch error
  // Compares addresses, not contents: after a failure the cached list must be the same object. The
  // test holds on to the first list, so its address cannot be reused by a new one.
  EXPECT_EQ(feedCache->Get().get(), first.get());
  EXPECT_EQ(Messages("warning"), (std::vector<std::string>{"Error fetching feed: relay down"}));
  // The next page cycle's feed page shows the kept notes.
  r->rewarmPages(ctx::Context::Background());
  EXPECT_EQ(Page("/feed"), "<feed n1 n2>");
  EXPECT_EQ(FindLog("Feed page cached successfully")["items"], 2);

  r->rewarmFeed(ctx::Context::Background());  // complete, empty answer
  EXPECT_TRUE(feedCache->Get()->empty());
  EXPECT_EQ(FindLog("No feed items fetched")["relay"], "wss://feed.test");
  // Still the one warning from the failed fetch, so an empty answer is not treated as a problem.
  EXPECT_EQ(Messages("warning").size(), 1u);
  // Three requests for three feed cycles: the page cycle in between took its notes from the cache
  // and did not ask the relay.
  EXPECT_EQ(feed->asked, (std::vector<std::string>(3, "wss://feed.test 7")));
}

TEST_F(RewarmerTest, ConvertFeedItemsFormatsLocalTimes) {
  struct Case {
    const char* tz;
    int64_t unix;
    std::string time, iso;
  };
  // POSIX zone strings count westward, so their sign is the reverse of the printed offset: "UTC-1"
  // is one hour ahead. The second timestamp is 13:07:09 UTC, which becomes 14:07 at +01:00 and
  // 07:37 at -05:30. A zero offset prints as plain "UTC", and as "Z" in the ISO form.
  const Case cases[] = {
      {"UTC", 0, "1970-01-01 00:00 UTC", "1970-01-01T00:00:00Z"},
      {"UTC-1", 1709644029, "2024-03-05 14:07 UTC+01:00", "2024-03-05T14:07:09+01:00"},
      {"UTC+5:30", 1709644029, "2024-03-05 07:37 UTC-05:30", "2024-03-05T07:37:09-05:30"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // Changing the variable is not enough; tzset makes the C library read the zone again. The
    // setting holds for the whole process.
    tzset();
    std::vector<cache::FeedItem> items = {
        {"id", "pk", "text", std::chrono::system_clock::from_time_t(c.unix), "link", "Title", "S", "I"}};
    auto out = cache::Rewarmer::convertFeedItemsToInfo(items);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Time, c.time) << c.tz;
    EXPECT_EQ(out[0].TimeISO, c.iso) << c.tz;
    EXPECT_EQ(out[0].EventID, "id");
    EXPECT_EQ(out[0].Author, "pk");
    EXPECT_EQ(out[0].Content, "text");
    EXPECT_EQ(out[0].Link, "link");
  }
  // Removes the zone again, so tests that run later in this process do not inherit the last case.
  unsetenv("TZ");
  tzset();
}

TEST_F(RewarmerTest, NonPositiveIntervalsFallBackToDefaults) {
  // Zero and a negative value are both refused, each with its own warning, which makes the two
  // warnings counted below.
  auto r = Make("naddr-blog", true, std::chrono::milliseconds(0), std::chrono::milliseconds(-5));
  EXPECT_EQ(r->interval(), std::chrono::minutes(30));
  EXPECT_EQ(r->feedInterval(), std::chrono::minutes(5));
  EXPECT_EQ(Messages("warning").size(), 2u);
}

// A wiki service whose first index fetch waits until released.
struct GatedWiki : FakeWiki {
  using FakeWiki::FakeWiki;
  Result<nostr::IndexEvent> FetchWikiIndex(const ctx::Context& c, const std::string& naddr) const override {
    std::unique_lock<std::mutex> lock(gateMu);
    // Tests the flag instead of waiting for a bare signal, so a wake-up without cause is ignored
    // and an Open that came earlier is not missed.
    gateCv.wait(lock, [this] { return open; });
    // Released before the real fetch, so the gate is not held while the base class works.
    lock.unlock();
    return FakeWiki::FetchWikiIndex(c, naddr);
  }
  // Opens the gate for good: later fetches find the flag set and pass straight through.
  void Open() {
    std::lock_guard<std::mutex> lock(gateMu);
    open = true;
    gateCv.notify_all();
  }
  mutable std::mutex gateMu;
  mutable std::condition_variable gateCv;
  bool open = false;
};

TEST_F(RewarmerTest, StartReturnsAtOnceAndTasksEndWithTheContext) {
  auto gated = std::make_shared<GatedWiki>(log);
  // The gated fake replaces the one prepared by SetUp, so the wiki pages have to be copied over.
  // This has to happen before Make takes the pointer.
  gated->wikiEvents = wiki->wikiEvents;
  wiki = gated;
  // The feed task is not held by the gate, so the notes may arrive before or after the pages.
  feed->answers = {std::vector<nostr::FeedItem>{{.EventID = "n1"}}};
  auto r = Make("", false);
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  r->Start(c);
  // With the gate still closed the wiki page cannot have been built, so this does not depend on
  // timing. A Start that waited for the first cycle would hang on the line above.
  EXPECT_EQ(pages->Get("/wiki"), nullptr);  // nothing built before Start returned
  gated->Open();
  // Waits at most 500 * 10 ms = 5 s for both tasks. The feed page is the one to watch because it
  // is rendered after the wiki, so once it is there the wiki index is too.
  for (int i = 0; i < 500 && (!pages->Get("/feed") || feedCache->Get()->empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Page("/wiki"), "<wikiindex 2>");
  EXPECT_EQ(feedCache->Get()->size(), 1u);
  // Must come before WaitForTasks, which would otherwise wait for loops that keep running as long
  // as the context lives.
  cancel();
  r->WaitForTasks();  // the periodic loops end with the context
}

// Counts cycles and their start times; the first cycle overruns several periods.
TEST_F(RewarmerTest, OverrunCollapsesPendingFiringsIntoOne) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(100);
  std::mutex mu;
  std::vector<Clock::time_point> starts, ends;
  // Runs a function on each fetch, so the test can time a cycle and stretch it, and then gives a
  // complete empty answer.
  struct SlowFeed : nostr::FeedService {
    std::function<void()> body;
    Result<std::vector<nostr::FeedItem>> FetchFeedItems(const ctx::Context&, const std::string&,
                                                        int64_t) const override {
      body();
      return std::vector<nostr::FeedItem>{};
    }
  };
  auto slow = std::make_shared<SlowFeed>();
  slow->body = [&] {
    std::unique_lock<std::mutex> lock(mu);
    starts.push_back(Clock::now());
    // Decided while the lock is held, from the entry just added, so exactly one call counts as the
    // first.
    bool first = starts.size() == 1;
    lock.unlock();
    // Sleeps 250 ms without the lock, so the polling loop below can still look at the results
    // meanwhile.
    if (first) std::this_thread::sleep_for(kPeriod * 5 / 2);  // spans two more firings
    lock.lock();
    ends.push_back(Clock::now());
  };
  // Built directly, since the slow feed is not the fixture's fake. The page interval stays at 30
  // minutes and plays no part, because only the feed loop is run.
  auto r = cache::NewRewarmer(pages, feedCache, wiki, slow, nullptr, gen, "naddr-wiki", "", "wss://feed.test", 7,
                              std::chrono::minutes(30), kPeriod, "wss://articles.test");
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  // Taken before the thread starts, so a firing measured from here cannot appear earlier than its
  // period.
  const auto t0 = Clock::now();
  // The context is copied into the lambda under a new name, because a structured binding cannot be
  // captured directly in every language version. The thread is joined before the locals it refers
  // to go away.
  std::thread loop([&, ctx = c] { r->periodicRewarmFeed(ctx); });
  for (int i = 0; i < 400; ++i) {  // at most 4 s
    {
      std::lock_guard<std::mutex> lock(mu);
      // Three finished cycles are enough: the long one, the one that catches up, and the first one
      // back in rhythm.
      if (ends.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel();
  loop.join();

  std::lock_guard<std::mutex> lock(mu);
  // Cycle 1 at 1 period runs to 3.5; the firings at 2 and 3 collapse into one
  // cycle that runs at once; the next cycle waits for the regular firing at 4.
  ASSERT_GE(starts.size(), 3u);
  EXPECT_GE(starts[0] - t0, kPeriod);
  // Cycle 1 ends at about 350 ms, and the pending firing must start within 50 ms of that. A loop
  // that dropped it would wait until 400 ms or later.
  EXPECT_LT(starts[1] - ends[0], kPeriod / 2) << "the pending firing runs at once";
  EXPECT_GE(starts[2] - t0, kPeriod * 4) << "then the regular rhythm";
  // The second cycle ends at about 350 ms and the third is due at 400, a gap of some 50 ms against
  // the required 25. If the firings at 200 and 300 had both been queued, the third cycle would
  // follow the second with almost no gap.
  EXPECT_GE(starts[2] - ends[1], kPeriod / 4) << "no second queued firing";
}

}  // namespace
