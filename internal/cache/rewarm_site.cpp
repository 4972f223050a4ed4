// What a page cycle publishes besides the section pages: a page per blog
// section, longform article and e-book, the Atom feeds, the sitemap and the
// search index. Each part runs after its section's fetch succeeded and replaces
// that section's share of the sitemap and search; a failed fetch leaves them,
// as it leaves the section's pages.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "internal/asciidoc/converter.h"
#include "internal/cache/rewarm.h"
#include "internal/logger/logger.h"
#include "internal/nostr/naddr.h"
#include "internal/site/documents.h"
#include "internal/site/paths.h"
#include "internal/site/text.h"

namespace cache {
namespace {

// Upper bound on entries in every Atom feed built below. publishWiki cuts its list to this size
// first; the other feeds stop adding once they reach it.
constexpr size_t kFeedEntries = 50;
// Reader pages are built for the newest books first, up to this many per cycle.
constexpr size_t kMaxReaderBooks = 100;
// Caps the text each document brings to the search index. For e-books it also decides when further
// chapters are no longer turned into plain text.
constexpr size_t kSearchTextBytes = 64 * 1024;
constexpr size_t kSnippetBytes = 200;

// Tries DisplayName, then Name, then a shortened key, so a pubkey without a profile, or with both
// fields empty, still gets a label.
std::string displayName(const nostr::ProfileMap& profiles, const std::string& pubkey) {
  auto it = profiles.find(pubkey);
  if (it != profiles.end()) {
    if (!it->second.DisplayName.empty()) return it->second.DisplayName;
    if (!it->second.Name.empty()) return it->second.Name;
  }
  return nostr::ShortenPubkey(pubkey);
}

// The URI is set only when the key converts to an npub; the name is filled either way.
site::AtomAuthor atomAuthor(const nostr::ProfileMap& profiles, const std::string& pubkey) {
  site::AtomAuthor a;
  a.Name = displayName(profiles, pubkey);
  if (auto npub = nostr::PubkeyToNpub(pubkey)) a.URI = "nostr:" + *npub;
  return a;
}

// Gives one author per item, in item order and with repeats kept.
template <class Item>
std::vector<std::string> authorsOf(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Author);
  return out;
}

// The result serves both as the cache key and as the end of the feed's own URL, so both must come
// from here: "blog" gives "/feeds/blog.atom".
std::string feedPath(const std::string& name) { return "/feeds/" + name + ".atom"; }

// One of the site's Atom feeds: its id, its page and its own URL.
site::AtomFeed atomFeed(const std::string& base, const std::string& idPath, const std::string& pagePath,
                        const std::string& name, std::string title) {
  site::AtomFeed feed;
  feed.ID = base + idPath;
  feed.Title = std::move(title);
  feed.SelfURL = base + feedPath(name);
  feed.PageURL = base + pagePath;
  return feed;
}

// A failed store is logged and not reported to the caller, so the remaining steps of the cycle go
// on. The what argument only names the document in the log.
void storeDocument(Cache& cache, const std::string& path, std::string body, const char* what) {
  if (auto st = cache.Set(path, std::move(body)); !st) {
    logger::WithField("path", path).Errorf("Error caching %s: %v", what, st.error());
  }
}

// Paths the router would rewrite (".", "..", empty segments) cannot be served as they are.
bool servablePath(const std::string& p) {
  // Dots count only as whole segments: "/wiki/a/../b" is refused, while "/wiki/a..b" passes.
  if (p.empty() || p[0] != '/' || p.find("//") != std::string::npos) return false;
  for (std::string_view seg : {"/./", "/../"}) {
    if (p.find(seg) != std::string::npos) return false;
  }
  // A dot segment at the very end has no closing slash, so the search above misses it; this
  // catches "/wiki/..".
  return !(p.ends_with("/.") || p.ends_with("/.."));
}

// Shared by the blog and the articles. It writes each item's Path into the caller's list, renders
// and caches the pages, replaces the pages published under kind, then stores the section's feed. A
// page that fails is logged and skipped without stopping the others.
template <class Item>
void publishItems(const ctx::Context& ctx, const generator::HTMLGenerator& gen, Cache& cache,
                  site::Published& published, const std::string& kind, const std::string& sectionTitle,
                  const std::string& sectionPath, const std::string& feedTitle, std::vector<Item>& items) {
  std::vector<site::Address> addresses;
  for (const auto& it : items) addresses.push_back({it.Author, it.DTag});
  // Paths are matched to items by index, so addresses must keep the order and length of items.
  auto paths = site::AssignPaths(sectionPath + "/", addresses);
  for (size_t i = 0; i < items.size(); ++i) items[i].Path = paths[i];

  nostr::ProfileMap profiles = gen.fetchProfilesBatch(ctx, authorsOf(items));
  // One page per path (an item listed twice gets one), built side by side.
  std::vector<size_t> order;
  // Used twice: here it keeps the first item of each path, and in the feed loop below it holds the
  // paths that still await an entry.
  std::set<std::string> done;
  for (size_t i = 0; i < items.size(); ++i) {
    if (done.insert(items[i].Path).second) order.push_back(i);
  }
  // One slot per page, so parallel callbacks write to separate elements without a lock, and the
  // pages keep list order whichever finishes first. A slot left empty marks a page that failed.
  std::vector<std::optional<site::PublishedPage>> built(order.size());
  // The callback captures locals by reference and built is read right afterwards, so this relies
  // on ForEach returning only when all callbacks have ended.
  gen.Converter().ForEach(order.size(), [&](size_t k) {
    const size_t i = order[k];
    const Item& it = items[i];
    generator::ItemPage page;
    page.Kind = kind;
    page.SectionTitle = sectionTitle;
    page.SectionPath = sectionPath;
    page.Item = generator::AsBlogItem(it);
    // Neighbours follow list order: with three items, the page at index 1 links back to 0 and on
    // to 2. The first item gets no Previous and the last no Next.
    if (i > 0) page.Previous = {items[i - 1].Path, items[i - 1].Title};
    if (i + 1 < items.size()) page.Next = {items[i + 1].Path, items[i + 1].Title};
    auto html = gen.GenerateItemPage(page, profiles);
    if (!html) {
      logger::WithField("dtag", it.DTag).WithField("path", it.Path).Errorf("Error generating item page: %v", html.error());
      // Ends this callback only; built[k] stays empty, so the page is not published this cycle.
      return;
    }
    if (auto st = cache.Set(it.Path, std::move(*html)); !st) {
      logger::WithField("path", it.Path).Errorf("Error caching item page: %v", st.error());
      return;
    }
    site::PublishedPage p;
    p.Path = it.Path;
    p.LastMod = it.CreatedAt;
    p.Searchable = true;
    // Content already holds HTML here, as the feed entry below uses it for ContentHTML, so search
    // needs it reduced to plain text.
    std::string text = site::PlainText(it.Content);
    // Hits show the summary, or the start of the text when there is none.
    std::string shown = it.Summary.empty() ? site::Excerpt(text, kSnippetBytes) : it.Summary;
    // Any kind other than exactly "blog" is labelled "Article".
    p.Doc = {it.Path, it.Title, kind == "blog" ? "Blog" : "Article", shown, site::Excerpt(text, kSearchTextBytes)};
    built[k] = std::move(p);
  });
  std::vector<site::PublishedPage> pages;
  for (auto& p : built) {
    if (p) pages.push_back(std::move(*p));
  }
  const size_t stored = pages.size();
  logger::WithField("items", stored).WithField("section", sectionPath).Info("Item pages cached successfully");
  // Runs even when some or all pages failed, so kind then lists only what was rendered in this
  // cycle.
  published.Replace(kind, std::move(pages));

  const std::string& base = gen.SiteURL();
  // Drops the leading slash: "/blog" becomes "blog", and the feed lands at "/feeds/blog.atom".
  const std::string name = sectionPath.substr(1);
  site::AtomFeed feed = atomFeed(base, sectionPath, sectionPath, name, feedTitle);
  for (const auto& it : items) {
    if (feed.Entries.size() >= kFeedEntries) break;
    if (!done.count(it.Path)) continue;
    site::AtomEntry e;
    // URLs carry the escaped path, while the cache and the published pages are keyed by the
    // unescaped one.
    e.ID = base + site::EscapeURLPath(it.Path);
    e.Title = it.Title;
    e.Link = e.ID;
    e.Updated = it.CreatedAt;
    // A zero or negative PublishedAt counts as not given.
    e.Published = it.PublishedAt > 0 ? it.PublishedAt : it.CreatedAt;
    e.Author = atomAuthor(profiles, it.Author);
    e.Summary = it.Summary;
    e.ContentHTML = it.Content;
    feed.Entries.push_back(std::move(e));
    // Erasing the path makes a repeated item fail the count test above: items with paths P, Q, P
    // give two entries.
    done.erase(it.Path);
  }
  storeDocument(cache, feedPath(name), site::BuildAtom(feed), (kind + " feed").c_str());
}

}  // namespace

void Rewarmer::publishBlog(const ctx::Context& ctx, const nostr::IndexEvent& index,
                           std::vector<generator::BlogItemInfo>& items) const {
  std::string title = (index.Title.empty() ? htmlGenerator_->SiteName() + " blog" : index.Title);
  publishItems(ctx, *htmlGenerator_, *cache_, *published_, "blog", "Blog", "/blog", title, items);
}

// The kind "article" is also the key publishSiteFiles reads the newest date by, so the two strings
// must stay equal.
void Rewarmer::publishArticles(const ctx::Context& ctx, std::vector<generator::ArticleItemInfo>& items) const {
  publishItems(ctx, *htmlGenerator_, *cache_, *published_, "article", "Articles", "/articles",
               htmlGenerator_->SiteName() + " articles", items);
}

// Renders no pages: it records paths, dates and search text for the wiki and builds the recent
// changes feed. Whether a page is really in the cache is checked later, in publishSiteFiles.
void Rewarmer::publishWiki(const ctx::Context& ctx, const std::vector<nostr::WikiEvent>& events) const {
  std::vector<site::PublishedPage> pages;
  std::map<std::string, bool> seen;
  // Points into events, which stays unchanged during the call, so sorting and cutting this list
  // copies no event.
  std::vector<const nostr::WikiEvent*> changes;
  for (const auto& ev : events) {
    std::string path = "/wiki/" + ev.DTag;
    // The first event for a path wins. Events without an Event record are dropped because the
    // date, author and id below are read through it.
    if (!servablePath(path) || seen.count(path) || !ev.Event) continue;
    seen[path] = true;
    changes.push_back(&ev);
    site::PublishedPage p;
    p.Path = path;
    p.LastMod = ev.Event->created_at;
    p.Searchable = true;
    p.Doc = {path, ev.Title, "Wiki", ev.Summary, site::Excerpt(site::ValidUTF8(ev.Content), kSearchTextBytes)};
    pages.push_back(std::move(p));
  }
  published_->Replace("wiki", std::move(pages));

  // Recent changes: the newest versions first.
  std::stable_sort(changes.begin(), changes.end(), [](const nostr::WikiEvent* a, const nostr::WikiEvent* b) {
    // With the stable sort, events of the same second keep their order from events.
    return a->Event->created_at > b->Event->created_at;
  });
  // Cut before the authors are collected, so profiles are fetched only for entries that will
  // appear.
  if (changes.size() > kFeedEntries) changes.resize(kFeedEntries);
  std::vector<std::string> authors;
  for (const auto* ev : changes) authors.push_back(ev->Event->pubkey);
  nostr::ProfileMap profiles = htmlGenerator_->fetchProfilesBatch(ctx, authors);
  const std::string& base = htmlGenerator_->SiteURL();
  // The feed's id path has no trailing slash but its page path does. Atom readers recognise a feed
  // by its id, so that one should not change.
  site::AtomFeed feed = atomFeed(base, "/wiki", "/wiki/", "wiki", htmlGenerator_->SiteName() + " wiki: recent changes");
  for (const auto* ev : changes) {
    site::AtomEntry e;
    // The id follows the event, not the page, so a new version of a page shows up as a new entry
    // while its link stays the same.
    e.ID = "urn:nostr:event:" + ev->Event->id;
    e.Title = ev->Title;
    e.Link = base + site::EscapeURLPath("/wiki/" + ev->DTag);
    e.Updated = ev->Event->created_at;
    e.Author = atomAuthor(profiles, ev->Event->pubkey);
    e.Summary = ev->Summary.empty() ? site::Excerpt(site::ValidUTF8(ev->Content), 300) : ev->Summary;
    feed.Entries.push_back(std::move(e));
  }
  storeDocument(*cache_, feedPath("wiki"), site::BuildAtom(feed), "wiki feed");
}

// Fetches the books' contents, converts their sections together, then renders one reader page per
// book. Path is set only for books whose reader page is in the cache. Call it only when
// ebooksService_ is set, since it is used without a null test.
void Rewarmer::publishEBooks(const ctx::Context& ctx, std::vector<generator::EBookInfo>& ebooks,
                             const asciidoc::SiteArticles* siteArticles) const {
  std::vector<site::Address> addresses;
  for (const auto& b : ebooks) addresses.push_back({b.Author, b.DTag});
  auto paths = site::AssignPaths("/ebooks/", addresses);

  // With 130 books, the first 100 are fetched and rendered; the other 30 can still be linked if
  // the cache holds their pages.
  size_t count = std::min(ebooks.size(), kMaxReaderBooks);
  std::vector<nostr::EBookInfo> wanted;
  for (size_t i = 0; i < count; ++i) {
    nostr::EBookInfo b;
    b.EventID = ebooks[i].EventID;
    b.DTag = ebooks[i].DTag;
    b.Author = ebooks[i].Author;
    wanted.push_back(std::move(b));
  }
  // contents is read by the same index as wanted and ebooks, so it must hold one result per
  // requested book, in the same order.
  auto contents = ebooksService_->FetchBookContents(ctx, wanted);
  if (!contents) {
    // Reader pages from earlier cycles stay; the listing links those it still has.
    logger::Warnf("Error fetching e-book contents: %v - keeping existing pages", contents.error());
    for (size_t i = 0; i < ebooks.size(); ++i) {
      if (cache_->Get(paths[i])) ebooks[i].Path = paths[i];
    }
    // Returning before Replace leaves the e-books' share of the sitemap and search as it was.
    return;
  }

  std::vector<std::string> authors = authorsOf(ebooks);
  for (const auto& c : *contents) {
    // Event is read for every entry, parts included, so none may be null.
    for (const auto& e : c.Entries) authors.push_back(e.Event->pubkey);
  }
  nostr::ProfileMap profiles = htmlGenerator_->fetchProfilesBatch(ctx, authors);
  std::vector<site::PublishedPage> pages;
  // Books share sections: each event is converted once per cycle, all of them
  // on every converter worker at once (and remembered by event id across cycles).
  std::map<std::string, std::string> converted;
  {
    std::vector<generator::ContentDocument> docs;
    for (size_t i = 0; i < count; ++i) {
      if (!(*contents)[i].Found) continue;
      for (const auto& entry : (*contents)[i].Entries) {
        if (entry.IsPart || converted.count(entry.Event->id)) continue;
        // The empty placeholder marks the event as queued, so a section shared by two books is
        // added to docs once. The real HTML replaces it below.
        converted.emplace(entry.Event->id, std::string());
        docs.push_back({entry.Event->id, entry.Event->content});
      }
    }
    auto results = htmlGenerator_->ProcessAsciiDocAll(docs, siteArticles);
    for (size_t k = 0; k < docs.size(); ++k) {
      if (results[k]) {
        converted[docs[k].EventID] = std::move(*results[k]);
      } else {
        logger::WithField("event_id", docs[k].EventID).Warnf("Error processing e-book section: %v", results[k].error());
        // The chapter still appears, as escaped source text, instead of failing the whole book.
        converted[docs[k].EventID] = "<pre>" + site::XMLEscape(docs[k].Content) + "</pre>";
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const auto& c = (*contents)[i];
    if (!c.Found) continue;
    generator::ReaderPage page;
    page.Book = ebooks[i];
    page.Book.Path = paths[i];
    std::string text;
    // The page's date is the latest of the book and its entries: a book from 100 with chapters
    // from 90 and 140 gets 140.
    int64_t newest = ebooks[i].CreatedAt;
    for (const auto& entry : c.Entries) {
      generator::ReaderChapter ch;
      ch.Title = entry.Title;
      ch.Depth = entry.Depth;
      ch.Author = entry.Event->pubkey;
      ch.CreatedAt = entry.Event->created_at;
      newest = std::max(newest, ch.CreatedAt);
      if (!entry.IsPart) {
        // Copied, not moved, because another book may use the same section.
        ch.ContentHTML = converted[entry.Event->id];
        // The size is tested before adding, so the last chapter may overshoot the limit; the
        // Excerpt call below trims the result.
        if (text.size() < kSearchTextBytes) text += " " + site::PlainText(ch.ContentHTML);
      }
      page.Chapters.push_back(std::move(ch));
    }
    auto html = htmlGenerator_->GenerateEBookReaderPage(page, profiles);
    if (!html) {
      logger::WithField("dtag", ebooks[i].DTag).Errorf("Error generating e-book reader page: %v", html.error());
    } else if (auto st = cache_->Set(paths[i], std::move(*html)); !st) {
      logger::WithField("dtag", ebooks[i].DTag).Errorf("Error caching e-book reader page: %v", st.error());
    } else {
      site::PublishedPage p;
      p.Path = paths[i];
      p.LastMod = newest;
      p.Searchable = true;
      p.Doc = {paths[i], ebooks[i].Title, "E-book", ebooks[i].Summary, site::Excerpt(text, kSearchTextBytes)};
      pages.push_back(std::move(p));
    }
  }
  // Covers all books, not just the first count, so a page stored in an earlier cycle is still
  // linked.
  for (size_t i = 0; i < ebooks.size(); ++i) {
    if (cache_->Get(paths[i])) ebooks[i].Path = paths[i];
  }
  logger::WithField("ebooks", pages.size()).Info("E-book reader pages cached successfully");
  published_->Replace("ebook", std::move(pages));
}

// Notes get no pages of their own, only feed entries and a stamp with the newest time.
void Rewarmer::publishNotes(const ctx::Context& ctx, const std::vector<FeedItem>& notes) const {
  std::vector<std::string> authors;
  for (const auto& n : notes) authors.push_back(n.Author);
  nostr::ProfileMap profiles = htmlGenerator_->fetchProfilesBatch(ctx, authors);
  const std::string& base = htmlGenerator_->SiteURL();
  site::AtomFeed feed = atomFeed(base, "/feed", "/feed", "notes", htmlGenerator_->SiteName() + " notes");
  int64_t newest = 0;
  for (const auto& n : notes) {
    if (feed.Entries.size() >= kFeedEntries) break;
    // Whole seconds since the clock's epoch, the unit the other dates here use.
    int64_t t = std::chrono::duration_cast<std::chrono::seconds>(n.Time.time_since_epoch()).count();
    newest = std::max(newest, t);
    site::AtomEntry e;
    e.ID = "urn:nostr:event:" + n.EventID;
    e.Title = site::Excerpt(site::ValidUTF8(n.Content), 80);
    // Only web links are kept; an empty link or another scheme falls back to the site's feed page.
    e.Link = n.Link.starts_with("https://") || n.Link.starts_with("http://") ? n.Link : base + "/feed";
    e.Updated = t;
    e.Author = atomAuthor(profiles, n.Author);
    e.Summary = site::ValidUTF8(n.Content);
    feed.Entries.push_back(std::move(e));
  }
  // publishSiteFiles reads this stamp under the same name to date "/feed" and the landing page.
  // Without notes it is 0.
  published_->SetStamp("notes", newest);
  storeDocument(*cache_, feedPath("notes"), site::BuildAtom(feed), "notes feed");
}

// Works only from what the publish methods and the cache hold at this moment, so it must run after
// them to include their results.
void Rewarmer::publishSiteFiles() const {
  // The section pages, dated by their newest item.
  int64_t wiki = published_->Newest("wiki"), blog = published_->Newest("blog"),
          articles = published_->Newest("article"), books = published_->Newest("ebook"),
          notes = published_->Stamp("notes");
  int64_t newest = std::max({wiki, blog, articles, books, notes});
  // The two paths differ only for the wiki, which is listed as "/wiki/" but stored under "/wiki".
  struct Fixed {
    const char* path;     // as listed
    const char* cached;   // as stored
    int64_t lastMod;
  } fixed[] = {{"/", "/", newest},          {"/wiki/", "/wiki", wiki},       {"/blog", "/blog", blog},
               {"/articles", "/articles", articles}, {"/ebooks", "/ebooks", books}, {"/feed", "/feed", notes}};
  std::vector<site::SitemapEntry> entries;
  for (const auto& f : fixed) {
    if (cache_->Get(f.cached)) entries.push_back({f.path, f.lastMod});
  }
  // Listed without a cache lookup and with 0 for its date.
  entries.push_back({"/contact", 0});
  std::vector<site::SearchDocument> docs;
  for (auto& p : published_->All()) {
    // Only pages that are served (an item page that failed to render is not).
    if (!cache_->Get(p.Path)) continue;
    entries.push_back({p.Path, p.LastMod});
    if (p.Searchable) docs.push_back(std::move(p.Doc));
  }
  storeDocument(*cache_, "/sitemap.xml", site::BuildSitemap(htmlGenerator_->SiteURL(), entries), "sitemap");
  // Takes over docs. The stored JSON and the index handed to SetSearch come from this one object,
  // so both cover the same documents.
  auto index = std::make_shared<const site::SearchIndex>(std::move(docs));
  storeDocument(*cache_, "/search-index.json", index->JSON(), "search index");
  published_->SetSearch(index);
  logger::WithField("pages", entries.size()).WithField("documents", index->Size()).Info("Sitemap and search index built");
}

}  // namespace cache
