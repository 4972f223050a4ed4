// Link handling around the AsciiDoc conversion: wiki links and Nostr links in
// the source are pointed at the external event viewer, and links in the
// finished HTML are marked as external (new tab, noopener) or internal.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace asciidoc {

// The d tags of the articles this site publishes in its wiki.
using SiteArticles = std::unordered_set<std::string>;

// Turns a wiki link target into a d tag: lower case, blanks to "-", only
// a-z, 0-9, "-" and non-ASCII characters kept, runs of "-" collapsed, "-"
// trimmed. "Nostr: A Guide!" gives "nostr-a-guide".
std::string NormalizeDTag(const std::string& dTag);

// Where a wiki link to the d tag d points: this site's page for it when d is
// one of siteArticles, else the event viewer's lookup <base>/events?d=<d>.
std::string WikiTargetURL(const std::string& linkBaseURL, const SiteArticles* siteArticles, const std::string& d);

// Replaces [[target|text]] with link:<base>/events?d=<d tag>[text] (or, when
// the d tag is one of siteArticles, link:/wiki/<d tag>[text]), then
// nostr:naddr1... and nostr:nevent1... with <base>/events?id=<identifier>.
// Text that AsciiDoc shows verbatim is left alone: listing, literal, source,
// passthrough and comment blocks (delimited, styled or indented), inline code
// and inline passthroughs, literal table cells (by their own style or their
// column's); so are block anchors ([[id]] on a line of its own before a
// block).
std::string RewriteLinks(const std::string& content, const std::string& linkBaseURL,
                         const SiteArticles* siteArticles = nullptr);

// The host (with port) of an http or https link base URL, otherwise empty.
std::string LinkBaseDomain(const std::string& linkBaseURL);

// Whether a link counts as external: an http or https URL that does not
// contain the link base domain.
bool IsExternalLink(std::string_view href, const std::string& linkBaseDomain);

// Sanitises the HTML (SanitizeHTML) and marks links on the parsed document in
// the same pass: internal links lose their target attributes; external links
// without a target get target="_blank" and a rel with noopener noreferrer.
// The result is a fixed point of both SanitizeHTML and ProcessLinks.
std::string ProcessLinks(const std::string& html, const std::string& linkBaseURL);

}  // namespace asciidoc
