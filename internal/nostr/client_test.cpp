// The client's base queries against relay processes: tests/lib/relay.js (a relay
// from the npm registry) and tests/lib/badrelay.js (a scriptable one).
#include "internal/nostr/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "internal/nostr/testing/log_capture.h"
#include "tests/support/test_relay.h"

namespace nostr {
namespace {

using namespace std::chrono_literals;
using testsupport::Signer;
using testsupport::TestRelay;

// A relay that fails to start is recorded as a test failure here and comes back as null, because
// ASSERT_* cannot be used in a function that returns a value. Callers must therefore assert the
// pointer before they use it.
std::unique_ptr<TestRelay> Real() {
  auto r = TestRelay::StartReal();
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : nullptr;
}

// Null on failure, as with Real(). The mode selects the scripted behaviour: the tests below use
// the default for a relay that answers and "silent" for one that takes a REQ and never ends it.
std::unique_ptr<TestRelay> Bad(const std::string& mode = "normal") {
  auto r = TestRelay::StartBad(mode);
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : nullptr;
}

// A limit of 0 stands for no limit: the field is then left out of the REQ, which
// LimitIsSentOnlyWhenSet checks.
Filter Kinds(std::vector<int64_t> kinds, int64_t limit = 0) {
  Filter f;
  f.kinds = std::move(kinds);
  f.limit = limit;
  return f;
}

// Comparing sets makes a check independent of arrival order, but it also hides duplicates, so
// tests about duplicates compare sizes instead.
std::set<std::string> Ids(const std::vector<EventPtr>& evs) {
  std::set<std::string> out;
  for (const auto& e : evs) out.insert(e->id);
  return out;
}

// Counts REQ messages the relay has received so far, matching the start of the raw text. A REQ
// carrying several filters counts once, and a query that has ended still counts.
size_t CountReqs(const TestRelay& r) {
  auto msgs = r.Received();
  return std::count_if(msgs.begin(), msgs.end(), [](const std::string& m) { return m.rfind("[\"REQ\"", 0) == 0; });
}

// Reads the steady clock, so a change of the system time cannot distort the timing checks.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The relay names are plain letters, which works because building a client opens no connection.
// The rows pin the order (feeds relay first, left out when empty) and that a relay named in both
// places stays twice: "F" with {"F", "G"} gives {"F", "F", "G"}.
TEST(NewClient, RelayLists) {
  struct Case {
    std::string feeds;
    std::vector<std::string> profiles;
    std::vector<std::string> want;
  } cases[] = {
      {"F", {"G", "H"}, {"F", "G", "H"}},
      {"", {"G", "H"}, {"G", "H"}},
      {"F", {"F", "G"}, {"F", "F", "G"}},
      {"F", {}, {"F"}},
  };
  for (const auto& c : cases) {
    auto client = NewClient(c.feeds, c.profiles, {"C"});
    EXPECT_EQ(client->GetRelays(), c.want);
    EXPECT_EQ(client->GetPrimaryRelay(), c.feeds);
    EXPECT_EQ(client->GetProfileRelays(), c.profiles);
    EXPECT_EQ(client->GetContactRelays(), std::vector<std::string>{"C"});
    EXPECT_TRUE(client->GetPool());
    EXPECT_TRUE(client->Connect(ctx::Context::Background()));
  }
}

// SetUp runs before each test, so every test has a relay process of its own and nothing published
// in one shows up in another.
class ClientRealRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = Real();
    ASSERT_TRUE(relay_);
    // Fixed created_at values make "newest" predictable: of the two notes new_ (2000) beats old_
    // (1000), and the article at 1500 is of another kind.
    old_ = alice_.Sign(1, "old note", {}, 1000);
    new_ = alice_.Sign(1, "new note", {}, 2000);
    article_ = alice_.Sign(30023, "article", {{"d", "intro"}}, 1500);
    ASSERT_TRUE(testsupport::PublishAll(relay_->Url(), {old_, new_, article_}));
  }
  std::unique_ptr<TestRelay> relay_;
  Signer alice_;
  EventPtr old_, new_, article_;
};

TEST_F(ClientRealRelay, Queries) {
  Client client(relay_->Url(), {}, {});
  auto bg = ctx::Context::Background();

  auto newest = client.FetchEvent(bg, Kinds({1}));
  ASSERT_TRUE(newest) << newest.error().message();
  EXPECT_EQ((*newest)->id, new_->id);

  Filter byD = Kinds({30023});
  byD.tags["d"] = {"intro"};
  // Two filters in one batch give the union of their matches: both notes from the first, the
  // article from the second.
  auto both = client.FetchEventsBatch(bg, {Kinds({1}), byD});
  ASSERT_TRUE(both);
  EXPECT_EQ(Ids(*both), (std::set<std::string>{old_->id, new_->id, article_->id}));

  auto byId = client.FetchEventByID(bg, old_->id);
  ASSERT_TRUE(byId);
  EXPECT_EQ((*byId)->content, "old note");

  // With limit 1 the answer holds one note, and it has to be the newer one: new_ at 2000, not old_
  // at 1000.
  auto byKind = client.FetchEventsByKind(bg, 1, 1);
  ASSERT_TRUE(byKind);
  ASSERT_EQ(byKind->size(), 1u);
  EXPECT_EQ((*byKind)[0]->id, new_->id);

  // In these queries an empty answer is an error, and list and single queries word it differently.
  // The exact texts are pinned here.
  auto none = client.FetchEvents(bg, Kinds({7}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no events found from any relay");
  auto noneSingle = client.FetchEvent(bg, Kinds({7}));
  ASSERT_FALSE(noneSingle);
  EXPECT_EQ(noneSingle.error().message(), "event not found from any relay");

  EXPECT_TRUE(client.HealthCheck(bg, 5s));
}

TEST_F(ClientRealRelay, DuplicatesFromTwoRelaysCountOnce) {
  auto second = Real();
  ASSERT_TRUE(second);
  // new_ now lives on both relays and old_ on the first alone, so a query for kind 1 gets three
  // arrivals for two distinct events.
  ASSERT_TRUE(testsupport::PublishAll(second->Url(), {new_}));
  Client client(relay_->Url(), {second->Url()}, {});
  // Must exist before the queries run, since the checks below read the log lines they write.
  nostr::testing::LogCapture logs;

  Filter byId;
  byId.ids = {new_->id};
  auto one = client.FetchEvent(ctx::Context::Background(), byId);
  ASSERT_TRUE(one);
  auto selected = logs.With("Selected newest event from all relays");
  ASSERT_EQ(selected.size(), 1u);
  // The total counts distinct events, not arrivals: two relays sent the same note and it still
  // reads 1.
  EXPECT_EQ(selected[0]["total"], 1);
  EXPECT_EQ(selected[0]["created_at"], 2000);
  EXPECT_EQ(logs.With("Received event from relay").size(), 1u);

  auto list = client.FetchEvents(ctx::Context::Background(), Kinds({1}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  auto returning = logs.With("Returning unique events from all relays");
  ASSERT_EQ(returning.size(), 1u);
  EXPECT_EQ(returning[0]["events"], 2);
}

// A reachable relay is not enough for a passing check: this one answers but holds just the kind
// 30023 article, and the check fails with the error of an empty list query.
TEST_F(ClientRealRelay, HealthCheckWithoutNotes) {
  auto empty = Real();
  ASSERT_TRUE(empty);
  ASSERT_TRUE(testsupport::PublishAll(empty->Url(), {article_}));
  Client client(empty->Url(), {}, {});
  auto st = client.HealthCheck(ctx::Context::Background(), 5s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "no events found from any relay");
}

TEST_F(ClientRealRelay, ConnectToRelay) {
  Client client(relay_->Url(), {}, {});
  auto conn = client.ConnectToRelay(ctx::Context::Background(), relay_->Url());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_TRUE((*conn)->Publish(ctx::Context::Background(), *alice_.Sign(1, "published")));
  // Each caller gets a connection of its own, apart from the pool's shared one:
  // closing one leaves the others and the client's queries working.
  auto other = client.ConnectToRelay(ctx::Context::Background(), relay_->Url());
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_NE(conn->get(), other->get());
  // The pool's shared connection is fetched for comparison: both dedicated connections must be
  // different objects from it, or closing one would also cut it off.
  auto shared = client.GetPool()->EnsureRelay(relay_->Url());
  ASSERT_TRUE(shared);
  EXPECT_NE(conn->get(), shared->get());
  EXPECT_NE(other->get(), shared->get());
  (*conn)->Close();
  EXPECT_FALSE((*conn)->Publish(ctx::Context::Background(), *alice_.Sign(1, "after close")));
  EXPECT_TRUE((*other)->Publish(ctx::Context::Background(), *alice_.Sign(1, "on the other")));
  EXPECT_TRUE((*shared)->Publish(ctx::Context::Background(), *alice_.Sign(1, "on the shared one")));
  EXPECT_TRUE(client.FetchEvent(ctx::Context::Background(), Kinds({1})));
  (*other)->Close();

  auto refused = client.ConnectToRelay(ctx::Context::Background(), testsupport::ClosedPortUrl());
  ASSERT_FALSE(refused);
  // rfind with position 0 tests for a prefix. The text after it describes the network failure and
  // is left unpinned.
  EXPECT_EQ(refused.error().message().rfind("failed to connect: ", 0), 0u) << refused.error().message();
}

// Of equal created_at the first to arrive wins, whichever it is.
TEST(Client, NewestWinsAndTiesGoToTheFirstArrival) {
  Signer alice;
  auto a = alice.Sign(1, "a", {}, 500);
  auto b = alice.Sign(1, "b", {}, 500);
  auto older = alice.Sign(1, "older", {}, 400);
  // Both orders hold the same three events. In the first, a arrives before b and wins the tie at
  // 500; in the second, b does. The older one at 400 must lose wherever it stands.
  for (auto order : {std::vector<EventPtr>{older, a, b}, std::vector<EventPtr>{b, older, a}}) {
    // A new relay for each order, so that events stored in the first round cannot arrive in the
    // second.
    auto relay = Bad();
    ASSERT_TRUE(relay);
    for (const auto& e : order) ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {e}));  // keeps the order
    Client client(relay->Url(), {}, {});
    auto got = client.FetchEvent(ctx::Context::Background(), Kinds({1}));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->id, order[0] == older ? a->id : b->id);
  }
}

TEST(Client, LimitIsSentOnlyWhenSet) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Client client(relay->Url(), {}, {});
  auto bg = ctx::Context::Background();
  (void)client.FetchEvents(bg, Kinds({1}, 0));
  (void)client.FetchEventsByKind(bg, 30023, 10);
  auto reqs = relay->Received();
  std::vector<std::string> req;
  for (const auto& m : reqs)
    if (m.rfind("[\"REQ\"", 0) == 0) req.push_back(m);
  ASSERT_EQ(req.size(), 2u);
  // The pattern runs to the closing brackets, so it proves that nothing follows "kinds": a
  // "limit":0 would break the match. The subscription id before it is not checked.
  EXPECT_NE(req[0].find(R"(,{"kinds":[1]}])"), std::string::npos) << req[0];
  EXPECT_NE(req[1].find(R"(,{"kinds":[30023],"limit":10}])"), std::string::npos) << req[1];
}

TEST(Client, EmptyInputs) {
  Client client("", {}, {});
  auto bg = ctx::Context::Background();
  auto list = client.FetchEventsBatchFromRelays(bg, {Kinds({1})}, {});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "no events found from any relay");
  auto single = client.FetchEventFromRelays(bg, Kinds({1}), {});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), "event not found from any relay");
  // The missing filters are reported although a relay is given, so this error differs from that of
  // an empty answer.
  auto nofilters = client.FetchEventsBatchFromRelays(bg, {}, {"ws://127.0.0.1:1"});
  ASSERT_FALSE(nofilters);
  EXPECT_EQ(nofilters.error().message(), "no filters provided");
}

// A relay that never sends EOSE holds the query until its deadline; what the
// other relays sent is the result, without an error.
TEST(Client, RelayWithoutEoseHoldsQueryUntilDeadline) {
  auto good = Real();
  auto stuck = Bad("silent");
  ASSERT_TRUE(good && stuck);
  Signer alice;
  auto note = alice.Sign(1, "note");
  ASSERT_TRUE(testsupport::PublishAll(good->Url(), {note}));
  Client client(good->Url(), {stuck->Url()}, {});
  // The query's deadline is derived from this context, so the 1 second here ends it well before
  // the client's own 30 seconds.
  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 1s);
  auto start = std::chrono::steady_clock::now();
  auto got = client.FetchEvents(c, Kinds({1}));
  double took = Seconds(start);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Ids(*got), std::set<std::string>{note->id});
  // The lower bound shows that the query really waited for the stuck relay, with 0.1 s of
  // tolerance. The upper bound shows that the caller's deadline ended it, not the 30-second one.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0);
}

// Five queries hold every slot: a sixth waits for one even with an ended
// context, and finds its context ended; "no filters provided" takes no slot.
TEST(Client, SlotsBoundQueriesInFlight) {
  auto relay = Bad("silent");
  ASSERT_TRUE(relay);
  Client client(relay->Url(), {}, {});
  std::vector<std::thread> running;
  std::atomic<int> finished{0};
  auto t0 = std::chrono::steady_clock::now();  // every running query's deadline is later than t0 + 1.5 s
  // Five threads match the client's maxConcurrent_; if that number changes, this loop and the
  // counts of 5 below must change with it.
  for (int i = 0; i < 5; ++i) {
    running.emplace_back([&] {
      auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 1500ms);
      auto r = client.FetchEventsByKind(c, 1, 0);
      EXPECT_FALSE(r);
      ++finished;
    });
  }
  // Polls for up to 5 seconds (500 times 10 ms) until every query has reached the relay. Without
  // this wait the sixth call could get a slot before the threads have taken them all.
  for (int i = 0; i < 500 && CountReqs(*relay) < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(CountReqs(*relay), 5u);

  auto start = std::chrono::steady_clock::now();
  // Returns at once while all slots are taken, which shows that the filter check comes before the
  // wait for a slot.
  auto nofilters = client.FetchEventsBatchFromRelays(ctx::Context::Background(), {}, client.GetRelays());
  EXPECT_EQ(nofilters.error().message(), "no filters provided");
  EXPECT_LT(Seconds(start), 0.5);

  auto [ended, cancel] = ctx::WithCancel(ctx::Context::Background());
  cancel();
  auto sixth = client.FetchEventFromRelays(ended, Kinds({1}), client.GetRelays());
  // It ran only after a slot came back, which happens at a running query's deadline
  // at the earliest (the relay never answers).
  EXPECT_GE(Seconds(t0), 1.45);
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message(), "event not found from any relay");
  for (auto& t : running) t.join();
  EXPECT_EQ(CountReqs(*relay), 5u);  // the ended sixth query asked nothing
}

// Many callers at once: never more than five queries reach the relays together.
TEST(Client, ManyConcurrentCallers) {
  auto relay = Real();
  ASSERT_TRUE(relay);
  Signer alice;
  std::vector<EventPtr> seed;
  // The timestamps run from 100 to 109, so seed.back() is the newest note and the one FetchEvent
  // must return.
  for (int i = 0; i < 10; ++i) seed.push_back(alice.Sign(1, "n" + std::to_string(i), {}, 100 + i));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));
  // The relay is listed twice, so the size check below also requires that each note is counted
  // once.
  Client client(relay->Url(), {relay->Url()}, {});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Twelve threads with four rounds each make 48 calls, split evenly by t % 3 between publishing,
  // single queries and list queries.
  for (int t = 0; t < 12; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The rest
    // may be captured by reference, as the threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        if (t % 3 == 0) {
          auto conn = client.ConnectToRelay(ctx::Context::Background(), relay->Url());
          // Publishes kind 7, so the notes of kind 1 that the other threads count stay at ten.
          if (!conn || !(*conn)->Publish(ctx::Context::Background(), *alice.Sign(7, "x"))) ++wrong;
        } else if (t % 3 == 1) {
          auto r = client.FetchEvent(ctx::Context::Background(), Kinds({1}));
          if (!r || (*r)->id != seed.back()->id) ++wrong;
        } else {
          auto r = client.FetchEvents(ctx::Context::Background(), Kinds({1}));
          if (!r || r->size() != seed.size()) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Client, LogFilter) {
  nostr::testing::LogCapture logs;
  Client client("", {}, {});
  Filter f = Kinds({30617}, 3);
  f.authors = {"ab"};
  f.tags["d"] = {"repo"};
  client.logFilter("repo announcement (kind 30617)", f);
  auto lines = logs.With("Nostr filter");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["context"], "repo announcement (kind 30617)");
  EXPECT_EQ(lines[0]["kinds"], nlohmann::json::array({30617}));
  EXPECT_EQ(lines[0]["authors"], nlohmann::json::array({"ab"}));
  // An unset field is logged as an empty array rather than left out, so each line has the same set
  // of keys.
  EXPECT_EQ(lines[0]["ids"], nlohmann::json::array());
  EXPECT_EQ(lines[0]["tags"], (nlohmann::json{{"d", {"repo"}}}));
  EXPECT_EQ(lines[0]["limit"], 3);
}

}  // namespace
}  // namespace nostr
