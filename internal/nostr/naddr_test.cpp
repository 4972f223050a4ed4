/*
 * Pins down the naddr, npub and nevent functions with fixed inputs, comparing whole texts and
 * mostly whole error messages. Part of each message comes from the nip19 library, so a change of
 * wording there breaks these tests as well.
 */
#include "internal/nostr/naddr.h"

#include <gtest/gtest.h>

namespace nostr {
namespace {

const std::string kPub = "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e";
// The npub form of kPub; the two have to be changed together.
const std::string kNpub = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";

TEST(NaddrTest, CreateAndParseRoundTrip) {
  std::vector<std::string> relays = {"wss://relay.one", "wss://relay.two/path?x=1"};
  auto text = CreateNaddr(30818, kPub, "my-page", relays);
  ASSERT_TRUE(text);
  auto n = ParseNaddr(*text);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->Kind, 30818);
  EXPECT_EQ(n->Pubkey, kPub);
  EXPECT_EQ(n->DTag, "my-page");
  EXPECT_EQ(n->Relays, relays);
  EXPECT_EQ(n->RawNaddr, *text);
  EXPECT_EQ(n->ToEventReference(), "30818:" + kPub + ":my-page");

  Filter f = n->ToFilter();
  // Comparing the whole JSON also shows that unset parts of the filter, such as ids and limit, are
  // left out.
  EXPECT_EQ(f.ToJson(), R"({"kinds":[30818],"authors":[")" + kPub + R"("],"#d":["my-page"]})");
  EXPECT_EQ(f.limit, 0);
  EXPECT_TRUE(f.ids.empty());

  // Upper-case text decodes too and is kept as given.
  std::string upper = *text;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  auto u = ParseNaddr(upper);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->RawNaddr, upper);
  EXPECT_EQ(u->Pubkey, kPub);
}

TEST(NaddrTest, ParseFailures) {
  auto good = *CreateNaddr(30040, kPub, "index", {});
  std::string broken = good;
  // Swaps the last character for another one of the bech32 alphabet, and for p where it already
  // was q. The text therefore always changes yet stays readable, and it is the checksum that
  // fails.
  broken.back() = broken.back() == 'q' ? 'p' : 'q';
  auto empty_d = *CreateNaddr(30040, kPub, "", {});
  struct Case {
    std::string text, want;
  } cases[] = {
      {kNpub, "invalid naddr prefix: expected 'naddr', got 'npub'"},
      {broken, "failed to decode naddr: invalid checksum"},
      {"", "failed to decode naddr: missing bech32 separator '1'"},
      {"naddr1", "failed to decode naddr: bech32 data part is too short"},
      {empty_d, "naddr missing d tag"},
  };
  for (const auto& c : cases) {
    auto n = ParseNaddr(c.text);
    ASSERT_FALSE(n) << c.text;
    EXPECT_EQ(n.error().message(), c.want);
  }
}

TEST(NaddrTest, CreateFailures) {
  // Three characters: the odd length is reported, not the characters that are no hex digits.
  EXPECT_EQ(CreateNaddr(1, "xyz", "d", {}).error().message(), "failed to encode naddr: odd length hex string");
  EXPECT_EQ(CreateNaddr(-1, kPub, "d", {}).error().message(), "failed to encode naddr: kind -1 is out of range");
  // One above the largest 32-bit value. The LL matters, since shifting a 32-bit int by 32 is
  // undefined.
  EXPECT_EQ(CreateNaddr(1LL << 32, kPub, "d", {}).error().message(),
            "failed to encode naddr: kind 4294967296 is out of range");
  // 300 bytes do not fit the one-byte length that NIP-19 gives each entry.
  EXPECT_FALSE(CreateNaddr(1, kPub, std::string(300, 'x'), {}));
}

TEST(NpubTest, EncodeDecodeAndShorten) {
  EXPECT_EQ(*PubkeyToNpub(kPub), kNpub);
  EXPECT_EQ(*DecodeNpub(kNpub), kPub);
  EXPECT_EQ(PubkeyToNpub("xyz").error().message(), "failed to encode pubkey to npub: odd length hex string");

  EXPECT_EQ(ShortenPubkey(kPub), kNpub.substr(0, 8) + "..." + kNpub.substr(kNpub.size() - 4));
  EXPECT_EQ(ShortenPubkey(kPub).size(), 15u);
  EXPECT_EQ(ShortenPubkey("xyz"), "xyz");
  // Not a key, so the 20 characters themselves are cut to the first 8 and the last 4.
  EXPECT_EQ(ShortenPubkey("not-hex-twenty-chars"), "not-hex-...hars");
  std::string empty = ShortenPubkey("");
  EXPECT_EQ(empty.size(), 11u);
  EXPECT_EQ(empty, *PubkeyToNpub(""));
  // Twelve characters is the longest text returned whole; thirteen is the first to be cut.
  EXPECT_EQ(ShortenNpub("123456789012"), "123456789012");
  EXPECT_EQ(ShortenNpub("1234567890123"), "12345678...0123");

  auto naddr = *CreateNaddr(1, kPub, "d", {});
  EXPECT_EQ(DecodeNpub(naddr).error().message(), "invalid npub prefix: expected 'npub', got 'naddr'");
  // rfind with position 0 can match only at the very start, so a result of 0 means the message
  // begins with this prefix.
  EXPECT_EQ(DecodeNpub("npub1xyz").error().message().rfind("failed to decode npub: ", 0), 0u);
}

TEST(NeventTest, Encode) {
  // kPub serves as an event id here, as both are 32 bytes in hex.
  EXPECT_EQ(*EncodeNevent(kPub), "nevent1qqs8ul5ug253hlh3n75jne0a5xmjur4urfxpzst88cnegg6ds6ka7nspqaj0w");
  EXPECT_FALSE(EncodeNevent("abc"));
}

}  // namespace
}  // namespace nostr
