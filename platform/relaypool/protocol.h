// NIP-01 messages between the pool and a relay.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/nostr/event.h"

namespace relaypool::protocol {

// Client to relay.
std::string Req(std::string_view sub_id, const std::vector<nostr::Filter>& filters);
std::string Close(std::string_view sub_id);
std::string EventMessage(const nostr::Event& event);

// Relay to client.
struct EventMsg {
  std::string sub_id;
  nostr::Event event;
};
struct EoseMsg {
  std::string sub_id;
};
struct ClosedMsg {
  std::string sub_id;
  std::string reason;
};
struct NoticeMsg {
  std::string text;
};
struct OkMsg {
  std::string event_id;
  bool accepted = false;
  std::string reason;
};
struct AuthMsg {};

using RelayMessage = std::variant<EventMsg, EoseMsg, ClosedMsg, NoticeMsg, OkMsg, AuthMsg>;

// Parses one relay message; nullopt for malformed JSON, unknown message types
// and members of the wrong type (an EVENT whose event is not a well-typed event
// object included).
std::optional<RelayMessage> Parse(std::string_view text);

}  // namespace relaypool::protocol
