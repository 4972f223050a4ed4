/*
 * Runs Client against an in-memory relay pool and checks how a collection is fetched, stripped of
 * deleted events, merged with events already held, sorted, cut to the display limit and given
 * profiles. Tests put signed events into the pool under a relay URL, call the client, and then
 * judge three things: the result, the requests the pool recorded, and the captured log lines. The
 * pool keeps recording across calls, so tests that count requests or loop over cases needing
 * different relay contents build a pool of their own. A LogCapture is created ahead of the call
 * whose lines it should hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"
#include "internal/nostr/testing/log_capture.h"

namespace nostr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testing::Author;
using testing::FakePool;
using testing::LogCapture;

// Content and profile relay have different URLs so that recorded requests can be told apart by
// where they went.
constexpr const char* kContent = "ws://content.test";
constexpr const char* kProfiles = "ws://profiles.test";

// Fixture with a fresh pool, client and pair of authors for each test. The pool has to stay
// declared above the client: members are initialised in declaration order and the client is built
// from the pool.
class CollectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  Client client{pool, kContent, {kProfiles}, {}};
  ctx::Context bg = ctx::Context::Background();
  Author a, b;

  // Picks out one relay's requests and keeps their order, which several tests use to tell the
  // content query from the deletion query that follows it.
  std::vector<FakePool::Request> RequestsTo(const std::string& url) const {
    std::vector<FakePool::Request> out;
    for (auto& r : pool->Requests()) {
      if (r.url == url) out.push_back(r);
    }
    return out;
  }
  // Reduces events to their creation times. The fixtures give events distinct times, so one list
  // of numbers checks both which events came back and in what order.
  static std::vector<int64_t> Times(const std::vector<EventPtr>& events) {
    std::vector<int64_t> out;
    for (auto& e : events) out.push_back(e->created_at);
    return out;
  }
  // Takes the first d tag that has a value. A bare {"d"} is passed over, so {"d"}, {"d", "a2"}
  // yields "a2"; an event without a usable d tag yields an empty string, which keeps the list
  // aligned with the events.
  static std::vector<std::string> DTags(const std::vector<EventPtr>& events) {
    std::vector<std::string> out;
    for (auto& e : events) {
      std::string d;
      for (auto& t : e->tags) {
        if (t.size() >= 2 && t[0] == "d") {
          d = t[1];
          break;
        }
      }
      out.push_back(d);
    }
    return out;
  }
  // Builds the "kind:pubkey:d" address for an "a" tag. An empty d leaves a trailing colon, which
  // one test uses as an unusable item.
  std::string Coord(int64_t kind, const Author& who, const std::string& d) {
    return std::to_string(kind) + ":" + who.pub() + ":" + d;
  }
};

TEST_F(CollectionTest, FetchLimitIsTwiceTheDisplayLimitAndAtLeastFifty) {
  struct Case {
    int64_t display;
    int64_t fetch;
  };
  // The fetch limit is the larger of 50 and twice the display limit. At 25 the two meet; 30 is
  // past that point and gives 60, while 0 and 10 stay at the floor.
  for (Case c : {Case{0, 50}, Case{10, 50}, Case{25, 50}, Case{30, 60}, Case{1000, 2000}}) {
    SCOPED_TRACE(c.display);
    // A separate pool for each case, so that reqs[0] is the content query of this very call.
    auto p = std::make_shared<FakePool>();
    p->Add(kContent, {a.Signed(1, 100)});
    Client cl(p, kContent, {kProfiles}, {});
    LogCapture logs;
    ASSERT_TRUE(cl.ProcessEventsWithCache(bg, 1, c.display, {}, "", "", 0));
    auto reqs = p->Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].url, kContent);
    ASSERT_EQ(reqs[0].filters.size(), 1u);
    EXPECT_EQ(reqs[0].filters[0].limit, c.fetch);
    EXPECT_THAT(reqs[0].filters[0].kinds, ElementsAre(1));
    auto line = logs.With("Fetching events for processing");
    // ASSERT rather than EXPECT, because line[0] below would read past the end of an empty list.
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0]["fetch_limit"], c.fetch);
    EXPECT_EQ(line[0]["display_limit"], c.display);
    EXPECT_EQ(line[0]["relay"], kContent);
  }
}

TEST_F(CollectionTest, RelayChoiceAndUnindexedFailures) {
  // A relay passed to the call takes the place of the configured one.
  pool->Add("ws://other.test", {a.Signed(1, 100)});
  auto r = client.ProcessEventsWithCache(bg, 1, 10, {}, "ws://other.test", "", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Events.size(), 1u);
  // Zero covers the deletion query too: with another relay given, nothing at all is sent to the
  // content relay.
  EXPECT_EQ(RequestsTo(kContent).size(), 0u);

  // The content relay holds nothing of kind 1 and says so: an empty result.
  pool->Add(kContent, {});
  auto empty = client.ProcessEventsWithCache(bg, 1, 10, {}, "", "", 0);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->Events.empty());

  // Without a configured content relay and without one in the call there is nowhere to ask, which
  // is an error and not an empty collection.
  Client noRelay(pool, "", {kProfiles}, {});
  auto none = noRelay.ProcessEventsWithCache(bg, 1, 10, {}, "", "", 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "primary relay not configured");
}

TEST_F(CollectionTest, FollowsIndexWithOneQueryPerAuthorAndMatchesDTags) {
  // Five items are of kind 30818 but only a1, b1 and a2 can be asked for: one of the others has no
  // author and one has an empty d. The blog item is of another kind and is left out from the
  // start.
  auto index = a.Signed(30040, 500,
                        {{"d", "wiki"},
                         {"a", Coord(30818, a, "a1")},
                         {"a", Coord(30818, b, "b1")},
                         {"a", Coord(30818, a, "a2")},
                         {"a", Coord(30041, a, "blog")},
                         {"a", "30818::nopub"},
                         {"a", Coord(30818, b, "")}});
  // Four of these match the index: d values a1, a2 twice and b1. The rest are unlisted, have no d
  // tag, have an empty one, or are of the other kind.
  pool->Add(kContent, {index,
                       a.Signed(30818, 100, {{"d", "a1"}}),
                       a.Signed(30818, 110, {{"d", "a2"}}),
                       a.Signed(30818, 120, {{"d"}, {"d", "a2"}, {"title", "later d counts"}}),
                       a.Signed(30818, 130, {{"d", "unlisted"}}),
                       a.Signed(30818, 140, {{"title", "no d"}}),
                       a.Signed(30818, 150, {{"d", ""}}),
                       a.Signed(30041, 160, {{"d", "blog"}}),
                       b.Signed(30818, 170, {{"d", "b1"}})});
  LogCapture logs;
  auto r = client.ProcessEventsWithCache(bg, 30818, 1000, {}, "", index->id, 30040);
  ASSERT_TRUE(r) << r.error().message();
  // Both a2 events stay, at 120 and 110: the client does not reduce an address to its newest
  // version here. The order is by time, not by place in the index.
  EXPECT_THAT(Times(r->Events), ElementsAre(170, 120, 110, 100));
  EXPECT_THAT(DTags(r->Events), ElementsAre("b1", "a2", "a2", "a1"));

  auto reqs = RequestsTo(kContent);
  ASSERT_EQ(reqs.size(), 4u);  // the index, one query per author, then the deletion requests
  EXPECT_THAT(reqs.back().filters[0].kinds, ElementsAre(5));
  // Drops the deletion request so that the loop below, starting after the index request, sees the
  // author queries alone.
  reqs.pop_back();
  EXPECT_THAT(reqs[0].filters[0].ids, ElementsAre(index->id));
  // The index is asked for by id with no kind in the filter, so an event of the wrong kind still
  // arrives and can be reported as such.
  EXPECT_TRUE(reqs[0].filters[0].kinds.empty());
  // Each author is asked for the d values the index lists for them, and only those.
  std::map<std::string, std::vector<std::string>> queried;
  // Results are collected by author because the order in which the authors are asked is not part
  // of the contract.
  for (size_t i = 1; i < reqs.size(); ++i) {
    const Filter& f = reqs[i].filters[0];
    EXPECT_THAT(f.kinds, ElementsAre(30818));
    ASSERT_EQ(f.authors.size(), 1u);
    // The limit field stays 0 here; the doubling of the display limit, which would give 2000,
    // belongs to queries by kind.
    EXPECT_EQ(f.limit, 0);
    ASSERT_EQ(f.tags.size(), 1u);
    EXPECT_TRUE(f.ids.empty());
    queried[f.authors[0]] = f.tags.at("d");
  }
  // The d values keep index order within an author. The item of b with the empty d adds nothing to
  // b's query.
  EXPECT_THAT(queried, UnorderedElementsAre(Pair(a.pub(), ElementsAre("a1", "a2")), Pair(b.pub(), ElementsAre("b1"))));

  auto first = logs.With("Fetched index event, querying referenced events");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["index_items"], 5);  // every item of the kind, even unusable ones
  EXPECT_EQ(first[0]["index_event_id"], index->id);
  auto fetched = logs.With("Fetched events from index");
  ASSERT_EQ(fetched.size(), 1u);
  // Four events from three usable addresses, since a2 is stored twice.
  EXPECT_EQ(fetched[0]["fetched"], 4);
  EXPECT_TRUE(logs.Has("Fetched events from relay"));
}

TEST_F(CollectionTest, AnAuthorsLongListIsAskedInPartsAndArrivesWhole) {
  // 250 listed articles of one author, plus others of theirs the index does not list.
  std::vector<std::vector<std::string>> tags{{"d", "wiki"}};
  std::vector<EventPtr> events;
  // Builds page-1000 to page-1249, one index item and one event for each.
  for (int i = 0; i < 250; ++i) {
    std::string d = "page-" + std::to_string(1000 + i);
    tags.push_back({"a", Coord(30818, a, d)});
    events.push_back(a.Signed(30818, 100 + i, {{"d", d}}));
  }
  for (int i = 0; i < 20; ++i) events.push_back(a.Signed(30818, 400 + i, {{"d", "unlisted-" + std::to_string(i)}}));
  auto index = a.Signed(30040, 500, tags);
  events.push_back(index);
  pool->Add(kContent, events);

  // The display limit of 1000 is far above 250, so a smaller result would mean lost events and not
  // a cut list.
  auto r = client.ProcessEventsWithCache(bg, 30818, 1000, {}, "", index->id, 30040);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Events.size(), 250u);
  std::vector<size_t> parts;
  for (const auto& req : RequestsTo(kContent)) {
    // The index and deletion requests have no d filter and are skipped; what remains are the parts
    // of the author's list.
    if (req.filters[0].tags.contains("d")) parts.push_back(req.filters[0].tags.at("d").size());
  }
  // At most 100 d values go into one request: 250 split into two full parts and a rest of 50.
  EXPECT_THAT(parts, ElementsAre(100, 100, 50));
}

// The index lists an item, but of kind 30041, while the call asks for 30818. Having nothing to
// follow is a success with an empty result.
TEST_F(CollectionTest, IndexWithoutItemsOfTheKindReturnsEmptyAtOnce) {
  auto index = a.Signed(30040, 500, {{"d", "x"}, {"a", Coord(30041, a, "s1")}});
  pool->Add(kContent, {index, a.Signed(30041, 100, {{"d", "s1"}})});
  LogCapture logs;
  auto r = client.ProcessEventsWithCache(bg, 30818, 1000, {}, "", index->id, 30040);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Events.empty());
  EXPECT_TRUE(r->Profiles.empty());
  EXPECT_EQ(pool->Requests().size(), 1u);  // only the index: no author, deletion or profile query
  // The early return also skips the closing summary line that a full run logs.
  EXPECT_FALSE(logs.Has("Processed events with cache"));
}

TEST_F(CollectionTest, IndexFailures) {
  auto wrongKind = a.Signed(30818, 500, {{"d", "x"}});
  pool->Add(kContent, {wrongKind});

  // Has the length of an event id but matches no stored event, so the index lookup itself fails.
  auto missing = client.ProcessEventsWithCache(bg, 30818, 1000, {}, "", std::string(64, 'f'), 30040);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("failed to fetch index event: "));

  // Here the event is found and the kind check rejects it. The prefix differs from the one above,
  // which separates an absent index from an unusable one.
  auto parse = client.ProcessEventsWithCache(bg, 30818, 1000, {}, "", wrongKind->id, 30040);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().message(), "failed to parse index event: expected kind 30040, got 30818");
}

// A collection is whole or it fails: one author's query ended by CLOSED, a
// by-kind query cut short, fail the call with the relay and the reason, so the
// pages built before stay. Complete answers, even empty ones, succeed.
TEST_F(CollectionTest, IncompleteAnswersFailTheCollection) {
  auto index = a.Signed(30040, 500, {{"d", "x"}, {"a", Coord(30818, a, "a1")}, {"a", Coord(30818, b, "b1")}});
  // Each case changes a filled pool through misbehave before the call; indexed chooses between the
  // path through the index and the query by kind, and error is a piece of the expected message.
  struct Case {
    const char* name;
    std::function<void(FakePool&)> misbehave;
    bool indexed;
    const char* error;  // empty: success
  } cases[] = {
      {"every part complete", [](FakePool&) {}, true, ""},
      {"one author rate-limited", [&](FakePool& p) { p.FailAuthor(kContent, a.pub()); }, true,
       "closed: rate-limited: slow down"},
      {"author query cut", [](FakePool& p) { p.CutAnswers(kContent, "connection lost: reset"); }, true,
       "connection lost: reset"},
      {"by-kind query past its deadline",
       [](FakePool& p) { p.CutAnswers(kContent, "deadline passed before the relay finished"); }, false,
       "deadline passed"},
      {"by-kind query over its byte budget",
       [](FakePool& p) { p.CutAnswers(kContent, "relay sent more than 20 bytes of events"); }, false, "bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs its own pool, or the failure set up by one would carry over into the next.
    auto fresh = std::make_shared<FakePool>();
    fresh->Add(kContent, {index, a.Signed(30818, 100, {{"d", "a1"}}), b.Signed(30818, 200, {{"d", "b1"}}),
                          a.Signed(1, 300), a.Signed(1, 301)});
    Client cl(fresh, kContent, {kProfiles}, {});
    // Has to run after the events are added and before the call, since the call does its queries
    // at once.
    c.misbehave(*fresh);
    LogCapture logs;
    // The stored events serve both paths: two of kind 30818 that the index lists, and two of kind
    // 1 for the query by kind.
    auto r = c.indexed ? cl.ProcessEventsWithCache(bg, 30818, 1000, {}, "", index->id, 30040)
                       : cl.ProcessEventsWithCache(bg, 1, 10, {}, "", "", 0);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->Events.size(), 2u);
      // The checks below read r.error(), which is there only on failure, so the success case
      // leaves the loop body here.
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    // The message must name the relay as well as the reason, so that a failed build can be traced
    // to its source.
    EXPECT_THAT(r.error().message(), HasSubstr(std::string("relay ") + kContent));
  }
}

TEST_F(CollectionTest, SortsNewestFirstAndAppliesDisplayLimit) {
  // Added out of order, 300, 100, 200, so a result in arrival order would fail.
  pool->Add(kContent, {a.Signed(1, 300), a.Signed(1, 100), b.Signed(1, 200)});
  struct Case {
    int64_t limit;
    std::vector<int64_t> times;
    bool limited;
    bool fewer;
  };
  // Three events are available. Limit 2 cuts the oldest, 5 asks for more than there are, 3 fits
  // exactly and logs neither line, and 0 means no limit, so again neither line appears.
  for (const Case& c : {Case{2, {300, 200}, true, false}, Case{5, {300, 200, 100}, false, true},
                        Case{3, {300, 200, 100}, false, false}, Case{0, {300, 200, 100}, false, false}}) {
    SCOPED_TRACE(c.limit);
    LogCapture logs;
    auto r = client.ProcessEventsWithCache(bg, 1, c.limit, {}, "", "", 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(Times(r->Events), c.times);
    auto limited = logs.With("Applied display limit");
    EXPECT_EQ(limited.size(), c.limited ? 1u : 0u);
    // Entry 0 exists only when the line is expected; reading it in the other cases would run past
    // an empty list.
    if (c.limited) {
      EXPECT_EQ(limited[0]["limited"], c.limit);
    }
    auto fewer = logs.With("Fewer events available than display limit");
    EXPECT_EQ(fewer.size(), c.fewer ? 1u : 0u);
    if (c.fewer) {
      EXPECT_EQ(fewer[0]["available"], 3);
      EXPECT_EQ(fewer[0]["requested"], c.limit);
    }
    auto sorted = logs.With("Removed deletions and sorted events");
    ASSERT_EQ(sorted.size(), 1u);
    EXPECT_EQ(sorted[0]["sorted"], true);
    auto done = logs.With("Processed events with cache");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["level"], "info");
    // The final count is taken after the limit: 2 for limit 2, and 3 in the other cases.
    EXPECT_EQ(done[0]["final_count"], c.times.size());
    EXPECT_EQ(done[0]["display_limit"], c.limit);
  }
}

TEST_F(CollectionTest, DeletionsCountOnlyFromTheEventsOwnAuthor) {
  auto x = a.Signed(1, 100, {}, "a's note");
  auto y = b.Signed(1, 200, {}, "b's note");
  auto z = a.Signed(1, 300, {}, "kept");
  pool->Add(kContent, {x, y, z});
  // None of these requests may remove y or z. The one at 410 comes from z's own author but names z
  // in no valid way: an "a" address, which a kind 1 note does not have, an upper-case "E", and an
  // "e" without a value.
  pool->Add(kProfiles, {a.Signed(5, 400, {{"e", x->id}, {"e", y->id}}),  // a may delete only x
                        a.Signed(5, 410, {{"a", "1:" + a.pub() + ":z"}, {"E", z->id}, {"e"}}),
                        b.Signed(5, 420, {{"e", z->id}})});             // b cannot delete a's z
  LogCapture logs;
  auto r = client.ProcessEventsWithCache(bg, 1, 10, {}, "", "", 0);
  ASSERT_TRUE(r);
  // Only x, at 100, is gone: its author a named it by id.
  EXPECT_THAT(Times(r->Events), ElementsAre(300, 200));

  auto delReqs = RequestsTo(kProfiles);
  // At least one and not exactly one, because profile queries go to the same relay; the deletion
  // query is the first of them.
  ASSERT_GE(delReqs.size(), 1u);
  const Filter& f = delReqs[0].filters[0];
  EXPECT_THAT(f.kinds, ElementsAre(5));
  // The authors come from the fetched events, each once, although a wrote two of the three.
  EXPECT_THAT(f.authors, UnorderedElementsAre(a.pub(), b.pub()));
  EXPECT_EQ(f.limit, 0);
  // The content relay is asked for the content, then for deletion requests too.
  auto contentReqs = RequestsTo(kContent);
  ASSERT_EQ(contentReqs.size(), 2u);
  EXPECT_THAT(contentReqs[0].filters[0].kinds, ElementsAre(1));
  EXPECT_THAT(contentReqs[1].filters[0].kinds, ElementsAre(5));

  auto removed = logs.With("Filtering out deleted event");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["event_id"], x->id);
  EXPECT_EQ(removed[0]["kind"], 1);
  auto summary = logs.With("Filtered deleted events");
  ASSERT_EQ(summary.size(), 1u);
  // Three events go in, x is taken out, two remain.
  EXPECT_EQ(summary[0]["original"], 3);
  EXPECT_EQ(summary[0]["filtered"], 2);
  EXPECT_EQ(summary[0]["removed"], 1);
}

TEST_F(CollectionTest, FetchDeletionEventsKeepsNewestRequestPerKey) {
  std::string id(64, 'a');
  auto older = a.Signed(5, 100, {{"e", id}});
  // The tag with a third element counts like any other: only the name and the id matter.
  auto newer = a.Signed(5, 200, {{"e", id}, {"e", std::string(64, 'b'), "extra"}});
  pool->Add(kProfiles, {older, newer});
  LogCapture logs;
  // The empty author is dropped and the repeated one asked for once, so the filter below holds a
  // single key.
  auto m = client.FetchDeletionEvents(bg, {"", a.pub(), a.pub()});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 2u);
  // Both requests name this id under the same key, author then id; the one from 200 replaces the
  // one from 100. Only the newest matters, since its time decides how far an address deletion
  // reaches.
  EXPECT_EQ(m->at(a.pub() + ":" + id)->id, newer->id);
  ASSERT_EQ(pool->Requests().size(), 1u);
  EXPECT_THAT(pool->Requests()[0].filters[0].authors, ElementsAre(a.pub()));
  auto start = logs.With("Fetching deletion events from profile and content relays");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["authors"], 1);
  // Called directly with no content relay named, the function asks just the one profile relay.
  EXPECT_EQ(start[0]["relays"], 1);
  auto parsed = logs.With("Parsed deletion events");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["deletion_events"], 2);
  // Two events with three "e" tags give two entries, because one id is named twice.
  EXPECT_EQ(parsed[0]["deleted_ids"], 2);

  // Nothing to ask: no query at all.
  EXPECT_TRUE(client.FetchDeletionEvents(bg, {})->empty());
  EXPECT_TRUE(client.FetchDeletionEvents(bg, {"", ""})->empty());
  // Still the one request from the first call, so the two calls above were answered without asking
  // a relay.
  EXPECT_EQ(pool->Requests().size(), 1u);

  // Nobody deleted anything: an empty map, no error.
  auto none = client.FetchDeletionEvents(bg, {b.pub()});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  pool->FailQueries(kProfiles);
  auto failed = client.FetchDeletionEvents(bg, {b.pub()});
  // A relay that fails must not look like one that has no deletions: the first gives an error, the
  // second an empty map.
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), StartsWith("failed to fetch deletion events: "));
}

// NIP-09: an "a" deletion by the address's own author removes every version of
// that address created at or before the request; "e" deletions name ids.
// Requests are read from the content relay as well as the profile relays.
TEST_F(CollectionTest, AddressDeletionsRemoveOlderVersionsOfTheirOwnAuthor) {
  // The pool holds both versions of the post at once, at 100 and 300, which lets the cases show
  // that a request at 200 reaches back but not forward.
  auto older = a.Signed(30023, 100, {{"d", "post"}}, "first version");
  auto newer = a.Signed(30023, 300, {{"d", "post"}}, "after the deletion");
  auto other = a.Signed(30023, 150, {{"d", "other"}});
  auto bs = b.Signed(30023, 160, {{"d", "post"}});
  auto byId = a.Signed(30023, 170, {{"d", "by-id"}});
  struct Case {
    const char* name;
    std::string relay;   // where the request is stored
    EventPtr request;
    // Times of the events that survive, newest first. With the request at 200 only the version at
    // 100 goes; with the request at 300 the version from that same moment goes as well, leaving
    // 170, 160 and 150. Where requester and address owner differ, all five stay.
    std::vector<int64_t> kept;
  } cases[] = {
      {"own address, on the profile relay", kProfiles, a.Signed(5, 200, {{"a", "30023:" + a.pub() + ":post"}}),
       {300, 170, 160, 150}},
      {"own address, only on the content relay", kContent, a.Signed(5, 200, {{"a", "30023:" + a.pub() + ":post"}}),
       {300, 170, 160, 150}},
      {"request at the version's own time", kProfiles, a.Signed(5, 300, {{"a", "30023:" + a.pub() + ":post"}}),
       {170, 160, 150}},
      {"another author's address", kProfiles, a.Signed(5, 200, {{"a", "30023:" + b.pub() + ":post"}}),
       {300, 170, 160, 150, 100}},
      {"another author deleting a's address", kProfiles, b.Signed(5, 200, {{"a", "30023:" + a.pub() + ":post"}}),
       {300, 170, 160, 150, 100}},
      {"by id", kContent, a.Signed(5, 200, {{"e", byId->id}}), {300, 160, 150, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<FakePool>();
    p->Add(kContent, {older, newer, other, bs, byId});
    // The profile relay gets an empty list first so that it answers even in the cases that store
    // the request elsewhere; otherwise the check for no warning could fail for another reason.
    p->Add(kProfiles, {});
    // Add appends to what a relay already holds, so storing the request on the content relay keeps
    // the five posts there.
    p->Add(c.relay, {c.request});
    Client cl(p, kContent, {kProfiles}, {});
    LogCapture logs;
    auto r = cl.ProcessEventsWithCache(bg, 30023, 10, {}, "", "", 0);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(Times(r->Events), c.kept);
    // Without this check, a case that expects all five events could pass merely because the
    // deletion query had failed.
    EXPECT_FALSE(logs.Has("Failed to fetch deletion events, continuing without filtering"));
  }
}

TEST_F(CollectionTest, OnlyAFailedDeletionQueryWarns) {
  auto x = a.Signed(1, 100);
  auto y = a.Signed(1, 110);
  // The deletion of x sits beside the notes on the content relay, so both blocks below must lose x
  // whatever the profile relay does.
  pool->Add(kContent, {x, y, a.Signed(5, 200, {{"e", x->id}})});
  {
    // The ordinary case: nobody on the profile relay deleted anything.
    pool->Add(kProfiles, {});
    LogCapture logs;
    auto r = client.ProcessEventsWithCache(bg, 1, 10, {}, "", "", 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(Times(r->Events), std::vector<int64_t>{110});
    EXPECT_FALSE(logs.Has("Failed to fetch deletion events, continuing without filtering"));
  }
  {
    // A failing profile relay: a warning, and what the content relay sent still counts.
    pool->FailQueries(kProfiles);
    LogCapture logs;
    auto r = client.ProcessEventsWithCache(bg, 1, 10, {}, "", "", 0);
    ASSERT_TRUE(r);
    // Same result as with a working profile relay: a failure there does not discard the requests
    // that did arrive.
    EXPECT_EQ(Times(r->Events), std::vector<int64_t>{110});
    auto warn = logs.With("Failed to fetch deletion events, continuing without filtering");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_THAT(warn[0]["error"].get<std::string>(), StartsWith("failed to fetch deletion events: "));
    // The warning names the relay that failed, so a log reader knows which one to look at.
    EXPECT_THAT(warn[0]["error"].get<std::string>(), HasSubstr(kProfiles));
  }
}

TEST_F(CollectionTest, MergesWithExistingEventsByIdAndTime) {
  auto fetched = a.Signed(1, 100, {}, "fetched");
  auto extra = b.Signed(1, 50, {}, "only held");
  pool->Add(kContent, {fetched});
  struct Case {
    int64_t heldTime;
    bool heldWins;
  };
  // The held copy wins when it is newer or equally old: 200 and 100 against the fetched 100. At 99
  // the fetched one replaces it.
  for (Case c : {Case{200, true}, Case{100, true}, Case{99, false}}) {
    SCOPED_TRACE(c.heldTime);
    // The copy keeps the id of the fetched event, so both compete for one place in the merge, and
    // the changed content shows which of them won.
    Event copy = *fetched;
    copy.created_at = c.heldTime;
    copy.content = "held";
    // The map is keyed by event id. The second entry exists nowhere on the relay and must still
    // come through.
    std::map<std::string, EventPtr> existing{{fetched->id, std::make_shared<const Event>(copy)},
                                             {extra->id, extra}};
    LogCapture logs;
    auto r = client.ProcessEventsWithCache(bg, 1, 10, existing, "", "", 0);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Events.size(), 2u);
    EXPECT_EQ(r->Events[0]->content, c.heldWins ? "held" : "fetched");
    // At time 50 this one is older than every variant of the other event, so it stays second in
    // all cases.
    EXPECT_EQ(r->Events[1]->id, extra->id);
    auto merged = logs.With("Merged events with cache");
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]["existing"], 2);
    EXPECT_EQ(merged[0]["fetched"], 1);
    // Two held and one fetched make two, not three, because the fetched id is already among the
    // held ones.
    EXPECT_EQ(merged[0]["merged"], 2);
  }
}

TEST_F(CollectionTest, ProfilesForDisplayedAuthors) {
  pool->Add(kContent, {a.Signed(1, 300), a.Signed(1, 250), b.Signed(1, 100)});
  pool->Add(kProfiles, {a.Signed(0, 10, {}, R"({"name":"Ann"})"), b.Signed(0, 10, {}, R"({"name":"Bob"})")});
  LogCapture logs;
  // A limit of 2 shows the notes at 300 and 250, both by a; b's only note, at 100, falls away.
  auto r = client.ProcessEventsWithCache(bg, 1, 2, {}, "", "", 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Events.size(), 2u);
  // Only a's notes are displayed, so only a's profile is asked for.
  ASSERT_EQ(r->Profiles.size(), 1u);
  EXPECT_EQ(r->Profiles.at(a.pub()).Name, "Ann");
  auto line = logs.With("Fetched profiles for displayed events");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["profiles_fetched"], 1);
  EXPECT_EQ(line[0]["authors"], 2);  // counted before the limit

  // This pool has nothing under the profile relay's URL, so the profile step fails. Missing
  // profiles do not fail the call, unlike an incomplete answer for the content itself.
  auto p = std::make_shared<FakePool>();
  p->Add(kContent, {a.Signed(1, 300)});
  Client bare(p, kContent, {kProfiles}, {});
  LogCapture logs2;
  auto r2 = bare.ProcessEventsWithCache(bg, 1, 2, {}, "", "", 0);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->Profiles.empty());
  EXPECT_TRUE(logs2.Has("Failed to fetch profiles, continuing without profiles"));
}

TEST(FilterDeletedEventsTest, EmptyMapReturnsListUnchanged) {
  Author a;
  std::vector<EventPtr> events{a.Signed(1, 1), a.Signed(1, 2)};
  LogCapture logs;
  auto out = Client::FilterDeletedEvents(events, {});
  // EventPtr is a shared pointer, so this compares identity: the same objects in the same order.
  // The list runs from old to new, which shows that filtering does not sort either.
  EXPECT_EQ(out, events);
  // With no deletions to apply the filter stays silent and logs no summary line.
  EXPECT_TRUE(logs.All().empty());
}

}  // namespace
}  // namespace nostr
