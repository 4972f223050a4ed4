/*
 * Checks how kinds and tags of in-memory events become parsed records. MakeEvent supplies events
 * with no id or signature set, so the parsers run without a relay or a key. The tests go from
 * refused kinds through single-value tags to the repeated "a" tags of an index, and end with the
 * lookup helper on a bare Event. Every test builds its own events, so they share no state and can
 * run in any order.
 */
#include "internal/nostr/events.h"

#include <gtest/gtest.h>

namespace nostr {
namespace {

EventPtr MakeEvent(int64_t kind, Tags tags, std::string content = "") {
  auto e = std::make_shared<Event>();
  e->kind = kind;
  // A fixed author that stands in no tag, so the index test can tell that Author is taken from the
  // event itself.
  e->pubkey = "author-key";
  e->tags = std::move(tags);
  e->content = std::move(content);
  return e;
}

TEST(ParseEventsTest, KindMismatch) {
  auto e = MakeEvent(30023, {});
  auto w = ParseWikiEvent(e, 30818);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "expected kind 30818, got 30023");
  EXPECT_EQ(ParseIndexEvent(e, 30040).error().message(), "expected kind 30040, got 30023");
  EXPECT_EQ(ParseBlogEvent(e, 30041).error().message(), "expected kind 30041, got 30023");
  EXPECT_EQ(ParseLongformEvent(MakeEvent(1, {}), 30023).error().message(), "expected kind 30023, got 1");
  // A null event must come back as a failed result too; only the failure is pinned here, not its
  // text.
  EXPECT_FALSE(ParseWikiEvent(nullptr, 30818));
}

TEST(ParseEventsTest, SingleValueTagLookup) {
  struct Case {
    const char* name;
    Tags tags;
    std::string title, dtag;
  } cases[] = {
      {"bare title tag is passed over", {{"title"}, {"title", "Second"}}, "Second", ""},
      {"first title wins", {{"title", "First", "extra"}, {"title", "Second"}}, "First", ""},
      {"empty title falls back to d", {{"d", "my-page"}, {"title", ""}}, "my-page", "my-page"},
      {"neither tag", {{}, {"x", "y"}}, "", ""},
      {"capitalised name is another tag", {{"Title", "Nope"}, {"d", "p"}}, "p", "p"},
      {"order of different tags does not matter", {{"title", "T"}, {"d", "p"}}, "T", "p"},
  };
  // The whole table runs through the wiki parser; the blog and longform parsers are sampled below
  // with one event each.
  for (const auto& c : cases) {
    auto e = MakeEvent(30818, c.tags, "= Heading\n");
    auto w = ParseWikiEvent(e, 30818);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->Title, c.title) << c.name;
    EXPECT_EQ(w->DTag, c.dtag) << c.name;
    EXPECT_EQ(w->Content, "= Heading\n");
    // Compares pointers: the record must hold the very event that was passed in, not an equal
    // copy.
    EXPECT_EQ(w->Event, e);
  }
  auto b = ParseBlogEvent(MakeEvent(30041, {{"d", "s"}, {"summary", "S"}, {"image", "http://i"}}), 30041);
  ASSERT_TRUE(b);
  // There is no title tag, so the d value "s" fills Title.
  EXPECT_EQ(b->Title, "s");
  EXPECT_EQ(b->Summary, "S");
  EXPECT_EQ(b->Image, "http://i");
  auto l = ParseLongformEvent(MakeEvent(30023, {{"title", "L"}}, "# md"), 30023);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Title, "L");
  EXPECT_EQ(l->Content, "# md");
}

TEST(ParseEventsTest, IndexEvent) {
  // Eight tags are named exactly "a", and six become items. "30818:abc" lacks a third part and the
  // bare tag has no value, so both are dropped, while the repeated intro address is kept twice.
  // "30041:pk:part:2" gives the d value "part". The kind is read from the leading number: "12abc"
  // gives 12, "-5" gives -5 and "x" gives 0.
  auto e = MakeEvent(30040,
                     {
                         {"d", "book"},
                         {"a", "30818:abc"},
                         {"a", "x:abc:page"},
                         {"a", "30041:pk:part:2", "wss://relay", "event-id", "ignored"},
                         {"a"},
                         {"A", "30041:pk:upper"},
                         {"a", "30041:pk:intro"},
                         {"a", "30041:pk:intro", "wss://hint"},
                         {"a", "12abc:pk:n"},
                         {"a", "-5:pk:"},
                         {"e", "30041:pk:e-tag"},
                         {"auto-update", "yes"},
                         {"type", "book"},
                         {"version", "2"},
                         {"summary", "Sum"},
                         {"image", "img"},
                     },
                     "ignored content");
  auto r = ParseIndexEvent(e, 30040);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Title, "") << "no fallback for indexes";
  EXPECT_EQ(r->DTag, "book");
  EXPECT_EQ(r->Author, "author-key");
  EXPECT_EQ(r->AutoUpdate, "yes");
  EXPECT_EQ(r->Type, "book");
  EXPECT_EQ(r->Version, "2");
  EXPECT_EQ(r->Summary, "Sum");
  EXPECT_EQ(r->Image, "img");
  struct Want {
    int64_t kind;
    std::string pubkey, dtag, relay, id;
  } want[] = {
      {0, "abc", "page", "", ""},     {30041, "pk", "part", "wss://relay", "event-id"},
      {30041, "pk", "intro", "", ""}, {30041, "pk", "intro", "wss://hint", ""},
      {12, "pk", "n", "", ""},        {-5, "pk", "", "", ""},
  };
  // This has to be an assertion that stops the test, since the loop below indexes Items by the
  // length of want.
  ASSERT_EQ(r->Items.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(r->Items[i].Kind, want[i].kind) << i;
    EXPECT_EQ(r->Items[i].Pubkey, want[i].pubkey) << i;
    EXPECT_EQ(r->Items[i].DTag, want[i].dtag) << i;
    EXPECT_EQ(r->Items[i].RelayHint, want[i].relay) << i;
    EXPECT_EQ(r->Items[i].EventID, want[i].id) << i;
  }
}

TEST(ParseEventsTest, FirstTagValue) {
  Event e;
  e.tags = {{"t"}, {"t", "one", "x"}, {"t", "two"}};
  EXPECT_EQ(FirstTagValue(e, "t"), "one");
  EXPECT_EQ(FirstTagValue(e, "T"), "");
  EXPECT_EQ(FirstTagValue(e, ""), "");
}

}  // namespace
}  // namespace nostr
