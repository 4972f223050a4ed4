/*
 * Parses HTML with Gumbo into a tree and writes back what the element rules and the caller's
 * Policy let through. Run bounds the nesting, parses the text as the content of a div and hands
 * the tree to a Serializer. Its Walk asks FateOf whether an element is kept, unwrapped or dropped,
 * and StartTag filters the attributes of kept ones. Clean repeats Run on its own output until
 * nothing changes, so a rewriting step has to leave its own result alone. Normalize takes the same
 * path with the filter off.
 */
#include "platform/sanitize/sanitize.h"

#include "platform/sanitize/nesting.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

namespace sanitize {
namespace {

// Unwrap writes an element's children without its own tags; Drop leaves out the whole subtree.
enum class Fate { Keep, Unwrap, Drop };

// Attribute kinds.
enum class Attr { Plain, URL, ImageURL, Style, Target, Rel, Id, Name, Class, Dir };

struct AttrRule {
  const char* name;
  // Selects the case of StartTag's switch that rewrites the value.
  Attr kind;
};

// Attributes allowed on every kept element.
constexpr AttrRule kGlobalAttrs[] = {{"class", Attr::Class}, {"id", Attr::Id},     {"title", Attr::Plain},
                                     {"lang", Attr::Plain},   {"dir", Attr::Dir}};

struct ElementRule {
  GumboTag tag;
  std::vector<AttrRule> attrs;  // in addition to the global ones
};

// Built on first use and not changed afterwards, which matters because RuleFor keeps pointers into
// this vector. Being listed is not enough to be kept: FateOf decides about input and source
// separately, and can drop headings and tables of contents.
const std::vector<ElementRule>& ElementRules() {
  static const std::vector<ElementRule> rules = [] {
    std::vector<ElementRule> r;
    auto add = [&](GumboTag t, std::vector<AttrRule> a = {}) { r.push_back({t, std::move(a)}); };
    const AttrRule style{"style", Attr::Style};
    // Structure and text.
    for (GumboTag t : {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
                       GUMBO_TAG_BR, GUMBO_TAG_HR, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_DD, GUMBO_TAG_UL,
                       GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_CAPTION,
                       GUMBO_TAG_THEAD, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_TR, GUMBO_TAG_PRE})
      add(t);
    add(GUMBO_TAG_DIV, {style});
    add(GUMBO_TAG_P, {style});
    add(GUMBO_TAG_SPAN, {style});
    add(GUMBO_TAG_OL, {{"start", Attr::Plain}, {"type", Attr::Plain}, {"reversed", Attr::Plain}});
    add(GUMBO_TAG_LI, {{"value", Attr::Plain}});
    add(GUMBO_TAG_DETAILS, {{"open", Attr::Plain}});
    add(GUMBO_TAG_BLOCKQUOTE, {{"cite", Attr::URL}});
    add(GUMBO_TAG_TABLE, {style});
    add(GUMBO_TAG_COLGROUP, {{"span", Attr::Plain}, style});
    add(GUMBO_TAG_COL, {{"span", Attr::Plain}, {"width", Attr::Plain}, style});
    for (GumboTag t : {GUMBO_TAG_TD, GUMBO_TAG_TH})
      add(t, {{"colspan", Attr::Plain}, {"rowspan", Attr::Plain}, {"align", Attr::Plain},
              {"valign", Attr::Plain}, {"scope", Attr::Plain}, style});
    // Inline markup.
    for (GumboTag t : {GUMBO_TAG_EM, GUMBO_TAG_STRONG, GUMBO_TAG_B, GUMBO_TAG_U, GUMBO_TAG_S,
                       GUMBO_TAG_SMALL, GUMBO_TAG_CITE, GUMBO_TAG_DFN, GUMBO_TAG_ABBR, GUMBO_TAG_VAR,
                       GUMBO_TAG_SAMP, GUMBO_TAG_KBD, GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_MARK,
                       GUMBO_TAG_WBR, GUMBO_TAG_RUBY, GUMBO_TAG_RT, GUMBO_TAG_RP, GUMBO_TAG_RB,
                       GUMBO_TAG_RTC, GUMBO_TAG_BDI, GUMBO_TAG_BDO})
      add(t);
    add(GUMBO_TAG_I, {{"data-value", Attr::Plain}});
    add(GUMBO_TAG_CODE, {{"data-lang", Attr::Plain}});
    add(GUMBO_TAG_Q, {{"cite", Attr::URL}});
    add(GUMBO_TAG_DEL, {{"cite", Attr::URL}, {"datetime", Attr::Plain}});
    add(GUMBO_TAG_INS, {{"cite", Attr::URL}, {"datetime", Attr::Plain}});
    add(GUMBO_TAG_TIME, {{"datetime", Attr::Plain}});
    // Links and media.
    add(GUMBO_TAG_A, {{"href", Attr::URL}, {"target", Attr::Target}, {"rel", Attr::Rel}, {"name", Attr::Name}});
    add(GUMBO_TAG_IMG, {{"src", Attr::ImageURL}, {"alt", Attr::Plain}, {"width", Attr::Plain},
                        {"height", Attr::Plain}, {"loading", Attr::Plain}, style});
    add(GUMBO_TAG_VIDEO, {{"src", Attr::URL}, {"poster", Attr::URL}, {"controls", Attr::Plain},
                          {"width", Attr::Plain}, {"height", Attr::Plain}, {"loop", Attr::Plain},
                          {"muted", Attr::Plain}, {"preload", Attr::Plain}});
    add(GUMBO_TAG_AUDIO, {{"src", Attr::URL}, {"controls", Attr::Plain}, {"loop", Attr::Plain},
                          {"preload", Attr::Plain}});
    // Only inside video and audio; see FateOf.
    add(GUMBO_TAG_SOURCE, {{"src", Attr::URL}, {"type", Attr::Plain}});
    // Task list check boxes (marked); see KeepInput.
    add(GUMBO_TAG_INPUT, {{"type", Attr::Plain}, {"checked", Attr::Plain}, {"disabled", Attr::Plain}});
    return r;
  }();
  return rules;
}

const ElementRule* RuleFor(GumboTag tag) {
  static const auto table = [] {
    // Indexed by tag number, so a lookup needs no search. Tags without a rule stay null, which
    // FateOf turns into Unwrap.
    std::array<const ElementRule*, GUMBO_TAG_LAST + 1> t{};
    for (const auto& r : ElementRules()) t[r.tag] = &r;
    return t;
  }();
  return tag <= GUMBO_TAG_LAST ? table[tag] : nullptr;
}

// Elements removed together with their content.
bool DropsSubtree(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_META:
    case GUMBO_TAG_LINK: case GUMBO_TAG_TITLE: case GUMBO_TAG_HEAD: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_FORM:
    case GUMBO_TAG_BUTTON: case GUMBO_TAG_SELECT: case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_DATALIST: case GUMBO_TAG_OUTPUT: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_XMP: case GUMBO_TAG_CANVAS: case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH: case GUMBO_TAG_TRACK: case GUMBO_TAG_MAP:
    case GUMBO_TAG_AREA: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_MENUITEM: case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND: case GUMBO_TAG_LABEL: case GUMBO_TAG_METER: case GUMBO_TAG_PROGRESS:
    case GUMBO_TAG_IMAGE:
      return true;
    default:
      return false;
  }
}

// Walk writes no end tag for these. It would not just be superfluous: an end tag for br is parsed
// as a second br.
bool IsVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK:
    case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_SPACER: case GUMBO_TAG_IMAGE:
      return true;
    default:
      return false;
  }
}

// Elements whose text the parser takes literally.
bool IsRawText(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

bool IsHeading(GumboTag tag) {
  return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
         tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

void AppendEscapedText(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void AppendEscapedAttr(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Browsers drop tab and line breaks anywhere in a URL and C0 controls and
// blanks at its ends before looking at the scheme.
std::string CleanURLText(std::string_view url) {
  std::string s;
  s.reserve(url.size());
  // Line breaks and tabs go first, since removing them can join the parts of a scheme: java, a
  // line feed and script: become javascript:.
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text at
  // the ends would be trimmed as if it were control characters.
  auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  size_t b = 0, e = s.size();
  while (b < e && isEdge(s[b])) ++b;
  while (e > b && isEdge(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualsFold(s.substr(s.size() - suffix.size()), suffix);
}

// Removes every "javascript:" and "data:" + blanks + "text/html", ignoring
// case, as often as they occur: what is left holds neither, even where a
// removal joins two halves into a new one.
std::string ScrubActive(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // Only the end of out is tested after each character. A removal leaves a prefix that was
    // already checked, so one pass is enough. For jajavascript:vascript:x the first colon cuts out
    // back to ja, the second completes the word again and empties it, and x remains.
    out += c;
    if (c == ':' && EndsWithFold(out, "javascript:")) {
      out.resize(out.size() - 11);
    } else if ((c == 'l' || c == 'L') && EndsWithFold(out, "text/html")) {
      // k steps back over the 9 characters of text/html and then over the blanks before it. For
      // data:, a blank and text/html it goes from 15 to 6 to 5, and taking off the 5 characters of
      // data: leaves nothing.
      size_t k = out.size() - 9;
      while (k > 0 && IsBlank(out[k - 1])) --k;
      if (EndsWithFold(std::string_view(out).substr(0, k), "data:")) out.resize(k - 5);
    }
  }
  return out;
}

// Keeps declarations of a few layout properties whose values are plain
// lengths, keywords or colours: no functions (url(), expression()), escapes,
// quotes or comments.
std::string CleanStyle(std::string_view style) {
  static const char* const kProps[] = {"width", "height", "max-width", "min-width", "text-align",
                                       "vertical-align", "float", "clear"};
  std::string out;
  size_t pos = 0;
  while (pos <= style.size()) {
    size_t semi = style.find(';', pos);
    std::string_view decl = style.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    // Without another semicolon pos moves past size() and the loop ends. After a trailing
    // semicolon pos equals size(), where substr is still valid and gives an empty declaration,
    // skipped for want of a colon.
    pos = semi == std::string_view::npos ? style.size() + 1 : semi + 1;
    size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n')) v.remove_suffix(1);
      return v;
    };
    std::string_view name = trim(decl.substr(0, colon));
    std::string_view value = trim(decl.substr(colon + 1));
    bool known = std::any_of(std::begin(kProps), std::end(kProps),
                             [&](const char* p) { return EqualsFold(name, p); });
    // One character outside this set drops the whole declaration instead of being cut out of it.
    // From "Width: 10PX; color: red" only "width: 10PX;" remains: the name is lower-cased, the
    // value is kept as written, and color is not in the list.
    bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
             c == '.' || c == '%' || c == '#' || c == '-' || c == '+';
    });
    if (!known || !plain) continue;
    if (!out.empty()) out += ' ';
    for (char c : name) out += Lower(c);
    out += ": ";
    out += value;
    out += ';';
  }
  return out;
}

// Gumbo has no name for an unknown element, so it is taken from the source text:
// gumbo_tag_from_original_text narrows the piece from the whole tag to the name. The piece points
// into the parsed input, which must therefore still exist. Only Normalize needs this, as the
// filter unwraps unknown elements.
std::string TagName(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.length);
  for (char& c : name) c = Lower(c);
  return name;
}

const GumboAttribute* FindAttr(const GumboElement& el, const char* name) {
  return gumbo_get_attribute(&el.attributes, name);
}

// marked writes task list items as disabled check boxes; no other input stays.
bool KeepInput(const GumboElement& el) {
  const GumboAttribute* type = FindAttr(el, "type");
  // An input without a type attribute is a text field, so a missing type means removal too.
  return type && EqualsFold(type->value, "checkbox");
}

bool HasClass(const GumboElement& el, std::string_view name) {
  const GumboAttribute* cls = FindAttr(el, "class");
  if (!cls) return false;
  std::string_view v = cls->value;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsBlank(v[i])) ++i;
    size_t j = i;
    while (j < v.size() && !IsBlank(v[j])) ++j;
    // Whole words are compared, with regard to case: toc does not match toc2, which is why FateOf
    // asks for both.
    if (j > i && v.substr(i, j - i) == name) return true;
    i = j;
  }
  return false;
}

// Visits every node below node in document order (iteratively), until fn
// returns false.
template <typename Fn>
void ForEachDescendant(const GumboNode* node, Fn&& fn) {
  std::vector<const GumboNode*> stack = {node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) {
      if (!fn(n)) return;
      continue;
    }
    if (n != node && !fn(n)) return;
    const GumboVector& c = n->v.element.children;
    // Children are pushed last to first, so that the first one is popped next and document order
    // holds.
    for (unsigned i = c.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(c.data[i - 1]));
  }
}

// The text of an element with runs of white space made one blank, trimmed and
// in lower case.
std::string FoldedText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (IsBlank(c)) {
      // A blank is added only after another character, which also trims the front and leaves at
      // most one at the end. Two blanks, Hello, a line feed and World give "hello world".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += Lower(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Text nodes are joined without a separator, so two list items a and b give ab. Comments are left
// out, but the text of script or style elements would be included.
std::string TextOf(const GumboNode* node) {
  std::string text;
  ForEachDescendant(node, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
      text += n->v.text.text;
    return true;
  });
  return text;
}

struct Serializer {
  bool filter;  // false: write the tree back unchanged (Normalize)
  // Held by reference, so the Policy must outlive the Serializer.
  const Policy& policy;
  const GumboNode* root = nullptr;
  std::string out;
  // Ids written in this pass, whether they came from an id or from an anchor's name.
  std::unordered_set<std::string> ids;
  bool titleChecked = false;
  bool wroteText = false;  // text other than white space

  // Has side effects and depends on what was written before: the first heading sets titleChecked,
  // and wroteText is read. Walk must therefore ask once per element, in document order. Elements
  // of other namespaces, such as SVG, go before their tag is looked at, and one that has no rule
  // and is not dropped is unwrapped.
  Fate FateOf(const GumboNode* node, const GumboNode* parent) {
    const GumboElement& el = node->v.element;
    if (!filter) return Fate::Keep;
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) return Fate::Drop;
    if (DropsSubtree(el.tag) && el.tag != GUMBO_TAG_INPUT) return Fate::Drop;
    if (el.tag == GUMBO_TAG_INPUT) return KeepInput(el) ? Fate::Keep : Fate::Drop;
    if (el.tag == GUMBO_TAG_SOURCE) {
      bool media = parent && parent->type == GUMBO_NODE_ELEMENT &&
                   (parent->v.element.tag == GUMBO_TAG_VIDEO || parent->v.element.tag == GUMBO_TAG_AUDIO);
      return media ? Fate::Keep : Fate::Drop;
    }
    if (!policy.dropLeadingTitle.empty() && !titleChecked && IsHeading(el.tag)) {
      // Only the first heading, and only when nothing was written before it.
      titleChecked = true;
      // Both sides are folded, so a heading with different case or spacing still matches the
      // title. Only text counts as written before it; an image ahead of the heading does not
      // prevent the removal.
      if (!wroteText && FoldedText(TextOf(node)) == FoldedText(policy.dropLeadingTitle)) return Fate::Drop;
    }
    if (policy.dropShortTOC && (HasClass(el, "toc") || HasClass(el, "toc2"))) {
      int entries = 0;
      ForEachDescendant(node, [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_LI) ++entries;
        return entries < 2;  // two entries are enough to keep it
      });
      // List items at any depth count, so a single entry with one sub-entry is enough to keep the
      // element.
      if (entries < 2) return Fate::Drop;
    }
    return RuleFor(el.tag) ? Fate::Keep : Fate::Unwrap;
  }

  std::string Prefixed(std::string_view v) const {
    const std::string& p = policy.idPrefix;
    // A value that already has the prefix stays as it is. Otherwise each further pass of Clean
    // would add it once more and the markup would never settle.
    if (v.substr(0, p.size()) == p) return std::string(v);
    return p + std::string(v);
  }

  // An id or anchor name: no white space, prefixed.
  std::string Identifier(std::string_view v) const {
    std::string s;
    // Each blank becomes one hyphen: "a b" gives a-b, and p-a-b with the prefix p-. An empty value
    // stays empty instead of becoming the bare prefix, and the callers then write no id.
    for (char c : v) s += IsBlank(c) ? '-' : c;
    if (s.empty()) return s;
    return Prefixed(s);
  }

  std::string Classes(std::string_view v) const {
    std::string out;
    size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && IsBlank(v[i])) ++i;
      size_t j = i;
      while (j < v.size() && !IsBlank(v[j])) ++j;
      std::string_view name = v.substr(i, j - i);
      // Without a keepClass function every class name stays.
      if (!name.empty() && (!policy.keepClass || policy.keepClass(name))) {
        if (!out.empty()) out += ' ';
        out += name;
      }
      i = j;
    }
    return out;
  }

  // The value stands in double quotes, which AppendEscapedAttr escapes inside it. The name is
  // written as it is; with the filter on it is either a literal or equal to a name in the rules.
  void WriteAttr(std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscapedAttr(out, value);
    out += '"';
  }

  void StartTag(const GumboNode* node) {
    const GumboElement& el = node->v.element;
    std::string name = TagName(el);
    out += '<';
    out += name;
    if (!filter) {
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        WriteAttr(a->name, a->value);
      }
      out += '>';
      return;
    }
    const ElementRule* rule = RuleFor(el.tag);
    // Link marking: decided once per anchor from its (first) href.
    enum class Mark { None, Internal, External, ExternalKept } mark = Mark::None;
    if (el.tag == GUMBO_TAG_A && policy.isExternal) {
      // Internal links lose their target. External means that the source has no target, so target
      // and rel are supplied after the loop; ExternalKept has one of its own, which stays. A link
      // without href, or with one that IsSafeURL refuses, counts as internal. Without an
      // isExternal function the mark stays None and the target is kept.
      const GumboAttribute* href = FindAttr(el, "href");
      bool external = href && IsSafeURL(href->value) && policy.isExternal(ScrubActive(CleanURLText(href->value)));
      mark = !external ? Mark::Internal : FindAttr(el, "target") ? Mark::ExternalKept : Mark::External;
    }
    bool hasTarget = false, wroteRel = false;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      // The rules compare bare names, so an attribute with a namespace, such as xlink:href, must
      // not be taken for a plain one.
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      std::string_view an = a->name;
      const AttrRule* ar = nullptr;
      for (const auto& g : kGlobalAttrs)
        if (an == g.name) ar = &g;
      if (!ar && rule)
        for (const auto& r : rule->attrs)
          if (an == r.name) ar = &r;
      if (!ar) continue;
      // The pattern removals act on markup only, never on text.
      const std::string value = ScrubActive(a->value);
      switch (ar->kind) {
        case Attr::Plain:
          WriteAttr(an, value);
          break;
        case Attr::URL:
        case Attr::ImageURL: {
          bool ok = IsSafeURL(a->value) || (ar->kind == Attr::ImageURL && IsRasterDataURL(a->value));
          if (!ok) break;
          std::string url = CleanURLText(value);
          // Fragment links get the same prefix as ids, so that they still meet: with the prefix
          // p-, #a becomes #p-a and the id a becomes p-a. A lone # names nothing and stays
          // unchanged.
          if (!policy.idPrefix.empty() && url.size() > 1 && url[0] == '#') url = "#" + Prefixed(url.substr(1));
          WriteAttr(an, url);
          break;
        }
        case Attr::Style: {
          std::string st = CleanStyle(value);
          if (!st.empty()) WriteAttr(an, st);
          break;
        }
        case Attr::Target:
          if (mark == Mark::Internal) break;
          hasTarget = true;
          WriteAttr(an, value);
          break;
        case Attr::Rel: {
          std::string rel = value;
          if (mark == Mark::External) {
            // The added text starts with a blank, which the trim below takes off if rel was empty.
            // An empty rel gives "noopener noreferrer", and nofollow gives "nofollow noopener
            // noreferrer".
            if (rel.find("noopener") == std::string::npos) rel += " noopener noreferrer";
            size_t b = rel.find_first_not_of(" \t\n\f\r");
            rel = b == std::string::npos ? "" : rel.substr(b, rel.find_last_not_of(" \t\n\f\r") - b + 1);
          } else if (mark != Mark::Internal && FindAttr(el, "target") && rel.find("noopener") == std::string::npos) {
            // A link that opens a new browsing context must not hand it our window.
            rel += rel.empty() ? "noopener" : " noopener";
          }
          WriteAttr(an, rel);
          wroteRel = true;
          break;
        }
        case Attr::Id: {
          std::string id = Identifier(value);
          // insert reports false for an id already written; the first element keeps it and the
          // later one goes without.
          if (id.empty() || !ids.insert(id).second) break;
          WriteAttr(an, id);
          break;
        }
        case Attr::Name: {
          // The obsolete anchor name becomes the id it stands for, so that
          // links to it still land there.
          if (FindAttr(el, "id")) break;
          std::string id = Identifier(value);
          if (id.empty() || !ids.insert(id).second) break;
          WriteAttr("id", id);
          break;
        }
        case Attr::Class: {
          std::string cls = Classes(value);
          if (!cls.empty()) WriteAttr(an, cls);
          break;
        }
        case Attr::Dir: {
          std::string dir;
          for (char c : value) dir += Lower(c);
          if (dir == "ltr" || dir == "rtl" || dir == "auto") WriteAttr(an, dir);
          break;
        }
      }
    }
    // This mark implies that the source had no target, so the attribute is not written twice. In
    // the next pass the link has a target and is ExternalKept, which writes the same attributes
    // again and lets Clean settle.
    if (mark == Mark::External) {
      WriteAttr("target", "_blank");
      if (!wroteRel) WriteAttr("rel", "noopener noreferrer");
    } else if (el.tag == GUMBO_TAG_A && hasTarget && !wroteRel) {
      WriteAttr("rel", "noopener");
    }
    // No rule admits tabindex, so one in the input is gone by now and the tag gets exactly one.
    // The value 0 puts the block into the keyboard's tab order. A table directly inside an element
    // of class admonitionblock is taken as layout and left out.
    if (policy.focusableBlocks && (el.tag == GUMBO_TAG_PRE || el.tag == GUMBO_TAG_TABLE)) {
      const GumboNode* parent = node->parent;
      bool layout = el.tag == GUMBO_TAG_TABLE && parent && parent->type == GUMBO_NODE_ELEMENT &&
                    HasClass(parent->v.element, "admonitionblock");
      if (!layout) WriteAttr("tabindex", "0");
    }
    if (el.tag == GUMBO_TAG_INPUT) {
      // A check box that was not disabled becomes so. The label is made anew from checked in each
      // pass, because no rule admits aria-label.
      if (!FindAttr(el, "disabled")) WriteAttr("disabled", "");
      WriteAttr("aria-label", FindAttr(el, "checked") ? "done" : "not done");
    }
    out += '>';
  }

  void Text(const GumboNode* node, const GumboNode* parent) {
    std::string_view text = node->v.text.text;
    // The parser does not decode entities inside these elements, so escaping would alter their
    // content: a > b in a style element would come back as a &gt; b. This arises only in
    // Normalize; with the filter on, such elements are dropped with their text.
    bool raw = !filter && parent && parent->type == GUMBO_NODE_ELEMENT &&
               parent->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && IsRawText(parent->v.element.tag);
    if (raw) {
      out += text;
    } else {
      AppendEscapedText(out, text);
    }
    // White space alone does not count, so line breaks ahead of the first heading do not stop
    // FateOf from recognising it as the leading title.
    if (!wroteText && text.find_first_not_of(" \t\n\f\r") != std::string_view::npos) wroteText = true;
  }

  // Iterative walk: deeply nested input must not exhaust the stack.
  void Walk(const GumboNode* root) {
    // next is the index of the child to visit next. wroteTags records whether an end tag is due
    // once the children are done; it is false for the root and for unwrapped elements.
    struct Frame {
      const GumboNode* node;
      unsigned next;
      bool wroteTags;
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, false});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector& children = f.node->type == GUMBO_NODE_DOCUMENT ? f.node->v.document.children
                                                                         : f.node->v.element.children;
      if (f.next >= children.length) {
        if (f.wroteTags && !IsVoid(f.node->v.element.tag)) {
          out += "</";
          out += TagName(f.node->v.element);
          out += '>';
        }
        stack.pop_back();
        continue;
      }
      // The push_back below may move the stack's storage and leave f dangling. The parent is
      // therefore copied and f.next advanced here, and f is not used afterwards.
      const GumboNode* parent = f.node;
      const GumboNode* child = static_cast<const GumboNode*>(children.data[f.next++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          Text(child, parent);
          break;
        case GUMBO_NODE_COMMENT:
          if (!filter) {
            out += "<!--";
            out += child->v.text.text;
            out += "-->";
          }
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          if (child->type == GUMBO_NODE_TEMPLATE && filter) break;
          Fate fate = FateOf(child, parent);
          if (fate == Fate::Drop) break;
          bool tags = fate == Fate::Keep;
          if (tags) {
            StartTag(child);
            // The parser drops one line feed right after these start tags.
            GumboTag t = child->v.element.tag;
            const GumboVector& cc = child->v.element.children;
            // An extra line feed makes up for the one the parser swallows: content that starts
            // with one is written with two, and reading it back gives one again. Without it each
            // pass of Clean would lose a leading empty line.
            if ((t == GUMBO_TAG_PRE || t == GUMBO_TAG_TEXTAREA || t == GUMBO_TAG_LISTING) && cc.length > 0) {
              auto* first = static_cast<const GumboNode*>(cc.data[0]);
              if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                  first->v.text.text[0] == '\n')
                out += '\n';
            }
          }
          stack.push_back({child, 0, tags});
          break;
        }
        case GUMBO_NODE_DOCUMENT:
          break;
      }
    }
  }
};

// Deeper nesting than any converted document has; see nesting.h.
constexpr size_t kMaxDepth = 512;

std::string Run(std::string_view input, bool filter, const Policy& policy) {
  // Must outlive the parsed tree, whose string pieces point into this text. Being declared before
  // parsed, it is destroyed after it.
  const std::string bounded = LimitNesting(input, kMaxDepth);
  std::string_view html = bounded;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // parse errors are of no use here
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> parsed(
      gumbo_parse_with_options(&options, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  Serializer s{filter, policy};
  s.out.reserve(html.size());
  if (!parsed || !parsed->root) return s.out;
  s.root = parsed->root;
  // The fragment's nodes are the children of the synthetic <html> root,
  // whose own tags are not written.
  s.Walk(parsed->root);
  // s.out is a member and not a local variable, so without std::move it would be copied.
  return std::move(s.out);
}

}  // namespace

bool IsSafeURL(std::string_view rawURL) {
  std::string url = CleanURLText(rawURL);
  // A colon ends a scheme only if it comes before the first slash, question mark or hash. So a/b:c
  // is relative and passes, whereas b:c has the scheme b and is refused. An empty URL contains
  // none of these characters and passes as well.
  size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;  // relative or fragment
  std::string_view scheme = std::string_view(url).substr(0, end);
  return EqualsFold(scheme, "http") || EqualsFold(scheme, "https") || EqualsFold(scheme, "mailto");
}

bool IsRasterDataURL(std::string_view rawURL) {
  std::string url = CleanURLText(rawURL);
  for (const char* type : {"image/png", "image/jpeg", "image/jpg", "image/gif", "image/webp"}) {
    std::string prefix = std::string("data:") + type;
    // A semicolon or comma must follow the type, so that data:image/pngx, does not pass as PNG; a
    // bare data:image/png without either is refused too. StartTag accepts such URLs only for the
    // src of img.
    if (url.size() > prefix.size() && EqualsFold(std::string_view(url).substr(0, prefix.size()), prefix) &&
        (url[prefix.size()] == ';' || url[prefix.size()] == ','))
      return true;
  }
  return false;
}

namespace {

// The text of a fragment alone, escaped.
std::string TextOnly(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> parsed(
      gumbo_parse_with_options(&options, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  std::string out;
  // TextOf does not filter anything. It is the escaping that turns each < of the text into an
  // entity, so that the result contains no tags.
  if (parsed && parsed->root) AppendEscapedText(out, TextOf(parsed->root));
  return out;
}

// Passes after the first before giving up on a stable tree.
constexpr int kMaxPasses = 4;

}  // namespace

std::string Clean(std::string_view html) { return Clean(html, Policy{}); }

// A browser that parses the written markup does not always build the tree it
// was written from (misnested tables, formatting elements, invalid bytes), so
// the markup is parsed and written again until it no longer changes. Markup
// that never settles is reduced to its text.
std::string Clean(std::string_view html, const Policy& policy) {
  std::string out = Run(html, true, policy);
  Policy again = policy;
  // The title may be removed only once. With two equal headings at the start, the second would be
  // the first heading of the next pass and would go as well.
  again.dropLeadingTitle.clear();
  // Markup is returned only after a pass has reproduced it exactly. Up to four passes follow the
  // first one; if the fourth still changes something, only the text is left. Each pass starts with
  // a fresh set of ids, so ids written earlier do not count as duplicates.
  for (int i = 0; i < kMaxPasses; ++i) {
    std::string next = Run(out, true, again);
    if (next == out) return out;
    out = std::move(next);
  }
  return TextOnly(out);
}

// With the filter off FateOf keeps every element and the policy has no effect. Comments and raw
// text are written back, but the nesting bound in Run still applies.
std::string Normalize(std::string_view html) { return Run(html, false, Policy{}); }

}  // namespace sanitize
