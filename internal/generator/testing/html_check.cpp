/*
 * Parses a rendered page with gumbo and walks its element tree, collecting one line per construct
 * it treats as executable and, on request, the text of JSON-LD scripts. Both entry points share
 * walk: FindExecutable passes no script list and returns the problems, while JSONLDScripts passes
 * one and drops the problems. The tree belongs to the parse output, so findings are copied into
 * strings before that output is destroyed.
 */
#include <algorithm>
#include <cctype>

#include <gumbo.h>

#include "internal/generator/testing/helpers.h"

namespace generator::testing {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F can be as plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A URL's scheme as a browser sees it: control characters and blanks dropped.
std::string scheme(const std::string& url) {
  std::string cleaned;
  for (unsigned char c : url) {
    // "java\nscript:x" is thus read as "javascript".
    if (c > 0x20) cleaned += static_cast<char>(std::tolower(c));
  }
  auto colon = cleaned.find(':');
  if (colon == std::string::npos) return {};
  auto slash = cleaned.find_first_of("/?#");
  // A colon after a slash, question mark or hash belongs to the path, query or fragment:
  // "/a?t=1:2" has no scheme.
  if (slash != std::string::npos && slash < colon) return {};
  return cleaned.substr(0, colon);
}

std::string textOf(const GumboNode* n) {
  std::string out;
  // The node's data is a union, so the type decides whether v.text or v.element may be read.
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE) {
    return n->v.text.text;
  }
  if (n->type != GUMBO_NODE_ELEMENT) return out;
  const GumboVector& ch = n->v.element.children;
  for (unsigned i = 0; i < ch.length; ++i) out += textOf(static_cast<const GumboNode*>(ch.data[i]));
  return out;
}

// Needs an element node. Null means the attribute is absent, which differs from one with an empty
// value; the pointer lives only as long as the tree.
const char* attr(const GumboNode* n, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
  return a ? a->value : nullptr;
}

// Visits an element before its children, so findings come in document order. ldjson may be null.
void walk(const GumboNode* n, std::vector<std::string>& problems, std::vector<std::string>* ldjson) {
  if (n->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = n->v.element;
  std::string tag = el.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(el.tag);

  if (el.tag == GUMBO_TAG_SCRIPT) {
    const char* type = attr(n, "type");
    const char* src = attr(n, "src");
    if (type && lower(type) == "application/ld+json" && !src) {
      if (ldjson) ldjson->push_back(textOf(n));
    } else if (src && (std::string(src) == "/static/contact.js" || std::string(src) == "/static/search.js") &&
               textOf(n).empty()) {
      // the site's own script
    } else {
      problems.push_back("script element: " + textOf(n));
    }
  }
  if (el.tag == GUMBO_TAG_IFRAME || el.tag == GUMBO_TAG_OBJECT || el.tag == GUMBO_TAG_EMBED ||
      el.tag == GUMBO_TAG_BASE || el.tag == GUMBO_TAG_FRAME || el.tag == GUMBO_TAG_APPLET) {
    problems.push_back("element <" + tag + ">");
  }
  if (el.tag == GUMBO_TAG_META) {
    const char* eq = attr(n, "http-equiv");
    if (eq) problems.push_back(std::string("meta http-equiv=") + eq);
  }
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    std::string name = lower(a->name);
    std::string value = a->value;
    // A prefix test: every attribute name beginning with "on" is reported, whether or not it is a
    // real event.
    if (name.rfind("on", 0) == 0) problems.push_back("<" + tag + "> handler attribute " + name + "=" + value);
    if (name == "href" || name == "src" || name == "action" || name == "formaction" || name == "xlink:href" ||
        name == "poster" || name == "srcdoc" || name == "data") {
      std::string s = scheme(value);
      if (s == "javascript" || s == "vbscript" || s == "data") {
        problems.push_back("<" + tag + "> " + name + "=" + value);
      }
      // Reported whatever its value, because it holds a whole document rather than a URL.
      if (name == "srcdoc") problems.push_back("<" + tag + "> srcdoc");
    }
    if (name == "style" && lower(value).find("expression(") != std::string::npos) {
      problems.push_back("<" + tag + "> style expression");
    }
  }
  for (unsigned i = 0; i < el.children.length; ++i) {
    walk(static_cast<const GumboNode*>(el.children.data[i]), problems, ldjson);
  }
  if (el.tag == GUMBO_TAG_TEMPLATE) {
    // gumbo keeps template contents as children as well
  }
}

}  // namespace

std::vector<std::string> FindExecutable(const std::string& html) {
  std::vector<std::string> problems;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  walk(out->root, problems, nullptr);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return problems;
}

std::vector<std::string> JSONLDScripts(const std::string& html) {
  std::vector<std::string> problems, scripts;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  walk(out->root, problems, &scripts);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return scripts;
}

}  // namespace generator::testing
