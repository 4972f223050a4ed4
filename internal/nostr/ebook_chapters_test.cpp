/*
 * Runs FetchBookContents against a fake relay pool filled with signed index and section events,
 * then compares the resulting entries as short text lines. Events have to be added to the pool
 * before the fetch, since each call reads whatever the pool holds at that moment. Content goes to
 * kFeeds, the relay the service reads, while deletion requests go to kProfiles. The cases cover
 * reading order across nested indexes, limits on cycles and depth, and the difference between a
 * book that is not found and a fetch that fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/ebooks.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"

namespace nostr {
namespace {

using testing::Author;
using testing::FakePool;

constexpr const char* kFeeds = "ws://feeds.test";
constexpr const char* kProfiles = "ws://p.test";

class BookContentsTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  std::shared_ptr<Client> client =
      std::make_shared<Client>(pool, kFeeds, std::vector<std::string>{kProfiles}, std::vector<std::string>{});
  EBooksService ebooks{client, 30040, kFeeds};
  Author a, b;

  static std::string A(int64_t kind, const Author& who, const std::string& d) {
    return std::to_string(kind) + ":" + who.pub() + ":" + d;
  }
  // The items become "a" tags in the order given, and that order is the reading order the tests
  // check. The title is the d value with "T " in front, so a part's line in the layout shows which
  // index it came from.
  EventPtr Index(const Author& who, const std::string& d, std::vector<std::string> items, int64_t t = 10) {
    Tags tags = {{"d", d}, {"title", "T " + d}};
    for (auto& i : items) tags.push_back({"a", i});
    return who.Signed(30040, t, tags);
  }
  // Leaving the title out drops the tag altogether, which makes the entry fall back to its d
  // value. Calling this twice with the same d and different times gives two versions of one
  // address.
  EventPtr Section(const Author& who, const std::string& d, int64_t t = 10, std::string title = "") {
    Tags tags = {{"d", d}};
    if (!title.empty()) tags.push_back({"title", title});
    return who.Signed(30041, t, tags, "text of " + d);
  }
  // Fills just the fields the fetch reads: the id finds the index event, and author with d form
  // the first address on the path that guards against cycles.
  static EBookInfo Book(const EventPtr& e, const Author& who, const std::string& d) {
    EBookInfo b;
    b.EventID = e->id;
    b.Author = who.pub();
    b.DTag = d;
    return b;
  }
  // A part at depth 1 titled "T p1" becomes "1 part T p1", and a section below it titled "Two"
  // becomes "2 Two".
  static std::vector<std::string> Layout(const BookContents& c) {
    std::vector<std::string> out;
    for (const auto& e : c.Entries) out.push_back(std::to_string(e.Depth) + (e.IsPart ? " part " : " ") + e.Title);
    return out;
  }
};

TEST_F(BookContentsTest, EntriesFollowTheIndexesInOrder) {
  // A book of two parts and a loose section; a part by another author; the
  // newest version of a section wins; a reference to nothing is passed over.
  auto part1 = Index(a, "p1", {A(30041, a, "s2"), A(30041, a, "s1")});
  auto part2 = Index(b, "p2", {A(30041, b, "s3")});
  auto book = Index(a, "book", {A(30040, a, "p1"), A(30041, a, "missing"), A(30040, b, "p2"), A(30041, a, "s4")});
  auto deleted = Section(a, "s5", 10, "Deleted");
  book = Index(a, "book", {A(30040, a, "p1"), A(30041, a, "missing"), A(30040, b, "p2"), A(30041, a, "s4"),
                           A(30041, a, "s5")});
  pool->Add(kFeeds, {book, part1, part2, Section(a, "s1", 10, "One"), Section(a, "s2", 10, "Old two"),
                     Section(a, "s2", 20, "Two"), Section(b, "s3"), Section(a, "s4", 10, "Four"), deleted});
  // Its author withdrew s5 (NIP-09); another author's deletion request counts for nothing.
  pool->Add(kProfiles, {a.Signed(5, 30, {{"e", deleted->id}}), b.Signed(5, 30, {{"e", book->id}})});
  auto got = ebooks.FetchBookContents(ctx::Context::Background(), {Book(book, a, "book")});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_TRUE((*got)[0].Found);
  // Part p1 lists s2 before s1, so "Two" precedes "One" whatever the names or the order in the
  // pool. Of the two s2 events the one with time 20 replaces the one with time 10. Section s3 has
  // no title tag and shows its d value.
  EXPECT_EQ(Layout((*got)[0]), (std::vector<std::string>{"1 part T p1", "2 Two", "2 One", "1 part T p2", "2 s3",
                                                          "1 Four"}));
}

TEST_F(BookContentsTest, CyclesAndDepthAreBounded) {
  // a1 -> a2 -> a1 (a cycle), and a chain deeper than the reader follows.
  auto a1 = Index(a, "a1", {A(30040, a, "a2"), A(30041, a, "s")});
  auto a2 = Index(a, "a2", {A(30040, a, "a1")});
  std::vector<EventPtr> events = {a1, a2, Section(a, "s")};
  std::string next = "d0";
  auto deep = Index(a, "deep", {A(30040, a, "d0")});
  events.push_back(deep);
  // Each index in the chain names the next one and also the shared section s, so there is
  // something to show at the level where the descent stops.
  for (int i = 0; i < kMaxBookDepth + 3; ++i) {
    std::string d = "d" + std::to_string(i);
    events.push_back(Index(a, d, {A(30040, a, "d" + std::to_string(i + 1)), A(30041, a, "s")}));
  }
  pool->Add(kFeeds, events);
  // Both books go through one call and share the fetched events: s is asked for once, yet appears
  // in each book that reaches it.
  auto got = ebooks.FetchBookContents(ctx::Context::Background(), {Book(a1, a, "a1"), Book(deep, a, "deep")});
  ASSERT_TRUE(got) << got.error().message();
  // The path starts with a1, so when a2 lists a1 again the reference is skipped, and the walk
  // returns to a1's next item, s.
  EXPECT_EQ(Layout((*got)[0]), (std::vector<std::string>{"1 part T a2", "1 s"}));
  // With a limit of 4, d0, d1 and d2 appear as parts at depths 1 to 3. Inside d2 the walk is at
  // depth 4, where d3 is no longer entered but the section s is still added.
  for (const auto& e : (*got)[1].Entries) EXPECT_LE(e.Depth, kMaxBookDepth);
  EXPECT_FALSE((*got)[1].Entries.empty());
}

TEST_F(BookContentsTest, UnknownBooksAreMarkedAndRelayFailuresReported) {
  auto book = Index(a, "book", {A(30041, a, "gone")});  // lists only what the relay lacks
  auto absent = Index(b, "absent", {A(30041, a, "s")});
  pool->Add(kFeeds, {book, Section(a, "s")});
  auto got = ebooks.FetchBookContents(ctx::Context::Background(), {Book(book, a, "book"), Book(absent, b, "absent")});
  ASSERT_TRUE(got) << got.error().message();
  // Found depends on the index event alone. The empty answer for "gone" ends the descent without
  // making the call fail.
  EXPECT_TRUE((*got)[0].Found);
  EXPECT_TRUE((*got)[0].Entries.empty());
  // A book that is not found keeps its place in the result, so results can be matched to the
  // requested books by position.
  EXPECT_FALSE((*got)[1].Found);

  // Not even the books' own indexes: the relay failed, earlier pages stay.
  pool->FailQueries(kFeeds);
  EXPECT_FALSE(ebooks.FetchBookContents(ctx::Context::Background(), {Book(book, a, "book")}));
}

}  // namespace
}  // namespace nostr
