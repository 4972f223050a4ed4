// libFuzzer target for the link and pattern steps: no crash, d tags in their
// normal form, and the whole post-conversion chain stable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/asciidoc/links.h"
#include "internal/asciidoc/sanitize_html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  std::string d = asciidoc::NormalizeDTag(input);
  if (d.find("--") != std::string::npos) abort();
  if (!d.empty() && (d.front() == '-' || d.back() == '-')) abort();
  for (unsigned char c : d)
    if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) abort();

  const asciidoc::SiteArticles site = {"page"};
  std::string rewritten = asciidoc::RewriteLinks(input, "https://viewer.example", &site);
  if (input.find("[[") == std::string::npos && input.find("nostr:") == std::string::npos && rewritten != input)
    abort();

  std::string html = asciidoc::ProcessLinks(input, "https://viewer.example");
  if (asciidoc::SanitizeHTML(html) != html) abort();  // what reaches a page is a fixed point
  for (const char* bad : {"<script", "<iframe", "<svg", "<math", "<style", "<object", "<embed", "<base", "<form"})
    if (html.find(bad) != std::string::npos) abort();
  return 0;
}
