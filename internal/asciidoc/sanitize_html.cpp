/*
 * Supplies the rules for sanitising converted HTML, while the platform sanitizer does the work: a
 * policy with an id prefix, a class filter and focusable blocks. The class filter takes one name
 * at a time and tries an exact list first, then families with a common prefix, then the sub-scopes
 * of highlight.js.
 */
#include "internal/asciidoc/sanitize_html.h"

#include <string_view>

namespace asciidoc {
namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// False for an empty string, so that a bare prefix such as "sect" or "hljs-" is not accepted as a
// class.
bool AllOf(std::string_view s, bool (*fn)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!fn(c)) return false;
  return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// + and # admit names such as language-c++ and language-c#; capital letters are refused.
bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '_' || c == '+' || c == '#'; }

}  // namespace

bool IsConverterClass(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      // Blocks.
      "paragraph", "lead", "content", "title", "listingblock", "literalblock", "literal", "highlight",
      "highlightjs", "prettyprint", "linenums", "admonitionblock", "note", "tip", "important", "caution",
      "warning", "icon", "exampleblock", "sidebarblock", "quoteblock", "verseblock", "attribution", "citetitle",
      "imageblock", "image", "videoblock", "audioblock", "openblock", "abstract", "partintro", "stemblock",
      "sectionbody", "preamble", "discrete", "float", "thematicbreak", "page-break", "footnotes", "footnote",
      "toc", "toc2", "toctitle", "tableblock", "stretch", "fit-content", "colist", "conum", "dlist",
      "hdlist", "hdlist1", "hdlist2", "qanda", "qlist", "horizontal", "ulist", "olist", "checklist",
      "bibliography", "unstyled", "none", "no-bullet", "inline", "square", "circle", "disc",
      // List numbering.
      "arabic", "decimal", "loweralpha", "upperalpha", "lowerroman", "upperroman", "lowergreek",
      // Inline.
      "anchor", "link", "bare", "keyseq", "kbd", "button", "menuseq", "menu", "submenu", "menuitem", "caret",
      "unresolved", "big", "small", "underline", "overline", "line-through", "nobreak", "nowrap", "pre-wrap",
      "left", "right", "center", "fa", "task-list", "math", "display",
  };
  for (std::string_view n : kNames)
    if (n == name) return true;
  // Families: sect1, sectlevel2, halign-left, frame-all, language-rust, fa-heart, icon-note, text-center,
  // hljs-keyword ...
  for (std::string_view p : {"sect", "sectlevel"})
    if (StartsWith(name, p) && AllOf(name.substr(p.size()), IsDigit)) return true;
  for (std::string_view p : {"halign-", "valign-", "frame-", "grid-", "stripes-", "text-", "language-", "lang-",
                             "fa-", "icon-", "hljs-", "tok-"})
    if (StartsWith(name, p) && AllOf(name.substr(p.size()), IsNameChar)) return true;
  if (name == "hljs") return true;
  // highlight.js sub-scopes: "hljs-title function_", "hljs-variable language_".
  size_t letters = name.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
  // Accepts lower-case letters followed by nothing but underscores. In "function_" the first other
  // character is at 8 and only _ follows. A plain unlisted word gives npos, "_x" gives 0 and
  // "foo_bar" runs into the b, so these three are refused.
  return letters != std::string_view::npos && letters > 0 && name.find_first_not_of('_', letters) == std::string_view::npos;
}

sanitize::Policy ContentPolicy() {
  sanitize::Policy p;
  p.idPrefix = std::string(kContentIdPrefix);
  p.keepClass = IsConverterClass;
  p.focusableBlocks = true;
  return p;
}

std::string SanitizeHTML(const std::string& html) {
  // Built on the first call and then reused; C++ makes the initialisation of a local static
  // thread-safe, so conversions on several threads can share it.
  static const sanitize::Policy policy = ContentPolicy();
  return sanitize::Clean(html, policy);
}

}  // namespace asciidoc
