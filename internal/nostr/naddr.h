// NIP-19 identifiers as the site uses them: naddr, npub and display forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

struct Naddr {
  int64_t Kind = 0;
  std::string Pubkey;
  std::string DTag;
  std::vector<std::string> Relays;
  std::string RawNaddr;

  // kinds=[Kind], authors=[Pubkey], "#d"=[DTag].
  Filter ToFilter() const;
  // "kind:pubkey:dtag".
  std::string ToEventReference() const;
};

errors::Result<Naddr> ParseNaddr(std::string_view naddr);
errors::Result<std::string> CreateNaddr(int64_t kind, std::string_view pubkey, std::string_view dtag,
                                        const std::vector<std::string>& relays);
errors::Result<std::string> PubkeyToNpub(std::string_view pubkey);
// Never fails: the npub shortened, or the text itself shortened.
std::string ShortenPubkey(std::string_view pubkey);
std::string ShortenNpub(std::string_view npub);
// The hex key of an npub: "failed to decode npub: %w", "invalid npub prefix: expected 'npub', got '%s'",
// "failed to parse npub: unexpected type".
errors::Result<std::string> DecodeNpub(std::string_view npub);
// NIP-19 nevent holding only the 32-byte event id.
errors::Result<std::string> EncodeNevent(std::string_view eventIdHex);

}  // namespace nostr
