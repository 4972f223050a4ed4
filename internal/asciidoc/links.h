// Link handling around the AsciiDoc conversion: wiki links and Nostr links in
// the source are pointed at the external event viewer, and links in the
// finished HTML are marked as external (new tab, noopener) or internal.
#pragma once

#include <string>

namespace asciidoc {

// Turns a wiki link target into a d tag: lower case, blanks to "-", only
// a-z, 0-9, "-" and non-ASCII characters kept, runs of "-" collapsed, "-"
// trimmed. "Nostr: A Guide!" gives "nostr-a-guide".
std::string NormalizeDTag(const std::string& dTag);

// Replaces [[target|text]] with link:<base>/events?d=<d tag>[text], then
// nostr:naddr1... and nostr:nevent1... with <base>/events?id=<identifier>.
std::string RewriteLinks(const std::string& content, const std::string& linkBaseURL);

// The host (with port) of an http or https link base URL, otherwise empty.
std::string LinkBaseDomain(const std::string& linkBaseURL);

// Rewrites every <a ... href="..."> start tag: internal links lose their
// target attributes; external http(s) links without a target get
// target="_blank" and a rel with noopener noreferrer.
std::string ProcessLinks(const std::string& html, const std::string& linkBaseURL);

}  // namespace asciidoc
