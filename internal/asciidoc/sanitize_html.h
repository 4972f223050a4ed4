// Sanitising of converted HTML (AsciiDoc and Markdown bodies).
#pragma once

#include <string>

namespace asciidoc {

// Removes, over the whole text and ignoring case: script elements, event
// handler attributes ("onclick=..."), every "javascript:" and every
// "data:text/html". The result then goes through the allowlist sanitizer
// (platform/sanitize), which keeps only the markup that converted documents
// consist of and checks every URL after entity decoding.
std::string SanitizeHTML(const std::string& html);

// The four pattern removals alone.
std::string RemoveActiveContent(const std::string& html);

}  // namespace asciidoc
