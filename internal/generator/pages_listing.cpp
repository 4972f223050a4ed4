// Blog, longform articles, e-books and feed.
#include "internal/asciidoc/sanitize_html.h"
#include "internal/generator/dates.h"
#include "internal/generator/html.h"
#include "internal/generator/values.h"
#include "platform/sanitize/sanitize.h"

namespace generator {
namespace {

// Many bodies on one page: each item's ids (and the links to them) get a
// prefix of their own, a table of contents with one entry goes, and so does a
// leading heading that repeats the title the card already shows.
template <typename Item>
void PrepareBodies(std::vector<Item>& items, const std::string& idPrefix) {
  // Content is overwritten in place, so callers pass copies of their const input.
  for (size_t i = 0; i < items.size(); ++i) {
    sanitize::Policy policy = asciidoc::ContentPolicy();
    // Numbers start at 1, and the dash keeps them apart: with "s", items 1 and 11 get "s1-" and
    // "s11-". Without it, id "1x" in item 1 and id "x" in item 11 would both become "s11x".
    policy.idPrefix = idPrefix + std::to_string(i + 1) + "-";
    policy.dropShortTOC = true;
    // The title differs per item, as the prefix does, so the policy is set up anew on each pass.
    policy.dropLeadingTitle = items[i].Title;
    items[i].Content = sanitize::Clean(items[i].Content, policy);
  }
}

}  // namespace

// Copies the items with display times, prepares their bodies, then looks up the profiles of all
// authors in one batch before rendering.
errors::Result<std::string> HTMLGenerator::GenerateBlogPage(const nostr::IndexEvent& blogIndex,
                                                            const std::vector<BlogItemInfo>& blogItems,
                                                            const std::vector<FeedItemInfo>& /*feedItems*/) const {
  // The fallback serves only the page description; the summary fields below keep the index's own
  // text, even when it is empty.
  std::string description =
      blogIndex.Summary.empty() ? "Blog articles from " + siteName_ : blogIndex.Summary;
  std::vector<BlogItemInfo> items = WithTimes(blogItems, FormatDisplayTime);
  PrepareBodies(items, "s");

  std::vector<std::string> authors;
  // The index author goes first and empty authors are skipped. Repeats are not removed here, so an
  // author with three items is listed three times.
  if (!blogIndex.Author.empty()) authors.push_back(blogIndex.Author);
  for (const auto& it : blogItems) {
    if (!it.Author.empty()) authors.push_back(it.Author);
  }

  BlogPageData data;
  data.Page = basePage("Blog", std::move(description), siteURL_ + "/blog");
  // items is given up here; the author loop reads blogItems and does not depend on it.
  data.Page.BlogItems = std::move(items);
  data.Page.BlogSummary = blogIndex.Summary;
  // The method takes no context, so its caller has no way to cancel this lookup.
  data.Page.Profiles = fetchProfilesBatch(ctx::Context::Background(), authors);
  data.BlogIndexTitle = blogIndex.Title;
  data.BlogIndexAuthor = blogIndex.Author;
  data.BlogIndexImage = blogIndex.Image;
  data.BlogIndexSummary = blogIndex.Summary;

  return render("blog.html", ToValue(data), "failed to parse blog templates: %w",
                "failed to execute blog template: %w");
}

// Takes the same path as the blog page, without an index event: authors, times, bodies, profiles,
// render. Its bodies use the prefix "a" where the blog's use "s".
errors::Result<std::string> HTMLGenerator::GenerateArticlesPage(
    const std::vector<ArticleItemInfo>& articleItems, const std::vector<FeedItemInfo>& /*feedItems*/) const {
  std::vector<std::string> authors;
  for (const auto& it : articleItems) {
    if (!it.Author.empty()) authors.push_back(it.Author);
  }
  PageData data = basePage("Articles", "Longform articles from " + siteName_, siteURL_ + "/articles");
  data.ArticleItems = WithTimes(articleItems, FormatDisplayTime);
  PrepareBodies(data.ArticleItems, "a");
  data.Profiles = fetchProfilesBatch(ctx::Context::Background(), authors);
  return render("articles.html", ToValue(data), "failed to parse articles templates: %w",
                "failed to execute articles template: %w");
}

errors::Result<std::string> HTMLGenerator::GenerateEBooksPage(const std::vector<EBookInfo>& ebooks,
                                                              const std::vector<FeedItemInfo>& /*feedItems*/) const {
  // The input is const and the loop writes both time fields, hence the copy.
  std::vector<EBookInfo> copies = ebooks;
  std::vector<std::string> authors;
  for (auto& e : copies) {
    e.Time = FormatDisplayTime(e.CreatedAt);
    e.TimeISO = FormatISOTime(e.CreatedAt);
    if (!e.Author.empty()) authors.push_back(e.Author);
  }
  PageData data = basePage("E-Books", "Browse top-level publications (index events) from Nostr",
                           siteURL_ + "/ebooks");
  // Moved only after the loop has collected the authors from it.
  data.EBooks = std::move(copies);
  data.Profiles = fetchProfilesBatch(ctx::Context::Background(), authors);
  // E-books open in the event viewer, addressed by naddr.
  tmpl::Map m = PageDataMap(data);
  // This key is not part of PageData, so the page is turned into a map first and the key added
  // before the map is moved into render.
  m.emplace("LinkBaseURL", linkBaseURL_);
  return render("ebooks.html", tmpl::Value(std::move(m)), "failed to parse templates: %w",
                "failed to execute base template: %w");
}

// Items go to the template as they come, in the order given: times are not formatted here and
// bodies do not pass through PrepareBodies.
errors::Result<std::string> HTMLGenerator::GenerateFeedPage(const std::vector<FeedItemInfo>& feedItems) const {
  PageData data = basePage("Ostrahaven Feed", "Recent notes from Ostrahaven relay", siteURL_ + "/feed");
  data.FeedItems = feedItems;
  // Authors are shown by name and picture, as on the other pages.
  std::vector<std::string> authors;
  for (const auto& it : feedItems) authors.push_back(it.Author);
  // One batch covers the whole feed, so profiles are not looked up item by item.
  data.Profiles = fetchProfilesBatch(ctx::Context::Background(), authors);
  return render("feed.html", ToValue(data), "failed to parse feed templates: %w",
                "failed to execute feed template: %w");
}

}  // namespace generator
