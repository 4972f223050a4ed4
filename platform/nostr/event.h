// NIP-01 events, filters and BIP-340 keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nostr {

using Tag = std::vector<std::string>;
using Tags = std::vector<Tag>;

struct Event {
  std::string id;       // 64 lower-case hex: SHA-256 of Serialize(*this)
  std::string pubkey;   // 64 lower-case hex: BIP-340 x-only key
  int64_t created_at = 0;
  int64_t kind = 0;
  Tags tags;
  std::string content;
  std::string sig;      // 128 lower-case hex: BIP-340 Schnorr signature
};

// Events are shared by reference and never modified after they are received or signed.
using EventPtr = std::shared_ptr<const Event>;

// The canonical NIP-01 serialisation [0,pubkey,created_at,kind,tags,content];
// only \n \" \\ \r \t \b \f are escaped, every other character is written verbatim.
std::string Serialize(const Event& e);
// Lower-case hex SHA-256 of Serialize(e).
std::string ComputeId(const Event& e);
// The full event as a JSON object (id, pubkey, created_at, kind, tags, content, sig).
std::string ToJson(const Event& e);
// Parses a JSON object into an event (types checked; unknown members ignored).
errors::Result<Event> EventFromJson(std::string_view json);

// BIP-340 signature check against the event's pubkey, over the SHA-256 of its
// serialisation (the id field is not consulted; ValidateEvent is the full rule).
// Pubkey and signature must be lower-case hex. Returns an error when the pubkey
// or signature cannot be decoded ("event pubkey '%s' is invalid hex: %w",
// "event has invalid pubkey '%s': %w", "signature '%s' is invalid hex: %w",
// "failed to parse signature: %w"), otherwise whether the signature verifies.
// For events holding control characters other than the seven escaped ones, a
// signature over the JSON.stringify form (those characters as \u00XX, as
// nostr-tools and most clients hash) is accepted as well.
errors::Result<bool> CheckSignature(const Event& e);
// The one rule for a valid event, wherever events come from: id, pubkey and
// sig are lower-case hex of their sizes; the id is the SHA-256 of the NIP-01
// serialisation, or of the JSON.stringify form (control characters other than
// the seven NIP-01 escapes written as \u00XX) that common signers hash; and the
// signature verifies over that id. The error says which part failed.
errors::Status ValidateEvent(const Event& e);
// ValidateEvent(e) succeeds.
bool VerifyEvent(const Event& e);

// A secp256k1 secret key. Non-copyable; its bytes are wiped when destroyed and
// never appear in logs or error texts.
class SecretKey {
 public:
  // Fresh key from the operating system's CSPRNG.
  static errors::Result<SecretKey> Generate();
  // 64 hex characters. Errors: "invalid private key: %w", "private key must be 32 bytes (64 hex characters)".
  static errors::Result<SecretKey> FromHex(std::string_view hex);

  SecretKey(SecretKey&& o) noexcept;
  SecretKey& operator=(SecretKey&& o) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  // The BIP-340 x-only public key, 64 lower-case hex characters.
  errors::Result<std::string> PublicKeyHex() const;
  // Sets pubkey, id and sig of `e`.
  errors::Status Sign(Event& e) const;

 private:
  SecretKey() = default;
  unsigned char bytes_[32] = {};
};

// NIP-01 filter. Only the members the system uses are modelled.
struct Filter {
  std::vector<std::string> ids;
  std::vector<int64_t> kinds;
  std::vector<std::string> authors;
  std::optional<int64_t> since;
  std::optional<int64_t> until;
  int64_t limit = 0;  // 0: not sent
  std::string search;
  // Tag filters by letter: {"d", {...}} is sent as "#d".
  std::map<std::string, std::vector<std::string>> tags;

  // JSON object with members in the order ids, kinds, authors, since, until, limit,
  // search, then "#x" per tag filter; empty members are left out.
  std::string ToJson() const;
  // NIP-01 matching (ids, kinds, authors, since, until, tag filters).
  bool Matches(const Event& e) const;
};

// Lower-case hex encoding helpers shared by the Nostr layers.
std::string HexEncode(const unsigned char* data, size_t n);
std::optional<std::vector<unsigned char>> HexDecode(std::string_view hex);
// Like HexDecode, with the reason on failure ("odd length hex string",
// "invalid byte: U+0067 'g'").
errors::Result<std::vector<unsigned char>> HexDecodeChecked(std::string_view hex);
std::string Sha256Hex(std::string_view data);

}  // namespace nostr
