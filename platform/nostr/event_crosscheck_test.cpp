// Cross-checks signing, verification and ids against nostr-tools.
#include <gtest/gtest.h>

#include "platform/nostr/event.h"
#include "platform/nostr/testdata/node_script.h"

namespace nostr {
namespace {

using nlohmann::json;

struct Template {
  int64_t kind;
  int64_t created_at;
  Tags tags;
  std::string content;
  bool other_controls = false;  // holds control characters beyond the seven NIP-01 escapes
};

// Built afresh in the same order on each call, which lets a reply be matched to its template by
// index. Only the last entry is flagged, since it alone holds control characters outside the seven
// escapes; the DEL byte in the fourth is not one that JSON.stringify escapes.
std::vector<Template> Templates() {
  return {
      {1, 1700000000, {}, "hello"},
      {1, 0, {}, ""},
      {1, 1700000001, {{"e", "x\"y\\z"}, {"t"}, {}}, "line\nquote\" back\\ cr\r tab\t bs\b ff\f"},
      {30818,
       1700000002,
       {{"d", "p\xc3\xa9ge"}, {"title", "\xf0\x9f\x98\x80 </script>"}},
       "\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 del\x7f / \xef\xbf\xbf"},
      {0, 1700000003, {}, std::string(100000, 'x')},
      {1, 1700000004, {{"t", std::string("a\x01", 2)}}, std::string("nul\0 \x1f esc\x1b", 12), true},
  };
}

json TemplateJson(const Template& t) {
  return json{{"kind", t.kind}, {"created_at", t.created_at}, {"tags", t.tags}, {"content", t.content}};
}

// All lie in the range 1 to n-1 that secp256k1 allows; the last is n-1, the largest valid key.
const char* kKeys[] = {
    "0000000000000000000000000000000000000000000000000000000000000003",
    "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef",
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
};

class CrossCheckTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine without node reports skips and
  // no failures.
  void SetUp() override {
    if (!testing::NostrToolsAvailable()) GTEST_SKIP() << "node with nostr-tools not available";
  }
};

TEST_F(CrossCheckTest, EventsSignedByNostrToolsVerify) {
  json req;
  req["sign"] = json::array();
  for (const char* sk : kKeys) {
    // Keys are the outer loop and templates the inner one, so with 6 templates reply 11 belongs to
    // the second key and template 11 % 6 = 5.
    for (const auto& t : Templates()) req["sign"].push_back({{"sk", sk}, {"event", TemplateJson(t)}});
    req["pubkeys"].push_back(sk);
  }
  auto out = testing::RunNodeScript(testing::kNostrToolsScript, req);
  ASSERT_TRUE(out);
  const auto templates = Templates();
  ASSERT_EQ((*out)["signed"].size(), std::size(kKeys) * templates.size());
  for (size_t i = 0; i < (*out)["signed"].size(); ++i) {
    const auto& t = templates[i % templates.size()];
    auto e = EventFromJson((*out)["signed"][i].dump());
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->content, t.content) << i;
    EXPECT_EQ(e->tags, t.tags) << i;
    EXPECT_TRUE(VerifyEvent(*e)) << i;
    if (!t.other_controls) EXPECT_EQ(ComputeId(*e), e->id) << i;
    Event changed = *e;
    changed.content += " ";
    EXPECT_FALSE(VerifyEvent(changed)) << i;
  }
  for (size_t k = 0; k < std::size(kKeys); ++k) {
    auto sk = SecretKey::FromHex(kKeys[k]);
    ASSERT_TRUE(sk);
    EXPECT_EQ(*sk->PublicKeyHex(), (*out)["pubkeys"][k].get<std::string>());
  }
}

TEST_F(CrossCheckTest, EventsWeSignVerifyInNostrTools) {
  json req;
  std::vector<Event> ours;
  for (const char* hex : kKeys) {
    auto sk = SecretKey::FromHex(hex);
    ASSERT_TRUE(sk);
    for (const auto& t : Templates()) {
      // nostr-tools hashes the JSON.stringify form, which differs from the
      // NIP-01 form only for other control characters.
      if (t.other_controls) continue;
      Event e;
      e.kind = t.kind;
      e.created_at = t.created_at;
      e.tags = t.tags;
      e.content = t.content;
      ASSERT_TRUE(sk->Sign(e));
      // Parsed back so that the request carries a JSON object and not a quoted string; ours grows
      // in step, which ties result i to event i.
      req["verify"].push_back(json::parse(ToJson(e)));
      ours.push_back(e);
    }
  }
  auto out = testing::RunNodeScript(testing::kNostrToolsScript, req);
  ASSERT_TRUE(out);
  ASSERT_EQ((*out)["verified"].size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_TRUE((*out)["verified"][i].get<bool>()) << i;
    // Comparing hashes as well tells a serialisation difference from a signature failure when the
    // test breaks.
    EXPECT_EQ((*out)["hashes"][i].get<std::string>(), ours[i].id) << i;
  }
}

}  // namespace
}  // namespace nostr
