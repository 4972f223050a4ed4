// The media directory served below /cache/media/ and its registry of active events.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/errors/error.h"

namespace cache {

struct CleanupStop;

class MediaCache {
 public:
  const std::string& GetCacheDir() const { return cacheDir_; }
  void MarkActive(const std::string& eventID);
  bool IsActive(const std::string& eventID) const;
  // Removes marks older than maxAge; returns how many were removed.
  size_t Cleanup(std::chrono::system_clock::duration maxAge = std::chrono::hours(24));

  explicit MediaCache(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}
  // Ends the clean-up task, if one was started for this cache.
  ~MediaCache();
  MediaCache(const MediaCache&) = delete;
  MediaCache& operator=(const MediaCache&) = delete;

 private:
  friend errors::Result<std::shared_ptr<MediaCache>> NewMediaCache(const std::string&, std::chrono::milliseconds);
  void startCleanupLoop(const std::shared_ptr<MediaCache>& self, std::chrono::milliseconds period);

  std::string cacheDir_;
  std::shared_ptr<CleanupStop> stop_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::chrono::system_clock::time_point> activeEvents_;
};

// Creates the directory (0755, parents too) and starts the hourly clean-up task.
// Error: "failed to create media cache directory: %w".
errors::Result<std::shared_ptr<MediaCache>> NewMediaCache(const std::string& cacheDir);
// The same with another sweep period (for tests).
errors::Result<std::shared_ptr<MediaCache>> NewMediaCache(const std::string& cacheDir,
                                                          std::chrono::milliseconds cleanupPeriod);

}  // namespace cache
