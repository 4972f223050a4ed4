#include "internal/asciidoc/sanitize_html.h"

#include <re2/re2.h>

#include "platform/sanitize/sanitize.h"

namespace asciidoc {

std::string RemoveActiveContent(const std::string& html) {
  static const RE2 script(R"re((?is)<script[^>]*>.*?</script>)re");
  static const RE2 handler(R"re((?i)\s*on\w+\s*=\s*(?:["'][^"']*["']|[^\s"'>]+))re");
  static const RE2 jsScheme(R"re((?i)javascript:)re");
  static const RE2 dataHTML(R"re((?i)data:\s*text/html)re");
  std::string out = html;
  for (const RE2* re : {&script, &handler, &jsScheme, &dataHTML}) RE2::GlobalReplace(&out, *re, "");
  return out;
}

std::string SanitizeHTML(const std::string& html) { return sanitize::Clean(RemoveActiveContent(html)); }

}  // namespace asciidoc
