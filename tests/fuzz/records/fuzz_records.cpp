// Fuzzes the records the site builds from relay events (publication indexes,
// wiki articles, blog sections, longform articles) and the NIP-19 helpers on
// identifiers from configuration and tags. The input is read as an event
// (JSON) and, whole, as an naddr and an npub. Checks: the record's d tag is the
// event's first "d" tag value, a content record's title falls back to the d
// tag, an index has no more items than "a" tags; a decoded
// naddr or npub encodes back to an identifier that decodes the same.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/nostr/events.h"
#include "internal/nostr/naddr.h"
#include "platform/nostr/event.h"
#include "tests/fuzz/support/response_check.h"

namespace {

using fuzzing::Fail;

template <class R>
void content(const R& r, const nostr::Event& e) {
  if (r.DTag != nostr::FirstTagValue(e, "d")) Fail("d tag differs");
  if (r.Title.empty() && !r.DTag.empty()) Fail("title does not fall back to the d tag");
}

void records(std::string_view json) {
  auto parsed = nostr::EventFromJson(json);
  if (!parsed) return;
  auto e = std::make_shared<const nostr::Event>(std::move(*parsed));
  const int64_t kind = e->kind;
  if (auto r = nostr::ParseIndexEvent(e, kind)) {
    if (r->DTag != nostr::FirstTagValue(*e, "d")) Fail("index d tag differs");
    size_t aTags = 0;
    for (const auto& t : e->tags) aTags += t.size() >= 2 && t[0] == "a";
    if (r->Items.size() > aTags) Fail("more index items than a tags");
  }
  if (auto r = nostr::ParseWikiEvent(e, kind)) content(*r, *e);
  if (auto r = nostr::ParseBlogEvent(e, kind)) content(*r, *e);
  if (auto r = nostr::ParseLongformEvent(e, kind)) content(*r, *e);
  if (nostr::ParseWikiEvent(e, kind ^ 1)) Fail("wrong kind accepted");
}

void identifiers(std::string_view text) {
  if (auto n = nostr::ParseNaddr(text)) {
    auto again = nostr::CreateNaddr(n->Kind, n->Pubkey, n->DTag, n->Relays);
    if (!again) Fail("decoded naddr does not encode", again.error().message());
    auto back = nostr::ParseNaddr(*again);
    if (!back || back->Kind != n->Kind || back->Pubkey != n->Pubkey || back->DTag != n->DTag ||
        back->Relays != n->Relays)
      Fail("naddr does not round-trip", *again);
    if (n->ToEventReference() != std::to_string(n->Kind) + ":" + n->Pubkey + ":" + n->DTag) Fail("reference");
  }
  if (auto hex = nostr::DecodeNpub(text)) {
    auto npub = nostr::PubkeyToNpub(*hex);
    if (!npub) Fail("decoded npub does not encode", *hex);
    auto back = nostr::DecodeNpub(*npub);
    if (!back || *back != *hex) Fail("npub does not round-trip", *npub);
  }
  (void)nostr::ShortenPubkey(text);
  (void)nostr::ShortenNpub(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  records(text);
  identifiers(text);
  return 0;
}
