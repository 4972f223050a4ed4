/*
 * Converts between NIP-19 texts and the kinds, keys and d tags they stand for, leaving the
 * encoding itself to the nip19 library. Decoding goes in steps: decode the text, compare its
 * prefix, then take the matching type out of the decoded variant. Failures are returned as errors
 * with a prefix naming the step, and no state is kept between calls.
 */
#include "internal/nostr/naddr.h"

#include <limits>
#include <variant>

#include "platform/nip19/nip19.h"

namespace nostr {

Filter Naddr::ToFilter() const {
  Filter f;
  f.kinds = {Kind};
  f.authors = {Pubkey};
  f.tags["d"] = {DTag};
  return f;
}

// Nothing is escaped, and a d tag may itself contain colons, so a reader has to split at the first
// two colons only.
std::string Naddr::ToEventReference() const { return std::to_string(Kind) + ":" + Pubkey + ":" + DTag; }

errors::Result<Naddr> ParseNaddr(std::string_view naddr) {
  auto decoded = nip19::Decode(naddr);
  if (!decoded) return errors::Fail(errors::Errorf("failed to decode naddr: %w", decoded.error()));
  // Other NIP-19 texts decode without error too; an npub gets this far and is refused by its
  // prefix.
  if (decoded->prefix != "naddr") {
    return errors::Fail(errors::Sprintf("invalid naddr prefix: expected 'naddr', got '%s'", decoded->prefix));
  }
  const auto* addr = std::get_if<nip19::Address>(&decoded->value);
  if (!addr) return errors::Fail("failed to parse naddr: unexpected type");
  // Zero is taken to mean that no kind was given.
  if (addr->kind == 0) return errors::Fail("naddr missing kind");
  if (addr->pubkey.empty()) return errors::Fail("naddr missing pubkey");
  if (addr->identifier.empty()) return errors::Fail("naddr missing d tag");
  Naddr n;
  n.Kind = addr->kind;
  n.Pubkey = addr->pubkey;
  n.DTag = addr->identifier;
  n.Relays = addr->relays;
  // Keeps the text as it came in, so upper-case input stays upper-case here.
  n.RawNaddr = std::string(naddr);
  return n;
}

errors::Result<std::string> CreateNaddr(int64_t kind, std::string_view pubkey, std::string_view dtag,
                                        const std::vector<std::string>& relays) {
  // Checked before the cast to uint32_t, which would wrap silently: 4294967296 would turn into
  // kind 0.
  if (kind < 0 || kind > std::numeric_limits<uint32_t>::max()) {
    return errors::Fail(
        errors::Errorf("failed to encode naddr: %w", errors::New(errors::Sprintf("kind %d is out of range", kind))));
  }
  auto text = nip19::EncodeNaddr(static_cast<uint32_t>(kind), pubkey, dtag, relays);
  if (!text) return errors::Fail(errors::Errorf("failed to encode naddr: %w", text.error()));
  return std::move(*text);
}

errors::Result<std::string> PubkeyToNpub(std::string_view pubkey) {
  auto text = nip19::EncodeNpub(pubkey);
  if (!text) return errors::Fail(errors::Errorf("failed to encode pubkey to npub: %w", text.error()));
  return std::move(*text);
}

std::string ShortenNpub(std::string_view npub) {
  // Cut texts have 8 + 3 + 4 = 15 characters. Up to 12 characters the text is returned whole,
  // since cutting it would only make it longer.
  if (npub.size() <= 12) return std::string(npub);
  return std::string(npub.substr(0, 8)) + "..." + std::string(npub.substr(npub.size() - 4));
}

std::string ShortenPubkey(std::string_view pubkey) {
  auto npub = PubkeyToNpub(pubkey);
  // Text that cannot be encoded as a key is shortened as it stands.
  return npub ? ShortenNpub(*npub) : ShortenNpub(pubkey);
}

errors::Result<std::string> DecodeNpub(std::string_view npub) {
  auto decoded = nip19::Decode(npub);
  if (!decoded) return errors::Fail(errors::Errorf("failed to decode npub: %w", decoded.error()));
  if (decoded->prefix != "npub") {
    return errors::Fail(errors::Sprintf("invalid npub prefix: expected 'npub', got '%s'", decoded->prefix));
  }
  // get_if gives null on another type instead of throwing, so a mismatch becomes an ordinary
  // error.
  const auto* hex = std::get_if<std::string>(&decoded->value);
  if (!hex) return errors::Fail("failed to parse npub: unexpected type");
  return *hex;
}

errors::Result<std::string> EncodeNevent(std::string_view eventIdHex) {
  auto text = nip19::EncodeNevent(eventIdHex);
  if (!text) return errors::Fail(errors::Errorf("failed to encode nevent: %w", text.error()));
  return std::move(*text);
}

}  // namespace nostr
