// The content services against real relay processes seeded with signed fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/ebooks.h"
#include "internal/nostr/feed.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/wiki.h"
#include "platform/nip19/nip19.h"
#include "tests/support/test_relay.h"

namespace nostr {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testsupport::Signer;
using testsupport::TestRelay;

// Joins the three parts of an address the way an "a" tag spells them: Coord(30041, alice, "s1")
// gives "30041:", then alice's public key, then ":s1". The index fixtures below point at their
// items with it.
std::string Coord(int64_t kind, const Signer& who, const std::string& d) {
  return std::to_string(kind) + ":" + who.Pubkey() + ":" + d;
}

// One relay process, two signing keys and one set of seeded events serve every test of the suite,
// because SetUpTestSuite runs once. The tests only read from the relay, so they can run in any
// order; one that published more events would change what the others count.
class ContentRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto r = TestRelay::StartReal();
    // A failed ASSERT returns from here with relay_ still null, which is the state SetUp checks
    // for.
    ASSERT_TRUE(r) << r.error().message();
    // Ownership passes to the static raw pointer; TearDownTestSuite deletes it.
    relay_ = r->release();
    alice_ = new Signer;
    bob_ = new Signer;
    const Signer& alice = *alice_;
    const Signer& bob = *bob_;

    std::vector<EventPtr> seed;
    // Queues the event and hands it back, so that the few fixtures compared by id later can be
    // kept in a static while the rest are only seeded.
    auto add = [&](EventPtr e) {
      seed.push_back(e);
      return e;
    };
    // Wiki: two versions of alice's intro, her guide, bob's faq; an item that
    // was never published and one of another kind.
    add(alice.Sign(30818, "= Intro v1", {{"d", "intro"}, {"title", "Intro v1"}}, 1000));
    // Same kind, author and d tag as v1 but a later time, 2000 against 1000, so the relay replaces
    // v1 with it. Kept to check that lookups by address end at this version.
    introV2_ = add(alice.Sign(30818, "= Intro v2", {{"d", "intro"}, {"title", "Intro v2"}}, 2000));
    add(alice.Sign(30818, "= Guide", {{"d", "guide"}, {"title", "Guide"}}, 1500));
    add(bob.Sign(30818, "= FAQ", {{"d", "faq"}, {"title", "FAQ"}}, 1600));
    add(bob.Sign(30818, "= Unlisted", {{"d", "unlisted"}}, 1700));
    // Six "a" items: five of kind 30818, with intro listed twice and one address that has no event
    // behind it, and one of kind 30041. The tests rely on this mix to show what is kept, repeated
    // or passed over.
    wikiIndex_ = add(alice.Sign(30040, "",
                                {{"d", "wiki"},
                                 {"title", "Wiki"},
                                 {"a", Coord(30818, alice, "intro")},
                                 {"a", Coord(30818, bob, "faq")},
                                 {"a", Coord(30818, alice, "guide")},
                                 {"a", Coord(30818, alice, "intro")},
                                 {"a", Coord(30818, alice, "never-published")},
                                 {"a", Coord(30041, alice, "s1")}},
                                3000));
    // Blog.
    add(alice.Sign(30041, "Section one", {{"d", "s1"}}, 1100));
    add(alice.Sign(30041, "Section two", {{"d", "s2"}}, 1200));
    add(alice.Sign(30040, "",
                   {{"d", "blog"}, {"a", Coord(30041, alice, "s2")}, {"a", Coord(30041, alice, "s1")}}, 3100));
    // Longform.
    for (int i = 0; i < 4; ++i) add((i % 2 ? alice : bob).Sign(30023, "# A" + std::to_string(i), {{"d", "art" + std::to_string(i)}}, 4000 + i));
    // E-books: a book listing a chapter, the chapter, one listing itself, one with relays tags.
    add(bob.Sign(30040, "",
                 {{"d", "book"}, {"title", "Book"}, {"a", Coord(30040, bob, "chapter")}, {"relays", "wss://a.test", "wss://b.test"},
                  {"relays", "wss://c.test"}},
                 3200));
    add(bob.Sign(30040, "", {{"d", "chapter"}, {"title", "Chapter"}}, 3300));
    // The book lists itself and nothing else does, so its own "a" tag is the sole reason it is
    // missing from the top level.
    add(bob.Sign(30040, "", {{"d", "loop"}, {"a", Coord(30040, bob, "loop")}}, 3400));
    // Feed notes.
    add(alice.Sign(1, "first note", {{"title", "First"}, {"title", "Second"}}, 5000));
    add(bob.Sign(1, "second note", {}, 5100));
    // Profiles.
    add(alice.Sign(0, R"({"name":"alice"})", {}, 100));
    add(bob.Sign(0, R"({"name":"bob"})", {}, 100));

    auto st = testsupport::PublishAll(relay_->Url(), seed);
    ASSERT_TRUE(st) << st.error().message();
  }
  static void TearDownTestSuite() {
    delete relay_;
    delete alice_;
    delete bob_;
    relay_ = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so the bodies can use relay_
    // without checking it.
    if (!relay_) GTEST_SKIP() << "relay did not start";
    // A new client for each test, with the one relay serving both as content relay and as profile
    // relay.
    client = std::make_shared<Client>(relay_->Url(), std::vector<std::string>{relay_->Url()},
                                      std::vector<std::string>{});
  }

  static TestRelay* relay_;
  static Signer* alice_;
  static Signer* bob_;
  static EventPtr introV2_;
  static EventPtr wikiIndex_;
  std::shared_ptr<Client> client;
  ctx::Context bg = ctx::Context::Background();
};
TestRelay* ContentRelayTest::relay_ = nullptr;
Signer* ContentRelayTest::alice_ = nullptr;
Signer* ContentRelayTest::bob_ = nullptr;
EventPtr ContentRelayTest::introV2_;
EventPtr ContentRelayTest::wikiIndex_;

TEST_F(ContentRelayTest, WikiAndBlogFollowTheirIndexes) {
  WikiService wiki(client, {30818, 30041}, 30818, 30040, 30041, 30023);
  auto index = wiki.FetchWikiIndex(bg, *CreateNaddr(30040, alice_->Pubkey(), "wiki", {}));
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->Event->id, wikiIndex_->id);
  // The parsed index keeps all six items as listed, the repeated and the unpublished one included;
  // sorting out happens when the events are fetched.
  EXPECT_EQ(index->Items.size(), 6u);

  auto articles = wiki.FetchWikiEvents(bg, *index);
  ASSERT_TRUE(articles) << articles.error().message();
  std::vector<std::string> titles;
  for (auto& a : *articles) titles.push_back(a.Title);
  // Articles follow the index, not their times: 2000, 1600, 1500, then 2000 again. The repeated
  // item gives the article twice, never-published leaves no gap, and s1 is absent because it is of
  // another kind.
  EXPECT_THAT(titles, ElementsAre("Intro v2", "FAQ", "Guide", "Intro v2"));
  EXPECT_EQ((*articles)[0].Event->id, introV2_->id);

  auto blogIndex = wiki.FetchWikiIndex(bg, *CreateNaddr(30040, alice_->Pubkey(), "blog", {}));
  ASSERT_TRUE(blogIndex) << blogIndex.error().message();
  // The same index type serves the blog; the kind argument picks which items are followed.
  auto sections = wiki.FetchIndexEvents(bg, *blogIndex, 30041);
  ASSERT_TRUE(sections) << sections.error().message();
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0]->content, "Section two");
  EXPECT_EQ((*sections)[1]->content, "Section one");

  // This address does exist on the relay, so the failure comes from the kind check and not from a
  // lookup that found nothing.
  auto wrongKind = wiki.FetchWikiIndex(bg, *CreateNaddr(30818, alice_->Pubkey(), "intro", {}));
  ASSERT_FALSE(wrongKind);
  EXPECT_EQ(wrongKind.error().message(), "failed to parse index event: expected kind 30040, got 30818");
}

TEST_F(ContentRelayTest, LongformNewestFirst) {
  WikiService wiki(client, {30818, 30041}, 30818, 30040, 30041, 30023);
  auto r = wiki.FetchLongformArticles(bg, relay_->Url(), 30023, 3);
  ASSERT_TRUE(r) << r.error().message();
  // Four articles are stored; 4003, 4002 and 4001 fit the limit.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0]->created_at, 4003);
  EXPECT_EQ((*r)[2]->created_at, 4001);
}

TEST_F(ContentRelayTest, EBooksAreTheTopLevelIndexes) {
  EBooksService ebooks(client, 30040, relay_->Url());
  auto r = ebooks.FetchTopLevelIndexEvents(bg);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> dtags;
  for (auto& b : *r) dtags.push_back(b.DTag);
  // The times are 3200, 3100 and 3000. The chapter at 3300 and the loop at 3400 would come first
  // if being listed did not exclude them.
  EXPECT_THAT(dtags, ElementsAre("book", "blog", "wiki"));  // newest first; chapter and loop are listed
  auto book = ParseNaddr((*r)[0].Naddr);
  ASSERT_TRUE(book);
  // Values of both relays tags end up in one list, in tag order: two from the first tag and one
  // from the second.
  EXPECT_THAT(book->Relays, ElementsAre("wss://a.test", "wss://b.test", "wss://c.test"));
  auto wikiBook = ParseNaddr((*r)[2].Naddr);
  ASSERT_TRUE(wikiBook);
  // The wiki index has no relays tag, so its naddr carries the relay URL the service was built
  // with.
  EXPECT_THAT(wikiBook->Relays, ElementsAre(relay_->Url()));
  EXPECT_EQ((*r)[2].Title, "Wiki");
}

TEST_F(ContentRelayTest, FeedItemsWithViewerLinks) {
  FeedService feed(client, 1);
  auto r = feed.FetchFeedItems(bg, relay_->Url(), 10);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Content, "second note");
  // The note has two title tags, "First" and "Second"; the last one wins.
  EXPECT_EQ((*r)[1].Title, "Second");
  const std::string prefix = std::string(kDefaultFeedViewerBaseURL) + "/events?id=";
  // Must hold before the substr below, which cuts the link at the prefix length to leave just the
  // encoded pointer.
  ASSERT_THAT((*r)[1].Link, StartsWith(prefix));
  auto decoded = nip19::Decode((*r)[1].Link.substr(prefix.size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<nip19::EventPointer>(decoded->value).id, (*r)[1].EventID);
}

TEST_F(ContentRelayTest, CollectionCarriesProfiles) {
  // The empty relay string selects the client's own content relay; the last two arguments name the
  // index event and the kind it must have.
  auto r = client->ProcessEventsWithCache(bg, 30818, 1000, {}, "", wikiIndex_->id, 30040);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Events.size(), 3u);  // intro (newest only on a real relay), guide, faq
  // Both authors have an article in the result, alice with two and bob with one, and each gets a
  // single profile.
  ASSERT_EQ(r->Profiles.size(), 2u);
  EXPECT_EQ(r->Profiles.at(alice_->Pubkey()).Name, "alice");
}

// The real relay applies deletions itself and keeps no kind 5 events, so our own
// filtering runs against the scriptable relay, which stores whatever it is sent.
TEST(DeletionRelayTest, OnlyTheAuthorsOwnRequestRemovesAnEvent) {
  auto bad = TestRelay::StartBad("normal");
  ASSERT_TRUE(bad) << bad.error().message();
  Signer alice, bob;
  auto x = alice.Sign(1, "deleted by alice", {}, 100);
  auto y = bob.Sign(1, "listed by alice, kept", {}, 200);
  auto z = alice.Sign(1, "listed by bob, kept", {}, 300);
  // Alice's first request names her own x and bob's y; bob's names alice's z and x. Only the pair
  // alice and x joins a request with the event's author, so x alone may go.
  auto st = testsupport::PublishAll((*bad)->Url(), {x, y, z, alice.Sign(5, "", {{"e", x->id}, {"e", y->id}}, 400),
                                                   bob.Sign(5, "", {{"e", z->id}, {"e", x->id}}, 410),
                                                   alice.Sign(5, "", {{"a", "1:" + alice.Pubkey() + ":z"}}, 420)});
  ASSERT_TRUE(st) << st.error().message();

  Client client((*bad)->Url(), {(*bad)->Url()}, {});
  auto r = client.ProcessEventsWithCache(ctx::Context::Background(), 1, 10, {}, "", "", 0);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> ids;
  for (auto& e : r->Events) ids.push_back(e->id);
  // Newest first, 300 before 200. The ASSERT on the publish result above matters here: had the
  // seeding failed, missing events could pass for deleted ones.
  EXPECT_THAT(ids, ElementsAre(z->id, y->id));

  // The map holds every request, even those that remove nothing, because each key starts with the
  // public key of the one who asked. Four "e" tags and one "a" tag give five keys.
  auto deletions = client.FetchDeletionEvents(ctx::Context::Background(), {alice.Pubkey(), bob.Pubkey()});
  ASSERT_TRUE(deletions);
  std::set<std::string> keys;
  for (auto& [k, v] : *deletions) keys.insert(k);
  // Alice's own address is kept (a kind 1 note has none, so it removes nothing).
  EXPECT_THAT(keys, UnorderedElementsAre(alice.Pubkey() + ":" + x->id, alice.Pubkey() + ":" + y->id,
                                         bob.Pubkey() + ":" + z->id, bob.Pubkey() + ":" + x->id,
                                         "a:1:" + alice.Pubkey() + ":z"));
}

}  // namespace
}  // namespace nostr
