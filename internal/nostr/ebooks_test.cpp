/*
 * Loads a fake relay with signed indexes, calls FetchTopLevelIndexEvents and checks which of them
 * come back as books, in what order and with which fields. Some checks also look at the filters
 * that reached the pool and at the captured log lines, so a LogCapture has to exist before the
 * call it observes. Who may nest a book is tested as a table of cases, each with its own pool and
 * service.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/ebooks.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"
#include "internal/nostr/testing/log_capture.h"

namespace nostr {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testing::Author;
using testing::FakePool;
using testing::LogCapture;

constexpr const char* kFeeds = "ws://feeds.test";

class EBooksServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  std::shared_ptr<Client> client = std::make_shared<Client>(pool, kFeeds, std::vector<std::string>{"ws://p.test"},
                                                            std::vector<std::string>{});
  EBooksService ebooks{client, 30040, kFeeds};
  ctx::Context bg = ctx::Context::Background();
  Author a, b;

  // Builds the text of an "a" reference. References are compared as whole strings, so this must
  // agree exactly with the kind, pubkey and d order the service formats.
  std::string Coord(const Author& who, const std::string& d) { return "30040:" + who.pub() + ":" + d; }
};

TEST_F(EBooksServiceTest, TopLevelIndexesBecomeEBooks) {
  auto book = a.Signed(30040, 600,
                       {{"d", "book"},
                        {"title", "The Book"},
                        {"summary", "About it"},
                        {"type", "novel"},
                        {"image", "cover.png"},
                        {"a", Coord(a, "chapter")},
                        {"a", "30041:" + b.pub() + ":section"}});
  auto chapter = a.Signed(30040, 500, {{"d", "chapter"}, {"title", "Chapter"}});
  // This index names itself, which puts its own author among those listing it. It therefore counts
  // as nested and is missing from the expected ids.
  auto selfRef = b.Signed(30040, 400, {{"d", "loop"}, {"a", Coord(b, "loop")}});
  auto noD = b.Signed(30040, 300, {{"title", "No d"}});
  // Three shapes of the relays tag at once: several values, one value, and the bare name, which
  // must add nothing and not break the reading.
  auto withRelays = b.Signed(30040, 200, {{"d", "relayed"}, {"relays", "wss://a.test", "wss://b.test"},
                                          {"relays", "wss://c.test"}, {"relays"}});
  // Two versions of one address, one with an empty title and one with no title tag. Both are
  // expected in the result, and the empty title has to fall back to the d value just as a missing
  // one does.
  auto dupOld = a.Signed(30040, 100, {{"d", "dup"}, {"title", ""}});
  auto dupNew = a.Signed(30040, 150, {{"d", "dup"}});
  // b's "chapter" index is not the one a's book lists.
  auto othersChapter = b.Signed(30040, 50, {{"d", "chapter"}});
  pool->Add(kFeeds, {book, chapter, selfRef, noD, withRelays, dupOld, dupNew, othersChapter});

  LogCapture logs;
  auto r = ebooks.FetchTopLevelIndexEvents(bg);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> ids;
  for (auto& e : *r) ids.push_back(e.EventID);
  // Times run 600, 200, 150, 100, 50. The gaps are the chapter at 500, nested by its own author,
  // the self-listing index at 400 and the one without a d tag at 300.
  EXPECT_THAT(ids, ElementsAre(book->id, withRelays->id, dupNew->id, dupOld->id, othersChapter->id));

  const EBookInfo& first = (*r)[0];
  EXPECT_EQ(first.Title, "The Book");
  EXPECT_EQ(first.DTag, "book");
  EXPECT_EQ(first.Author, a.pub());
  EXPECT_EQ(first.Summary, "About it");
  EXPECT_EQ(first.Type, "novel");
  EXPECT_EQ(first.Image, "cover.png");
  EXPECT_EQ(first.CreatedAt, 600);
  auto naddr = ParseNaddr(first.Naddr);
  ASSERT_TRUE(naddr) << first.Naddr;
  EXPECT_EQ(naddr->Kind, 30040);
  EXPECT_EQ(naddr->Pubkey, a.pub());
  EXPECT_EQ(naddr->DTag, "book");
  // The book has no relays tag, so the hint is the relay it was read from.
  EXPECT_THAT(naddr->Relays, ElementsAre(kFeeds));

  auto relayed = ParseNaddr((*r)[1].Naddr);
  ASSERT_TRUE(relayed);
  EXPECT_THAT(relayed->Relays, ElementsAre("wss://a.test", "wss://b.test", "wss://c.test"));
  EXPECT_EQ((*r)[1].Title, "relayed");  // title falls back to the d tag
  EXPECT_EQ((*r)[3].Title, "dup");

  // The service passes 1000 to the client, while the filter reaching the pool carries a limit of
  // 2000, so a change in the client's handling shows up here.
  EXPECT_EQ(pool->Requests()[0].filters[0].limit, 2000);
  auto refs = logs.With("Found referenced index events");
  ASSERT_EQ(refs.size(), 1u);
  // The three are a's chapter, b's section of kind 30041 and b's loop. The count is of distinct
  // addresses, not of tags or of the indexes that hold them.
  EXPECT_EQ(refs[0]["count"], 3);  // every "a" reference, of any kind
  auto top = logs.With("Found top-level index events");
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]["count"], 5);
  // Counted before any index is dropped: all eight added events, of which three fall away to leave
  // the five above.
  EXPECT_EQ(logs.With("Processed index events using standard process")[0]["events"], 8);
}

TEST_F(EBooksServiceTest, UnencodableAddressUsesFallbackText) {
  // Built by hand instead of through Signed, so that the pubkey can be text that is not hex and
  // the address cannot be encoded.
  Event e;
  e.id = std::string(64, '1');
  e.pubkey = "not-hex";
  e.kind = 30040;
  e.created_at = 10;
  e.tags = {{"d", "odd"}};
  pool->Add(kFeeds, {std::make_shared<const Event>(e)});
  LogCapture logs;
  auto r = ebooks.FetchTopLevelIndexEvents(bg);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Naddr, "30040:not-hex:odd");
  auto warn = logs.With("Failed to create naddr for ebook, using fallback format");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["ebook"], "odd");
  EXPECT_THAT(warn[0]["error"].get<std::string>(), StartsWith("failed to encode naddr: "));
}

// Anyone may list anyone's book in an index; only the book's own author (or,
// when the operator lists authors, one of them) makes it part of something larger.
TEST_F(EBooksServiceTest, OnlyTrustedIndexesNestABook) {
  Author op, stranger;
  auto book = a.Signed(30040, 500, {{"d", "novel"}, {"title", "Novel"}});
  // In the cases with a published list, a is on it as well as op. The list also limits the query,
  // so without a the book itself would not be asked for.
  struct Case {
    const char* name;
    std::vector<std::string> published;
    const Author* lister;  // author of the index that lists the book; null: none
    bool listed;           // the book is still an e-book
  } cases[] = {
      {"listed by nobody", {}, nullptr, true},
      {"listed by its own author", {}, &a, false},
      {"listed by a stranger", {}, &stranger, true},
      {"listed by a published author", {a.pub(), op.pub()}, &op, false},
      {"listed by an unpublished author", {a.pub(), op.pub()}, &stranger, true},
  };
  // A fresh pool and client for each case keep the shelf of one case from nesting the book in the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<FakePool>();
    std::vector<EventPtr> events{book};
    if (c.lister) events.push_back(c.lister->Signed(30040, 600, {{"d", "shelf"}, {"a", Coord(a, "novel")}}));
    p->Add(kFeeds, events);
    auto cl = std::make_shared<Client>(p, kFeeds, std::vector<std::string>{}, std::vector<std::string>{});
    EBooksService service(cl, 30040, kFeeds, c.published);
    auto r = service.FetchTopLevelIndexEvents(bg);
    ASSERT_TRUE(r) << r.error().message();
    bool found = false;
    // The shelf is an index that nothing lists, so it can be a book in its own right. Looking for
    // "novel" by name keeps it from affecting the outcome, which a count of results would not.
    for (const auto& e : *r) found = found || e.DTag == "novel";
    EXPECT_EQ(found, c.listed);
    if (!c.published.empty()) {
      // The query itself asks for the published authors only.
      ASSERT_FALSE(p->Requests().empty());
      EXPECT_EQ(p->Requests()[0].filters[0].authors, c.published);
    }
  }
}

TEST_F(EBooksServiceTest, CollectionFailureIsWrapped) {
  // Nothing was added to the pool for this relay. The client answers that with an error, and both
  // prefixes are checked: the service's own and the client's inside it.
  EBooksService empty(client, 30040, "ws://empty.test");
  auto r = empty.FetchTopLevelIndexEvents(bg);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("failed to process index events: failed to fetch events: "));
}

}  // namespace
}  // namespace nostr
