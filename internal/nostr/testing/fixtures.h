// Test-only: signed events from throw-away keys.
#pragma once

#include <memory>
#include <string>

#include "platform/nostr/event.h"

namespace nostr::testing {

// Owns one newly generated key and builds events signed with it. Make fills the fields before
// signing, because a Nostr id and signature cover them.
class Author {
 public:
  Author() : key_(*SecretKey::Generate()), pub_(*key_.PublicKeyHex()) {}
  const std::string& pub() const { return pub_; }

  Event Make(int64_t kind, int64_t createdAt, Tags tags = {}, std::string content = "") const {
    Event e;
    e.kind = kind;
    e.created_at = createdAt;
    e.tags = std::move(tags);
    e.content = std::move(content);
    (void)key_.Sign(e);
    return e;
  }
  EventPtr Signed(int64_t kind, int64_t createdAt, Tags tags = {}, std::string content = "") const {
    return std::make_shared<const Event>(Make(kind, createdAt, std::move(tags), std::move(content)));
  }

 private:
  // Must stay declared before pub_, which the constructor derives from it.
  SecretKey key_;
  std::string pub_;
};

}  // namespace nostr::testing
