// Cross-checks npub, naddr and nevent texts against nostr-tools.
#include <gtest/gtest.h>

#include "internal/nostr/naddr.h"
#include "platform/nostr/testdata/node_script.h"

namespace nostr {
namespace {

using nlohmann::json;

// One test input, sent to the node script and also passed to CreateNaddr, so both sides encode the
// same values.
struct Address {
  int64_t kind;
  std::string pubkey, dtag;
  std::vector<std::string> relays;
};

std::vector<Address> Addresses() {
  const std::string pk = "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e";
  // Covers the edges: no relays, a d tag with space, slash and colon, the largest 32-bit kind,
  // multi-byte UTF-8, and a 255-byte d tag, the most that NIP-19's one-byte length can express.
  // The long entry has to stay last, because a test below measures the last text.
  return {
      {30818, pk, "my-page", {}},
      {30040, pk, "index", {"wss://relay.one"}},
      {30617, std::string(64, 'f'), "repo name/with:colon", {"wss://a.example", "wss://b.example/"}},
      {4294967295, std::string(64, '0'), "p\xc3\xa9ge \xf0\x9f\x98\x80", {}},
      {1,
       pk,
       std::string(255, 'd'),
       {"wss://a-rather-long-relay-host-name.example.org/some/path/that/keeps/going?with=query&and=more",
        "wss://second.example.com:4443/nostr"}},
  };
}

class Nip19CrossCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without node reports the
    // tests as skipped, not failed.
    if (!testing::NostrToolsAvailable()) GTEST_SKIP() << "node with nostr-tools not available";
  }
};

TEST_F(Nip19CrossCheckTest, NpubAndNeventMatchByteForByte) {
  std::vector<std::string> keys = {std::string(64, '0'), std::string(64, 'f'),
                                   "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e"};
  // Five random keys join the fixed ones, so each run also tries new values.
  for (int i = 0; i < 5; ++i) {
    auto sk = SecretKey::Generate();
    ASSERT_TRUE(sk);
    keys.push_back(*sk->PublicKeyHex());
  }
  json req;
  req["npub"] = keys;
  // Event ids and public keys are both 32 bytes written as hex, so the same values serve for both
  // encodings.
  req["nevent"] = keys;
  std::vector<std::string> ours_npub, ours_nevent;
  for (const auto& k : keys) {
    ours_npub.push_back(*PubkeyToNpub(k));
    ours_nevent.push_back(*EncodeNevent(k));
    // The two texts of a key are appended one after the other, so key i is found at 2 * i (npub)
    // and 2 * i + 1 (nevent) in the decoded list: key 3 at 6 and 7.
    req["decode"].push_back(ours_npub.back());
    req["decode"].push_back(ours_nevent.back());
  }
  auto out = testing::RunNodeScript(testing::kNostrToolsScript, req);
  ASSERT_TRUE(out);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ((*out)["npub"][i].get<std::string>(), ours_npub[i]);
    EXPECT_EQ((*out)["nevent"][i].get<std::string>(), ours_nevent[i]);
    EXPECT_EQ(*DecodeNpub((*out)["npub"][i].get<std::string>()), keys[i]);
    const auto& npub = (*out)["decoded"][2 * i];
    EXPECT_EQ(npub["type"], "npub");
    EXPECT_EQ(npub["data"], keys[i]);
    const auto& nevent = (*out)["decoded"][2 * i + 1];
    EXPECT_EQ(nevent["type"], "nevent");
    EXPECT_EQ(nevent["data"]["id"], keys[i]);
    // Our nevent holds the id alone, so nostr-tools must find no relays in it.
    EXPECT_TRUE(nevent["data"]["relays"].empty());
  }
}

TEST_F(Nip19CrossCheckTest, NaddrDecodesTheSameBothWays) {
  json req;
  std::vector<std::string> ours;
  for (const auto& a : Addresses()) {
    // The json value starts as null and becomes an array at the first push_back; the four pairs
    // become one object.
    req["naddr"].push_back({{"kind", a.kind}, {"pubkey", a.pubkey}, {"identifier", a.dtag}, {"relays", a.relays}});
    auto text = CreateNaddr(a.kind, a.pubkey, a.dtag, a.relays);
    ASSERT_TRUE(text) << text.error().message();
    ours.push_back(*text);
    req["decode"].push_back(*text);
  }
  // Plain bech32 stops at 90 characters. This makes sure that the inputs include a text beyond
  // that limit.
  EXPECT_GT(ours.back().size(), 90u);
  auto out = testing::RunNodeScript(testing::kNostrToolsScript, req);
  ASSERT_TRUE(out);
  const auto addrs = Addresses();
  for (size_t i = 0; i < addrs.size(); ++i) {
    const auto& a = addrs[i];
    // nostr-tools reads ours.
    const auto& d = (*out)["decoded"][i];
    // Fatal, so the fields below are not read from a result of another type; the dump shows what
    // came back.
    ASSERT_EQ(d["type"], "naddr") << d.dump();
    EXPECT_EQ(d["data"]["kind"].get<int64_t>(), a.kind);
    EXPECT_EQ(d["data"]["pubkey"], a.pubkey);
    EXPECT_EQ(d["data"]["identifier"], a.dtag);
    EXPECT_EQ(d["data"]["relays"].get<std::vector<std::string>>(), a.relays);
    // We read theirs (nostr-tools writes the entries in the reverse order,
    // so the texts themselves differ whenever there is more than one entry).
    std::string theirs = (*out)["naddr"][i].get<std::string>();
    auto n = ParseNaddr(theirs);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->Kind, a.kind);
    EXPECT_EQ(n->Pubkey, a.pubkey);
    EXPECT_EQ(n->DTag, a.dtag);
    EXPECT_EQ(n->Relays, a.relays);
    EXPECT_EQ(n->RawNaddr, theirs);
    // Re-encoding what we read gives our text.
    EXPECT_EQ(*CreateNaddr(n->Kind, n->Pubkey, n->DTag, n->Relays), ours[i]);
  }
}

}  // namespace
}  // namespace nostr
