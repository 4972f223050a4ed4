// Profiles of the wiki's authors, looked up once per page cycle for all
// articles together instead of once per article page.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/nostr/profile.h"

namespace generator {

class AuthorProfiles {
 public:
  using Clock = std::chrono::steady_clock;
  // Answers are used for this long after a lookup.
  static constexpr std::chrono::minutes kFresh{10};

  // Replaces what is held with the answer for these keys (keys without a
  // profile are remembered as having none).
  void Store(const std::vector<std::string>& keys, const nostr::ProfileMap& found, Clock::time_point now);
  // True when key was part of a fresh lookup; *out receives its profile, if any.
  bool Find(const std::string& key, Clock::time_point now, nostr::ProfileMap* out) const;

 private:
  mutable std::mutex mu_;
  Clock::time_point at_{};
  std::set<std::string> keys_;
  nostr::ProfileMap found_;
};

}  // namespace generator
