/*
 * Replaces matches from left to right: the text between them is copied, and each match gives way
 * to what fn returns.
 */
#include "internal/asciidoc/regex_util.h"

namespace asciidoc {

std::string ReplaceAllFunc(std::string_view text, const RE2& re,
                           const std::function<std::string(const std::vector<std::string_view>& groups)>& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
  std::vector<std::string_view> views(static_cast<size_t>(n));
  std::string out;
  out.reserve(text.size());
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  // pos may equal the size, so that an empty match at the end counts too: x* on "ab" with "-" as
  // the replacement gives "-a-b-".
  while (pos <= text.size()) {
    // Passing the whole text with an offset, not a cut string, lets ^ and \b take account of what
    // stands before pos.
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) break;
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    for (int i = 0; i < n; ++i)
      views[static_cast<size_t>(i)] =
          groups[static_cast<size_t>(i)].data() ? std::string_view(groups[static_cast<size_t>(i)].data(),
                                                                   groups[static_cast<size_t>(i)].size())
                                                : std::string_view();
    out += fn(views);
    if (end == start) {
      // An empty match: keep the next byte and go on after it.
      if (end < text.size()) out += text[end];
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  // After an empty match at the end pos is size + 1, for which substr would throw.
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace asciidoc
