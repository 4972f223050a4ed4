// The rules of the contact form: field limits, the characters a field keeps,
// and where a form post may come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"

namespace server {

// Field limits in characters (Unicode code points, counted after cleaning), and
// the largest form body read: enough for every field at its limit even when each
// character is four UTF-8 bytes written as %XX escapes.
inline constexpr size_t kMaxSubjectChars = 200;
inline constexpr size_t kMaxMessageChars = 10000;
inline constexpr size_t kMaxLabelsChars = 200;
inline constexpr int64_t kMaxContactFormBytes = 128 << 10;

// Drops the C0 control characters other than tab and line feed (so CR LF line
// ends become LF): relays that check ids strictly refuse events holding them.
std::string StripControlCharacters(std::string_view s);

// Code points in UTF-8 text (bytes that do not continue a sequence).
size_t CountCharacters(std::string_view s);

// At most `maxChars` code points of s, never cutting a UTF-8 sequence.
std::string TruncateCharacters(std::string_view s, size_t maxChars);

// Whether a form post comes from the site's own pages. Browsers send Origin with
// every POST (and Referer when they hold Origin back); the post is refused when
// the one present names another origin, or Origin is "null". Accepted origins are
// that of siteURL and http:// or https:// followed by the request's own Host (the
// site under another name it is served at, such as 127.0.0.1 in development).
// A post with neither header comes from no browser page and is accepted.
bool FromOwnSite(const http::Request& r, const std::string& siteURL);

// "scheme://host[:port]" of an absolute URL, lower-cased, default port dropped;
// nullopt when the text is no absolute http(s) URL.
std::optional<std::string> OriginOf(std::string_view url);

}  // namespace server
