/*
 * Holds the latest batch of looked-up profiles behind one mutex, so the keys, answers and time
 * that Find reads come from the same Store call.
 */
#include "internal/generator/author_profiles.h"

namespace generator {

void AuthorProfiles::Store(const std::vector<std::string>& keys, const nostr::ProfileMap& found,
                           Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  at_ = now;
  keys_ = std::set<std::string>(keys.begin(), keys.end());
  found_ = found;
}

bool AuthorProfiles::Find(const std::string& key, Clock::time_point now, nostr::ProfileMap* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (keys_.empty() || now - at_ > kFresh || !keys_.contains(key)) return false;
  auto it = found_.find(key);
  // emplace leaves an entry already in *out as it is.
  if (it != found_.end()) out->emplace(it->first, it->second);
  return true;
}

}  // namespace generator
