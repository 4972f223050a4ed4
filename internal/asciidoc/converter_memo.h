// Finished conversions remembered by key (event id, converter version and
// options), so that an unchanged event is not converted again. A failure the
// document itself caused (an error, the time bound, the output bound) is
// remembered too: the event is not tried again until it changes, which gives
// it a new id.
//
// The texts held are bounded by a byte budget; beyond it the entries used
// least recently are dropped. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/errors/error.h"

namespace asciidoc {

class ConversionMemo {
 public:
  explicit ConversionMemo(size_t maxBytes) : maxBytes_(maxBytes) {}

  // The remembered result (the HTML or the error), if any.
  std::optional<errors::Result<std::string>> Get(const std::string& key);
  // Remembers a result; one larger than the whole budget is not kept.
  void Put(const std::string& key, const errors::Result<std::string>& result);

  struct Stats {
    size_t entries = 0;
    size_t bytes = 0;  // keys and texts held
    size_t maxBytes = 0;
    uint64_t hits = 0, misses = 0, evictions = 0;
  };
  Stats Snapshot() const;

 private:
  struct Entry {
    std::string key;
    bool ok;
    std::string text;  // the HTML, or the error's message
    size_t Size() const { return key.size() + text.size() + sizeof(Entry); }
  };
  const size_t maxBytes_;
  mutable std::mutex mu_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  size_t bytes_ = 0;
  uint64_t hits_ = 0, misses_ = 0, evictions_ = 0;
};

}  // namespace asciidoc
