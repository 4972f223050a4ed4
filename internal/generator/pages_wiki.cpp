// Landing page, wiki article and wiki index.
#include "internal/asciidoc/processor.h"
#include "internal/generator/dates.h"
#include "internal/generator/html.h"
#include "internal/generator/outline.h"
#include "internal/generator/structured_data.h"
#include "internal/generator/values.h"
#include "internal/generator/wiki_content.h"

namespace generator {

errors::Result<std::string> HTMLGenerator::GenerateLandingPage(
    const std::vector<WikiPageInfo>& wikiPages, const BlogItemInfo* newestBlogItem,
    const ArticleItemInfo* newestArticleItem, const std::vector<ArticleItemInfo>& allArticleItems,
    const std::vector<EBookInfo>& allEBooks) const {
  // Keys are gathered from all the lists first, so that one batch lookup serves the whole page.
  // Empty keys are skipped; an author of several items appears several times.
  std::vector<std::string> authors;
  if (newestBlogItem && !newestBlogItem->Author.empty()) authors.push_back(newestBlogItem->Author);
  if (newestArticleItem && !newestArticleItem->Author.empty()) authors.push_back(newestArticleItem->Author);
  for (const auto& a : allArticleItems) {
    if (!a.Author.empty()) authors.push_back(a.Author);
  }
  for (const auto& e : allEBooks) {
    if (!e.Author.empty()) authors.push_back(e.Author);
  }
  nostr::ProfileMap profiles = fetchProfilesBatch(ctx::Context::Background(), authors);

  LandingPageData data;
  data.Page = basePage("Home", "Welcome to " + siteName_, siteURL_ + "/");
  data.Page.WikiPages = wikiPages;
  data.Page.Profiles = std::move(profiles);
  // A null pointer leaves the optional unset, and ToValue then omits the key altogether. The
  // newest items are copied with the Time their caller set, while the two lists below go through
  // WithTimes.
  if (newestBlogItem) data.NewestBlogItem = *newestBlogItem;
  if (newestArticleItem) data.NewestArticleItem = *newestArticleItem;
  data.AllArticleItems = WithTimes(allArticleItems, FormatDisplayTime);
  data.AllEBooks = WithTimes(allEBooks, FormatDisplayTime);

  return render("landing.html", ToValue(data), "failed to parse landing templates: %w",
                "failed to render landing template: %w");
}

errors::Result<std::string> HTMLGenerator::GenerateWikiPage(const nostr::WikiEvent& wiki,
                                                            const std::vector<WikiPageInfo>& wikiPages,
                                                            const std::vector<FeedItemInfo>& /*feedItems*/) const {
  const asciidoc::SiteArticles site = SiteArticlesOf(wikiPages);
  auto html = ConvertWikiContent(*asciidocProc_, wiki, &site);
  // A failed conversion ends here, before any lookup or rendering, and the caller gets the
  // converter's error.
  if (!html) return errors::Fail(html.error());

  // Only the page description falls back to the title. The structured data and data.Summary below
  // take the summary as it is, even when empty.
  std::string description = wiki.Summary.empty() ? wiki.Title : wiki.Summary;
  std::string canonical = siteURL_ + "/wiki/" + wiki.DTag;

  PageData data = basePage(wiki.Title, std::move(description), canonical);
  data.OGType = "article";
  data.StructuredData = generateArticleStructuredData(wiki.Title, wiki.Summary, canonical, siteName_);
  data.WikiPages = wikiPages;
  Outline outline = MakeOutline(*html, "section-");
  // Only the HTML is moved out; the headings and the reading time of the outline are still read
  // further down.
  data.Content = std::move(outline.HTML);
  data.Summary = wiki.Summary;
  // The author is shown by name, from the cycle's lookup of all wiki authors
  // when there was one.
  std::string author = wiki.Event ? wiki.Event->pubkey : std::string();
  nostr::ProfileMap known;
  // Uses what LookUpWikiAuthors stored, which spares a lookup per page. If Find reports nothing
  // usable, the page fetches this one author itself.
  if (wikiAuthors_->Find(author, AuthorProfiles::Clock::now(), &known)) {
    data.Profiles = std::move(known);
  } else {
    data.Profiles = fetchProfilesBatch(ctx::Context::Background(), {author});
  }

  tmpl::Map m = PageDataMap(data);
  m.insert_or_assign("Author", author);
  // Without an event or a positive timestamp, the map has neither Time nor TimeISO.
  if (wiki.Event && wiki.Event->created_at > 0) {
    m.insert_or_assign("Time", FormatDisplayTime(wiki.Event->created_at));
    m.insert_or_assign("TimeISO", FormatISOTime(wiki.Event->created_at));
  }
  m.insert_or_assign("ReadingMinutes", static_cast<int64_t>(outline.ReadingMinutes));
  tmpl::List headings;
  // Same threshold as on the item pages: below it the Outline key is still there, but holds an
  // empty list.
  if (outline.Headings.size() >= kMinOutlineHeadings) {
    for (const auto& h : outline.Headings) {
      headings.push_back(tmpl::Value(tmpl::Map{{"Level", static_cast<int64_t>(h.Level)}, {"ID", h.ID}, {"Text", h.Text}}));
    }
  }
  m.insert_or_assign("Outline", tmpl::Value(std::move(headings)));
  return render("page.html", tmpl::Value(std::move(m)), "failed to parse templates: %w",
                "failed to execute base template: %w");
}

// Meant to run before a round of GenerateWikiPage calls, so that one batch serves all of them. It
// can be const because the store is reached through a pointer and the generator's own members do
// not change.
void HTMLGenerator::LookUpWikiAuthors(const ctx::Context& ctx, const std::vector<std::string>& pubkeys) const {
  std::vector<std::string> keys;
  for (const auto& k : pubkeys) {
    if (!k.empty()) keys.push_back(k);
  }
  // With no key left or no client, nothing is stored: the call neither clears nor replaces earlier
  // results.
  if (keys.empty() || !nostrClient_) return;
  wikiAuthors_->Store(keys, fetchProfilesBatch(ctx, keys), AuthorProfiles::Clock::now());
}

errors::Result<std::string> HTMLGenerator::GenerateWikiIndexPage(
    const nostr::IndexEvent* wikiIndex, const std::vector<WikiPageInfo>& wikiPages,
    const std::vector<FeedItemInfo>& /*feedItems*/) const {
  std::string description = "Wiki documentation from " + siteName_;
  // An index without a summary keeps the general description, since an empty one would leave the
  // page undescribed. data.Summary below stays empty in that case.
  if (wikiIndex && !wikiIndex->Summary.empty()) description = wikiIndex->Summary;

  PageData data = basePage("Wiki", std::move(description), siteURL_ + "/wiki");
  data.WikiPages = wikiPages;
  if (wikiIndex) data.Summary = wikiIndex->Summary;
  // No keys beyond those of PageData are needed here, so the record is passed on without building
  // a map first.
  return renderTemplate("wiki.html", data);
}

}  // namespace generator
