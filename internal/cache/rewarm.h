// The rewarmer: renders every content page in the background and keeps the
// page cache and the feed cache filled.
//
// A page cycle runs its sections one after another (wiki, blog, longform
// articles, e-books, landing page, feed page); a failed or incomplete fetch
// keeps the section's previous pages, while a complete answer without events
// builds the section's empty state. A feed cycle replaces the feed list with
// each complete answer. Each cycle runs once at Start and then on its own period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/cache/cache.h"
#include "internal/cache/feed_cache.h"
#include "internal/generator/html.h"
#include "internal/generator/records.h"
#include "internal/nostr/ebooks.h"
#include "internal/nostr/feed.h"
#include "internal/nostr/wiki.h"
#include "internal/site/published.h"
#include "platform/context/context.h"

namespace cache {

// How many longform articles the articles section asks for.
inline constexpr int64_t kLongformArticleLimit = 50;
// Periods used when a non-positive one is given.
inline constexpr std::chrono::minutes kDefaultPageInterval{30};
inline constexpr std::chrono::minutes kDefaultFeedInterval{5};

// Made by NewRewarmer: Start needs the rewarmer to be held by a shared_ptr, which
// its tasks share so it outlives them.
class Rewarmer : public std::enable_shared_from_this<Rewarmer> {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // ebooksService may be null (the e-books section is then skipped).
  Rewarmer(std::shared_ptr<Cache> cache, std::shared_ptr<FeedCache> feedCache,
           std::shared_ptr<const nostr::WikiService> wikiService,
           std::shared_ptr<const nostr::FeedService> feedService,
           std::shared_ptr<const nostr::EBooksService> ebooksService,
           std::shared_ptr<const generator::HTMLGenerator> htmlGenerator, std::string wikiIndex,
           std::string blogIndex, std::string feedRelay, int64_t maxFeedEvents, Duration interval,
           Duration feedInterval, std::string articlesRelay);

  // Starts four background tasks with ctx and returns at once: the first page
  // cycle, the first feed cycle, the periodic page loop and the periodic feed loop.
  // The tasks never hold up process exit; they end when ctx ends.
  void Start(const ctx::Context& ctx);

  // Blocks until every task started by Start has ended (after ctx has ended).
  void WaitForTasks();

  // One page cycle, run to its end.
  void rewarmPages(const ctx::Context& ctx) const;
  // One feed cycle.
  void rewarmFeed(const ctx::Context& ctx) const;
  // The periodic loops: one cycle per period until ctx ends. Firings that fall
  // due while a cycle runs collapse into one.
  void periodicRewarmPages(const ctx::Context& ctx) const;
  void periodicRewarmFeed(const ctx::Context& ctx) const;

  static std::vector<generator::FeedItemInfo> convertFeedItemsToInfo(const std::vector<FeedItem>& items);

  // What the page cycles have published: behind the sitemap and search.
  std::shared_ptr<const site::Published> Published() const { return published_; }

  Duration interval() const { return interval_; }
  Duration feedInterval() const { return feedInterval_; }

 private:
  struct Cycle;  // the values one page cycle builds as it goes

  void rewarmWiki(const ctx::Context& ctx, Cycle& cycle) const;
  void rewarmBlog(const ctx::Context& ctx, Cycle& cycle) const;
  void rewarmArticles(const ctx::Context& ctx, Cycle& cycle) const;
  void rewarmEBooks(const ctx::Context& ctx, Cycle& cycle) const;
  // A section that failed this cycle shows on the landing page what it showed
  // after its last successful fetch; the others update that record.
  void carryOverFailedSections(Cycle& cycle) const;
  void rewarmLanding(const Cycle& cycle) const;
  void rewarmFeedPage(const ctx::Context& ctx) const;
  // Item pages, feeds, sitemap and search index (rewarm_site.cpp). Each runs
  // after its section's fetch succeeded; the items get the paths of their pages.
  void publishWiki(const ctx::Context& ctx, const std::vector<nostr::WikiEvent>& events) const;
  void publishBlog(const ctx::Context& ctx, const nostr::IndexEvent& index,
                   std::vector<generator::BlogItemInfo>& items) const;
  void publishArticles(const ctx::Context& ctx, std::vector<generator::ArticleItemInfo>& items) const;
  void publishEBooks(const ctx::Context& ctx, std::vector<generator::EBookInfo>& ebooks,
                     const asciidoc::SiteArticles* siteArticles) const;
  void publishNotes(const ctx::Context& ctx, const std::vector<FeedItem>& notes) const;
  void publishSiteFiles() const;

  // Logs what the conversion memo holds and what the converter workers did.
  void reportConversions() const;
  void periodic(const ctx::Context& ctx, Duration period, void (Rewarmer::*cycle)(const ctx::Context&) const) const;
  void runTask(const ctx::Context& ctx, void (Rewarmer::*task)(const ctx::Context&) const);

  std::shared_ptr<Cache> cache_;
  std::shared_ptr<FeedCache> feedCache_;
  std::shared_ptr<const nostr::WikiService> wikiService_;
  std::shared_ptr<const nostr::FeedService> feedService_;
  std::shared_ptr<const nostr::EBooksService> ebooksService_;
  std::shared_ptr<const generator::HTMLGenerator> htmlGenerator_;
  std::string wikiIndex_;
  std::string blogIndex_;
  std::string feedRelay_;
  int64_t maxFeedEvents_;
  Duration interval_;
  Duration feedInterval_;
  std::string articlesRelay_;
  std::shared_ptr<site::Published> published_ = std::make_shared<site::Published>();

  mutable std::mutex lastGoodMu_;
  std::shared_ptr<Cycle> lastGood_;  // guarded by lastGoodMu_

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int runningTasks_ = 0;
};

// articlesRelay: the relay the longform articles are read from.
std::shared_ptr<Rewarmer> NewRewarmer(std::shared_ptr<Cache> cache, std::shared_ptr<FeedCache> feedCache,
                                      std::shared_ptr<const nostr::WikiService> wikiService,
                                      std::shared_ptr<const nostr::FeedService> feedService,
                                      std::shared_ptr<const nostr::EBooksService> ebooksService,
                                      std::shared_ptr<const generator::HTMLGenerator> htmlGenerator,
                                      std::string wikiIndex, std::string blogIndex, std::string feedRelay,
                                      int64_t maxFeedEvents, Rewarmer::Duration interval,
                                      Rewarmer::Duration feedInterval, std::string articlesRelay);

}  // namespace cache
