// Landing page, wiki article and wiki index.
#include "internal/asciidoc/processor.h"
#include "internal/asciidoc/wiki_format.h"
#include "internal/generator/wiki_content.h"
#include "internal/generator/dates.h"
#include "internal/generator/html.h"
#include "internal/generator/structured_data.h"
#include "internal/generator/values.h"

namespace generator {

errors::Result<std::string> ConvertWikiContent(const asciidoc::Processor& proc, const nostr::WikiEvent& wiki) {
  std::string mime, format;
  if (wiki.Event) {
    mime = nostr::FirstTagValue(*wiki.Event, "m");
    format = nostr::FirstTagValue(*wiki.Event, "format");
  }
  if (asciidoc::ChooseWikiFormat(mime, format, wiki.Content) == asciidoc::WikiFormat::Djot)
    return proc.ProcessDjot(wiki.Content);
  return proc.Process(wiki.Content);
}

errors::Result<std::string> HTMLGenerator::GenerateLandingPage(
    const std::vector<WikiPageInfo>& wikiPages, const BlogItemInfo* newestBlogItem,
    const ArticleItemInfo* newestArticleItem, const std::vector<ArticleItemInfo>& allArticleItems,
    const std::vector<EBookInfo>& allEBooks) const {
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
  if (newestBlogItem) data.NewestBlogItem = *newestBlogItem;
  if (newestArticleItem) data.NewestArticleItem = *newestArticleItem;
  data.AllArticleItems = WithTimes(allArticleItems, FormatLongTime);
  data.AllEBooks = WithTimes(allEBooks, FormatLongTime);

  return render("landing.html", ToValue(data), "failed to parse landing templates: %w",
                "failed to render landing template: %w");
}

errors::Result<std::string> HTMLGenerator::GenerateWikiPage(const nostr::WikiEvent& wiki,
                                                            const std::vector<WikiPageInfo>& wikiPages,
                                                            const std::vector<FeedItemInfo>& /*feedItems*/) const {
  auto html = ConvertWikiContent(*asciidocProc_, wiki);
  if (!html) return errors::Fail(html.error());

  std::string description = wiki.Summary.empty() ? wiki.Title : wiki.Summary;
  std::string canonical = siteURL_ + "/wiki/" + wiki.DTag;

  PageData data = basePage(wiki.Title, std::move(description), canonical);
  data.OGType = "article";
  data.StructuredData = generateArticleStructuredData(wiki.Title, wiki.Summary, canonical, siteName_);
  data.WikiPages = wikiPages;
  data.Content = std::move(*html);
  data.Summary = wiki.Summary;
  data.Profiles = nostr::ProfileMap{};
  return renderTemplate("page.html", data);
}

errors::Result<std::string> HTMLGenerator::GenerateWikiIndexPage(
    const nostr::IndexEvent* wikiIndex, const std::vector<WikiPageInfo>& wikiPages,
    const std::vector<FeedItemInfo>& /*feedItems*/) const {
  std::string description = "Wiki documentation from " + siteName_;
  if (wikiIndex && !wikiIndex->Summary.empty()) description = wikiIndex->Summary;

  PageData data = basePage("Wiki", std::move(description), siteURL_ + "/wiki");
  data.WikiPages = wikiPages;
  if (wikiIndex) data.Summary = wikiIndex->Summary;
  return renderTemplate("wiki.html", data);
}

}  // namespace generator
