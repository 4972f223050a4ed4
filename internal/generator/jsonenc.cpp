/*
 * Forwards both functions to the encoders of tmpl, adding no escaping of its own.
 */
#include "internal/generator/jsonenc.h"

#include "platform/template/value.h"

namespace generator {

std::string JSONQuote(std::string_view s) { return tmpl::QuoteJSON(s); }

errors::Result<std::string> EncodeJSON(const tmpl::Value& v) { return tmpl::EncodeJSON(v); }

}  // namespace generator
