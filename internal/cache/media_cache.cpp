#include "internal/cache/media_cache.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "internal/logger/logger.h"
#include "platform/context/context.h"

namespace cache {

// Shared between a cache and its clean-up task; cancelling ends the task.
struct CleanupStop {
  ctx::Context ctx;
  ctx::CancelFunc cancel;
};

namespace {

// The system's message for an errno value, starting lower-case like the rest of an error chain.
std::string OSError(int e) {
  std::string m = std::strerror(e);
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

// mkdir -p with mode 0755 (before the umask); an existing directory is fine.
errors::Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return errors::Fail("mkdir : no such file or directory");
  std::vector<std::string> prefixes;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') prefixes.push_back(dir.substr(0, i));
  }
  for (const std::string& p : prefixes) {
    if (::mkdir(p.c_str(), 0755) == 0) continue;
    int e = errno;
    struct stat st{};
    if (e == EEXIST && ::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return errors::Fail("mkdir " + p + ": " + OSError(ENOTDIR));
    }
    return errors::Fail("mkdir " + p + ": " + OSError(e));
  }
  return errors::Ok();
}

}  // namespace

MediaCache::~MediaCache() {
  if (stop_) stop_->cancel();
}

void MediaCache::MarkActive(const std::string& eventID) {
  std::unique_lock lock(mu_);
  activeEvents_[eventID] = std::chrono::system_clock::now();
}

bool MediaCache::IsActive(const std::string& eventID) const {
  std::shared_lock lock(mu_);
  return activeEvents_.contains(eventID);
}

size_t MediaCache::Cleanup(std::chrono::system_clock::duration maxAge) {
  size_t removed = 0;
  {
    std::unique_lock lock(mu_);
    auto cutoff = std::chrono::system_clock::now() - maxAge;
    std::vector<std::string> old;
    for (const auto& [id, t] : activeEvents_) {
      if (t < cutoff) old.push_back(id);
    }
    for (const auto& id : old) activeEvents_.erase(id);
    removed = old.size();
  }
  logger::WithField("removed_events", removed).Debug("Cleaned up inactive events from media cache");
  return removed;
}

void MediaCache::startCleanupLoop(const std::shared_ptr<MediaCache>& self, std::chrono::milliseconds period) {
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  stop_ = std::make_shared<CleanupStop>(CleanupStop{c, std::move(cancel)});
  std::weak_ptr<MediaCache> weak = self;
  ctx::Context loopCtx = c;
  // Detached: the task lives as long as the cache (for the server, the process) and
  // never keeps the cache alive by itself.
  std::thread([weak, loopCtx, period] {
    auto next = ctx::Clock::now() + period;
    while (!loopCtx.WaitUntil(next)) {
      if (auto cache = weak.lock()) cache->Cleanup();
      else return;
      // Sweeps that fell due while this one ran are dropped.
      auto now = ctx::Clock::now();
      next += period;
      while (next <= now) next += period;
    }
  }).detach();
}

errors::Result<std::shared_ptr<MediaCache>> NewMediaCache(const std::string& cacheDir,
                                                          std::chrono::milliseconds cleanupPeriod) {
  if (auto st = MakeDirs(cacheDir); !st) {
    return errors::Fail(errors::Errorf("failed to create media cache directory: %w", st.error()));
  }
  auto mc = std::make_shared<MediaCache>(cacheDir);
  if (cleanupPeriod.count() > 0) mc->startCleanupLoop(mc, cleanupPeriod);
  return mc;
}

errors::Result<std::shared_ptr<MediaCache>> NewMediaCache(const std::string& cacheDir) {
  return NewMediaCache(cacheDir, std::chrono::hours(1));
}

}  // namespace cache
