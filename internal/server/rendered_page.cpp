/*
 * Keeps one rendered page with its gzip copy and renders it again when the version or the template
 * directory changes, or when it is over an hour old at a check. The directory is scanned at most
 * once per checkEvery_. Get holds the lock while rendering, so concurrent callers wait for one
 * render, and the callback must not call Get.
 */
#include "internal/server/rendered_page.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "internal/cache/gzip.h"

namespace server {

namespace fs = std::filesystem;

RenderedPage::RenderedPage(Render render, std::string templateDir, Clock::duration checkEvery)
    : render_(std::move(render)), dir_(std::move(templateDir)), checkEvery_(checkEvery) {}

uint64_t RenderedPage::fingerprint() const {
  // FNV-1a over every entry's path, size and modification time; errors count too.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  auto mixNumber = [&mix](int64_t v) { mix(std::string_view(reinterpret_cast<const char*>(&v), sizeof v)); };
  std::error_code ec;
  fs::recursive_directory_iterator it(dir_, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) {
    mix("unreadable");
    return h;
  }
  size_t seen = 0;
  for (; it != end && seen < 10000; it.increment(ec), ++seen) {
    if (ec) break;
    mix(it->path().native());
    std::error_code e2;
    auto size = it->is_regular_file(e2) ? static_cast<int64_t>(it->file_size(e2)) : -1;
    mixNumber(size);
    auto mtime = it->last_write_time(e2);
    mixNumber(static_cast<int64_t>(mtime.time_since_epoch().count()));
  }
  // A failed increment turns the iterator into the end one, so the loop can stop before its own
  // test sees the error.
  if (ec) mix("error");
  return h;
}

std::shared_ptr<const cache::CachedPage> RenderedPage::Get(uint64_t version, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // page_ may be null here: a failed render is not retried until the next check or a new version.
  if (now < nextCheck_ && version == version_) return page_;
  if (now >= nextCheck_) {
    nextCheck_ = now + checkEvery_;
    // Taken before rendering, so a template edited meanwhile shows up at the next check.
    uint64_t fp = fingerprint();
    if (page_ && fp == fingerprint_ && version == version_ && now - renderedAt_ < std::chrono::hours(1)) return page_;
    fingerprint_ = fp;
  }
  version_ = version;
  auto html = render_();
  if (!html) {
    page_.reset();
    return page_;
  }
  auto page = std::make_shared<cache::CachedPage>();
  page->Content = std::move(*html);
  page->ETag = cache::GenerateETag(page->Content);
  page->LastUpdated = std::chrono::system_clock::now();
  // If compression fails, Compressed stays empty and serveRendered sends the plain form.
  if (auto gz = cache::GzipCompress(page->Content)) page->Compressed = std::move(*gz);
  page_ = std::move(page);
  renderedAt_ = now;
  return page_;
}

}  // namespace server
