// The functions every page template can call: year, json, hasPrefix,
// shortenPubkey, pubkeyToNpub, truncate, icon and dict.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/template/value.h"

namespace generator {

// The eight functions, for tmpl::Set::Funcs before parsing.
const std::map<std::string, tmpl::Func>& TemplateFuncs();

// s itself when it has at most maxLen bytes, else its first maxLen bytes and "...". A cut
// never splits a UTF-8 sequence: it moves back to the start of the character it would
// split, so the result may be shorter. A negative maxLen fails.
errors::Result<std::string> Truncate(std::string_view s, int64_t maxLen);

// The short display form of a public key: its npub's first 8 and last 4 characters around
// "..."; text that is no key is shortened the same way, with both cuts on character
// boundaries.
std::string ShortenPubkey(std::string_view pubkey);

// Inline SVG markup of static/icons/<name>.svg under the working directory,
// trimmed and without a leading XML declaration; empty when unreadable.
tmpl::HTML Icon(std::string_view name);

// Icon markup from file text (the steps after reading).
std::string CleanIconText(std::string_view text);

}  // namespace generator
