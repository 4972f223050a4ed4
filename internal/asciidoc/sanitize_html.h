// Sanitising of converted HTML (AsciiDoc and Markdown bodies).
#pragma once

#include <string>
#include <string_view>

#include "platform/sanitize/sanitize.h"

namespace asciidoc {

// Every id written by the converters (and every fragment link to one) gets
// this prefix, so that content can never take an id of the page around it.
inline constexpr std::string_view kContentIdPrefix = "c-";

// True for the class names that Asciidoctor and marked write themselves
// (block and list styles, table frames, callouts, icons, highlighting); any
// other class, such as one an author sets with a role, is dropped.
bool IsConverterClass(std::string_view name);

// The allowlist policy for converted bodies: content ids prefixed, only the
// converters' classes, scrollable blocks focusable.
sanitize::Policy ContentPolicy();

// Runs the allowlist sanitizer (platform/sanitize) with ContentPolicy: keeps
// only the markup that converted documents consist of, checks every URL after
// entity decoding, and removes "javascript:" and "data:text/html" from
// attribute values. Text is never changed. Idempotent.
std::string SanitizeHTML(const std::string& html);

}  // namespace asciidoc
