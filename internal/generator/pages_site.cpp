// The pages each item gets of its own (blog sections, longform articles,
// e-books read on the site) and the search page.
#include "internal/generator/dates.h"
#include "internal/generator/html.h"
#include "internal/generator/item_structured_data.h"
#include "internal/generator/outline.h"
#include "internal/generator/values.h"
#include "internal/nostr/naddr.h"
#include "internal/site/text.h"

namespace generator {
namespace {

// Limit handed to site::Excerpt when a description has to be taken from the body. A summary that
// the item brings itself is not shortened by it.
constexpr size_t kDescriptionBytes = 200;

// A profile whose two name fields are both empty counts like a missing one: both end at the
// shortened key.
std::string authorName(const nostr::ProfileMap& profiles, const std::string& pubkey) {
  auto it = profiles.find(pubkey);
  if (it != profiles.end()) {
    if (!it->second.DisplayName.empty()) return it->second.DisplayName;
    if (!it->second.Name.empty()) return it->second.Name;
  }
  return nostr::ShortenPubkey(pubkey);
}

// A key that cannot be converted gives an empty string, so a malformed author key does not fail
// the page.
std::string npubOf(const std::string& pubkey) {
  auto npub = nostr::PubkeyToNpub(pubkey);
  return npub ? *npub : std::string();
}

// Without a path the value is an empty string, which a template tests as false. A map holding two
// empty fields would still be a non-empty map.
tmpl::Value linkValue(const PageLink& l) {
  if (l.Path.empty()) return tmpl::Value(std::string());
  return tmpl::Value(tmpl::Map{{"Path", l.Path}, {"Title", l.Title}});
}

// Below kMinOutlineHeadings the list stays empty, so a short text gets no outline although its
// headings were found.
tmpl::Value headingsValue(const Outline& o) {
  tmpl::List l;
  if (o.Headings.size() < kMinOutlineHeadings) return tmpl::Value(std::move(l));
  for (const auto& h : o.Headings) {
    l.push_back(tmpl::Value(tmpl::Map{{"Level", static_cast<int64_t>(h.Level)}, {"ID", h.ID}, {"Text", h.Text}}));
  }
  return tmpl::Value(std::move(l));
}

}  // namespace

std::string HTMLGenerator::absoluteImage(const std::string& image) const {
  if (image.starts_with("https://")) return image;
  if (image.starts_with("/") && !image.starts_with("//")) return siteURL_ + image;
  return siteURL_ + defaultImage_;
}

// Takes the summary, else an excerpt of the body's plain text, else the title. The e-book reader
// passes no body, so there a missing summary leads straight to the title.
std::string HTMLGenerator::describe(const std::string& summary, const std::string& html,
                                    const std::string& title) const {
  if (!summary.empty()) return summary;
  std::string text = site::PlainText(html);
  if (!text.empty()) return site::Excerpt(text, kDescriptionBytes);
  return title;
}

errors::Result<std::string> HTMLGenerator::GenerateItemPage(const ItemPage& page,
                                                            const nostr::ProfileMap& profiles) const {
  const BlogItemInfo& it = page.Item;
  std::string canonical = siteURL_ + site::EscapeURLPath(it.Path);
  // This one call supplies the body, the heading list, the word count and the reading time used
  // below, so they all describe the same text.
  Outline outline = MakeOutline(it.Content, "section-");
  std::string description = describe(it.Summary, it.Content, it.Title);

  PageData data = basePage(it.Title, description, canonical);
  data.OGType = "article";
  data.OGImage = absoluteImage(it.Image);
  data.Profiles = profiles;
  ItemStructuredData sd;
  sd.Type = page.Kind == "blog" ? "BlogPosting" : "Article";
  sd.Headline = it.Title;
  sd.Description = description;
  sd.URL = canonical;
  sd.Image = data.OGImage;
  // PublishedAt is 0 when the event has none; the creation time then serves for both dates. With
  // PublishedAt 0 and CreatedAt 1709647629, both are 1709647629.
  sd.DatePublished = it.PublishedAt > 0 ? it.PublishedAt : it.CreatedAt;
  sd.DateModified = it.CreatedAt;
  sd.AuthorName = authorName(profiles, it.Author);
  sd.AuthorID = npubOf(it.Author);
  sd.SiteName = siteName_;
  sd.WordCount = static_cast<int64_t>(outline.Words);
  // Must be set before PageDataMap runs: the map copies the fields, and later changes to data
  // would not reach the template.
  data.StructuredData = BuildItemStructuredData(sd);

  BlogItemInfo item = it;
  // Without a creation time the copy keeps the Time and TimeISO that came with the item.
  if (item.CreatedAt > 0) {
    item.Time = FormatDisplayTime(item.CreatedAt);
    item.TimeISO = FormatISOTime(item.CreatedAt);
  }
  item.Content = outline.HTML;

  tmpl::Map m = PageDataMap(data);
  m.insert_or_assign("Item", ToValue(item));
  m.insert_or_assign("Kind", page.Kind);
  m.insert_or_assign("SectionTitle", page.SectionTitle);
  m.insert_or_assign("SectionPath", page.SectionPath);
  m.insert_or_assign("Previous", linkValue(page.Previous));
  m.insert_or_assign("Next", linkValue(page.Next));
  m.insert_or_assign("Outline", headingsValue(outline));
  m.insert_or_assign("ReadingMinutes", static_cast<int64_t>(outline.ReadingMinutes));
  // These two keys exist only when the publication time is known and differs from CreatedAt;
  // otherwise the map lacks them.
  if (it.PublishedAt > 0 && it.PublishedAt != it.CreatedAt) {
    m.insert_or_assign("Published", FormatDisplayTime(it.PublishedAt));
    m.insert_or_assign("PublishedISO", FormatISOTime(it.PublishedAt));
  }
  return render("post.html", tmpl::Value(std::move(m)), "failed to parse item templates: %w",
                "failed to execute item template: %w");
}

errors::Result<std::string> HTMLGenerator::GenerateEBookReaderPage(const ReaderPage& page,
                                                                   const nostr::ProfileMap& profiles) const {
  const EBookInfo& book = page.Book;
  std::string canonical = siteURL_ + site::EscapeURLPath(book.Path);
  PageData data = basePage(book.Title, describe(book.Summary, "", book.Title), canonical);
  data.OGType = "book";
  data.OGImage = absoluteImage(book.Image);
  data.Profiles = profiles;

  // Chapter ids, and the previous and next chapter with content of each.
  std::vector<std::string> ids;
  // Indexes of the chapters that have content, in ascending order, so neighbours in this list skip
  // the parts. With content at 0, 2 and 3, chapter 2 links back to 0 and on to 3.
  std::vector<int> withContent;
  size_t words = 0;
  std::vector<Outline> outlines;
  // This pass has to finish before the next one, because a Next link needs the id of a later
  // chapter. It pushes one id and one outline per chapter, empty ones included, so both vectors
  // share the index of page.Chapters.
  for (size_t i = 0; i < page.Chapters.size(); ++i) {
    ids.push_back("chapter-" + std::to_string(i + 1));
    // The chapter id goes into the prefix, such as "chapter-3-", because all chapters share one
    // page and equal headings in two of them must not get equal ids.
    outlines.push_back(MakeOutline(page.Chapters[i].ContentHTML, ids.back() + "-"));
    words += outlines.back().Words;
    if (!page.Chapters[i].ContentHTML.empty()) withContent.push_back(static_cast<int>(i));
  }
  tmpl::List toc, chapters;
  // Starting from the book's own time keeps the modification date from falling before it when the
  // chapters are older.
  int64_t newest = book.CreatedAt;
  for (size_t i = 0; i < page.Chapters.size(); ++i) {
    const auto& c = page.Chapters[i];
    newest = std::max(newest, c.CreatedAt);
    // With depth held to 1 to 4, Heading runs from 2 to 5: depth 1 gives 2, and depth 7 counts as
    // 4 and gives 5.
    int depth = std::clamp(c.Depth, 1, 4);
    toc.push_back(tmpl::Value(tmpl::Map{{"ID", ids[i]}, {"Title", c.Title}, {"Depth", static_cast<int64_t>(depth)}}));
    tmpl::Map cm{{"ID", ids[i]},
                 {"Title", c.Title},
                 {"Depth", static_cast<int64_t>(depth)},
                 {"Heading", static_cast<int64_t>(std::min(depth + 1, 6))},
                 {"Author", c.Author},
                 {"Content", c.ContentHTML.empty() ? tmpl::Value(std::string()) : tmpl::Value(tmpl::HTML{outlines[i].HTML})}};
    if (!c.ContentHTML.empty()) {
      // The search always finds i, since the first pass stored it under the same condition. The
      // result is the position within withContent, not a chapter index.
      auto pos = std::find(withContent.begin(), withContent.end(), static_cast<int>(i)) - withContent.begin();
      if (pos > 0) {
        size_t p = static_cast<size_t>(withContent[pos - 1]);
        cm.insert_or_assign("Previous", tmpl::Value(tmpl::Map{{"ID", ids[p]}, {"Title", page.Chapters[p].Title}}));
      }
      // The last chapter with content gets no Next key, just as the first gets no Previous.
      if (static_cast<size_t>(pos) + 1 < withContent.size()) {
        size_t n = static_cast<size_t>(withContent[pos + 1]);
        cm.insert_or_assign("Next", tmpl::Value(tmpl::Map{{"ID", ids[n]}, {"Title", page.Chapters[n].Title}}));
      }
    }
    chapters.push_back(tmpl::Value(std::move(cm)));
  }

  ItemStructuredData sd;
  sd.Type = "Book";
  sd.Headline = book.Title;
  sd.Description = data.Description;
  sd.URL = canonical;
  sd.Image = data.OGImage;
  sd.DatePublished = book.CreatedAt;
  sd.DateModified = newest;
  sd.AuthorName = authorName(profiles, book.Author);
  sd.AuthorID = npubOf(book.Author);
  sd.SiteName = siteName_;
  sd.WordCount = static_cast<int64_t>(words);
  data.StructuredData = BuildItemStructuredData(sd);

  EBookInfo b = book;
  b.Time = FormatDisplayTime(book.CreatedAt);
  b.TimeISO = FormatISOTime(book.CreatedAt);
  tmpl::Map m = PageDataMap(data);
  m.insert_or_assign("Book", ToValue(b));
  m.insert_or_assign("Contents", tmpl::Value(std::move(toc)));
  m.insert_or_assign("Chapters", tmpl::Value(std::move(chapters)));
  m.insert_or_assign("LinkBaseURL", linkBaseURL_);
  // Rounds up at 220 words a minute: 220 words give 439 / 220 = 1 and 221 give 440 / 220 = 2. No
  // words give 0, which the next line raises to 1.
  int minutes = static_cast<int>((words + 219) / 220);
  m.insert_or_assign("ReadingMinutes", static_cast<int64_t>(minutes < 1 ? 1 : minutes));
  return render("reader.html", tmpl::Value(std::move(m)), "failed to parse reader templates: %w",
                "failed to execute reader template: %w");
}

errors::Result<std::string> HTMLGenerator::GenerateSearchPage(const std::string& query,
                                                              const std::vector<site::SearchHit>& hits) const {
  PageData data = basePage("Search", "Search the wiki, the blog, the articles and the e-books of " + siteName_,
                           siteURL_ + "/search");
  tmpl::Map m = PageDataMap(data);
  tmpl::List list;
  for (const auto& h : hits) {
    list.push_back(tmpl::Value(
        tmpl::Map{{"Path", h.Path}, {"Title", h.Title}, {"Section", h.Section}, {"Summary", h.Summary}}));
  }
  m.insert_or_assign("Query", site::ValidUTF8(query));
  // Hits is empty both before a search and after one that found nothing; this flag tells the two
  // apart.
  m.insert_or_assign("Searched", !query.empty());
  m.insert_or_assign("Hits", tmpl::Value(std::move(list)));
  return render("search.html", tmpl::Value(std::move(m)), "failed to parse search templates: %w",
                "failed to execute search template: %w");
}

}  // namespace generator
