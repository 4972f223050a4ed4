// Fuzzes bech32 and NIP-19 decoding; whatever decodes must re-encode to the
// same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "platform/nip19/nip19.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The checks compare the decoded prefix and data, not the text: bech32 also permits an
  // all-uppercase form, so a re-encoded string need not equal the input.
  if (auto b = nip19::DecodeBech32(text)) {
    auto again = nip19::EncodeBech32(b->prefix, b->data);
    if (!again) abort();
    auto back = nip19::DecodeBech32(*again);
    if (!back || back->prefix != b->prefix || back->data != b->data) abort();
  }

  auto d = nip19::Decode(text);
  if (!d) return 0;
  if (const auto* a = std::get_if<nip19::Address>(&d->value)) {
    // A public key is 32 bytes, hence 64 hex digits. Kind 0 must never come out of a decoded
    // address.
    if (a->kind == 0 || a->pubkey.size() != 64) abort();
    auto enc = nip19::EncodeNaddr(a->kind, a->pubkey, a->identifier, a->relays);
    if (!enc) abort();
    auto back = nip19::Decode(*enc);
    if (!back) abort();
    const auto* b = std::get_if<nip19::Address>(&back->value);
    if (!b || b->kind != a->kind || b->pubkey != a->pubkey || b->identifier != a->identifier ||
        b->relays != a->relays) {
      abort();
    }
  } else if (const auto* hex = std::get_if<std::string>(&d->value)) {
    if (hex->size() != 64) abort();
    // Other prefixes that decode to a string get only the length check above.
    if (d->prefix == "npub") {
      auto enc = nip19::EncodeNpub(*hex);
      if (!enc) abort();
      auto back = nip19::Decode(*enc);
      if (!back || std::get<std::string>(back->value) != *hex) abort();
    }
  } else if (const auto* ev = std::get_if<nip19::EventPointer>(&d->value)) {
    if (ev->id.size() != 64) abort();
    // The encoder is given nothing but the id, so only the id is compared after the second decode.
    auto enc = nip19::EncodeNevent(ev->id);
    if (!enc) abort();
    auto back = nip19::Decode(*enc);
    // If the variant holds another type, std::get throws, which also ends the run as a crash.
    if (!back || std::get<nip19::EventPointer>(back->value).id != ev->id) abort();
  }
  return 0;
}
