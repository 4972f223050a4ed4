// NIP-19 bech32 identifiers: npub, nsec, note, nprofile, nevent and naddr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors/error.h"

namespace nip19 {

// ---- bech32 (BIP-173), without the 90-character limit ----

struct Bech32 {
  std::string prefix;               // human-readable part, lower-case
  std::vector<unsigned char> data;  // 8-bit bytes
};

// Accepts the BIP-173 checksum and the bech32m one; text must be all lower-case
// or all upper-case.
errors::Result<Bech32> DecodeBech32(std::string_view text);
// BIP-173 checksum; `prefix` must be non-empty printable ASCII (it is lower-cased).
errors::Result<std::string> EncodeBech32(std::string_view prefix, const std::vector<unsigned char>& data);

// ---- NIP-19 entities ----

// naddr: the coordinate of an addressable event.
struct Address {
  uint32_t kind = 0;
  std::string pubkey;      // lower-case hex
  std::string identifier;  // the "d" tag
  std::vector<std::string> relays;
};

// nevent
struct EventPointer {
  std::string id;  // lower-case hex
  std::vector<std::string> relays;
  std::string author;  // lower-case hex, may be empty
  std::optional<uint32_t> kind;
};

// nprofile
struct ProfilePointer {
  std::string pubkey;
  std::vector<std::string> relays;
};

// npub, nsec and note decode to a hex string of their first 32 bytes.
using Value = std::variant<std::string, Address, EventPointer, ProfilePointer>;

struct Decoded {
  std::string prefix;  // lower-case
  Value value;
};

// Decodes any of the prefixes above. Errors include "incomplete naddr",
// "invalid checksum", "TLV entry runs past the end of the data".
errors::Result<Decoded> Decode(std::string_view text);

// Any valid hex text (even empty) is encoded unchanged; invalid hex fails.
errors::Result<std::string> EncodeNpub(std::string_view pubkeyHex);
// TLV entries: identifier (0), one relay (1) per relay in order, author (2), kind (3).
errors::Result<std::string> EncodeNaddr(uint32_t kind, std::string_view pubkeyHex, std::string_view identifier,
                                        const std::vector<std::string>& relays);
// Holds only the id entry (type 0, 32 bytes).
errors::Result<std::string> EncodeNevent(std::string_view eventIdHex);

}  // namespace nip19
