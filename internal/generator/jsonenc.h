// JSON encoding that is safe to place inside HTML: "<", ">" and "&" (and the
// JavaScript line separators) are written as \u escapes, so no encoded value
// can close a script element or start markup.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tmpl {
class Value;
}

namespace generator {

// The JSON string literal for s, quotes included. Invalid UTF-8 becomes U+FFFD.
std::string JSONQuote(std::string_view s);

// The JSON text of a template value: maps as objects in key order, lists as
// arrays, trusted kinds as strings, the empty value as null. Functions and
// non-finite numbers cannot be encoded.
errors::Result<std::string> EncodeJSON(const tmpl::Value& v);

}  // namespace generator
