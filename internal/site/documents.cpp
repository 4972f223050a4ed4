/*
 * Builds the sitemap and Atom documents by appending to one string, in the order of the entries
 * given. Text and URLs pass through XMLEscape on the way in, while tags and indentation are
 * literals. Optional elements are left out when their value is empty or not positive, and elements
 * that Atom requires get a fallback.
 */
#include "internal/site/documents.h"

#include <algorithm>

#include "internal/site/text.h"

namespace site {

std::string BuildSitemap(const std::string& siteURL, const std::vector<SitemapEntry>& entries) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const auto& e : entries) {
    // Two layers of escaping: the path is escaped for the URL first, then the whole address for
    // XML. siteURL gets only the second.
    out += "  <url><loc>" + XMLEscape(siteURL + EscapeURLPath(e.Path)) + "</loc>";
    if (e.LastMod > 0) out += "<lastmod>" + UTCTimestamp(e.LastMod) + "</lastmod>";
    out += "</url>\n";
  }
  out += "</urlset>\n";
  return out;
}

namespace {

// Only `text` is escaped; `indent` and `name` are written raw and must be valid markup already.
void element(std::string& out, const char* indent, const char* name, const std::string& text) {
  out += indent;
  out += '<';
  out += name;
  out += '>';
  out += XMLEscape(text);
  out += "</";
  out += name;
  out += ">\n";
}

}  // namespace

std::string BuildAtom(const AtomFeed& feed) {
  int64_t updated = 0;
  for (const auto& e : feed.Entries) updated = std::max(updated, e.Updated);

  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  element(out, "  ", "id", feed.ID);
  element(out, "  ", "title", feed.Title);
  if (!feed.Subtitle.empty()) element(out, "  ", "subtitle", feed.Subtitle);
  out += "  <link rel=\"self\" type=\"application/atom+xml\" href=\"" + XMLEscape(feed.SelfURL) + "\"/>\n";
  out += "  <link rel=\"alternate\" type=\"text/html\" href=\"" + XMLEscape(feed.PageURL) + "\"/>\n";
  if (!feed.Icon.empty()) element(out, "  ", "icon", feed.Icon);
  element(out, "  ", "updated", UTCTimestamp(updated));
  for (const auto& e : feed.Entries) {
    out += "  <entry>\n";
    element(out, "    ", "id", e.ID);
    // Atom requires a title and an author name, hence the placeholders here and below.
    element(out, "    ", "title", e.Title.empty() ? std::string("Untitled") : e.Title);
    out += "    <link rel=\"alternate\" type=\"text/html\" href=\"" + XMLEscape(e.Link) + "\"/>\n";
    element(out, "    ", "updated", UTCTimestamp(e.Updated));
    if (e.Published > 0) element(out, "    ", "published", UTCTimestamp(e.Published));
    out += "    <author>\n";
    element(out, "      ", "name", e.Author.Name.empty() ? std::string("Unknown author") : e.Author.Name);
    if (!e.Author.URI.empty()) element(out, "      ", "uri", e.Author.URI);
    out += "    </author>\n";
    if (!e.Summary.empty()) element(out, "    ", "summary", e.Summary);
    if (!e.ContentHTML.empty()) {
      // With type "html" the markup travels as escaped text: "<p>" is written as "&lt;p&gt;", and
      // a reader unescapes it once to get the HTML. Written by hand because element() takes no
      // attributes.
      out += "    <content type=\"html\">" + XMLEscape(e.ContentHTML) + "</content>\n";
    }
    out += "  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}

}  // namespace site
