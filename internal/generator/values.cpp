/*
 * Turns the page records into the values the templates read, each field under the name of its
 * struct member. PageDataMap gives the common keys, and the landing and blog records add theirs to
 * that same flat map, as page methods elsewhere in the generator do. Most text goes in as plain
 * strings; item and page bodies are wrapped as HTML and the structured data as JS, so the choice
 * between escaped text and markup is made here. A field added to a record reaches the templates
 * only once it is added here too.
 */
#include "internal/generator/values.h"

namespace generator {

using tmpl::Map;
using tmpl::Value;

namespace {
// Trusted markup; the empty text stays a plain empty string so that it tests false.
Value htmlValue(const std::string& s) { return s.empty() ? Value(std::string()) : Value(tmpl::HTML{s}); }
}  // namespace

Value ToValue(const WikiPageInfo& v) {
  return Value(Map{{"DTag", v.DTag}, {"Title", v.Title}, {"Summary", v.Summary}});
}

namespace {
// Works for any record with these member names. Blog sections and articles thus get identical
// keys, and a field added here must exist in both structs.
template <class T>
Value contentItem(const T& v) {
  return Value(Map{{"DTag", v.DTag},
                   {"Title", v.Title},
                   {"Summary", v.Summary},
                   {"Content", htmlValue(v.Content)},
                   {"Author", v.Author},
                   {"Image", v.Image},
                   {"CreatedAt", v.CreatedAt},
                   {"Time", v.Time},
                   {"TimeISO", v.TimeISO},
                   {"Path", v.Path},
                   {"PublishedAt", v.PublishedAt}});
}
}  // namespace

Value ToValue(const BlogItemInfo& v) { return contentItem(v); }
Value ToValue(const ArticleItemInfo& v) { return contentItem(v); }

Value ToValue(const EBookInfo& v) {
  return Value(Map{{"EventID", v.EventID},
                   {"Title", v.Title},
                   {"DTag", v.DTag},
                   {"Author", v.Author},
                   {"Summary", v.Summary},
                   {"Image", v.Image},
                   {"Type", v.Type},
                   {"CreatedAt", v.CreatedAt},
                   {"Naddr", v.Naddr},
                   {"Time", v.Time},
                   {"TimeISO", v.TimeISO},
                   {"Path", v.Path}});
}

// Content is a plain string here, unlike in contentItem, because feed text is to be escaped like
// any other text.
Value ToValue(const FeedItemInfo& v) {
  return Value(Map{{"EventID", v.EventID},
                   {"Author", v.Author},
                   {"Content", v.Content},
                   {"Time", v.Time},
                   {"TimeISO", v.TimeISO},
                   {"Link", v.Link}});
}

Value ToValue(const ContactFormData& v) {
  return Value(Map{{"Subject", v.Subject}, {"Content", v.Content}, {"Labels", v.Labels}});
}

Value ToValue(const nostr::Profile& p) {
  return Value(Map{{"Pubkey", p.Pubkey},
                   {"Name", p.Name},
                   {"DisplayName", p.DisplayName},
                   {"About", p.About},
                   {"Picture", p.Picture},
                   {"Website", p.Website},
                   {"NIP05", p.NIP05},
                   {"Lud16", p.Lud16},
                   {"Banner", p.Banner}});
}

// Keeps the keys of the profile map, so a template can look up a profile by an item's Author.
Value ToValue(const nostr::ProfileMap& m) {
  Map out;
  for (const auto& [k, p] : m) out.emplace(k, ToValue(p));
  return Value(std::move(out));
}

// Returns a map rather than a Value so that callers can add keys before wrapping it. Later emplace
// calls do not replace a key already set here; replacing one takes insert_or_assign.
Map PageDataMap(const PageData& d) {
  Map m;
  m.emplace("Title", d.Title);
  m.emplace("Description", d.Description);
  m.emplace("Keywords", d.Keywords);
  m.emplace("CanonicalURL", d.CanonicalURL);
  m.emplace("OGImage", d.OGImage);
  m.emplace("OGType", d.OGType);
  // An unset document stays a plain empty string, which tests false, so a template can leave out
  // the script element.
  m.emplace("StructuredData", d.StructuredData.empty() ? Value(std::string()) : Value(tmpl::JS{d.StructuredData}));
  m.emplace("SiteName", d.SiteName);
  m.emplace("SiteURL", d.SiteURL);
  m.emplace("CurrentYear", d.CurrentYear);
  m.emplace("WikiPages", ToValue(d.WikiPages));
  m.emplace("BlogItems", ToValue(d.BlogItems));
  m.emplace("BlogSummary", d.BlogSummary);
  m.emplace("ArticleItems", ToValue(d.ArticleItems));
  m.emplace("FeedItems", ToValue(d.FeedItems));
  m.emplace("EBooks", ToValue(d.EBooks));
  m.emplace("Content", htmlValue(d.Content));
  m.emplace("Summary", d.Summary);
  m.emplace("TableOfContents", htmlValue(d.TableOfContents));
  // Pages without an author lookup get an empty map, so templates find a map under this key in
  // either case.
  m.emplace("Profiles", d.Profiles ? ToValue(*d.Profiles) : Value(Map{}));
  return m;
}

Value ToValue(const PageData& d) { return Value(PageDataMap(d)); }

Value ToValue(const LandingPageData& d) {
  Map m = PageDataMap(d.Page);
  // When there is no newest item the key is left out, rather than filled with an empty record that
  // would test true.
  if (d.NewestBlogItem) m.emplace("NewestBlogItem", ToValue(*d.NewestBlogItem));
  if (d.NewestArticleItem) m.emplace("NewestArticleItem", ToValue(*d.NewestArticleItem));
  m.emplace("AllArticleItems", ToValue(d.AllArticleItems));
  m.emplace("AllEBooks", ToValue(d.AllEBooks));
  return Value(std::move(m));
}

// The index fields share one level with the page's own keys, so a new name must differ from those
// in PageDataMap or emplace would ignore it.
Value ToValue(const BlogPageData& d) {
  Map m = PageDataMap(d.Page);
  m.emplace("BlogIndexTitle", d.BlogIndexTitle);
  m.emplace("BlogIndexAuthor", d.BlogIndexAuthor);
  m.emplace("BlogIndexImage", d.BlogIndexImage);
  m.emplace("BlogIndexSummary", d.BlogIndexSummary);
  return Value(std::move(m));
}

}  // namespace generator
