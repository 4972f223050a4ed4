// Kind 0 profiles.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

struct Profile {
  EventPtr Event;
  std::string Pubkey;
  std::string Name;
  std::string DisplayName;
  std::string About;
  std::string Picture;
  std::string Website;
  std::string NIP05;
  std::string Lud16;
  std::string Banner;
  nlohmann::json RawJSON = nlohmann::json::object();
};

// pubkey (hex) -> profile; authors without a usable profile have no entry.
using ProfileMap = std::map<std::string, Profile>;

errors::Result<Profile> ParseProfile(const EventPtr& e);

}  // namespace nostr
