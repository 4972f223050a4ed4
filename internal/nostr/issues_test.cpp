/*
 * Checks how issue events are built, how repository announcements are parsed and fetched, and how
 * issues reach relays, using a fake relay pool that records connections, requests and accepted
 * events. The first two tests call plain functions; the rest drive one IssueService through a
 * client whose relay groups have different addresses, so a wrong choice of group shows up in the
 * recorded addresses. Publishing can go on after the call has returned, so tests that look at
 * several relays wait for it to end before they read the pool.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/issues.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/publish.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"
#include "internal/nostr/testing/log_capture.h"

namespace nostr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::Author;
using testing::FakePool;
using testing::LogCapture;

// gtest builds a new fixture object for each test, so pool contents and recorded attempts start
// empty every time. The tests expect feeds.test, p1.test and p2.test to serve as the general
// relays, and contact.test to stay out of both fetching and publishing.
class IssueServiceTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: pool has to stay above client, and
  // client above issues, because each is passed to the next.
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  std::shared_ptr<Client> client =
      std::make_shared<Client>(pool, "ws://feeds.test", std::vector<std::string>{"ws://p1.test", "ws://p2.test"},
                               std::vector<std::string>{"ws://contact.test"});
  // The issue kind and the announcement kind are passed in, and the error texts below quote these
  // two numbers.
  IssueService issues{client, 1621, 30617};
  ctx::Context bg = ctx::Context::Background();
  Author owner;

  // Relays are tried side by side and a call may return before the slower ones
  // end: what they did is looked at once every publication has ended.
  std::vector<std::string> attempts() const {
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a vector.
    EXPECT_TRUE(WaitForPublications(std::chrono::seconds(10)));
    auto a = pool->ConnectAttempts();
    // Relays run side by side, so their order can differ between runs; sorting lets tests compare
    // with a fixed alphabetical list. The list covers the whole test so far, not just the last
    // call.
    std::sort(a.begin(), a.end());
    return a;
  }
  // Keeps work begun by one test from running on while the next one starts.
  void TearDown() override { EXPECT_TRUE(WaitForPublications(std::chrono::seconds(10))); }

  // Fills in an announcement by hand, with no signed event behind it. An empty relay list stands
  // for an announcement that names no relays.
  RepoAnnouncement Repo(std::vector<std::string> relays, std::vector<std::string> maintainers = {}) {
    RepoAnnouncement r;
    r.Pubkey = owner.pub();
    r.DTag = "my-repo";
    r.Relays = std::move(relays);
    r.Maintainers = std::move(maintainers);
    return r;
  }
};

TEST(BuildIssueEventTest, TagOrder) {
  RepoAnnouncement repo;
  repo.Pubkey = "O";
  repo.DTag = "my-repo";
  repo.Maintainers = {"M1", "M2"};
  struct Case {
    IssueRequest req;
    Tags tags;
  };
  // Tags common to the cases: the address as kind:owner:d-tag, then the owner's p tag, then the
  // maintainers in their given order.
  const Tags head = {{"a", "30617:O:my-repo"}, {"p", "O"}, {"p", "M1"}, {"p", "M2"}};
  // Works on a copy, so one case cannot leak its extra tags into the next.
  auto with = [&](Tags rest) {
    Tags t = head;
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
  };
  // The subject tag follows the common tags, and labels become one t tag apiece in request order:
  // question, then help.
  for (const Case& c : {Case{{"S", "body", {"question", "help"}}, with({{"subject", "S"}, {"t", "question"}, {"t", "help"}})},
                        Case{{"", "body", {"", "bug", ""}}, with({{"t", "bug"}})},
                        Case{{"", "body", {}}, head}}) {
    Event e = BuildIssueEvent(1621, 30617, repo, c.req, 1234);
    EXPECT_EQ(e.tags, c.tags);
    EXPECT_EQ(e.kind, 1621);
    EXPECT_EQ(e.content, "body");
    EXPECT_EQ(e.created_at, 1234);
  }
}

TEST(ParseRepoAnnouncementTest, ReadsDRelaysAndMaintainers) {
  Author o;
  auto e = o.Signed(30617, 1,
                    {{"name", "repo"},
                     {"d"},
                     {"d", "my-repo"},
                     {"d", "second"},
                     {"relays", "wss://r1", "wss://r2"},
                     {"relays"},
                     {"maintainers", "M1"},
                     {"relays", "wss://r3", "wss://r1"},
                     {"maintainers", "M2", "M1"}});
  auto r = ParseRepoAnnouncement(e, 30617);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Event, e);
  EXPECT_EQ(r->Pubkey, o.pub());
  EXPECT_EQ(r->DTag, "my-repo");
  EXPECT_THAT(r->Relays, ElementsAre("wss://r1", "wss://r2", "wss://r3", "wss://r1"));
  EXPECT_THAT(r->Maintainers, ElementsAre("M1", "M2", "M1"));

  auto wrong = ParseRepoAnnouncement(o.Signed(1, 1), 30617);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "expected kind 30617, got 1");
}

TEST_F(IssueServiceTest, FetchRepoAnnouncementOverGeneralRelays) {
  auto ann = owner.Signed(30617, 5, {{"d", "my-repo"}, {"maintainers", "M"}});
  pool->Add("ws://p2.test", {ann});
  // Newer than the copy on p2 (9 against 5) and without maintainers, so a result taken from here
  // would fail the id and maintainers checks.
  pool->Add("ws://contact.test", {owner.Signed(30617, 9, {{"d", "my-repo"}})});  // never read
  LogCapture logs;
  // The naddr carries a relay hint, but the fetch does not follow it: hint.test is absent from the
  // requests expected below.
  auto r = issues.FetchRepoAnnouncement(bg, *CreateNaddr(30617, owner.pub(), "my-repo", {"ws://hint.test"}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->Event->id, ann->id);
  EXPECT_THAT((*r)->Maintainers, ElementsAre("M"));
  std::vector<std::string> urls;
  for (auto& q : pool->Requests()) urls.push_back(q.url);
  EXPECT_THAT(urls, ElementsAre("ws://feeds.test", "ws://p1.test", "ws://p2.test"));
  // The filter is logged once per fetch and not once per relay: three requests, one line.
  auto line = logs.With("Nostr filter");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["context"], "repo announcement (kind 30617)");

  auto wrongKind = issues.FetchRepoAnnouncement(bg, *CreateNaddr(30818, owner.pub(), "my-repo", {}));
  ASSERT_FALSE(wrongKind);
  EXPECT_EQ(wrongKind.error().message(), "expected kind 30617, got 30818");

  auto bad = issues.FetchRepoAnnouncement(bg, "naddr1broken");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("failed to parse repo naddr: "));

  // No relay holds this d tag, so the fetch ends without an event and the not-found error comes
  // back under the service's own prefix.
  auto missing = issues.FetchRepoAnnouncement(bg, *CreateNaddr(30617, owner.pub(), "nope", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to fetch repo announcement: event not found from any relay");
}

TEST_F(IssueServiceTest, PublishTriesEveryRelayAndSucceedsOnOne) {
  // One call meets three outcomes: a refused connection, a rejected event and two acceptances. A
  // single acceptance is enough for success, yet the remaining relays are still tried.
  pool->RefuseConnections("ws://refuse.test");
  pool->Add("ws://reject.test", {});
  pool->RejectEvents("ws://reject.test", "blocked: no thanks");
  pool->Add("ws://accept.test", {});
  pool->Add("ws://accept2.test", {});
  auto repo = Repo({"ws://refuse.test", "ws://reject.test", "ws://accept.test", "ws://accept2.test"}, {"M1"});
  auto id = issues.PublishIssue(bg, repo, {"S", "Hello", {"question"}}, "");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->size(), 64u);
  // attempts() waits for the publications to end, so it has to come before Closes() and
  // PublishedEvents(); the slower relays might still be at work otherwise.
  EXPECT_THAT(attempts(), ElementsAre("ws://accept.test", "ws://accept2.test", "ws://refuse.test", "ws://reject.test"));
  // Four attempts less the refused one leave three connections to close.
  EXPECT_EQ(pool->Closes(), 3);  // every opened connection is closed

  auto published = pool->PublishedEvents();
  // The rejecting relay got the event but does not count as having published it, so two copies
  // remain.
  ASSERT_EQ(published.size(), 2u);
  const Event& e = published[0].event;
  // The event is signed once and the same one goes to each relay, so both copies carry the
  // returned id.
  EXPECT_EQ(published[1].event.id, *id);
  EXPECT_EQ(e.id, *id);
  EXPECT_TRUE(VerifyEvent(e));
  EXPECT_EQ(e.kind, 1621);
  EXPECT_EQ(e.content, "Hello");
  EXPECT_EQ(e.tags, (Tags{{"a", "30617:" + owner.pub() + ":my-repo"},
                          {"p", owner.pub()},
                          {"p", "M1"},
                          {"subject", "S"},
                          {"t", "question"}}));
  // The owner is named in the tags but is not the author of the issue.
  EXPECT_NE(e.pubkey, owner.pub());
}

TEST_F(IssueServiceTest, PublishFailsWithTheLastError) {
  pool->Add("ws://reject.test", {});
  pool->RejectEvents("ws://reject.test", "blocked: no thanks");
  pool->RefuseConnections("ws://refuse.test");
  struct Case {
    std::vector<std::string> relays;
    std::string error;
  };
  // The same two failing relays in both orders: the reported error belongs to the relay listed
  // last, even though they are tried side by side. With refuse.test last it is the connection
  // error, with reject.test last the rejection text.
  for (const Case& c :
       {Case{{"ws://reject.test", "ws://refuse.test"},
             "failed to publish to any relay: failed to connect: connection refused"},
        Case{{"ws://refuse.test", "ws://reject.test"}, "failed to publish to any relay: blocked: no thanks"}}) {
    auto id = issues.PublishIssue(bg, Repo(c.relays), {"", "x", {}}, "");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), c.error);
  }
}

TEST_F(IssueServiceTest, WithoutRelaysTagsUsesGeneralRelays) {
  // All four relays can take the event, so contact.test missing from the attempts means it was not
  // chosen, not that it failed.
  for (auto* url : {"ws://feeds.test", "ws://p1.test", "ws://p2.test", "ws://contact.test"}) pool->Add(url, {});
  auto id = issues.PublishIssue(bg, Repo({}), {"", "x", {}}, "");
  ASSERT_TRUE(id);
  EXPECT_THAT(attempts(), ElementsAre("ws://feeds.test", "ws://p1.test", "ws://p2.test"));
}

TEST_F(IssueServiceTest, EveryIssueHasItsOwnKey) {
  pool->Add("ws://r.test", {});
  // Subject and content are equal in both calls, so a difference in pubkey has to come from the
  // signing key.
  auto first = issues.PublishIssue(bg, Repo({"ws://r.test"}), {"S", "same", {}}, "");
  auto second = issues.PublishIssue(bg, Repo({"ws://r.test"}), {"S", "same", {}}, "");
  ASSERT_TRUE(first && second);
  // No wait is needed here: with one relay in the list, each call could succeed only once that
  // relay had accepted the event.
  auto published = pool->PublishedEvents();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_NE(published[0].event.pubkey, published[1].event.pubkey);
}

TEST_F(IssueServiceTest, GivenPrivateKey) {
  pool->Add("ws://r.test", {});
  const std::string key = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";
  auto id = issues.PublishIssue(bg, Repo({"ws://r.test"}), {"", "x", {}}, key);
  ASSERT_TRUE(id) << id.error().message();
  // The expected author is derived from the given key, which shows that this key did the signing.
  EXPECT_EQ(pool->PublishedEvents()[0].event.pubkey, *SecretKey::FromHex(key)->PublicKeyHex());

  struct Case {
    std::string key;
    std::string error;
  };
  // 63 digits are an odd count and cannot be decoded as hex. 62 digits do decode, but to 31 bytes,
  // so they get the length message instead. In the third case the first two characters are not hex
  // digits.
  for (const Case& c : {Case{key.substr(0, 63), "invalid private key: "},
                        Case{key.substr(0, 62), "private key must be 32 bytes (64 hex characters)"},
                        Case{"zz" + key.substr(2), "invalid private key: "},
                        Case{std::string(64, '0'), "invalid private key: "}}) {
    SCOPED_TRACE(c.key);
    auto r = issues.PublishIssue(bg, Repo({"ws://r.test"}), {"", "x", {}}, c.key);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith(c.error));
    // Errors must not give away the key. The ten characters from position 2 on are searched for,
    // which in the zz case are still digits of the original key.
    EXPECT_THAT(r.error().message(), Not(HasSubstr(c.key.substr(2, 10))));
  }
}

TEST_F(IssueServiceTest, PublishSignedIssue) {
  pool->Add("ws://r1.test", {});
  pool->Add("ws://r2.test", {});
  pool->Add("ws://feeds.test", {});
  Author visitor;
  // Two relays tags: the first one is used and the second ignored, so feeds.test is not contacted
  // although it would accept the event.
  Event good = visitor.Make(1621, 10, {{"relays", "ws://r1.test", "ws://r2.test"}, {"relays", "ws://feeds.test"}}, "hi");
  auto id = issues.PublishSignedIssue(bg, good);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, good.id);
  EXPECT_THAT(attempts(), ElementsAre("ws://r1.test", "ws://r2.test"));

  auto wrongKind = issues.PublishSignedIssue(bg, visitor.Make(1, 10));
  ASSERT_FALSE(wrongKind);
  EXPECT_EQ(wrongKind.error().message(), "expected kind 1621, got 1");

  // Key and signature are still well formed but no longer fit the content, so the check runs and
  // gives a negative answer.
  Event changed = good;
  changed.content = "changed";
  auto invalid = issues.PublishSignedIssue(bg, changed);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid event signature");

  // Here the key cannot even be read, so the check itself fails; that is reported differently from
  // a signature that does not match.
  Event badKey = good;
  badKey.pubkey = "xyz";
  auto check = issues.PublishSignedIssue(bg, badKey);
  ASSERT_FALSE(check);
  EXPECT_THAT(check.error().message(), StartsWith("failed to check signature: "));

  // Without a relays tag: the general relays.
  auto plain = issues.PublishSignedIssue(bg, visitor.Make(1621, 11, {}, "x"));
  ASSERT_TRUE(plain);
  // Attempts add up over the test: r1 and r2 from the first call, the three general relays from
  // this one. The refused events in between added none, so they were turned away before a
  // connection was made.
  EXPECT_THAT(attempts(),
              ElementsAre("ws://feeds.test", "ws://p1.test", "ws://p2.test", "ws://r1.test", "ws://r2.test"));
}

// A relay that takes the connection and never acknowledges does not hold up the
// answer, and gets nothing once the deadline has passed.
TEST_F(IssueServiceTest, StalledRelayDoesNotDelayTheAnswer) {
  pool->Add("ws://stall.test", {});
  pool->StallPublishes("ws://stall.test");
  pool->Add("ws://ok.test", {});
  struct Case {
    std::vector<std::string> relays;
    bool ok;
  };
  // The stalled relay stands first, then last, so success does not hang on list order. Alone, it
  // leaves nobody to acknowledge and the call runs into its deadline.
  for (const Case& c : {Case{{"ws://stall.test", "ws://ok.test"}, true}, Case{{"ws://ok.test", "ws://stall.test"}, true},
                        Case{{"ws://stall.test"}, false}}) {
    // The successful cases get 1000 ms, so an answer within 600 ms cannot have waited for the
    // stalled relay. The failing case has to use up its deadline, so a short 200 ms keeps the test
    // quick.
    auto [c1, cancel] = ctx::WithTimeout(bg, std::chrono::milliseconds(c.ok ? 1000 : 200));
    auto start = std::chrono::steady_clock::now();
    auto id = issues.PublishIssue(c1, Repo(c.relays), {"", "x", {}}, "");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(static_cast<bool>(id), c.ok);
    // Well before the stalled relay's deadline (the bound is generous for sanitizer builds).
    if (c.ok) EXPECT_LT(took, std::chrono::milliseconds(600));
    if (!c.ok) EXPECT_THAT(id.error().message(), HasSubstr("context deadline exceeded"));
  }
  // Work on the stalled relay can outlast the calls above; reading the pool earlier could miss an
  // event delivered late.
  EXPECT_TRUE(WaitForPublications(std::chrono::seconds(10)));
  for (const auto& p : pool->PublishedEvents()) EXPECT_EQ(p.url, "ws://ok.test");
}

}  // namespace
}  // namespace nostr
