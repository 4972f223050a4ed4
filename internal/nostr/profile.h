// Kind 0 profiles.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

// Profile content larger or more deeply nested than this is not parsed.
inline constexpr size_t kMaxProfileBytes = 64 * 1024;
inline constexpr int kMaxProfileDepth = 16;

// Only the fields the site shows are kept; the rest of the content is dropped.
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
};

// pubkey (hex) -> profile; authors without a usable profile have no entry.
using ProfileMap = std::map<std::string, Profile>;

// Fails for content beyond kMaxProfileBytes or kMaxProfileDepth ("profile
// content ..."), before anything is parsed. Lone UTF-16 surrogate escapes, which
// browsers read as U+FFFD, are read the same way.
errors::Result<Profile> ParseProfile(const EventPtr& e);
// The size and depth check alone.
errors::Status CheckProfileBounds(std::string_view content);

}  // namespace nostr
