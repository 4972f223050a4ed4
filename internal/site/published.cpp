/*
 * Keeps the latest page list of each section, a set of named times and the current search index in
 * memory, all behind one mutex. Readers get copies or a shared pointer, so what they hold does not
 * change when a section is replaced later.
 */
#include "internal/site/published.h"

#include <algorithm>

namespace site {

void Published::Replace(const std::string& section, std::vector<PublishedPage> pages) {
  std::lock_guard<std::mutex> lock(mu_);
  sections_[section] = std::move(pages);
}

std::vector<PublishedPage> Published::All() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<PublishedPage> out;
  for (const auto& [name, pages] : sections_) out.insert(out.end(), pages.begin(), pages.end());
  return out;
}

int64_t Published::Newest(const std::string& section) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sections_.find(section);
  if (it == sections_.end()) return 0;
  int64_t n = 0;
  for (const auto& p : it->second) n = std::max(n, p.LastMod);
  return n;
}

void Published::SetStamp(const std::string& name, int64_t unixSeconds) {
  std::lock_guard<std::mutex> lock(mu_);
  stamps_[name] = unixSeconds;
}

int64_t Published::Stamp(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = stamps_.find(name);
  return it == stamps_.end() ? 0 : it->second;
}

void Published::SetSearch(std::shared_ptr<const SearchIndex> index) {
  // A null index is ignored, so Search() goes on returning the previous one, which at first is the
  // empty index made in the class.
  if (!index) return;
  std::lock_guard<std::mutex> lock(mu_);
  search_ = std::move(index);
}

std::shared_ptr<const SearchIndex> Published::Search() const {
  std::lock_guard<std::mutex> lock(mu_);
  return search_;
}

}  // namespace site
