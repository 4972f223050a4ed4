// The pool against real relay processes: tests/lib/relay.js (a relay from the npm
// registry) and tests/lib/badrelay.js (a scriptable misbehaving one).
#include "platform/relaypool/pool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "tests/support/test_relay.h"

namespace relaypool {
namespace {

using namespace std::chrono_literals;
using testsupport::Signer;
using testsupport::TestRelay;

// A failed start is recorded as a test failure, yet the test goes on and gets null, so callers
// assert the pointer before they use it.
std::unique_ptr<TestRelay> Bad(const std::string& mode = "normal") {
  auto r = TestRelay::StartBad(mode);
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function with a
  // result cannot do.
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : nullptr;
}

std::unique_ptr<TestRelay> Real() {
  auto r = TestRelay::StartReal();
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::move(*r) : nullptr;
}

nostr::Filter Kinds(std::vector<int64_t> kinds) {
  nostr::Filter f;
  f.kinds = std::move(kinds);
  return f;
}

// Blocks until the stream ends, so afterwards Results() may be read. When the argument is a
// dereferenced temporary, the subscription lives until the end of the full expression, past the
// last Next().
std::vector<RelayEvent> Drain(Subscription& sub) {
  std::vector<RelayEvent> out;
  while (auto e = sub.Next()) out.push_back(std::move(*e));
  return out;
}

// A set hides repeats, so tests about duplicates compare the size of the vector as well.
std::set<std::string> Ids(const std::vector<RelayEvent>& evs) {
  std::set<std::string> out;
  for (const auto& e : evs) out.insert(e.event->id);
  return out;
}

// Compares the start of the raw message text, so it finds a REQ written without spaces after the
// bracket.
std::vector<std::string> ReqsOf(const TestRelay& r) {
  std::vector<std::string> out;
  for (const auto& m : r.Received())
    if (m.rfind("[\"REQ\"", 0) == 0) out.push_back(m);
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Sockets this process has open.
int OpenSockets() {
  // Linux shows an open socket in /proc/self/fd as a link to "socket:[inode]". The descriptor used
  // to list the directory is not a socket and does not disturb the count.
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor that another thread closes between the listing and the read
    // is skipped; the throwing overload would abort the test.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// Polls for up to `limit` until pred holds.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 3s) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once and gets a last try after
  // the sleep that crosses the limit.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A listening socket that completes TCP handshakes and never answers.
class MuteListener {
 public:
  // Nothing here calls accept(): the kernel finishes the TCP handshake for connections waiting in
  // the backlog, so a client connects and then waits in vain for its WebSocket reply.
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes the kernel pick a free one;
    // getsockname() below reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Pool, QueryOfRealRelayDeliversStoredEventsOnce) {
  auto relay = Real();
  ASSERT_TRUE(relay);
  Signer alice;
  std::vector<nostr::EventPtr> seed = {alice.Sign(1, "one", {}, 1000), alice.Sign(1, "two", {}, 1001),
                                       alice.Sign(30023, "long", {{"d", "x"}}, 1002),
                                       alice.Sign(7, "other kind", {}, 1003)};
  // Seeding finishes before the query starts, because the stream ends at EOSE and would not wait
  // for later events.
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));

  auto pool = NewPool();
  nostr::Filter longform = Kinds({30023});
  // Matches the {"d", "x"} tag of the seeded kind 30023 event.
  longform.tags["d"] = {"x"};
  // The same URL twice (in two spellings) is served twice; every id still arrives once.
  auto sub = pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url(), relay->Url() + "/"},
                                     {Kinds({1}), longform});
  auto got = Drain(*sub);
  // Three of the four seeds match: two of kind 1 and the long one. The kind 7 event fits neither
  // filter. The size shows that nothing came twice, the set of ids shows that the right events
  // came.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(Ids(got), (std::set<std::string>{seed[0]->id, seed[1]->id, seed[2]->id}));
  // Holds for both spellings: the part asked with a trailing slash also reports the normalised
  // URL.
  for (const auto& e : got) EXPECT_EQ(e.relay, relay->Url());
}

TEST(Pool, OneReqPerRelayWithEveryFilterThenClose) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto note = alice.Sign(1, "hi");
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {note}));
  auto pool = NewPool();
  nostr::Filter limited = Kinds({30023});
  limited.limit = 10;
  auto got = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url(), relay->Url()},
                                            {Kinds({1}), limited}));
  // Both REQs match the note, but the query delivers an id once, whichever part brings it first.
  EXPECT_EQ(got.size(), 1u);
  auto reqs = ReqsOf(*relay);
  ASSERT_EQ(reqs.size(), 2u);  // one per listed URL, on one connection
  EXPECT_EQ(relay->Connections(), 2);  // the seeding connection and the pool's
  // The pattern starts at the comma after the subscription id and runs to the closing bracket, so
  // it also proves the order of the filters, that nothing follows them, and that a filter without
  // a limit sends no limit key.
  for (const auto& r : reqs) EXPECT_NE(r.find(R"(,{"kinds":[1]},{"kinds":[30023],"limit":10}])"), std::string::npos) << r;
  // Each subscription is closed after its EOSE.
  EXPECT_TRUE(relay->WaitForReceived([](const std::string& m) { return m.rfind("[\"CLOSE\"", 0) == 0; }));
}

// Every way a relay can fail: it contributes nothing, the query ends, the good
// relay's events still arrive, and the results say which part did not finish.
TEST(Pool, FailingRelayContributesNothing) {
  auto good = Real();
  ASSERT_TRUE(good);
  Signer alice;
  auto note = alice.Sign(1, "from the good relay");
  ASSERT_TRUE(testsupport::PublishAll(good->Url(), {note}));
  MuteListener mute;

  struct Case {
    std::string name;
    std::string mode;  // badrelay mode, or "" for a fixed URL
    std::string url;
    // True when nothing but the 1.5 s deadline can end the bad relay's part; it chooses the time
    // check at the end of the loop.
    bool waits_for_deadline;
    // This counts the whole query: 1 is the good relay's note alone, 2 adds the event the bad
    // relay sent before it failed or fell silent.
    size_t events;  // the bad relay's event arrives where it was sent before the failure
    // Compared as a part of the message, so a case need not spell out details that vary.
    std::string reason;  // how the bad relay's part ended; empty: complete (EOSE)
  } cases[] = {
      {"closed", "closed", "", false, 1, "closed: error: go away"},
      {"auth-required", "auth", "", false, 1, "closed: auth-required: "},
      {"refused upgrade", "refuse", "", false, 1, "connection lost: WebSocket handshake failed"},
      {"dropped mid-stream", "drop", "", false, 2, "connection lost: "},
      {"events for another subscription", "unknown-sub", "", false, 1, ""},
      {"nothing listening", "", testsupport::ClosedPortUrl(), false, 1, "connection lost: "},
      {"invalid URL", "", "ftp://relay.invalid", false, 1, "ftp"},
      {"no EOSE", "no-eose", "", true, 2, "deadline passed"},
      {"silent", "silent", "", true, 1, "deadline passed"},
      {"no WebSocket handshake", "", mute.Url(), true, 1, "deadline passed"},
  };
  // All cases share one pool, so a failure must also leave the pool fit for the cases after it.
  auto pool = NewPool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestRelay> bad;
    std::string url = c.url;
    if (!c.mode.empty()) {
      // The relay starts in normal mode so that it can accept the seed event; a mode that refuses
      // connections or withholds answers would break the seeding. The failure is switched on only
      // afterwards.
      bad = Bad();
      ASSERT_TRUE(bad);
      ASSERT_TRUE(testsupport::PublishAll(bad->Url(), {alice.Sign(1, "from the bad relay")}));
      ASSERT_TRUE(bad->SetMode(c.mode));
      url = bad->Url();
    }
    auto [qctx, cancel] = ctx::WithTimeout(ctx::Context::Background(), 1500ms);
    auto start = std::chrono::steady_clock::now();
    auto sub = pool->SubscribeManyEose(qctx, {url, good->Url()}, {Kinds({1})});
    auto got = Drain(*sub);
    double took = Seconds(start);
    auto results = sub->Results();
    // Stops here on a wrong count, since the next lines index into the vector.
    ASSERT_EQ(results.size(), 2u);
    // Results follow the order of the URLs, not the order of finishing: index 0 is the bad relay,
    // index 1 the good one.
    EXPECT_TRUE(results[1].complete) << results[1].reason;
    EXPECT_EQ(results[0].complete, c.reason.empty()) << results[0].reason;
    EXPECT_NE(results[0].reason.find(c.reason), std::string::npos) << results[0].reason;
    EXPECT_TRUE(Ids(got).contains(note->id));
    EXPECT_EQ(got.size(), c.events);
    if (c.waits_for_deadline) {
      // 1.3 s separates the two groups with some slack: a part that waits runs to 1.5 s, while one
      // that fails by itself has to end the query earlier.
      EXPECT_GE(took, 1.3);
    } else {
      EXPECT_LT(took, 1.3);
    }
    EXPECT_LT(took, 5.0);
  }
}

TEST(Pool, ForgedEventsAreDropped) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto genuine = alice.Sign(1, "genuine");
  // Properly signed, so only the check against the query's filters can drop it.
  auto other_kind = alice.Sign(7, "not asked for");
  nostr::Event bad_sig = *alice.Sign(1, "resigned");
  bad_sig.sig = genuine->sig;  // well-formed, wrong signature
  // The id is computed from the event's fields without the signature, so it is right for this
  // event and only verifying the signature can reveal the forgery.
  bad_sig.id = nostr::ComputeId(bad_sig);
  nostr::Event bad_id = *alice.Sign(1, "content");
  // Id and signature still fit each other here, as the signature covers the id. Only computing the
  // id again from the changed content exposes the event.
  bad_id.content = "changed after signing";
  ASSERT_TRUE(testsupport::PublishAll(
      relay->Url(), {genuine, other_kind, std::make_shared<const nostr::Event>(bad_sig),
                     std::make_shared<const nostr::Event>(bad_id)}));
  // "forge" also sends forged copies of every matching event and the stored
  // events that do not match, before the genuine ones.
  ASSERT_TRUE(relay->SetMode("forge"));
  auto pool = NewPool();
  auto got = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event->id, genuine->id);
  // The id alone would not prove enough: a forged copy can carry the genuine id over different
  // content.
  EXPECT_EQ(got[0].event->content, "genuine");
}

TEST(Pool, MalformedAndOversizedMessagesAreSkipped) {
  for (const char* mode : {"garbage", "oversized"}) {
    SCOPED_TRACE(mode);
    auto relay = Bad();
    ASSERT_TRUE(relay);
    Signer alice;
    auto note = alice.Sign(1, "after the noise");
    ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {note}));
    ASSERT_TRUE(relay->SetMode(mode));
    auto pool = NewPool();
    // The second round runs on the connection that already carried the noise, which shows that
    // skipping a bad message leaves the message stream readable.
    for (int round = 0; round < 2; ++round) {
      auto got = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})}));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].event->id, note->id);
    }
    EXPECT_EQ(relay->Connections(), 2);  // the connection survived: seeding + one pool connection
  }
}

TEST(Pool, MessageLimitIsConfigurable) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  // The content alone is 3000 bytes, so the message exceeds the 2000 set below. The query has no
  // deadline and still ends, because the short EOSE gets through.
  auto note = alice.Sign(1, std::string(3000, 'x'));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {note}));
  PoolOptions opts;
  opts.max_message_bytes = 2000;
  auto pool = NewPool(opts);
  EXPECT_TRUE(Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})})).empty());
}

// A relay may not send more than the filters asked for (or a fixed bound when a
// filter has no limit): its part ends at the budget.
TEST(Pool, RelaySendingMoreThanAskedIsCut) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  std::vector<nostr::EventPtr> seed;
  for (int i = 0; i < 6; ++i) seed.push_back(alice.Sign(1, "n" + std::to_string(i), {}, 100 + i));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));
  // Makes the relay ignore the limit in the REQ, so the pool itself must do the cutting.
  ASSERT_TRUE(relay->SetMode("no-limit"));
  nostr::Filter two = Kinds({1});
  two.limit = 2;
  auto pool = NewPool();
  // The relay has six matching events; the single filter's limit of 2 is the whole budget.
  EXPECT_EQ(Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {two})).size(), 2u);
  nostr::Filter one = Kinds({1});
  one.limit = 1;
  // The budget is the sum of the limits, 2 + 1 = 3, even though both filters match the same
  // events.
  EXPECT_EQ(Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {two, one})).size(), 3u);

  PoolOptions opts;
  // The filter of the next query has no limit, so this option sets the budget: four events are
  // delivered and the part ends as incomplete.
  opts.max_events_per_relay = 4;
  auto bounded = NewPool(opts);
  auto sub = bounded->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})});
  EXPECT_EQ(Drain(*sub).size(), 4u);
  EXPECT_FALSE(sub->Results()[0].complete);
  EXPECT_NE(sub->Results()[0].reason.find("more events than the query asked for"), std::string::npos);
}

// What one relay may deliver to one query is bounded in bytes too: the part
// ends, incomplete, before the events past the budget are held.
TEST(Pool, ByteBudgetEndsThePart) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  std::vector<nostr::EventPtr> seed;
  // A different letter for each event keeps the contents, and so the ids, distinct; otherwise the
  // query would merge them.
  for (int i = 0; i < 5; ++i) seed.push_back(alice.Sign(1, std::string(10000, 'a' + i), {}, 100 + i));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));
  struct Case {
    size_t budget;
    size_t events;
    bool complete;
  } cases[] = {{25000, 2, false}, {1 << 20, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    PoolOptions opts;
    opts.max_bytes_per_relay = c.budget;
    auto pool = NewPool(opts);
    auto sub = pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})});
    EXPECT_EQ(Drain(*sub).size(), c.events);
    auto results = sub->Results();
    EXPECT_EQ(results[0].complete, c.complete);
    if (!c.complete) EXPECT_NE(results[0].reason.find("bytes"), std::string::npos) << results[0].reason;
  }
}

// A connection that stays open but stops answering is found by a ping: before
// it is reused, or while a query waits on it.
TEST(Pool, SilentConnectionIsPingedAndReplaced) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto note = alice.Sign(1, "still here");
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {note}));
  PoolOptions opts;
  // These times work together: the 300 ms pause below must exceed reuse_check, or the frozen
  // connection would be reused without a ping. All are far below the 10 s query deadline, so a
  // quick end cannot come from the deadline.
  opts.reuse_check = 200ms;
  opts.pong_timeout = 500ms;
  opts.busy_ping = 300ms;
  auto pool = NewPool(opts);
  // Returns the number of events, the result of the single part and the seconds taken. Results()
  // is read after Drain(), when it is complete.
  auto query = [&] {
    auto [qctx, cancel] = ctx::WithTimeout(ctx::Context::Background(), 10s);
    auto start = std::chrono::steady_clock::now();
    auto sub = pool->SubscribeManyEose(qctx, {relay->Url()}, {Kinds({1})});
    auto got = Drain(*sub);
    return std::make_tuple(got.size(), sub->Results()[0], Seconds(start));
  };
  ASSERT_EQ(std::get<0>(query()), 1u);
  // Counts the seeding connection and the pooled one that the first query has just opened.
  const int before = relay->Connections();

  // Frozen between two queries: the reuse check fails, the query dials anew.
  ASSERT_TRUE(relay->Control("FREEZE"));
  std::this_thread::sleep_for(300ms);
  auto [n, result, took] = query();
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(result.complete) << result.reason;
  // The unanswered ping costs about 0.5 s (pong_timeout) before the part dials anew, which leaves
  // ample room for a slow machine.
  EXPECT_LT(took, 3.0);
  // Exactly one more: the replacement for the frozen connection.
  EXPECT_EQ(relay->Connections(), before + 1);

  // Frozen while the query waits: the busy ping ends the part long before the deadline.
  ASSERT_TRUE(relay->SetMode("freeze"));
  // Silence for 300 ms triggers the busy ping and 500 ms more without a pong closes the
  // connection, so the part ends after roughly 0.8 s and not at 10 s.
  auto [n2, result2, took2] = query();
  EXPECT_EQ(n2, 0u);
  EXPECT_FALSE(result2.complete);
  EXPECT_NE(result2.reason.find("ping"), std::string::npos) << result2.reason;
  EXPECT_LT(took2, 5.0);
}

TEST(Pool, PublishWaitsForTheOkOfTheEvent) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto pool = NewPool();
  auto conn = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ((*conn)->Url(), relay->Url());

  auto [c1, cancel1] = ctx::WithTimeout(ctx::Context::Background(), 5s);
  EXPECT_TRUE((*conn)->Publish(c1, *alice.Sign(1, "accepted")));

  ASSERT_TRUE(relay->SetMode("reject"));
  auto rejected = (*conn)->Publish(c1, *alice.Sign(1, "rejected"));
  ASSERT_FALSE(rejected);
  // The relay's own reason has to survive in the error, so that callers can show or test it.
  EXPECT_NE(rejected.error().message().find("blocked: not allowed"), std::string::npos) << rejected.error().message();

  ASSERT_TRUE(relay->SetMode("no-ok"));
  auto [c2, cancel2] = ctx::WithTimeout(ctx::Context::Background(), 400ms);
  auto start = std::chrono::steady_clock::now();
  auto timed_out = (*conn)->Publish(c2, *alice.Sign(1, "unanswered"));
  ASSERT_FALSE(timed_out);
  // Is() looks for the context's error, so callers can tell a timeout from a rejection.
  EXPECT_TRUE(timed_out.error().Is(ctx::DeadlineExceeded())) << timed_out.error().message();
  EXPECT_LT(Seconds(start), 3.0);

  // A connection lost while waiting ends the wait with an error.
  auto [c3, cancel3] = ctx::WithTimeout(ctx::Context::Background(), 10s);
  // The drop comes from a second thread because Publish() blocks this one; the 200 ms give it time
  // to send the event and start waiting.
  std::thread dropper([&] {
    std::this_thread::sleep_for(200ms);
    relay->Control("DROPALL");
  });
  start = std::chrono::steady_clock::now();
  auto lost = (*conn)->Publish(c3, *alice.Sign(1, "lost"));
  // Joined before the next ASSERT: returning from the test with a thread still joinable would
  // terminate the process.
  dropper.join();
  ASSERT_FALSE(lost);
  // The context allows 10 s, so an end within 5 s must come from the lost connection.
  EXPECT_LT(Seconds(start), 5.0);
  EXPECT_FALSE(lost.error().Is(ctx::DeadlineExceeded()));
  // The dropped connection is replaced at the next request.
  ASSERT_TRUE(relay->SetMode("normal"));
  auto again = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(again);
  // The old handle is still held, so its address cannot be used again and different pointers do
  // mean different connections.
  EXPECT_NE(again->get(), conn->get());
  EXPECT_TRUE((*again)->Publish(c3, *alice.Sign(1, "after reconnect")));
}

// Without a deadline of its own a publication waits 7 seconds for the OK.
TEST(Pool, PublishWithoutDeadlineIsBounded) {
  auto relay = Bad("no-ok");
  ASSERT_TRUE(relay);
  Signer alice;
  auto pool = NewPool();
  auto conn = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(conn);
  auto start = std::chrono::steady_clock::now();
  auto st = (*conn)->Publish(ctx::Context::Background(), *alice.Sign(1, "unanswered"));
  double took = Seconds(start);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ctx::DeadlineExceeded())) << st.error().message();
  // The window leaves slack around the 7 s bound: 6.5 s guards against giving up early, 12 s
  // allows for a loaded machine.
  EXPECT_GE(took, 6.5);
  EXPECT_LT(took, 12.0);
}

TEST(Pool, PublishToRealRelay) {
  auto relay = Real();
  ASSERT_TRUE(relay);
  Signer alice;
  auto pool = NewPool();
  auto conn = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(conn);
  auto note = alice.Sign(1, "stored");
  EXPECT_TRUE((*conn)->Publish(ctx::Context::Background(), *note));  // no deadline: the 7 s bound applies
  // Publish() returned after the relay's OK, so the note is already stored when this query asks
  // for it.
  auto got = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event->id, note->id);
}

// Shared and private connections fail to connect alike.
TEST(Pool, ConnectErrors) {
  using Connect = errors::Result<std::shared_ptr<Connection>> (Pool::*)(const std::string&);
  struct Op {
    const char* name;
    // A pointer to a virtual method still dispatches on the object, so the pool's own
    // ConnectPrivate runs if it overrides the default in the base class.
    Connect connect;
  } ops[] = {{"EnsureRelay", &Pool::EnsureRelay}, {"ConnectPrivate", &Pool::ConnectPrivate}};
  MuteListener mute;
  auto bad = Bad("refuse");
  ASSERT_TRUE(bad);
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    auto pool = NewPool();
    auto refused = ((*pool).*op.connect)(testsupport::ClosedPortUrl());
    ASSERT_FALSE(refused);
    // rfind with position 0 tests for a prefix only; what follows depends on the system's error
    // text.
    EXPECT_EQ(refused.error().message().rfind("failed to connect: ", 0), 0u) << refused.error().message();

    auto invalid = ((*pool).*op.connect)("ftp://relay.example");
    ASSERT_FALSE(invalid);
    // The whole message is fixed here, as it contains nothing from the system.
    EXPECT_EQ(invalid.error().message(), "failed to connect: invalid relay URL \"ftp://relay.example\"");

    PoolOptions opts;
    opts.connect_timeout = 1s;
    // A second pool is needed because the options are given at construction; the default 15 s
    // would make the test slow.
    auto quick = NewPool(opts);
    auto start = std::chrono::steady_clock::now();
    // The TCP connection succeeds here, so this shows that the timeout also covers the WebSocket
    // handshake.
    auto timed_out = ((*quick).*op.connect)(mute.Url());
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "failed to connect: connection attempt timed out");
    EXPECT_LT(Seconds(start), 3.0);

    auto declined = ((*pool).*op.connect)(bad->Url());
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message().rfind("failed to connect: WebSocket handshake failed", 0), 0u)
        << declined.error().message();
  }
}

TEST(Pool, CloseEndsRunningQueriesWhichKeepTheirEvents) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto note = alice.Sign(1, "kept");
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {note}));
  ASSERT_TRUE(relay->SetMode("no-eose"));
  auto pool = NewPool();
  auto conn = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(conn);
  // With no deadline and no EOSE, only closing the connection can end this query.
  auto sub = pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})});
  auto first = sub->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event->id, note->id);
  auto start = std::chrono::steady_clock::now();
  // The delay lets the main thread block in Next() first, so the close has to wake a waiting
  // reader.
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    (*conn)->Close();
  });
  EXPECT_FALSE(sub->Next());
  closer.join();
  EXPECT_LT(Seconds(start), 2.0);
  // A closed handle stays closed: it fails and does not reconnect behind the caller's back. A new
  // connection comes from asking the pool again.
  auto closed = (*conn)->Publish(ctx::Context::Background(), *alice.Sign(1, "too late"));
  EXPECT_FALSE(closed);

  // The next request connects anew.
  int before = relay->Connections();
  auto again = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(again);
  EXPECT_EQ(relay->Connections(), before + 1);
}

// A private connection is a connection of its own: publishing on it and closing
// it leaves the shared connection and the query running on it alone.
TEST(Pool, PrivateConnectionLeavesSharedOneAlone) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto note = alice.Sign(1, "queried");
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), {note}));
  ASSERT_TRUE(relay->SetMode("no-eose"));  // the query runs until its deadline
  auto pool = NewPool();
  auto shared = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(shared);
  auto [qctx, cancel] = ctx::WithTimeout(ctx::Context::Background(), 2s);
  // Taken just after the 2 s deadline was set, so the measured time can be slightly shorter; the
  // check below asks for 1.8 s.
  auto start = std::chrono::steady_clock::now();
  auto sub = pool->SubscribeManyEose(qctx, {relay->Url()}, {Kinds({1})});
  auto first = sub->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->event->id, note->id);

  // Taken once the shared connection is up and in use, so the difference below counts the private
  // one alone.
  int before = relay->Connections();
  auto mine = pool->ConnectPrivate(relay->Url() + "/");
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(relay->Connections(), before + 1);
  EXPECT_NE(mine->get(), shared->get());
  // The trailing slash is gone: a private connection reports the normalised URL too.
  EXPECT_EQ((*mine)->Url(), relay->Url());
  EXPECT_TRUE((*mine)->Publish(ctx::Context::Background(), *alice.Sign(1, "published privately")));
  (*mine)->Close();
  EXPECT_FALSE((*mine)->Publish(ctx::Context::Background(), *alice.Sign(1, "after close")));

  EXPECT_FALSE(sub->Next());  // only the deadline ends the query
  EXPECT_GE(Seconds(start), 1.8);
  auto again = pool->EnsureRelay(relay->Url());
  ASSERT_TRUE(again);
  // The pool still hands out the same shared connection, so closing the private one did not remove
  // the entry for this URL.
  EXPECT_EQ(again->get(), shared->get());
  EXPECT_TRUE((*shared)->Publish(ctx::Context::Background(), *alice.Sign(1, "on the shared one")));
  // Still one more than before: neither the query nor the shared publication had to dial again.
  EXPECT_EQ(relay->Connections(), before + 1);
}

// Dropping the last reference to a private connection closes its socket.
TEST(Pool, PrivateConnectionClosesWithItsLastReference) {
  auto relay = Bad();
  ASSERT_TRUE(relay);
  auto pool = NewPool();
  // Taken after the relay and the pool are up, so sockets they opened at the start belong to the
  // baseline.
  int before = OpenSockets();
  auto conn = pool->ConnectPrivate(relay->Url());
  ASSERT_TRUE(conn);
  EXPECT_EQ(OpenSockets(), before + 1);
  std::shared_ptr<Connection> copy = *conn;
  // Resets the pointer held inside the result; the copy made above keeps the connection alive.
  conn->reset();
  EXPECT_EQ(OpenSockets(), before + 1);  // a reference remains
  copy.reset();
  // The socket need not be closed by the time reset() returns, so the count is polled.
  EXPECT_TRUE(Eventually([&] { return OpenSockets() == before; })) << OpenSockets() << " sockets, " << before << " before";
}

// Contact submissions at once: each publishes on a private connection and closes
// it, while queries read from the shared connection to the same relay.
TEST(Pool, ConcurrentPrivatePublishesToOneRelay) {
  auto relay = Real();
  ASSERT_TRUE(relay);
  Signer alice;
  std::vector<nostr::EventPtr> seed;
  for (int i = 0; i < 10; ++i) seed.push_back(alice.Sign(1, "seed" + std::to_string(i), {}, 3000 + i));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));
  auto pool = NewPool();
  constexpr int kPublishers = 8;
  std::vector<nostr::EventPtr> published;
  // Kind 7 keeps these events out of the readers' kind 1 queries, whose expected count therefore
  // stays at ten while publishing goes on.
  for (int i = 0; i < kPublishers; ++i) published.push_back(alice.Sign(7, "p" + std::to_string(i)));
  // One slot per publisher, sized in advance: each thread writes only its own element, so no lock
  // is needed, and the slots are read after the joins.
  std::vector<std::string> errors_seen(kPublishers);
  std::atomic<int> short_queries{0};
  // Holds the threads back until all are created, so that their work really overlaps.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPublishers; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto conn = pool->ConnectPrivate(relay->Url());
      if (!conn) {
        errors_seen[i] = conn.error().message();
        return;
      }
      if (auto st = (*conn)->Publish(ctx::Context::Background(), *published[i]); !st)
        errors_seen[i] = st.error().message();
      (*conn)->Close();
    });
  }
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 3; ++round) {
        auto got = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})}));
        if (got.size() != seed.size()) ++short_queries;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPublishers; ++i) EXPECT_EQ(errors_seen[i], "") << "publisher " << i;
  EXPECT_EQ(short_queries.load(), 0);
  auto stored = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({7})}));
  std::set<std::string> want;
  for (const auto& e : published) want.insert(e->id);
  // Equal sets mean that every publication was stored, although each publisher closed its
  // connection right after its OK.
  EXPECT_EQ(Ids(stored), want);
}

TEST(Pool, ContextEndsTheQueryAndSendsClose) {
  auto relay = Bad("silent");
  ASSERT_TRUE(relay);
  auto pool = NewPool();
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  auto sub = pool->SubscribeManyEose(c, {relay->Url()}, {Kinds({1})});
  // Cancelling before the REQ has reached the relay could leave nothing to close, and the wait for
  // CLOSE below would then fail.
  ASSERT_TRUE(relay->WaitForReceived([](const std::string& m) { return m.rfind("[\"REQ\"", 0) == 0; }));
  cancel();
  EXPECT_FALSE(sub->Next());
  EXPECT_TRUE(relay->WaitForReceived([](const std::string& m) { return m.rfind("[\"CLOSE\"", 0) == 0; }));

  // An already ended context gives an ended stream and opens nothing.
  auto [done, cancel_done] = ctx::WithCancel(ctx::Context::Background());
  cancel_done();
  // A relay of its own, so that its connection count starts at zero.
  auto other = Bad();
  ASSERT_TRUE(other);
  EXPECT_FALSE(pool->SubscribeManyEose(done, {other->Url()}, {Kinds({1})})->Next());
  // With no URLs there is no part to wait for, so the stream ends at once even though the context
  // never does.
  EXPECT_FALSE(pool->SubscribeManyEose(ctx::Context::Background(), {}, {Kinds({1})})->Next());
  // Gives a connection opened by mistake time to appear before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(other->Connections(), 0);
}

TEST(Pool, SmallQueueLosesNothing) {
  auto relay = Real();
  ASSERT_TRUE(relay);
  Signer alice;
  std::vector<nostr::EventPtr> seed;
  for (int i = 0; i < 60; ++i) seed.push_back(alice.Sign(1, "n" + std::to_string(i), {}, 1000 + i));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));
  PoolOptions opts;
  // Room for two events while the two parts bring 60 each, so the connection has to pause and
  // resume reading many times.
  opts.queue_capacity = 2;
  auto pool = NewPool(opts);
  auto sub = pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url(), relay->Url()}, {Kinds({1})});
  std::vector<RelayEvent> got;
  while (auto e = sub->Next()) {
    got.push_back(std::move(*e));
    if (got.size() % 10 == 0) std::this_thread::sleep_for(5ms);  // a slow reader
  }
  // 120 events arrive and 60 are delivered: fewer would mean loss at a full queue, more would mean
  // failed removal of duplicates.
  EXPECT_EQ(got.size(), seed.size());
  EXPECT_EQ(Ids(got).size(), seed.size());
}

// Many queries and publications at once on one pool and its shared connections.
TEST(Pool, ConcurrentQueriesAndPublishes) {
  auto relay = Real();
  auto bad = Bad("no-eose");
  ASSERT_TRUE(relay && bad);
  Signer alice;
  std::vector<nostr::EventPtr> seed;
  for (int i = 0; i < 20; ++i) seed.push_back(alice.Sign(1, "seed" + std::to_string(i), {}, 2000 + i));
  ASSERT_TRUE(testsupport::PublishAll(relay->Url(), seed));
  auto pool = NewPool();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four even threads query and four odd ones publish, five rounds each, so REQs, EVENTs and their
  // answers mix on the shared connection to the real relay.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (t % 2 == 0) {
          // The bad relay never ends its part, so each query lasts until this deadline;
          // it is generous so that a loaded machine under a sanitizer still gets every event.
          auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 1500ms);
          auto got = Drain(*pool->SubscribeManyEose(c, {relay->Url(), bad->Url()}, {Kinds({1})}));
          if (got.size() < seed.size()) ++failures;
        } else {
          // Each round asks the pool again, so looking up the shared connection is exercised
          // concurrently as well.
          auto conn = pool->EnsureRelay(relay->Url());
          if (!conn || !(*conn)->Publish(ctx::Context::Background(), *alice.Sign(7, "p"))) ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// wss:// verifies the relay's certificate chain and its host name.
TEST(Pool, TlsVerifiesCertificateAndHostName) {
  // A writable array, because mkdtemp() replaces the X characters in place with the name it chose.
  char dir_template[] = "/tmp/relaypool-tls-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir_template));
  std::string dir = dir_template;
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  // The certificate is self-signed, so the same file serves the relay as its certificate and the
  // pool as a trusted root.
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
                    " -addext subjectAltName=DNS:localhost -keyout " + key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto relay = TestRelay::StartBad("normal", {"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(relay) << relay.error().message();
  std::string port = std::to_string((*relay)->Port());

  PoolOptions trusting;
  trusting.extra_ca_file = cert;
  auto pool = NewPool(trusting);
  Signer alice;
  auto note = alice.Sign(1, "over TLS");
  auto conn = pool->EnsureRelay("wss://localhost:" + port);
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE((*conn)->Publish(ctx::Context::Background(), *note));
  auto got = Drain(*pool->SubscribeManyEose(ctx::Context::Background(), {"wss://localhost:" + port}, {Kinds({1})}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event->id, note->id);

  // The certificate names localhost, not 127.0.0.1.
  auto wrong_name = pool->EnsureRelay("wss://127.0.0.1:" + port);
  // This pool trusts the certificate, so the failure comes from the name check alone.
  ASSERT_FALSE(wrong_name);
  EXPECT_NE(wrong_name.error().message().find("TLS handshake failed"), std::string::npos) << wrong_name.error().message();

  // Without the test certificate the chain is not trusted.
  auto untrusted = NewPool()->EnsureRelay("wss://localhost:" + port);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message().find("certificate verify failed"), std::string::npos) << untrusted.error().message();
  std::system(("rm -rf " + dir).c_str());
}

TEST(Pool, DestroyedWhileQueriesRun) {
  auto relay = Bad("no-eose");
  ASSERT_TRUE(relay);
  // Declared outside the block so that the subscription and the handles outlive the pool.
  std::unique_ptr<Subscription> sub;
  std::shared_ptr<Connection> conn, mine, dropped;
  {
    auto pool = NewPool();
    sub = pool->SubscribeManyEose(ctx::Context::Background(), {relay->Url()}, {Kinds({1})});
    auto c = pool->EnsureRelay(relay->Url());
    ASSERT_TRUE(c);
    conn = *c;
    auto p = pool->ConnectPrivate(relay->Url());
    ASSERT_TRUE(p);
    mine = *p;
    auto d = pool->ConnectPrivate(relay->Url());
    ASSERT_TRUE(d);
    dropped = *d;
  }
  // The query has neither a deadline nor an EOSE, so destroying the pool must end it; otherwise
  // Next() would block forever.
  EXPECT_FALSE(sub->Next());
  // An empty event is enough, since these connections are already closed. The loop takes addresses
  // to avoid copying the shared pointers.
  for (auto* c : {&conn, &mine}) EXPECT_FALSE((*c)->Publish(ctx::Context::Background(), nostr::Event{}));
  // Closing again after the pool is gone must be harmless, as callers may hold a handle longer
  // than the pool.
  conn->Close();
  mine->Close();
  dropped.reset();  // closed by the pool already; the handle just goes
}

}  // namespace
}  // namespace relaypool

namespace relaypool {
namespace {

// A loopback port that takes TCP connections (the kernel's backlog) and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 again lets the kernel choose, so tests running side by side do not compete for a
    // fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Publishing keeps the caller's deadline: connecting gives up with it (not after the
// pool's 15 s), and an event is never sent once the deadline has passed.
TEST(Pool, PrivatePublishingKeepsTheDeadline) {
  SilentListener silent;
  auto pool = NewPool();
  auto [c1, cancel1] = ctx::WithTimeout(ctx::Context::Background(), 300ms);
  auto start = std::chrono::steady_clock::now();
  auto conn = pool->ConnectPrivateUntil(silent.Url(), c1);
  ASSERT_FALSE(conn);
  // Far below the pool's 15 s connect limit, so the caller's 300 ms must have ended the attempt.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
  // The context's error is wrapped in "failed to connect", and Is() still finds it.
  EXPECT_TRUE(conn.error().Is(ctx::DeadlineExceeded())) << conn.error().message();

  auto relay = Bad();
  ASSERT_TRUE(relay);
  Signer alice;
  auto live = pool->ConnectPrivateUntil(relay->Url(), ctx::Context::Background());
  ASSERT_TRUE(live) << live.error().message();
  // A timeout of zero has already passed when Publish() is called, while the connection itself is
  // healthy.
  auto [ended, cancel2] = ctx::WithTimeout(ctx::Context::Background(), 0ms);
  // Kept in a variable because its id is searched for in the relay's log at the end.
  auto late = alice.Sign(1, "sent too late");
  auto st = (*live)->Publish(ended, *late);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ctx::DeadlineExceeded())) << st.error().message();
  auto [c3, cancel3] = ctx::WithTimeout(ctx::Context::Background(), 5s);
  // Shows that the refused call left the connection usable. It also orders the final check:
  // messages on one connection arrive in sequence, so once this OK is back, a late event sent
  // earlier would already be in the relay's log.
  EXPECT_TRUE((*live)->Publish(c3, *alice.Sign(1, "in time")));
  for (const auto& m : relay->Received()) EXPECT_EQ(m.find(late->id), std::string::npos) << m;
}

}  // namespace
}  // namespace relaypool
