/*
 * Checks the bech32 codec and the identifier layer above it with fixed vectors, round trips and
 * hand-built byte strings. Encoder output is fed back to the decoder, and where the entry order
 * matters the raw bytes are read through DecodeBech32 first. Entry, Cat and NaddrOf assemble TLV
 * payloads by hand, so malformed input can reach Decode behind a correct checksum. Failure cases
 * compare the exact message, so rewording an error means changing the expectations here.
 */
#include "platform/nip19/nip19.h"

#include <gtest/gtest.h>

namespace nip19 {
namespace {

// The same key in both notations. The hex is lower-case because decoded values are compared with
// it as plain strings.
const std::string kPub = "7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e";
const std::string kNpub = "npub10elfcs4fr0l0r8af98jlmgdh9c8tcxjvz9qkw038js35mp4dma8qzvjptg";

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a signed char can hold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Bech32Test, ChecksumVectors) {
  // In the entry starting "11" the last '1' is the separator, so the prefix is itself "1". Its 82
  // 'q' symbols are zeros: 82 * 5 = 410 bits, which is 51 bytes and 2 padding bits.
  const std::string valid[] = {
      // BIP-173
      "A12UEL5L",
      "a12uel5l",
      "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
      "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
      "11" + std::string(82, 'q') + "c8247j",
      "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
      // BIP-350 (bech32m)
      "A1LQFN3A",
      "a1lqfn3a",
      "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
  };
  for (const auto& v : valid) {
    auto r = DecodeBech32(v);
    EXPECT_TRUE(r) << v << ": " << (r ? "" : r.error().message());
  }
  // The six characters after the separator are all checksum, so the data is empty; the prefix
  // comes back lower-cased.
  auto r = DecodeBech32("A12UEL5L");
  EXPECT_EQ(r->prefix, "a");
  EXPECT_TRUE(r->data.empty());

  const char* invalid[] = {
      "pzry9x0s0muk",   // no separator
      "1pzry9x0s0muk",  // empty prefix
      "x1b4n0q5v",      // 'b' is not in the charset
      "li1dgmt3",       // checksum too short
      "A1G7SGD8",       // checksum over the upper-case prefix
      "a12UEL5L",       // mixed case
      "a12uel5m",       // wrong checksum
      "a 12uel5l",      // space
      "a12uel5l\xc3\xa9", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxx",
  };
  for (const char* v : invalid) EXPECT_FALSE(DecodeBech32(v)) << v;
}

// The sizes cover the ways 8-bit bytes regroup into 5-bit symbols: 1 byte needs 2 symbols with 2
// padding bits, while 5 bytes fill 8 symbols exactly. With 300 bytes the text has 480 data
// symbols, far beyond 90 characters.
TEST(Bech32Test, EncodeRoundTripWithoutLengthLimit) {
  std::vector<unsigned char> data(300);
  // The product wraps modulo 256, and as 7 is odd the first 256 entries hold each byte value once.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  for (size_t n : {0, 1, 2, 3, 4, 5, 31, 32, 33, 300}) {
    std::vector<unsigned char> d(data.begin(), data.begin() + static_cast<long>(n));
    auto text = EncodeBech32("test", d);
    ASSERT_TRUE(text);
    auto back = DecodeBech32(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(back->data, d);
    // Upper-casing the prefix and data together keeps the text valid, since only mixed case is
    // refused.
    auto upper = DecodeBech32(Upper(*text));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->prefix, "test");
    EXPECT_EQ(upper->data, d);
  }
}

TEST(Nip19Test, Npub) {
  EXPECT_EQ(*EncodeNpub(kPub), kNpub);
  auto d = Decode(kNpub);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->prefix, "npub");
  EXPECT_EQ(std::get<std::string>(d->value), kPub);
  auto up = Decode(Upper(kNpub));
  ASSERT_TRUE(up);
  EXPECT_EQ(std::get<std::string>(up->value), kPub);

  auto empty = EncodeNpub("");
  ASSERT_TRUE(empty);
  // 4 characters of prefix, 1 separator and 6 of checksum, with no data symbols.
  EXPECT_EQ(empty->size(), 11u);
  EXPECT_EQ(empty->substr(0, 5), "npub1");
  // Two bytes are enough here: the encoder checks that the text is hex, not that it is a whole
  // key.
  EXPECT_TRUE(EncodeNpub("abcd"));
  EXPECT_EQ(EncodeNpub("abc").error().message(), "odd length hex string");
  EXPECT_EQ(EncodeNpub("zz").error().message(), "invalid byte: U+007A 'z'");
  // Short npub data is rejected when decoding.
  EXPECT_FALSE(Decode(*EncodeNpub("abcd")));
  EXPECT_FALSE(Decode(*empty));
  // Longer data: the first 32 bytes count.
  auto longer = Decode(*EncodeNpub(kPub + "00"));
  ASSERT_TRUE(longer);
  EXPECT_EQ(std::get<std::string>(longer->value), kPub);
}

TEST(Nip19Test, NaddrEntryOrderAndRoundTrip) {
  auto text = EncodeNaddr(30818, kPub, "my-page", {"wss://relay.one", "wss://relay.two"});
  ASSERT_TRUE(text);
  auto raw = DecodeBech32(*text);
  ASSERT_TRUE(raw);
  // identifier, relays in order, author, kind.
  std::vector<unsigned char> want = {0, 7, 'm', 'y', '-', 'p', 'a', 'g', 'e', 1, 15};
  for (char c : std::string("wss://relay.one")) want.push_back(static_cast<unsigned char>(c));
  want.push_back(1);
  want.push_back(15);
  for (char c : std::string("wss://relay.two")) want.push_back(static_cast<unsigned char>(c));
  want.push_back(2);
  want.push_back(32);
  // Each pair of hex digits becomes one byte, so 64 digits give the 32 bytes announced by the
  // length just pushed.
  for (size_t i = 0; i < 64; i += 2)
    want.push_back(static_cast<unsigned char>(std::stoi(kPub.substr(i, 2), nullptr, 16)));
  // Type 3, length 4, then the kind in big-endian order: 30818 is 0x7862.
  for (unsigned char b : {3, 4, 0, 0, 0x78, 0x62}) want.push_back(b);
  EXPECT_EQ(raw->data, want);
  // The payload is 9 + 17 + 17 + 34 + 6 = 83 bytes, or 133 symbols; with "naddr1" and the checksum
  // that makes 145 characters.
  EXPECT_GT(text->size(), 90u);

  auto d = Decode(*text);
  ASSERT_TRUE(d);
  const auto& a = std::get<Address>(d->value);
  EXPECT_EQ(a.kind, 30818u);
  EXPECT_EQ(a.pubkey, kPub);
  EXPECT_EQ(a.identifier, "my-page");
  EXPECT_EQ(a.relays, (std::vector<std::string>{"wss://relay.one", "wss://relay.two"}));

  // The reversed entry order another encoder uses decodes the same.
  auto other = Decode(
      "naddr1qvzqqqrcvgpzqln7n3p2jxl77x06j209lksmwtswhsdycy2pvulz09prfkr2mh6wqy8hwumn8ghj7un9d3shjtn0dejszrmhwden5te0"
      "wfjkccte9e68wmcqqakhjttsv9nk2d976d5");
  ASSERT_TRUE(other) << other.error().message();
  const auto& b = std::get<Address>(other->value);
  EXPECT_EQ(b.kind, a.kind);
  EXPECT_EQ(b.pubkey, a.pubkey);
  EXPECT_EQ(b.identifier, a.identifier);
  EXPECT_EQ(b.relays, a.relays);

  // "xyz" has both a bad length and bad characters; the length is reported.
  EXPECT_EQ(EncodeNaddr(1, "xyz", "d", {}).error().message(), "odd length hex string");
  // A TLV length is a single byte, so 255 is the longest value an entry can hold.
  EXPECT_FALSE(EncodeNaddr(1, kPub, std::string(256, 'd'), {}));
}

// Builds an naddr from raw TLV bytes.
std::string NaddrOf(const std::vector<unsigned char>& tlv) { return *EncodeBech32("naddr", tlv); }

// Builds one entry as type, length, value. The length is narrowed to a byte, so v must stay below
// 256 bytes.
std::vector<unsigned char> Entry(unsigned char type, std::vector<unsigned char> v) {
  std::vector<unsigned char> out = {type, static_cast<unsigned char>(v.size())};
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// Joins the parts without checking them, which lets a case append a broken tail such as {1, 5,
// 'a'}, where 5 bytes are announced and one follows.
std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Nip19Test, NaddrDecodeFailures) {
  // The kind bytes 0x75 0x30 are 30000, the value expected from each case that decodes.
  const std::vector<unsigned char> key(32, 0xab), kind = {0, 0, 0x75, 0x30}, id = {'x'};
  struct Case {
    const char* name;
    std::vector<unsigned char> tlv;
    std::string want;  // empty: decodes
  } cases[] = {
      {"complete", Cat({Entry(0, id), Entry(2, key), Entry(3, kind)}), ""},
      {"unknown entries skipped", Cat({Entry(9, {1, 2}), Entry(0, id), Entry(2, key), Entry(3, kind), Entry(7, {})}),
       ""},
      {"longer kind uses first 4 bytes", Cat({Entry(0, id), Entry(2, key), Entry(3, {0, 0, 0x75, 0x30, 9})}), ""},
      {"empty identifier is present", Cat({Entry(0, {}), Entry(2, key), Entry(3, kind)}), ""},
      {"short author", Cat({Entry(0, id), Entry(2, std::vector<unsigned char>(31, 1)), Entry(3, kind)}),
       "author entry is shorter than 32 bytes"},
      {"short kind", Cat({Entry(0, id), Entry(2, key), Entry(3, {0, 1, 2})}), "kind entry is shorter than 4 bytes"},
      {"length past end", Cat({Entry(0, id), Entry(2, key), Entry(3, kind), {1, 5, 'a'}}),
       "TLV entry runs past the end of the data"},
      {"lone type byte", Cat({Entry(0, id), Entry(2, key), Entry(3, kind), {1}}),
       "TLV entry runs past the end of the data"},
      {"kind 0", Cat({Entry(0, id), Entry(2, key), Entry(3, {0, 0, 0, 0})}), "incomplete naddr"},
      {"no kind", Cat({Entry(0, id), Entry(2, key)}), "incomplete naddr"},
      {"no identifier", Cat({Entry(2, key), Entry(3, kind)}), "incomplete naddr"},
      {"no author", Cat({Entry(0, id), Entry(3, kind)}), "incomplete naddr"},
      {"empty", {}, "incomplete naddr"},
  };
  // An entry with an empty identifier counts as present, whereas a kind of 0 is treated like a
  // missing one and gives "incomplete naddr".
  for (const auto& c : cases) {
    auto d = Decode(NaddrOf(c.tlv));
    if (c.want.empty()) {
      ASSERT_TRUE(d) << c.name << ": " << d.error().message();
      const auto& a = std::get<Address>(d->value);
      EXPECT_EQ(a.kind, 30000u) << c.name;
      std::string abab;
      for (int i = 0; i < 32; ++i) abab += "ab";
      EXPECT_EQ(a.pubkey, abab) << c.name;
    } else {
      ASSERT_FALSE(d) << c.name;
      EXPECT_EQ(d.error().message(), c.want) << c.name;
    }
  }
}

TEST(Nip19Test, Nevent) {
  auto text = EncodeNevent(kPub);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "nevent1qqs8ul5ug253hlh3n75jne0a5xmjur4urfxpzst88cnegg6ds6ka7nspqaj0w");
  auto d = Decode(*text);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<EventPointer>(d->value).id, kPub);
  // Unlike EncodeNpub, this encoder refuses valid hex that is not 32 bytes long.
  EXPECT_FALSE(EncodeNevent("abcd"));
  EXPECT_FALSE(EncodeNevent("zz"));
}

TEST(Nip19Test, UnknownPrefix) {
  // The checksum and the 32-byte length are both valid, so the prefix alone causes the failure.
  auto d = Decode(*EncodeBech32("nfoo", std::vector<unsigned char>(32, 1)));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "unknown prefix 'nfoo'");
}

}  // namespace
}  // namespace nip19
