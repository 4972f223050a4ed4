// Text helpers for documents built from hostile event content: XML-safe text,
// URL path escaping and the readable text of sanitised HTML.
#pragma once

#include <string>
#include <string_view>

namespace site {

// s with invalid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view s);

// Character data or attribute text for XML 1.0: invalid UTF-8 becomes U+FFFD,
// characters XML cannot carry (C0 controls but tab, LF and CR; U+FFFE, U+FFFF)
// are dropped, and & < > " ' are escaped.
std::string XMLEscape(std::string_view s);

// A site path with every byte outside the unreserved set and "/" percent-encoded
// ("/blog/caf%C3%A9"), as sitemaps and feeds want their URLs.
std::string EscapeURLPath(std::string_view path);

// The readable text of an HTML fragment: tags removed (with script and style
// content), the common entities decoded, white space collapsed to single blanks.
std::string PlainText(std::string_view html);

// The first maxBytes bytes of s cut at a word boundary (never inside a UTF-8
// sequence), followed by "…" when anything was cut.
std::string Excerpt(std::string_view s, size_t maxBytes);

// Words of plain text (runs of letters and digits; every non-ASCII character
// counts as a letter).
size_t CountWords(std::string_view text);

// UTC RFC 3339 form of Unix seconds: "2024-03-05T14:07:09Z".
std::string UTCTimestamp(int64_t unixSeconds);

}  // namespace site
