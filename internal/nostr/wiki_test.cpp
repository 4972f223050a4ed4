/*
 * Checks the wiki service against a fake relay pool. A test signs events, adds them to chosen
 * relay URLs, calls the service and compares what comes back; several also inspect the requests
 * the pool recorded or the captured log lines. The fixture's client and the test share one pool,
 * so events added there are what the service reads. A log capture is created before the call it
 * observes. The last test also runs the feed service, since both take the same list of published
 * authors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"
#include "internal/nostr/testing/log_capture.h"
#include "internal/nostr/feed.h"
#include "internal/nostr/wiki.h"

namespace nostr {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::Author;
using testing::FakePool;
using testing::LogCapture;

// Indexes and the articles they list have to be added under this URL to be found, because it is
// the client's primary relay.
constexpr const char* kPrimary = "ws://feeds.test";

// GoogleTest builds a new fixture for each test, so events and recorded requests do not carry
// over. The members initialise each other in declaration order: pool, then client, then wiki.
class WikiServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  // The second relay is there to show that index lookups stay on the primary one.
  std::shared_ptr<Client> client = std::make_shared<Client>(pool, kPrimary, std::vector<std::string>{"ws://p.test"},
                                                            std::vector<std::string>{});
  // After the list of article kinds come the wiki, index, blog and longform kinds. All four are
  // plain integers, so a swapped pair would still compile.
  WikiService wiki{client, {30818, 30041}, 30818, 30040, 30041, 30023};
  ctx::Context bg = ctx::Context::Background();
  Author a, b;

  // Builds the value of an "a" tag: kind, author and d joined by colons, so kind 30818 with d "p"
  // gives "30818:<pubkey>:p".
  static std::string Coord(int64_t kind, const std::string& pub, const std::string& d) {
    return std::to_string(kind) + ":" + pub + ":" + d;
  }
  // Dereferences the parse result unchecked, so the event passed in has to be a valid index of
  // kind 30040.
  IndexEvent Index(const EventPtr& e) { return *ParseIndexEvent(e, 30040); }
};

TEST_F(WikiServiceTest, FetchWikiIndexByNaddrFromPrimaryRelay) {
  auto index = a.Signed(30040, 100, {{"d", "wiki"}, {"title", "The Wiki"}, {"a", Coord(30818, a.pub(), "p")}});
  // The primary relay also holds an older version of the same index (50 against 100) and an index
  // with another d; neither may be returned.
  pool->Add(kPrimary, {a.Signed(30040, 50, {{"d", "wiki"}}), index, a.Signed(30040, 70, {{"d", "other"}})});
  pool->Add("ws://p.test", {a.Signed(30040, 999, {{"d", "wiki"}})});  // never asked
  // The naddr carries a relay hint, yet the single request checked below goes to the primary
  // relay, so the hint is not followed.
  auto naddr = CreateNaddr(30040, a.pub(), "wiki", {"ws://hint.test"});
  ASSERT_TRUE(naddr);
  LogCapture logs;
  auto r = wiki.FetchWikiIndex(bg, *naddr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Event->id, index->id);
  EXPECT_EQ(r->Title, "The Wiki");
  ASSERT_EQ(r->Items.size(), 1u);

  auto reqs = pool->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].url, kPrimary);
  const Filter& f = reqs[0].filters[0];
  // Kind, author and d together pin down one coordinate; dropping one of them would let other
  // events match.
  EXPECT_THAT(f.kinds, ElementsAre(30040));
  EXPECT_THAT(f.authors, ElementsAre(a.pub()));
  EXPECT_THAT(f.tags.at("d"), ElementsAre("wiki"));
  EXPECT_EQ(f.limit, 0);
  auto filterLine = logs.With("Nostr filter");
  ASSERT_EQ(filterLine.size(), 1u);
  EXPECT_EQ(filterLine[0]["context"], "wiki index (kind 30040)");
}

TEST_F(WikiServiceTest, FetchWikiIndexErrors) {
  auto article = a.Signed(30818, 100, {{"d", "page"}});
  pool->Add(kPrimary, {article});

  // The article does exist on the primary relay, so the lookup succeeds and the error comes from
  // parsing it as an index.
  auto wrongKind = wiki.FetchWikiIndex(bg, *CreateNaddr(30818, a.pub(), "page", {}));
  ASSERT_FALSE(wrongKind);
  EXPECT_EQ(wrongKind.error().message(), "failed to parse index event: expected kind 30040, got 30818");

  auto missing = wiki.FetchWikiIndex(bg, *CreateNaddr(30040, a.pub(), "nothing", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to fetch index event: event not found from any relay");

  auto bad = wiki.FetchWikiIndex(bg, "npub1xyz");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("failed to parse naddr: "));

  // The primary relay is empty here while the other list is filled: the service has to fail and
  // not fall back to the other relay.
  WikiService noRelay(std::make_shared<Client>(pool, "", std::vector<std::string>{"ws://p.test"},
                                               std::vector<std::string>{}),
                      {30818, 30041}, 30818, 30040, 30041, 30023);
  auto none = noRelay.FetchWikiIndex(bg, *CreateNaddr(30040, a.pub(), "wiki", {}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "primary relay not configured");
}

TEST_F(WikiServiceTest, WikiEventsFollowIndexOrderWithDuplicatesAndNewestVersion) {
  // The same pubkey in upper case makes a coordinate that differs from the lower-case one only in
  // its letters.
  std::string upper = a.pub();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Five of the six items are of the wiki kind. They form four distinct coordinates: intro (listed
  // twice), guide, missing, and guide under the upper-case key.
  auto index = a.Signed(30040, 500,
                        {{"d", "wiki"},
                         {"a", Coord(30818, b.pub(), "intro")},
                         {"a", Coord(30818, a.pub(), "guide")},
                         {"a", Coord(30818, a.pub(), "missing")},
                         {"a", Coord(30041, a.pub(), "section")},
                         {"a", Coord(30818, b.pub(), "intro")},
                         {"a", Coord(30818, upper, "guide")}});
  // Two versions of one coordinate: the one created at 200 has to replace the one created at 100.
  auto guideOld = a.Signed(30818, 100, {{"d", "guide"}, {"title", "Guide v1"}});
  auto guideNew = a.Signed(30818, 200, {{"d", "guide"}, {"title", "Guide v2"}});
  // There is no title tag, so the expected title "intro" comes from the d tag and not from the
  // heading in the content.
  auto intro = b.Signed(30818, 150, {{"d", "intro"}}, "= Intro");
  pool->Add(kPrimary, {index, guideOld, guideNew, intro, a.Signed(30041, 120, {{"d", "section"}})});

  LogCapture logs;
  auto r = wiki.FetchWikiEvents(bg, Index(index));
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> titles;
  for (auto& w : *r) titles.push_back(w.Title);
  // The items "missing" and upper-case "guide" yield nothing, and the blog section is of another
  // kind, which leaves three entries in index order.
  EXPECT_THAT(titles, ElementsAre("intro", "Guide v2", "intro"));
  // Both listings of intro share one event object instead of holding copies.
  EXPECT_EQ((*r)[0].Event, (*r)[2].Event);
  EXPECT_EQ((*r)[0].Content, "= Intro");

  auto start = logs.With("Fetching wiki events using ProcessEventsWithCache with index");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["items"], 4);  // distinct keys of the kind, upper-case one included
  EXPECT_EQ(start[0]["index_event_id"], index->id);
  auto fetched = logs.With("Fetched wiki events using ProcessEventsWithCache with index");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["fetched"], 3);
  auto matched = logs.With("Matched wiki events");
  ASSERT_EQ(matched.size(), 1u);
  // The matched count includes repeats (intro, guide, intro), while expected counts distinct
  // coordinates, hence 3 against 4.
  EXPECT_EQ(matched[0]["matched"], 3);
  EXPECT_EQ(matched[0]["expected"], 4);
  EXPECT_FALSE(logs.Has("No wiki events matched from fetched events"));
}

TEST_F(WikiServiceTest, IndexWithoutWikiItemsContactsNoRelay) {
  auto index = a.Signed(30040, 500, {{"d", "blog"}, {"a", Coord(30041, a.pub(), "s1")}});
  // With no relay configured, an attempt to fetch would fail, so success shows that the service
  // returns before it needs one.
  WikiService noRelay(std::make_shared<Client>(pool, "", std::vector<std::string>{}, std::vector<std::string>{}),
                      {30818, 30041}, 30818, 30040, 30041, 30023);
  LogCapture logs;
  auto r = noRelay.FetchWikiEvents(bg, Index(index));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(pool->Requests().empty());
  // The early return also comes before the line that announces a fetch.
  EXPECT_TRUE(logs.All().empty());
}

TEST_F(WikiServiceTest, NothingMatchedWarnsWithAllItems) {
  auto index = a.Signed(30040, 500,
                        {{"d", "wiki"}, {"a", Coord(30818, a.pub(), "gone")}, {"a", Coord(30041, a.pub(), "s")}});
  // The relay answers with an article of the right kind and author but another d, which must not
  // be taken for the listed one.
  pool->Add(kPrimary, {index, a.Signed(30818, 100, {{"d", "other"}})});
  LogCapture logs;
  auto r = wiki.FetchWikiEvents(bg, Index(index));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  auto warn = logs.With("No wiki events matched from fetched events");
  ASSERT_EQ(warn.size(), 1u);
  // This warning counts all items of the index, the blog section included, unlike the expected
  // count, which covers one kind.
  EXPECT_EQ(warn[0]["items"], 2);
}

TEST_F(WikiServiceTest, CollectionFailureIsReturnedUnwrapped) {
  auto index = a.Signed(30040, 500, {{"d", "wiki"}, {"a", Coord(30818, a.pub(), "p")}});
  // The index is not on the primary relay, so following it fails.
  LogCapture logs;
  auto r = wiki.FetchWikiEvents(bg, Index(index));
  ASSERT_FALSE(r);
  // The message starts with the inner failure, so callers see no extra wiki wording in front of
  // it.
  EXPECT_THAT(r.error().message(), StartsWith("failed to fetch index event: "));
  auto warn = logs.With("Failed to fetch wiki events using ProcessEventsWithCache");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["error"], r.error().message());
}

TEST_F(WikiServiceTest, FetchIndexEventsForBlogKind) {
  auto index = a.Signed(30040, 500,
                        {{"d", "blog"},
                         {"a", Coord(30041, a.pub(), "s2")},
                         {"a", Coord(30041, a.pub(), "s1")},
                         {"a", Coord(30818, a.pub(), "w")}});
  auto s1 = a.Signed(30041, 100, {{"d", "s1"}});
  auto s2 = a.Signed(30041, 200, {{"d", "s2"}});
  // Added with s1 before s2, while the index lists s2 first; the result has to follow the index.
  pool->Add(kPrimary, {index, s1, s2, a.Signed(30818, 300, {{"d", "w"}})});
  LogCapture logs;
  auto r = wiki.FetchIndexEvents(bg, Index(index), wiki.GetBlogKind());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]->id, s2->id);
  EXPECT_EQ((*r)[1]->id, s1->id);
  auto matched = logs.With("Matched index events");
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0]["kind"], 30041);
  // The wiki item is of another kind and is left out of the count.
  EXPECT_EQ(matched[0]["expected"], 2);
  EXPECT_TRUE(logs.Has("Fetching events using ProcessEventsWithCache with index"));

  // 30023 is the service's longform kind, but it is not among the article kinds given to the
  // constructor, so it is refused.
  auto unsupported = wiki.FetchIndexEvents(bg, Index(index), 30023);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "unsupported event kind: 30023 (only [30818 30041] are supported)");
}

TEST_F(WikiServiceTest, LongformArticlesNewestFirstUpToLimit) {
  std::vector<EventPtr> events;
  // Creation times run from 1000 to 1059 with alternating authors. A limit of 50 keeps 1059 down
  // to 1010.
  for (int i = 0; i < 60; ++i) events.push_back((i % 2 ? a : b).Signed(30023, 1000 + i, {{"d", std::to_string(i)}}));
  pool->Add("ws://articles.test", events);
  auto r = wiki.FetchLongformArticles(bg, "ws://articles.test", wiki.GetLongformKind(), 50);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 50u);
  EXPECT_EQ(r->front()->created_at, 1059);
  EXPECT_EQ(r->back()->created_at, 1010);
  EXPECT_TRUE(std::is_sorted(r->begin(), r->end(),
                             [](const EventPtr& x, const EventPtr& y) { return x->created_at > y->created_at; }));
  // The relay is asked for 100 events although 50 are wanted; the surplus is cut after fetching.
  EXPECT_EQ(pool->Requests()[0].filters[0].limit, 100);

  // A relay without events gives an error, not an empty list.
  auto none = wiki.FetchLongformArticles(bg, "ws://empty.test", 30023, 50);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().message(), StartsWith("failed to process longform articles: failed to fetch events: "));
  EXPECT_EQ(wiki.GetBlogKind(), 30041);
  EXPECT_EQ(wiki.GetLongformKind(), 30023);
}

// With published authors set, longform articles and feed notes are asked for
// (and kept) by those authors only; an empty list asks for everyone's.
TEST_F(WikiServiceTest, PublishedAuthorsLimitArticlesAndNotes) {
  pool->Add("ws://articles.test", {a.Signed(30023, 100, {{"d", "mine"}}), b.Signed(30023, 200, {{"d", "stranger"}}),
                                   a.Signed(1, 300, {}, "a's note"), b.Signed(1, 400, {}, "b's note")});
  // Each author has one article and one note, so no restriction expects 2 and 2, and a list with
  // one author expects 1 and 1.
  struct Case {
    std::vector<std::string> published;
    size_t articles, notes;
  } cases[] = {{{}, 2, 2}, {{a.pub()}, 1, 1}};
  for (const auto& c : cases) {
    // The list size, 0 or 1, tells which case a failure belongs to.
    SCOPED_TRACE(c.published.size());
    WikiService w(client, {30818, 30041}, 30818, 30040, 30041, 30023, c.published);
    FeedService feed(client, 1, kDefaultFeedViewerBaseURL, c.published);
    auto articles = w.FetchLongformArticles(bg, "ws://articles.test", 30023, 50);
    ASSERT_TRUE(articles) << articles.error().message();
    EXPECT_EQ(articles->size(), c.articles);
    auto notes = feed.FetchFeedItems(bg, "ws://articles.test", 10);
    ASSERT_TRUE(notes) << notes.error().message();
    EXPECT_EQ(notes->size(), c.notes);
    // Without a list both authors' notes are expected, so the author is checked only when one is
    // set.
    if (!c.published.empty()) {
      for (const auto& item : *notes) EXPECT_EQ(item.Author, a.pub());
    }
  }
}

}  // namespace
}  // namespace nostr
