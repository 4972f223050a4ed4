/*
 * Keeps conversion results in a list ordered by last use, with a hash index from key to list node.
 * Get moves a hit to the front and Put evicts from the back, both under one mutex, so list, index
 * and byte count change together.
 */
#include "internal/asciidoc/converter_memo.h"

namespace asciidoc {

std::optional<errors::Result<std::string>> ConversionMemo::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = index_.find(key);
  if (it == index_.end()) {
    ++misses_;
    return std::nullopt;
  }
  ++hits_;
  // splice relinks the node without copying it, so the iterator held in index_ stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  const Entry& e = *it->second;
  if (e.ok) return errors::Result<std::string>(e.text);
  return errors::Result<std::string>(errors::Fail(e.text));
}

void ConversionMemo::Put(const std::string& key, const errors::Result<std::string>& result) {
  Entry fresh{key, result.has_value(), result ? *result : result.error().message()};
  const size_t size = fresh.Size();
  std::lock_guard<std::mutex> lock(mu_);
  // The old entry goes first, even when the new one proves too large to keep, so no outdated
  // result remains.
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->Size();
    lru_.erase(it->second);
    index_.erase(it);
  }
  if (size > maxBytes_) return;
  while (bytes_ + size > maxBytes_ && !lru_.empty()) {
    bytes_ -= lru_.back().Size();
    // Must precede pop_back, which destroys the key used here.
    index_.erase(lru_.back().key);
    lru_.pop_back();
    ++evictions_;
  }
  lru_.push_front(std::move(fresh));
  index_.emplace(key, lru_.begin());
  bytes_ += size;
}

ConversionMemo::Stats ConversionMemo::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Stats{index_.size(), bytes_, maxBytes_, hits_, misses_, evictions_};
}

}  // namespace asciidoc
