// Fuzzes the link steps around AsciiDoc conversion with the link base URL
// taken from the input too (the first line; the rest is the content), since
// the configured base reaches every comparison in them. Checks: the base's
// domain holds no slash; the sanitising pass that marks links gives a fixed
// point (marking or sanitising again changes nothing) and lets no active
// content back in.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/asciidoc/links.h"
#include "internal/asciidoc/sanitize_html.h"
#include "tests/fuzz/support/response_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto nl = in.find('\n');
  std::string base(in.substr(0, nl));
  std::string content(nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1));

  std::string domain = asciidoc::LinkBaseDomain(base);
  if (domain.find('/') != std::string::npos || base.find(domain) == std::string::npos)
    fuzzing::Fail("LinkBaseDomain", domain);

  (void)asciidoc::RewriteLinks(content, base);

  std::string once = asciidoc::ProcessLinks(content, base);
  std::string twice = asciidoc::ProcessLinks(once, base);
  if (twice != once) fuzzing::Fail("ProcessLinks is not idempotent", once + "\n----\n" + twice);
  std::string again = asciidoc::SanitizeHTML(once);
  if (again != once) fuzzing::Fail("marked HTML is not a fixed point of the sanitizer", once + "\n----\n" + again);
  for (const char* bad : {"<script", "<iframe", "<svg", "<math", "<style", "<object", "<embed", "<base", "<form"})
    if (once.find(bad) != std::string::npos) fuzzing::Fail("active content after link marking", once);
  return 0;
}
