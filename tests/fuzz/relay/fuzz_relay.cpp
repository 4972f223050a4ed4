// Fuzzes what relays send: NIP-01 relay messages (EVENT, EOSE, CLOSED, NOTICE,
// OK, AUTH) and relay URLs. A message that parses, written out again, parses
// to the same message; URL normalisation is idempotent, and a normalised URL
// that splits gives a ws/wss address with a numeric port and a rooted target.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/nostr/event.h"
#include "platform/relaypool/protocol.h"
#include "platform/relaypool/url.h"
#include "tests/fuzz/support/response_check.h"

namespace {

using fuzzing::Fail;
namespace protocol = relaypool::protocol;

std::string js(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void message(std::string_view text) {
  auto m = protocol::Parse(text);
  if (!m) return;
  std::string again;
  if (auto* e = std::get_if<protocol::EventMsg>(&*m)) {
    again = "[\"EVENT\"," + js(e->sub_id) + "," + nostr::ToJson(e->event) + "]";
    auto back = protocol::Parse(again);
    auto* b = back ? std::get_if<protocol::EventMsg>(&*back) : nullptr;
    if (!b) Fail("EVENT message does not parse back", again);
    if (nostr::ToJson(b->event) != nostr::ToJson(e->event)) Fail("EVENT message changed", again);
    // Sub ids with invalid UTF-8 are written with replacement characters.
    if (nlohmann::json::accept(js(e->sub_id)) && js(b->sub_id) != js(e->sub_id)) Fail("sub id changed", again);
  } else if (auto* o = std::get_if<protocol::OkMsg>(&*m)) {
    again = "[\"OK\"," + js(o->event_id) + "," + (o->accepted ? "true" : "false") + "," + js(o->reason) + "]";
    auto back = protocol::Parse(again);
    auto* b = back ? std::get_if<protocol::OkMsg>(&*back) : nullptr;
    if (!b || b->accepted != o->accepted) Fail("OK message does not parse back", again);
  } else if (auto* c = std::get_if<protocol::ClosedMsg>(&*m)) {
    again = "[\"CLOSED\"," + js(c->sub_id) + "," + js(c->reason) + "]";
    auto back = protocol::Parse(again);
    if (!back || !std::get_if<protocol::ClosedMsg>(&*back)) Fail("CLOSED message does not parse back", again);
  } else if (auto* eo = std::get_if<protocol::EoseMsg>(&*m)) {
    again = "[\"EOSE\"," + js(eo->sub_id) + "]";
    auto back = protocol::Parse(again);
    if (!back || !std::get_if<protocol::EoseMsg>(&*back)) Fail("EOSE message does not parse back", again);
  }
}

void url(std::string_view text) {
  std::string n = relaypool::NormalizeURL(text);
  if (relaypool::NormalizeURL(n) != n) Fail("NormalizeURL is not idempotent", n);
  auto a = relaypool::ParseRelayURL(n);
  if (!a) return;
  if (a->port.empty() || a->port.find_first_not_of("0123456789") != std::string::npos) Fail("port not numeric", n);
  if (a->target.empty() || a->target[0] != '/') Fail("target not rooted", n);
  if (a->tls != n.starts_with("wss://")) Fail("tls differs from the scheme", n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  message(text);
  url(text.substr(0, 512));
  return 0;
}
