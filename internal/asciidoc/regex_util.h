// Replace-all with a computed replacement, in the manner of Go's
// Regexp.ReplaceAllStringFunc, for RE2.
#pragma once

#include <re2/re2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace asciidoc {

// fn receives the whole match as groups[0] and the submatches after it
// (empty views for groups that did not take part).
std::string ReplaceAllFunc(std::string_view text, const RE2& re,
                           const std::function<std::string(const std::vector<std::string_view>& groups)>& fn);

}  // namespace asciidoc
