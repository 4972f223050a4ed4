// Bounding the element nesting of untrusted HTML before it is parsed: the
// HTML5 parser's cost grows with the square of the nesting depth, so a body
// of a few hundred kilobytes of unclosed <div> tags would take minutes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sanitize {

// Start tags that would open an element deeper than maxDepth (as estimated by
// a light scan that follows end tags and the implicit closing of p, li, dt,
// dd, tr, td and th within their list, table or paragraph) are removed; everything else is left as it is. Returns
// the input unchanged when it stays within the bound.
std::string LimitNesting(std::string_view html, size_t maxDepth);

}  // namespace sanitize
