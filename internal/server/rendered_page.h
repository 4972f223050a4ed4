// A page rendered once and served many times: kept with its gzip copy and
// rendered again when a file of its template directory changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/cache/page.h"
#include "platform/errors/error.h"

namespace server {

class RenderedPage {
 public:
  using Clock = std::chrono::steady_clock;
  using Render = std::function<errors::Result<std::string>()>;

  // The directory's files (names, sizes, modification times, below it too) are
  // looked at no more often than once per `checkEvery`; a page older than an hour
  // is rendered again as well (it shows the current year).
  RenderedPage(Render render, std::string templateDir, Clock::duration checkEvery = std::chrono::seconds(1));

  // The current page, or null while rendering fails (tried again at the next check).
  // A `version` other than the one of the held page (the data it shows changed)
  // renders it again at once.
  std::shared_ptr<const cache::CachedPage> Get(uint64_t version = 0, Clock::time_point now = Clock::now());

 private:
  uint64_t fingerprint() const;

  const Render render_;
  const std::string dir_;
  const Clock::duration checkEvery_;
  std::mutex mu_;
  std::shared_ptr<const cache::CachedPage> page_;
  Clock::time_point nextCheck_{};
  Clock::time_point renderedAt_{};
  uint64_t fingerprint_ = 0;
  uint64_t version_ = 0;
};

}  // namespace server
