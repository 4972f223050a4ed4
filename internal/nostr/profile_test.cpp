/*
 * Checks ParseProfile on handwritten JSON, then the client's profile fetching against an in-memory
 * relay pool. The parser tests wrap raw content in a bare kind 0 event; the fetch tests store
 * signed events on FakePool relays, call the client, and inspect the returned profiles together
 * with the recorded requests or captured log lines. Error and log messages are largely compared
 * word for word, so rewording one in the parser or the client fails a test here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/nostr/client.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/profile.h"
#include "internal/nostr/testing/fake_pool.h"
#include "internal/nostr/testing/fixtures.h"
#include "internal/nostr/testing/log_capture.h"

namespace nostr {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::Author;
using testing::FakePool;
using testing::LogCapture;

// Nothing is signed here, so the parser tests rely on ParseProfile accepting an event without
// verifying it.
EventPtr Kind0(std::string content, int64_t kind = 0) {
  Event e;
  e.kind = kind;
  e.pubkey = std::string(64, 'a');
  e.content = std::move(content);
  return std::make_shared<const Event>(e);
}

// A known key with a value of another type (the number 5, null) leaves its field empty instead of
// failing the parse. "displayName" is no alias: had it been read, DisplayName would be "X".
TEST(ParseProfileTest, FillsOnlyStringValuedExactKeys) {
  auto p = ParseProfile(Kind0(
      R"({"name":"Ann","display_name":5,"displayName":"X","about":"hi","picture":"p","website":"w",)"
      R"("nip05":"n@x","lud16":"l@x","banner":null,"extra":{"k":1}})"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Pubkey, std::string(64, 'a'));
  EXPECT_EQ(p->Name, "Ann");
  EXPECT_EQ(p->DisplayName, "");
  EXPECT_EQ(p->About, "hi");
  EXPECT_EQ(p->Picture, "p");
  EXPECT_EQ(p->Website, "w");
  EXPECT_EQ(p->NIP05, "n@x");
  EXPECT_EQ(p->Lud16, "l@x");
  EXPECT_EQ(p->Banner, "");
}

// Content is bounded before it is parsed; lone surrogate escapes read as
// U+FFFD, as in a browser.
TEST(ParseProfileTest, BoundsAndSurrogates) {
  // The outer object counts as one level, so 15 arrays inside it reach exactly 16, the bound, and
  // 16 arrays reach 17. The large content is 65536 bytes of text plus 25 bytes of JSON around it,
  // 65561 in all.
  std::string deep = R"({"name":"Deep","x":)" + std::string(15, '[') + std::string(15, ']') + "}";
  std::string tooDeep = R"({"name":"Deep","x":)" + std::string(16, '[') + std::string(16, ']') + "}";
  std::string big = R"({"name":"Big","about":")" + std::string(kMaxProfileBytes, 'x') + R"("})";
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: parsed
    std::string wantName;
  } cases[] = {
      {"lone high surrogate", R"({"name":"A\ud83dB"})", "", "A\xEF\xBF\xBD" "B"},
      {"lone low surrogate", R"({"name":"\udc00"})", "", "\xEF\xBF\xBD"},
      {"high then high", R"({"name":"\ud83d\ud83d\ude00"})", "", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"proper pair", R"({"name":"\ud83d\ude00"})", "", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u", R"({"name":"\\ud83d"})", "", "\\ud83d"},
      {"brackets inside strings do not nest", R"({"name":")" + std::string(40, '[') + R"("})", "",
       std::string(40, '[')},
      {"depth at the bound", deep, "", "Deep"},
      {"deeper than the bound", tooDeep, "profile content is nested deeper than 16 levels", ""},
      {"larger than the bound", big, "profile content is larger than 65536 bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ParseProfile(Kind0(c.content));
    if (!c.error.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Name, c.wantName);
  }
}

TEST(ParseProfileTest, Errors) {
  auto wrongKind = ParseProfile(Kind0("{}", 1));
  ASSERT_FALSE(wrongKind);
  EXPECT_EQ(wrongKind.error().message(), "expected kind 0, got 1");

  // Valid JSON that is not an object fails under the same prefix as broken or empty text.
  for (const char* content : {"[1,2]", "not json", "\"text\"", ""}) {
    SCOPED_TRACE(content);
    auto p = ParseProfile(Kind0(content));
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().message(), StartsWith("failed to parse profile JSON: "));
    // The message must go on after the prefix, that is, name a cause.
    EXPECT_GT(p.error().message().size(), std::string("failed to parse profile JSON: ").size());
  }

  // JSON null is the one non-object accepted here: it gives a profile with empty fields.
  auto null = ParseProfile(Kind0("null"));
  ASSERT_TRUE(null);
  EXPECT_EQ(null->Name, "");
}

// GoogleTest builds a new fixture for each test, so stored events, recorded requests and the two
// key pairs do not carry over.
class ProfileFetchTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  ctx::Context bg = ctx::Context::Background();
  Author a, b;
};

TEST_F(ProfileFetchTest, BatchDeduplicatesAndKeepsNewest) {
  Client client(pool, "ws://feeds.test", {"ws://p1.test", "ws://p2.test"}, {});
  // The two versions sit on different relays with the older on the first, so keeping whichever
  // arrives first would yield "old". The content of b is an array, which must cost only b's entry
  // and not the whole batch.
  pool->Add("ws://p1.test", {a.Signed(0, 100, {}, R"({"name":"old"})")});
  pool->Add("ws://p2.test", {a.Signed(0, 200, {}, R"({"name":"new"})"), b.Signed(0, 150, {}, "[1]")});
  LogCapture logs;
  // Four inputs shrink to two authors: the empty string and the repeated key are dropped before
  // the filter is built, and the logged counts use the reduced number.
  auto m = client.FetchProfilesBatch(bg, {a.pub(), "", a.pub(), b.pub()});
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at(a.pub()).Name, "new");

  auto reqs = pool->Requests();
  ASSERT_EQ(reqs.size(), 2u);  // one filter, sent to each profile relay
  for (auto& r : reqs) {
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_THAT(r.filters[0].authors, ElementsAre(a.pub(), b.pub()));
    EXPECT_THAT(r.filters[0].kinds, ElementsAre(0));
    // The limit equals the number of distinct authors, one profile for each.
    EXPECT_EQ(r.filters[0].limit, 2);
  }
  EXPECT_EQ(reqs[0].url, "ws://p1.test");
  EXPECT_EQ(reqs[1].url, "ws://p2.test");

  auto warn = logs.With("Error parsing profile: failed to parse profile JSON: cannot decode JSON array into an object");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["pubkey"], b.pub());
  auto done = logs.With("Batch profile fetch completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["requested"], 2);
  EXPECT_EQ(done[0]["fetched"], 1);
  EXPECT_EQ(logs.With("Batch fetching profiles")[0]["pubkeys"], 2);
}

// Having no pubkey left to ask for is a success with an empty map, unlike asking and getting no
// event, which is an error.
TEST_F(ProfileFetchTest, NothingToAskContactsNoRelay) {
  Client client(pool, "ws://feeds.test", {"ws://p1.test"}, {});
  EXPECT_TRUE(client.FetchProfilesBatch(bg, {})->empty());
  EXPECT_TRUE(client.FetchProfilesBatch(bg, {"", ""})->empty());
  EXPECT_TRUE(pool->Requests().empty());
}

TEST_F(ProfileFetchTest, FallsBackToGeneralRelaysAndReportsEmptyAnswer) {
  Client client(pool, "ws://feeds.test", {}, {});
  pool->Add("ws://feeds.test", {a.Signed(0, 1, {}, R"({"name":"Ann"})")});
  auto m = client.FetchProfilesBatch(bg, {a.pub()});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at(a.pub()).Name, "Ann");

  // The relay answers normally but holds nothing by b, and that alone makes the batch fail.
  auto none = client.FetchProfilesBatch(bg, {b.pub()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "failed to fetch profile events: no events found from any relay");
}

TEST_F(ProfileFetchTest, FetchProfileByNpub) {
  Client client(pool, "ws://feeds.test", {"ws://p1.test"}, {});
  pool->Add("ws://p1.test", {a.Signed(0, 1, {}, R"({"display_name":"Ann A."})")});
  auto npub = PubkeyToNpub(a.pub());
  ASSERT_TRUE(npub);
  auto p = client.FetchProfile(bg, *npub);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->DisplayName, "Ann A.");
  EXPECT_EQ(p->Pubkey, a.pub());

  auto missing = client.FetchProfile(bg, *PubkeyToNpub(b.pub()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to fetch profile events: no events found from any relay");

  // Only the prefix is compared, as the rest comes from the decoder.
  auto bad = client.FetchProfile(bg, "npub1invalid");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("failed to decode npub: "));
}

}  // namespace
}  // namespace nostr
