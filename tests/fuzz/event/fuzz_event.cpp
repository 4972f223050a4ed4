// Fuzzes event JSON parsing, id computation and signature checking; a parsed
// event must survive ToJson/EventFromJson unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/nostr/event.h"

// Input that does not parse ends the run quietly. For a parsed event, the verdict on the original
// is kept and compared with that on the copy rebuilt from its JSON.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  auto e = nostr::EventFromJson(json);
  if (!e) return 0;
  std::string id = nostr::ComputeId(*e);
  if (id.size() != 64 || id != nostr::ComputeId(*e)) abort();
  auto checked = nostr::CheckSignature(*e);
  bool verified = nostr::VerifyEvent(*e);
  // The check runs one way: CheckSignature may succeed while VerifyEvent says false, but not the
  // reverse.
  if (verified && !(checked && *checked)) abort();

  auto back = nostr::EventFromJson(nostr::ToJson(*e));
  if (!back) abort();
  if (back->id != e->id || back->pubkey != e->pubkey || back->created_at != e->created_at || back->kind != e->kind ||
      back->tags != e->tags || back->content != e->content || back->sig != e->sig) {
    abort();
  }
  if (nostr::Serialize(*back) != nostr::Serialize(*e)) abort();
  if (nostr::VerifyEvent(*back) != verified) abort();
  return 0;
}
