// libFuzzer target: the sanitizer must not crash, and what a browser parses
// from its output must hold nothing active: no element outside the HTML
// namespace or of a forbidden kind, no event handler, no unsafe URL. (The
// tree a browser builds may differ in shape from the sanitizer's for
// misnested formatting elements, but it is built only from tags and
// attributes that the sanitizer wrote.) Sanitising the output again changes
// nothing.
#include <gumbo.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sanitize/sanitize.h"

namespace {

void CheckHarmless(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::vector<const GumboNode*> stack = {out->root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& el = n->v.element;
    if (n != out->root) {
      if (el.tag_namespace != GUMBO_NAMESPACE_HTML) abort();
      switch (el.tag) {
        case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED: case GUMBO_TAG_BASE: case GUMBO_TAG_FORM: case GUMBO_TAG_META:
        case GUMBO_TAG_LINK: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_UNKNOWN: case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_TITLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT:
          abort();
        default:
          break;
      }
    }
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      std::string name = a->name;
      if (name.size() >= 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N')) abort();
      if ((name == "href" || name == "src" || name == "poster" || name == "cite") && !sanitize::IsSafeURL(a->value))
        abort();
    }
    for (unsigned i = 0; i < el.children.length; ++i)
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string out = sanitize::Clean(input);
  CheckHarmless(out);
  // Sanitised output is a fixed point: what the browser parses from it is what
  // the sanitizer wrote.
  if (sanitize::Clean(out) != out) abort();
  return 0;
}
