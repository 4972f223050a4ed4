/*
 * Converts between hex keys or ids and bech32 text with a prefix such as "npub" or "naddr".
 * Decoding runs from Decode through DecodeBech32, which checks the checksum and yields a prefix
 * and bytes, to a decoder chosen by prefix; the compound forms first split their bytes with
 * ParseTlv. Encoding goes the other way: HexBytes, then AppendTlv for the compound forms, then
 * EncodeBech32. Failures travel up as error results, and apart from constant tables no state is
 * shared between calls.
 */
#include "platform/nip19/nip19.h"

#include <array>

namespace nip19 {
namespace {

// A character's position is its 5-bit value: 'q' is 0, 'p' is 1, 'l' is 31. The digit '1' is
// absent, which lets it serve as the separator.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr uint32_t kBech32Const = 1;
constexpr uint32_t kBech32mConst = 0x2bc830a3;

// The bech32 checksum: a 30-bit remainder fed one 5-bit value at a time. The order of values
// matters, and each must be below 32.
uint32_t Polymod(const std::vector<unsigned char>& values) {
  static constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t chk = 1;
  for (unsigned char v : values) {
    // The five bits about to be shifted out; each one that is set folds its generator constant
    // back in below.
    uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGen[i];
    }
  }
  return chk;
}

// Spreads the prefix over 5-bit values so that the checksum covers it: the high three bits of each
// character, a zero, then the low five bits of each. 'n' is 110 and gives 3 and 14.
std::vector<unsigned char> ExpandPrefix(std::string_view hrp) {
  std::vector<unsigned char> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<unsigned char>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<unsigned char>(c) & 31);
  return out;
}

// Returns -1 for a character outside the alphabet. Capitals are outside it too, so callers must
// lower the case first.
int CharsetIndex(char c) {
  static const std::array<int8_t, 128> table = [] {
    std::array<int8_t, 128> t{};
    t.fill(-1);
    for (size_t i = 0; i < kCharset.size(); ++i) t[static_cast<size_t>(kCharset[i])] = static_cast<int8_t>(i);
    return t;
  }();
  unsigned char u = static_cast<unsigned char>(c);
  // The bound keeps bytes from 128 up from indexing past the table.
  return u < 128 ? table[u] : -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

errors::Result<std::vector<unsigned char>> HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return errors::Fail("odd length hex string");
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Two digits make one byte: "7f" gives 7 << 4 | 15, which is 127. If both digits are bad, the
    // error names the first.
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      unsigned char c = static_cast<unsigned char>(hi < 0 ? hex[2 * i] : hex[2 * i + 1]);
      // Only printable ASCII is quoted in the message; other bytes are shown as a hex number.
      if (c >= 0x20 && c < 0x7f)
        return errors::Fail(errors::Sprintf("invalid byte: U+%04X '%c'", unsigned(c), char(c)));
      return errors::Fail(errors::Sprintf("invalid byte: 0x%02X", unsigned(c)));
    }
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 15];
  }
  return out;
}

// The caller must have checked that v holds at least 4 bytes. The bytes 00 00 75 47 give 30023.
// Going through unsigned char stops bytes from 0x80 up from being sign-extended.
uint32_t BigEndian32(const std::string& v) {
  return static_cast<uint32_t>(static_cast<unsigned char>(v[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(v[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(v[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(v[3]));
}

struct TlvEntry {
  unsigned char type;
  std::string value;
};

// Splits the data into entries of one type byte, one length byte and that many value bytes. 00 02
// 61 62 is a single entry of type 0 with the value "ab". Empty data gives an empty list, and a
// zero length an empty value; what is required is left to the callers.
errors::Result<std::vector<TlvEntry>> ParseTlv(const std::vector<unsigned char>& data) {
  std::vector<TlvEntry> out;
  size_t i = 0;
  while (i < data.size()) {
    if (data.size() - i < 2) return errors::Fail("TLV entry runs past the end of the data");
    unsigned char type = data[i];
    size_t len = data[i + 1];
    // i never exceeds the size and two bytes are known to remain, so the unsigned subtraction
    // cannot wrap.
    if (data.size() - i - 2 < len) return errors::Fail("TLV entry runs past the end of the data");
    out.push_back({type, std::string(reinterpret_cast<const char*>(data.data() + i + 2), len)});
    i += 2 + len;
  }
  return out;
}

// Fails before touching out, so a rejected value leaves no partial entry behind. The limit of 255
// comes from the single length byte.
errors::Status AppendTlv(std::vector<unsigned char>& out, unsigned char type, std::string_view value,
                         const char* what) {
  if (value.size() > 255) {
    return errors::Fail(errors::Sprintf("%s is too long for a TLV entry (%d bytes, at most 255)", what,
                                        static_cast<int>(value.size())));
  }
  out.push_back(type);
  out.push_back(static_cast<unsigned char>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return {};
}

std::string_view AsText(const std::vector<unsigned char>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Repeated entries do not overwrite: the first identifier, the first author and the first nonzero
// kind are kept, while relays add up in order.
errors::Result<Address> DecodeAddress(const std::vector<unsigned char>& data) {
  auto entries = ParseTlv(data);
  if (!entries) return errors::Fail(entries.error());
  Address a;
  // An empty identifier is valid, so its presence needs a flag of its own instead of a test for an
  // empty string.
  bool have_identifier = false;
  for (auto& e : *entries) {
    switch (e.type) {
      case 0:
        if (!have_identifier) a.identifier = std::move(e.value);
        have_identifier = true;
        break;
      case 1:
        a.relays.push_back(std::move(e.value));
        break;
      case 2:
        // Checked before looking for a duplicate, so a short second author still fails the whole
        // address. Of a longer value only the first 32 bytes count.
        if (e.value.size() < 32) return errors::Fail("author entry is shorter than 32 bytes");
        if (a.pubkey.empty()) a.pubkey = Hex(reinterpret_cast<const unsigned char*>(e.value.data()), 32);
        break;
      case 3:
        if (e.value.size() < 4) return errors::Fail("kind entry is shorter than 4 bytes");
        if (a.kind == 0) a.kind = BigEndian32(e.value);
        break;
      default:
        break;  // unknown entries are skipped
    }
  }
  if (a.kind == 0 || !have_identifier || a.pubkey.empty()) return errors::Fail("incomplete naddr");
  return a;
}

// Works like DecodeAddress with type 0 as the event id. Only the id is required; author and kind
// may be absent, but fail the decode if present and too short.
errors::Result<EventPointer> DecodeEventPointer(const std::vector<unsigned char>& data) {
  auto entries = ParseTlv(data);
  if (!entries) return errors::Fail(entries.error());
  EventPointer p;
  for (auto& e : *entries) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(e.value.data());
    switch (e.type) {
      case 0:
        if (e.value.size() < 32) return errors::Fail("event id entry is shorter than 32 bytes");
        if (p.id.empty()) p.id = Hex(bytes, 32);
        break;
      case 1:
        p.relays.push_back(std::move(e.value));
        break;
      case 2:
        if (e.value.size() < 32) return errors::Fail("author entry is shorter than 32 bytes");
        if (p.author.empty()) p.author = Hex(bytes, 32);
        break;
      case 3:
        if (e.value.size() < 4) return errors::Fail("kind entry is shorter than 4 bytes");
        if (!p.kind) p.kind = BigEndian32(e.value);
        break;
      default:
        break;
    }
  }
  if (p.id.empty()) return errors::Fail("incomplete nevent");
  return p;
}

// Only types 0 and 1 are read here; author and kind entries are skipped without a length check.
errors::Result<ProfilePointer> DecodeProfilePointer(const std::vector<unsigned char>& data) {
  auto entries = ParseTlv(data);
  if (!entries) return errors::Fail(entries.error());
  ProfilePointer p;
  for (auto& e : *entries) {
    if (e.type == 0) {
      if (e.value.size() < 32) return errors::Fail("pubkey entry is shorter than 32 bytes");
      if (p.pubkey.empty()) p.pubkey = Hex(reinterpret_cast<const unsigned char*>(e.value.data()), 32);
    } else if (e.type == 1) {
      p.relays.push_back(std::move(e.value));
    }
  }
  if (p.pubkey.empty()) return errors::Fail("incomplete nprofile");
  return p;
}

}  // namespace

// Checks characters and case, splits off the prefix, verifies the checksum, then regroups the
// data. It sets no upper length, so data with many relays can decode.
errors::Result<Bech32> DecodeBech32(std::string_view text) {
  bool lower = false, upper = false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return errors::Fail("invalid character in bech32 text");
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  if (lower && upper) return errors::Fail("bech32 text mixes upper and lower case");
  // The last '1' is the separator: a prefix may contain that digit, while the data part cannot.
  size_t sep = text.rfind('1');
  if (sep == std::string_view::npos) return errors::Fail("missing bech32 separator '1'");
  if (sep == 0) return errors::Fail("empty bech32 prefix");
  // Six characters are the checksum, so this minimum allows an empty payload.
  if (text.size() - sep - 1 < 6) return errors::Fail("bech32 data part is too short");
  std::string hrp(text.substr(0, sep));
  // The checksum is computed over the lower-case prefix, so text all in capitals verifies the
  // same. Callers can then compare the prefix without regard to case.
  for (char& c : hrp) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<unsigned char> values = ExpandPrefix(hrp);
  size_t data_start = values.size();
  for (char c : text.substr(sep + 1)) {
    char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    int v = CharsetIndex(lc);
    if (v < 0) return errors::Fail(errors::Sprintf("invalid bech32 character '%c'", c));
    values.push_back(static_cast<unsigned char>(v));
  }
  uint32_t pm = Polymod(values);
  // Either checksum variant is accepted here, while EncodeBech32 writes only the first.
  if (pm != kBech32Const && pm != kBech32mConst) return errors::Fail("invalid checksum");

  // 5-bit groups to bytes; the padding must be shorter than 5 bits and zero.
  Bech32 out{std::move(hrp), {}};
  // Leaves out the six checksum values, which have done their work.
  size_t n5 = values.size() - data_start - 6;
  out.data.reserve(n5 * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n5; ++i) {
    // At most 7 bits are left over from before, so with 5 new ones 12 bits are enough to keep.
    acc = (acc << 5 | values[data_start + i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.data.push_back(static_cast<unsigned char>(acc >> bits & 0xff));
    }
  }
  // For 32 bytes there are 52 groups, or 260 bits; the 4 left over must be zero. Five or more
  // would mean a surplus character.
  if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) return errors::Fail("invalid padding in bech32 data");
  return out;
}

errors::Result<std::string> EncodeBech32(std::string_view prefix, const std::vector<unsigned char>& data) {
  if (prefix.empty()) return errors::Fail("empty bech32 prefix");
  std::string hrp(prefix);
  for (char& c : hrp) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return errors::Fail("invalid character in bech32 prefix");
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<unsigned char> five;
  five.reserve(data.size() * 8 / 5 + 1);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : data) {
    acc = (acc << 8 | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      five.push_back(static_cast<unsigned char>(acc >> bits & 31));
    }
  }
  // Pads the last group with zero bits on the right. A lone byte 0xFF gives 31, then its last
  // three bits as 11100, which is 28.
  if (bits > 0) five.push_back(static_cast<unsigned char>(acc << (5 - bits) & 31));

  std::vector<unsigned char> values = ExpandPrefix(hrp);
  values.insert(values.end(), five.begin(), five.end());
  // Six zeros hold the place of the checksum, so the remainder can be written there directly. The
  // XOR makes the finished text come out as kBech32Const when decoded.
  values.insert(values.end(), 6, 0);
  uint32_t pm = Polymod(values) ^ kBech32Const;

  std::string out = hrp;
  out.reserve(hrp.size() + 1 + five.size() + 6);
  out.push_back('1');
  for (unsigned char v : five) out.push_back(kCharset[v]);
  // Takes the 30 bits from the top, five at a time, with shifts of 25 down to 0.
  for (int i = 0; i < 6; ++i) out.push_back(kCharset[(pm >> (5 * (5 - i))) & 31]);
  return out;
}

errors::Result<Decoded> Decode(std::string_view text) {
  auto b = DecodeBech32(text);
  if (!b) return errors::Fail(b.error());
  const std::string& p = b->prefix;
  // These three carry bare bytes with no entries; anything after the first 32 is ignored.
  if (p == "npub" || p == "nsec" || p == "note") {
    if (b->data.size() < 32) return errors::Fail(errors::Sprintf("%s data must be at least 32 bytes", p));
    return Decoded{p, Hex(b->data.data(), 32)};
  }
  if (p == "naddr") {
    auto a = DecodeAddress(b->data);
    if (!a) return errors::Fail(a.error());
    return Decoded{p, std::move(*a)};
  }
  if (p == "nevent") {
    auto e = DecodeEventPointer(b->data);
    if (!e) return errors::Fail(e.error());
    return Decoded{p, std::move(*e)};
  }
  if (p == "nprofile") {
    auto pp = DecodeProfilePointer(b->data);
    if (!pp) return errors::Fail(pp.error());
    return Decoded{p, std::move(*pp)};
  }
  return errors::Fail(errors::Sprintf("unknown prefix '%s'", p));
}

errors::Result<std::string> EncodeNpub(std::string_view pubkeyHex) {
  auto bytes = HexBytes(pubkeyHex);
  if (!bytes) return errors::Fail(bytes.error());
  return EncodeBech32("npub", *bytes);
}

// Writes identifier, relays, author and kind in that order. An empty identifier still gets its
// entry, the bytes 00 00, because DecodeAddress insists on one.
errors::Result<std::string> EncodeNaddr(uint32_t kind, std::string_view pubkeyHex, std::string_view identifier,
                                        const std::vector<std::string>& relays) {
  auto key = HexBytes(pubkeyHex);
  if (!key) return errors::Fail(key.error());
  std::vector<unsigned char> tlv;
  if (auto s = AppendTlv(tlv, 0, identifier, "identifier"); !s) return errors::Fail(s.error());
  for (const auto& r : relays) {
    if (auto s = AppendTlv(tlv, 1, r, "relay"); !s) return errors::Fail(s.error());
  }
  if (auto s = AppendTlv(tlv, 2, AsText(*key), "author"); !s) return errors::Fail(s.error());
  // High byte first, to match BigEndian32. The array can hold zeros, so the view below is given
  // its length of 4 explicitly.
  const char k[4] = {static_cast<char>(kind >> 24), static_cast<char>(kind >> 16), static_cast<char>(kind >> 8),
                     static_cast<char>(kind)};
  if (auto s = AppendTlv(tlv, 3, std::string_view(k, 4), "kind"); !s) return errors::Fail(s.error());
  return EncodeBech32("naddr", tlv);
}

errors::Result<std::string> EncodeNevent(std::string_view eventIdHex) {
  auto id = HexBytes(eventIdHex);
  if (!id) return errors::Fail(id.error());
  // Rejected here because DecodeEventPointer refuses a shorter id and would cut a longer one to 32
  // bytes.
  if (id->size() != 32) return errors::Fail("event id must be 32 bytes (64 hex characters)");
  std::vector<unsigned char> tlv;
  if (auto s = AppendTlv(tlv, 0, AsText(*id), "event id"); !s) return errors::Fail(s.error());
  return EncodeBech32("nevent", tlv);
}

}  // namespace nip19
