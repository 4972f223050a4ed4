// Events the contact API has published lately, so that a second submission of
// the same event is answered without publishing it again.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class RecentEvents {
 public:
  enum class State { New, Publishing, Published };

  explicit RecentEvents(size_t capacity = 4096) : capacity_(capacity) {}

  // New when the id was unknown: it is then marked Publishing and the caller
  // must call Done. Otherwise the state of the earlier submission.
  State Begin(const std::string& id);
  // Published ids are kept (up to the capacity, oldest dropped first); failed ones
  // are forgotten so that the event can be sent again.
  void Done(const std::string& id, bool published);

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::unordered_map<std::string, State> states_;
  std::deque<std::string> order_;  // published ids, oldest first
};

}  // namespace server
