/*
 * Refills the page cache and the feed cache in the background, once at start and then
 * periodically. A page cycle fetches the wiki, blog, articles and e-books in turn, stores their
 * pages, and collects in a Cycle what the landing page needs. A section whose fetch fails keeps
 * its stored pages, and the landing page uses that section's last good data. A feed cycle only
 * replaces the note list, which the next page cycle renders. Tasks run on detached threads that
 * hold a shared pointer to the rewarmer and are counted for WaitForTasks.
 */
#include "internal/cache/rewarm.h"

#include <algorithm>
#include <ctime>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "internal/asciidoc/converter.h"
#include "internal/generator/wiki_content.h"
#include "internal/logger/logger.h"

namespace cache {

// What one page cycle gathers for the landing page. The same type serves as lastGood_, the memory
// between cycles; carryOverFailedSections reads the Ok flags of the running cycle only.
struct Rewarmer::Cycle {
  std::vector<generator::WikiPageInfo> wikiPages;
  std::optional<generator::BlogItemInfo> newestBlogItem;
  std::vector<generator::ArticleItemInfo> articleItems;
  std::optional<generator::ArticleItemInfo> newestArticleItem;
  std::vector<generator::EBookInfo> ebooks;
  // Which sections fetched their content this cycle.
  bool wikiOk = false, blogOk = false, articlesOk = false, ebooksOk = false;
};

namespace {

// Passed to the page generators that take feed items when this code has none to show.
const std::vector<generator::FeedItemInfo> kNoFeedItems;

// Content shown as plain text when its conversion failed.
std::string EscapeHTML(const std::string& s) {
  // Bytes are read from the input only, so the '&' of an entity just written is not escaped again:
  // a<b&c becomes a&lt;b&amp;c. UTF-8 bytes above 127 pass through unchanged.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Shared by blog and long-form items, whose parsed types have the same field names. Without an
// event, the author and both times keep the defaults of Item.
template <class Item, class Parsed>
Item MakeItem(const Parsed& parsed, std::string content) {
  Item item;
  item.DTag = parsed.DTag;
  item.Title = parsed.Title;
  item.Summary = parsed.Summary;
  item.Image = parsed.Image;
  item.Content = std::move(content);
  if (parsed.Event) {
    item.Author = parsed.Event->pubkey;
    item.CreatedAt = parsed.Event->created_at;
    std::string published = nostr::FirstTagValue(*parsed.Event, "published_at");
    // Digits only, and at most 18 of them, so std::stoll cannot throw: the largest value,
    // 999999999999999999, fits in an int64. A tag that fails the test is ignored and PublishedAt
    // keeps its default.
    if (!published.empty() && published.size() <= 18 &&
        published.find_first_not_of("0123456789") == std::string::npos) {
      item.PublishedAt = std::stoll(published);
    }
  }
  return item;
}

// The documents of a section's events, for one batch conversion.
template <class Parsed>
std::vector<generator::ContentDocument> Documents(const std::vector<Parsed>& parsed) {
  std::vector<generator::ContentDocument> docs;
  docs.reserve(parsed.size());
  for (const auto& p : parsed) docs.push_back({p.Event ? p.Event->id : std::string(), p.Content});
  return docs;
}

// "2024-03-05 14:07:09" and "2024-03-05T14:07:09+01:00" (Z for a zero offset), local time.
std::pair<std::string, std::string> FormatFeedTime(std::chrono::system_clock::time_point t) {
  // Rounding down, not toward zero, keeps times before 1970 in the right second: half a second
  // before the epoch gives -1, not 0.
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The reentrant form fills a local struct, so concurrent calls do not share localtime's static
  // buffer.
  localtime_r(&tt, &tm);
  std::string date = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::string clock = fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string zone = "Z";
  // The sign is split off first, because dividing a negative offset would put minus signs into the
  // digits. An offset of -12600 seconds gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, so
  // "-03:30".
  if (long off = tm.tm_gmtoff; off != 0) {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    zone = fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  // Shown as every page shows a time: minutes and the zone ("2024-03-05 14:07 UTC+01:00").
  std::string shown = date + " " + clock.substr(0, 5) + " UTC" + (zone == "Z" ? std::string() : zone);
  return {shown, date + "T" + clock + zone};
}

// A usable timer period: non-positive values would make the loop spin.
Rewarmer::Duration PositiveOr(Rewarmer::Duration d, Rewarmer::Duration fallback, const char* which) {
  // The name in `which` only labels the warning, so the log tells which of the two intervals was
  // replaced.
  if (d > Rewarmer::Duration::zero()) return d;
  logger::WithField("interval", which)
      .WithDuration("given", std::chrono::duration_cast<std::chrono::nanoseconds>(d))
      .WithDuration("used", std::chrono::duration_cast<std::chrono::nanoseconds>(fallback))
      .Warn("Rewarm interval is not positive, using the default");
  return fallback;
}

}  // namespace

// Both intervals pass through PositiveOr, so the periodic loops start with usable periods.
// lastGood_ starts as an empty Cycle, so a section that fails in the very first cycle contributes
// nothing to the landing page.
Rewarmer::Rewarmer(std::shared_ptr<Cache> cache, std::shared_ptr<FeedCache> feedCache,
                   std::shared_ptr<const nostr::WikiService> wikiService,
                   std::shared_ptr<const nostr::FeedService> feedService,
                   std::shared_ptr<const nostr::EBooksService> ebooksService,
                   std::shared_ptr<const generator::HTMLGenerator> htmlGenerator, std::string wikiIndex,
                   std::string blogIndex, std::string feedRelay, int64_t maxFeedEvents, Duration interval,
                   Duration feedInterval, std::string articlesRelay)
    : cache_(std::move(cache)),
      feedCache_(std::move(feedCache)),
      wikiService_(std::move(wikiService)),
      feedService_(std::move(feedService)),
      ebooksService_(std::move(ebooksService)),
      htmlGenerator_(std::move(htmlGenerator)),
      wikiIndex_(std::move(wikiIndex)),
      blogIndex_(std::move(blogIndex)),
      feedRelay_(std::move(feedRelay)),
      maxFeedEvents_(maxFeedEvents),
      interval_(PositiveOr(interval, kDefaultPageInterval, "pages")),
      feedInterval_(PositiveOr(feedInterval, kDefaultFeedInterval, "feed")),
      articlesRelay_(std::move(articlesRelay)),
      lastGood_(std::make_shared<Cycle>()) {}

std::shared_ptr<Rewarmer> NewRewarmer(std::shared_ptr<Cache> cache, std::shared_ptr<FeedCache> feedCache,
                                      std::shared_ptr<const nostr::WikiService> wikiService,
                                      std::shared_ptr<const nostr::FeedService> feedService,
                                      std::shared_ptr<const nostr::EBooksService> ebooksService,
                                      std::shared_ptr<const generator::HTMLGenerator> htmlGenerator,
                                      std::string wikiIndex, std::string blogIndex, std::string feedRelay,
                                      int64_t maxFeedEvents, Rewarmer::Duration interval,
                                      Rewarmer::Duration feedInterval, std::string articlesRelay) {
  // The object has to be owned by a shared pointer, since runTask calls shared_from_this.
  return std::make_shared<Rewarmer>(std::move(cache), std::move(feedCache), std::move(wikiService),
                                    std::move(feedService), std::move(ebooksService), std::move(htmlGenerator),
                                    std::move(wikiIndex), std::move(blogIndex), std::move(feedRelay),
                                    maxFeedEvents, interval, feedInterval, std::move(articlesRelay));
}

// ---- tasks and schedule ----

void Rewarmer::runTask(const ctx::Context& ctx, void (Rewarmer::*task)(const ctx::Context&) const) {
  {
    // Counted before the thread exists. If the thread counted itself, WaitForTasks called right
    // after Start could see zero and return too early.
    std::lock_guard<std::mutex> lock(tasksMu_);
    ++runningTasks_;
  }
  // Detached so that the process can end while a cycle is under way; the task
  // keeps the rewarmer alive for as long as it runs.
  std::thread([self = shared_from_this(), ctx, task] {
    (self.get()->*task)(ctx);
    // The count drops under the same mutex the waiter uses, so the wake-up cannot slip in between
    // its test and its sleep.
    std::lock_guard<std::mutex> lock(self->tasksMu_);
    if (--self->runningTasks_ == 0) self->tasksCv_.notify_all();
  }).detach();
}

// The first two tasks run one cycle each straight away; the periodic ones wait a full period
// before their first. All four have their own thread, so an initial cycle that outlasts the period
// can overlap a periodic one.
void Rewarmer::Start(const ctx::Context& ctx) {
  runTask(ctx, &Rewarmer::rewarmPages);
  runTask(ctx, &Rewarmer::rewarmFeed);
  runTask(ctx, &Rewarmer::periodicRewarmPages);
  runTask(ctx, &Rewarmer::periodicRewarmFeed);
}

// Returns at once when nothing is running. After Start it returns only once the context has ended,
// because the periodic tasks do not finish before that.
void Rewarmer::WaitForTasks() {
  std::unique_lock<std::mutex> lock(tasksMu_);
  tasksCv_.wait(lock, [this] { return runningTasks_ == 0; });
}

// The loop calls the cycle on its own thread, so two periodic page cycles never overlap each
// other.
void Rewarmer::periodicRewarmPages(const ctx::Context& ctx) const { periodic(ctx, interval_, &Rewarmer::rewarmPages); }

void Rewarmer::periodicRewarmFeed(const ctx::Context& ctx) const {
  periodic(ctx, feedInterval_, &Rewarmer::rewarmFeed);
}

// Serves both schedules; `cycle` is the member function to run at each firing. Due times are
// computed from the fixed start, not from the end of the last cycle, so long cycles do not make
// the schedule drift.
void Rewarmer::periodic(const ctx::Context& ctx, Duration period,
                        void (Rewarmer::*cycle)(const ctx::Context&) const) const {
  using Clock = ctx::Clock;
  // A period of zero would also divide by zero in the lastDue step below.
  if (period <= Duration::zero()) period = kDefaultPageInterval;
  // Periods beyond a century never fire (and would overflow the clock).
  if (period > std::chrono::hours(24 * 365 * 100)) {
    // The task stays counted until the context ends, like a loop that is waiting for its next
    // firing.
    ctx.Wait();
    return;
  }
  // Firings fall due at start + k·period. While a cycle runs, the firings that
  // fall due collapse into one pending firing, served as soon as the cycle ends.
  const Clock::time_point start = Clock::now();
  int64_t k = 1;
  for (;;) {
    // True means the context ended before the firing fell due, so no further cycle is started.
    if (ctx.WaitUntil(start + k * period)) return;
    (this->*cycle)(ctx);
    if (ctx.Done()) return;
    Clock::time_point now = Clock::now();
    // With a 10 s period, take the cycle of k = 1, begun at 10 s. If it ends at 35 s, lastDue is
    // 3, so k becomes 3 and that overdue firing runs at once. If it ends at 15 s, lastDue is 1, so
    // k becomes 2 and the loop waits until 20 s.
    int64_t lastDue = (now - start) / period;  // the latest firing due by now
    k = lastDue > k ? lastDue : k + 1;
  }
}

// ---- page cycle ----

void Rewarmer::rewarmPages(const ctx::Context& ctx) const {
  logger::Info("Starting page cache rewarming...");
  Cycle cycle;
  // The wiki comes first because the blog and e-book sections build their link table from
  // cycle.wikiPages.
  rewarmWiki(ctx, cycle);
  // An empty blog index, a long-form kind of zero or less, or a missing e-book service switches
  // that section off. Its Ok flag then stays false, and the carry-over handles it like a failed
  // one.
  if (!blogIndex_.empty()) rewarmBlog(ctx, cycle);
  if (wikiService_->GetLongformKind() > 0) rewarmArticles(ctx, cycle);
  if (ebooksService_) rewarmEBooks(ctx, cycle);
  // Must come after all the sections and before the landing page, which reads the filled-in cycle.
  carryOverFailedSections(cycle);
  rewarmLanding(cycle);
  rewarmFeedPage(ctx);
  publishSiteFiles();
  reportConversions();
  logger::Info("Page cache rewarming completed");
}

// Returning early on a failed fetch leaves wikiOk false and the stored pages untouched. Errors
// after the fetch are logged and cost only the page concerned.
void Rewarmer::rewarmWiki(const ctx::Context& ctx, Cycle& cycle) const {
  auto index = wikiService_->FetchWikiIndex(ctx, wikiIndex_);
  if (!index) {
    logger::Warnf("Error fetching wiki index from ostrahaven: %v - keeping existing pages", index.error());
    return;
  }
  auto events = wikiService_->FetchWikiEvents(ctx, *index);
  if (!events) {
    logger::Warnf("Error fetching wiki events from ostrahaven: %v - keeping existing pages", events.error());
    return;
  }
  std::vector<generator::WikiPageInfo> pages;
  pages.reserve(events->size());
  // The full list is built before any rendering, since the index page and each article page take
  // it as input.
  for (const auto& ev : *events) pages.push_back({ev.DTag, ev.Title, ev.Summary});

  auto indexHTML = htmlGenerator_->GenerateWikiIndexPage(&*index, pages, kNoFeedItems);
  if (!indexHTML) {
    logger::Errorf("Error generating wiki index page: %v", indexHTML.error());
  } else if (auto st = cache_->Set("/wiki", std::move(*indexHTML)); !st) {
    logger::Errorf("Error caching wiki index page: %v", st.error());
  } else {
    logger::WithField("pages", pages.size()).Info("Wiki index page cached successfully");
  }

  // One profile lookup for every article's author.
  std::vector<std::string> authors;
  // An article without an event adds an empty string.
  for (const auto& ev : *events) authors.push_back(ev.Event ? ev.Event->pubkey : std::string());
  htmlGenerator_->LookUpWikiAuthors(ctx, authors);
  // Every article converted and its page built and stored on all converter
  // threads at once (a page's conversion is remembered by event id).
  // Two articles with one d tag share a path: the later one in the index has it.
  std::vector<size_t> order;
  std::unordered_set<std::string> taken;
  // Walking backwards lets the last article with a d tag claim it. For the tags a, b, a, index 2
  // takes a, index 1 takes b and index 0 is dropped, so order is 2, 1.
  for (size_t i = events->size(); i-- > 0;) {
    if (taken.insert((*events)[i].DTag).second) order.push_back(i);
  }
  // Puts the survivors back into index order, here 1, 2.
  std::reverse(order.begin(), order.end());
  // The callback runs on several threads. It only reads events, pages and order, and the paths it
  // stores are distinct because order holds one article per d tag.
  htmlGenerator_->Converter().ForEach(order.size(), [&](size_t k) {
    const auto& ev = (*events)[order[k]];
    auto html = htmlGenerator_->GenerateWikiPage(ev, pages, kNoFeedItems);
    if (!html) {
      logger::WithField("dtag", ev.DTag).Errorf("Error generating wiki page: %v", html.error());
    } else if (auto st = cache_->Set("/wiki/" + ev.DTag, std::move(*html)); !st) {
      logger::WithField("dtag", ev.DTag).Errorf("Error caching wiki page: %v", st.error());
    }
  });
  logger::WithField("articles", events->size()).Debug("Wiki pages built");
  publishWiki(ctx, *events);
  // Moved only now, because the pages above were rendered from this list.
  cycle.wikiPages = std::move(pages);
  cycle.wikiOk = true;
}

// The index is fetched with the same call as the wiki's, but its events are filtered by the blog
// kind. A failed fetch leaves blogOk false and the stored page in place.
void Rewarmer::rewarmBlog(const ctx::Context& ctx, Cycle& cycle) const {
  auto index = wikiService_->FetchWikiIndex(ctx, blogIndex_);
  if (!index) {
    logger::Warnf("Error fetching blog index from ostrahaven: %v - keeping existing pages", index.error());
    return;
  }
  const int64_t blogKind = wikiService_->GetBlogKind();
  auto events = wikiService_->FetchIndexEvents(ctx, *index, blogKind);
  if (!events) {
    logger::Warnf("Error fetching blog events from ostrahaven: %v - keeping existing pages", events.error());
    return;
  }
  logger::WithField("events", events->size()).WithField("kind", blogKind).Debug("Fetched blog events");

  const asciidoc::SiteArticles site = generator::SiteArticlesOf(cycle.wikiPages);  // wiki links stay on the site
  std::vector<nostr::BlogEvent> blogs;
  for (const auto& ev : *events) {
    auto blog = nostr::ParseBlogEvent(ev, blogKind);
    if (!blog) {
      // The event pointer may be null here, so the log falls back to an empty id. One bad event
      // costs only its own item.
      logger::WithField("event_id", ev ? ev->id : std::string()).Warnf("Error parsing blog event: %v", blog.error());
      continue;
    }
    blogs.push_back(std::move(*blog));
  }
  auto converted = htmlGenerator_->ProcessAsciiDocAll(Documents(blogs), &site);
  std::vector<generator::BlogItemInfo> items;
  // Results are matched to blogs by position, so `blogs` must not be reordered or filtered after
  // the batch conversion.
  for (size_t i = 0; i < blogs.size(); ++i) {
    const nostr::BlogEvent* blog = &blogs[i];
    auto& html = converted[i];
    std::string content;
    if (!html) {
      logger::WithField("dtag", blog->DTag).Warnf("Error processing blog content: %v", html.error());
      // The item stays on the page with its source shown as text. Escaping keeps characters such
      // as '<' in it from being read as markup.
      content = EscapeHTML(blog->Content);
    } else {
      content = std::move(*html);
    }
    items.push_back(MakeItem<generator::BlogItemInfo>(*blog, std::move(content)));
  }
  logger::WithField("items", items.size()).Debug("Generated blog items");
  publishBlog(ctx, *index, items);
  // The newest item is the index's first section, fixed before rendering.
  if (!items.empty()) cycle.newestBlogItem = items.front();
  // Set before the page is rendered: the flag speaks of the fetched content, so the landing page
  // gets the new item even if the blog page fails.
  cycle.blogOk = true;

  auto page = htmlGenerator_->GenerateBlogPage(*index, items, kNoFeedItems);
  if (!page) {
    logger::Errorf("Error generating blog page: %v", page.error());
  } else if (auto st = cache_->Set("/blog", std::move(*page)); !st) {
    logger::Errorf("Error caching blog page: %v", st.error());
  } else {
    logger::WithField("items", items.size()).Info("Blog page cached successfully");
  }
}

// Follows the steps of rewarmBlog, but asks a relay directly for events of one kind, up to a fixed
// limit, instead of going through an index.
void Rewarmer::rewarmArticles(const ctx::Context& ctx, Cycle& cycle) const {
  const int64_t longformKind = wikiService_->GetLongformKind();
  auto events = wikiService_->FetchLongformArticles(ctx, articlesRelay_, longformKind, kLongformArticleLimit);
  if (!events) {
    logger::Warnf("Error fetching longform articles from ostrahaven: %v - keeping existing pages",
                  events.error());
    return;
  }
  std::vector<nostr::LongformEvent> articles;
  for (const auto& ev : *events) {
    auto article = nostr::ParseLongformEvent(ev, longformKind);
    if (!article) {
      logger::WithField("event_id", ev ? ev->id : std::string())
          .Warnf("Error parsing longform article: %v", article.error());
      continue;
    }
    articles.push_back(std::move(*article));
  }
  // Long-form content is Markdown, and this conversion is given no wiki link table.
  auto converted = htmlGenerator_->ProcessMarkdownAll(Documents(articles));
  std::vector<generator::ArticleItemInfo> items;
  for (size_t i = 0; i < articles.size(); ++i) {
    const nostr::LongformEvent* article = &articles[i];
    auto& html = converted[i];
    std::string content;
    if (!html) {
      logger::WithField("dtag", article->DTag).Warnf("Error processing markdown content: %v", html.error());
      content = EscapeHTML(article->Content);
    } else {
      content = std::move(*html);
    }
    items.push_back(MakeItem<generator::ArticleItemInfo>(*article, std::move(content)));
  }
  logger::WithField("items", items.size()).Debug("Generated article items");
  publishArticles(ctx, items);
  if (!items.empty()) cycle.newestArticleItem = items.front();
  // Copied, not moved, because the articles page below is still rendered from items.
  cycle.articleItems = items;
  cycle.articlesOk = true;

  auto page = htmlGenerator_->GenerateArticlesPage(items, kNoFeedItems);
  if (!page) {
    logger::Errorf("Error generating articles page: %v", page.error());
  } else if (auto st = cache_->Set("/articles", std::move(*page)); !st) {
    logger::Errorf("Error caching articles page: %v", st.error());
  } else {
    logger::WithField("items", items.size()).Info("Articles page cached successfully");
  }
}

// Copies the service's book records into the generator's own type, publishes them, and then
// renders the list page. No content is converted in this method itself.
void Rewarmer::rewarmEBooks(const ctx::Context& ctx, Cycle& cycle) const {
  auto books = ebooksService_->FetchTopLevelIndexEvents(ctx);
  if (!books) {
    logger::Warnf("Error fetching e-books from ostrahaven: %v - keeping existing pages", books.error());
    return;
  }
  std::vector<generator::EBookInfo> ebooks;
  ebooks.reserve(books->size());
  for (const auto& b : *books) {
    generator::EBookInfo e;
    e.EventID = b.EventID;
    e.Title = b.Title;
    e.DTag = b.DTag;
    e.Author = b.Author;
    e.Summary = b.Summary;
    e.Image = b.Image;
    e.Type = b.Type;
    e.CreatedAt = b.CreatedAt;
    e.Naddr = b.Naddr;
    ebooks.push_back(std::move(e));
  }
  // The same wiki links as on the blog: the reader finds the blog's conversions remembered.
  const asciidoc::SiteArticles site = generator::SiteArticlesOf(cycle.wikiPages);
  publishEBooks(ctx, ebooks, &site);
  // A copy for the landing page; the local list is still needed for the e-books page.
  cycle.ebooks = ebooks;
  cycle.ebooksOk = true;

  auto page = htmlGenerator_->GenerateEBooksPage(ebooks, kNoFeedItems);
  if (!page) {
    logger::Errorf("Error generating e-books page: %v", page.error());
  } else if (auto st = cache_->Set("/ebooks", std::move(*page)); !st) {
    logger::Errorf("Error caching e-books page: %v", st.error());
  } else {
    logger::WithField("ebooks", ebooks.size()).Info("E-books page cached successfully");
  }
}

// Works in both directions, section by section: a fetched section updates the memory, and any
// other is filled from it. The choice follows the flag, not emptiness, so a blog fetched without
// items clears the remembered item instead of bringing an old one back.
void Rewarmer::carryOverFailedSections(Cycle& cycle) const {
  // The initial page cycle and a periodic one may run at the same time, and both update lastGood_.
  std::lock_guard<std::mutex> lock(lastGoodMu_);
  // A reference, so the assignments below change the stored memory itself.
  Cycle& last = *lastGood_;
  if (cycle.wikiOk) {
    last.wikiPages = cycle.wikiPages;
  } else {
    cycle.wikiPages = last.wikiPages;
  }
  if (cycle.blogOk) {
    last.newestBlogItem = cycle.newestBlogItem;
  } else {
    cycle.newestBlogItem = last.newestBlogItem;
  }
  // The list and its newest item move together, so the landing page does not mix articles from two
  // different cycles.
  if (cycle.articlesOk) {
    last.articleItems = cycle.articleItems;
    last.newestArticleItem = cycle.newestArticleItem;
  } else {
    cycle.articleItems = last.articleItems;
    cycle.newestArticleItem = last.newestArticleItem;
  }
  if (cycle.ebooksOk) {
    last.ebooks = cycle.ebooks;
  } else {
    cycle.ebooks = last.ebooks;
  }
}

// Expects a cycle that has been through carryOverFailedSections. A missing blog or article item is
// passed as a null pointer. When rendering or storing fails, the landing page already in the cache
// stays.
void Rewarmer::rewarmLanding(const Cycle& cycle) const {
  auto page = htmlGenerator_->GenerateLandingPage(
      cycle.wikiPages, cycle.newestBlogItem ? &*cycle.newestBlogItem : nullptr,
      cycle.newestArticleItem ? &*cycle.newestArticleItem : nullptr, cycle.articleItems, cycle.ebooks);
  if (!page) {
    logger::Errorf("Error generating landing page: %v", page.error());
  } else if (auto st = cache_->Set("/", std::move(*page)); !st) {
    logger::Errorf("Error caching landing page: %v", st.error());
  } else {
    logger::WithField("pages", cycle.wikiPages.size()).Info("Landing page cached successfully");
  }
}

void Rewarmer::rewarmFeedPage(const ctx::Context& ctx) const {
  // The list obtained is never modified afterwards; no lock is needed to read it.
  FeedItems current = feedCache_->Get();
  // The pointer can be dereferenced without a test, because the feed cache never returns null.
  // Notes and feed page both come from this one list, even if a feed cycle replaces it meanwhile.
  publishNotes(ctx, *current);
  auto items = convertFeedItemsToInfo(*current);
  auto page = htmlGenerator_->GenerateFeedPage(items);
  if (!page) {
    logger::Errorf("Error generating feed page: %v", page.error());
  } else if (auto st = cache_->Set("/feed", std::move(*page)); !st) {
    logger::Errorf("Error caching feed page: %v", st.error());
  } else {
    logger::WithField("items", items.size()).Info("Feed page cached successfully");
  }
}

// Logs one summary of the remembered conversions and the converter's workers at the end of a page
// cycle.
void Rewarmer::reportConversions() const {
  const auto& converter = htmlGenerator_->Converter();
  auto memo = converter.Memo().Snapshot();
  auto workers = converter.Workers();
  logger::WithField("remembered", memo.entries)
      .WithField("remembered_bytes", memo.bytes)
      .WithField("remembered_max_bytes", memo.maxBytes)
      .WithField("hits", memo.hits)
      .WithField("misses", memo.misses)
      .WithField("evictions", memo.evictions)
      .WithField("workers_running", workers.pids.size())
      .WithField("workers_started", workers.started)
      .WithField("workers_timed_out", workers.timedOut)
      .WithField("workers_crashed", workers.crashed)
      .WithField("workers_replaced", workers.replaced)
      .Info("Content conversions");
}

// ---- feed cycle ----

void Rewarmer::rewarmFeed(const ctx::Context& ctx) const {
  logger::WithField("relay", feedRelay_).WithField("max_events", maxFeedEvents_).Info("Starting feed cache rewarming");
  // A failed fetch returns before the feed cache is touched, so the previous list stays available
  // to the page cycle.
  auto fetched = feedService_->FetchFeedItems(ctx, feedRelay_, maxFeedEvents_);
  if (!fetched) {
    logger::WithField("relay", feedRelay_).Warnf("Error fetching feed: %v", fetched.error());
    return;
  }
  // Only a complete answer gets here, so an empty one is the truth (no notes,
  // or all deleted): the feed shows its empty state. A partial answer failed above.
  if (fetched->empty()) logger::WithField("relay", feedRelay_).Info("No feed items fetched");
  std::vector<FeedItem> items;
  items.reserve(fetched->size());
  for (const auto& f : *fetched) {
    items.push_back(FeedItem{f.EventID, f.Author, f.Content, f.Time, f.Link, f.Title, f.Summary, f.Image});
  }
  // Taken before the move below, after which items can no longer be relied on for its size.
  size_t n = items.size();
  // A new vector is handed over each time, so a page cycle still reading the old list is not
  // disturbed.
  feedCache_->Set(std::make_shared<const std::vector<FeedItem>>(std::move(items)));
  logger::WithField("items", n).WithField("relay", feedRelay_).Info("Feed cache rewarmed successfully");
}

// Keeps the order of the list. Title, summary and image are not carried over to the feed page's
// items.
std::vector<generator::FeedItemInfo> Rewarmer::convertFeedItemsToInfo(const std::vector<FeedItem>& items) {
  std::vector<generator::FeedItemInfo> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // One call yields both forms of the time, the readable one and the ISO one, so they describe
    // the same moment in the same zone.
    auto [time, iso] = FormatFeedTime(item.Time);
    generator::FeedItemInfo info;
    info.EventID = item.EventID;
    info.Author = item.Author;
    info.Content = item.Content;
    info.Time = std::move(time);
    info.TimeISO = std::move(iso);
    info.Link = item.Link;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace cache
