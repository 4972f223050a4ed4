// The escaping functions that the contextual escaper adds to printing actions, and the
// text/template built-ins html, js and urlquery.
#pragma once

#include <string>
#include <string_view>

#include "platform/template/context.h"
#include "platform/template/node.h"

namespace tmpl::internal {

// Appends escaper e applied to s (of content type t) to out.
void ApplyEscaper(Esc e, std::string_view s, ContentType t, std::string& out);
// jsValEscaper on a whole value.
void JsValEscape(const Value& v, std::string& out);

void HTMLEscapeBuiltin(std::string_view s, std::string& out);
void JSEscapeBuiltin(std::string_view s, std::string& out);
void QueryEscape(std::string_view s, std::string& out);

std::string StripTags(std::string_view html);

}  // namespace tmpl::internal
