/*
 * Tracks where a piece of template text leaves off in HTML, CSS or JavaScript, so that a value
 * inserted there can be treated to suit its place. ContextAfterText limits the text to the current
 * element or attribute value and hands it to Transition, which picks a scanner by state. The
 * scanner returns the new Context and the number of bytes it used, and the caller repeats with the
 * rest. A Context is passed by value, so nothing is shared between calls. Failures are a Context
 * in State::Error plus a message. The functions at the end classify attributes and script types
 * and decode HTML and CSS escapes.
 */
#include "platform/template/context.h"

#include <algorithm>
#include <cstring>

#include "platform/errors/error.h"
#include "platform/template/format.h"

namespace tmpl::internal {

namespace {

// These name tables are indexed by the enum's value, so an enumerator that is added or moved needs
// the same change here. Mangle builds template names from them, so changing a string changes those
// names too.
const char* const kStateNames[] = {
    "stateText", "stateTag", "stateAttrName", "stateAfterName", "stateBeforeValue",
    "stateHTMLCmt", "stateRCDATA", "stateAttr", "stateURL", "stateMetaContent",
    "stateMetaContentURL", "stateSrcset", "stateJS",
    "stateJSDqStr", "stateJSSqStr", "stateJSTmplLit", "stateJSRegexp", "stateJSBlockCmt",
    "stateJSLineCmt", "stateJSHTMLOpenCmt", "stateJSHTMLCloseCmt", "stateCSS", "stateCSSDqStr", "stateCSSSqStr", "stateCSSDqURL",
    "stateCSSSqURL", "stateCSSURL", "stateCSSBlockCmt", "stateCSSLineCmt", "stateError",
    "stateDead"};
const char* const kDelimNames[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote",
                                   "delimSpaceOrTagEnd"};
const char* const kUrlPartNames[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag",
                                     "urlPartUnknown"};
const char* const kJsCtxNames[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
const char* const kAttrNames[] = {"attrNone", "attrScript",  "attrScriptType", "attrStyle",
                                  "attrURL",  "attrSrcset", "attrMetaContent"};
const char* const kElementNames[] = {"elementNone",     "elementScript", "elementStyle",
                                     "elementTextarea", "elementTitle",  "elementMeta"};

// Turns a scoped enum into a number for use as a table index.
template <class E>
int I(E e) {
  return static_cast<int>(e);
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t eatWhiteSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpaceByte(s[i])) ++i;
  return i;
}

bool asciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiAlphaNum(char c) { return asciiAlpha(c) || (c >= '0' && c <= '9'); }

// Folds ASCII letters only and leaves other bytes alone, so the length and UTF-8 sequences stay
// intact.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c += 32;
  return r;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Quotes text for error messages. The limit counts input bytes, so escapes can make the result
// longer than max. Callers that want practically the whole text pass 1 << 20.
std::string quoteShort(std::string_view s, size_t max = 32) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    char c = s[i];
    if (c == '"' || c == '\\') r += '\\', r += c;
    else if (c == '\n') r += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20) r += errors::Sprintf("\\x%02x", c & 0xff);
    else r += c;
  }
  return r + "\"";
}

// Returns the end of the tag name at i and the element it stands for, or i itself when no name
// starts there. Callers detect "not a tag" by comparing the two positions.
std::pair<size_t, Element> eatTagName(std::string_view s, size_t i) {
  if (i == s.size() || !asciiAlpha(s[i])) return {i, Element::None};
  size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (asciiAlphaNum(x)) {
      ++j;
      continue;
    }
    // A colon or hyphen belongs to the name only when a letter or digit follows. "my-tag" is read
    // whole, while "a-" ends after the "a".
    if ((x == ':' || x == '-') && j + 1 < s.size() && asciiAlphaNum(s[j + 1])) {
      j += 2;
      continue;
    }
    break;
  }
  std::string n = lower(s.substr(i, j - i));
  Element e = Element::None;
  if (n == "script") e = Element::Script;
  else if (n == "style") e = Element::Style;
  else if (n == "textarea") e = Element::Textarea;
  else if (n == "title") e = Element::Title;
  else if (n == "meta") e = Element::Meta;
  return {j, e};
}

// Returns the end of the attribute name or npos with err set.
size_t eatAttrName(std::string_view s, size_t i, std::string& err) {
  // Stopping at the end of s without a delimiter is not an error: the name may go on in the next
  // piece of text, which tAttrName then handles.
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ': case '\t': case '\n': case '\f': case '\r': case '=': case '>': return j;
      case '\'': case '"': case '<':
        err = errors::Sprintf("%s in attribute name: %s", quoteShort(s.substr(j, 1)), quoteShort(s));
        return std::string_view::npos;
      default: break;
    }
  }
  return s.size();
}

// Indexed by Element: the state that a tag's content starts in. Textarea and title hold text in
// which tags are not recognised, hence RCDATA.
const State kElementContentType[] = {State::Text, State::JS, State::CSS, State::RCDATA,
                                     State::RCDATA, State::Text};
// Indexed by Attr: the state that the attribute's value starts in. A script's type attribute is
// scanned as plain text, since its value matters only once it is complete.
const State kAttrStartStates[] = {State::Attr, State::JS,     State::Attr,       State::CSS,
                                  State::URL,  State::Srcset, State::MetaContent};

using R = std::pair<Context, size_t>;

// Builds a fresh Context, so nothing of the failed position survives but the Error state. Callers
// pass the full length of s, which counts the rest of the text as used.
R errorCtx(std::string& errMsg, std::string msg, size_t n) {
  errMsg = std::move(msg);
  Context c;
  c.state = State::Error;
  return {c, n};
}

// Looks for the next tag or comment and skips any '<' that starts neither. In "a < b" no name
// follows the '<', so the search resumes behind it and the text stays text.
R tText(Context c, std::string_view s, std::string&) {
  size_t k = 0;
  while (true) {
    size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (i + 4 <= s.size() && s.substr(i, 4) == "<!--") {
      Context d;
      d.state = State::HTMLCmt;
      return {d, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = eatTagName(s, i);
    if (j != i) {
      // An end tag is scanned like a start tag but without an element, so the '>' of "</script>"
      // leads to ordinary text and not into JavaScript.
      if (end) e = Element::None;
      Context d;
      d.state = State::Tag;
      d.element = e;
      return {d, j};
    }
    k = j;
  }
}

// Handles one step inside a tag: either its closing '>' or the name of the next attribute. The
// slash of "<br/>" also passes as an attribute name: "/" is read here, tAfterName finds no '=' and
// returns to Tag, and then '>' closes the tag.
R tTag(Context c, std::string_view s, std::string& errMsg) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    // A meta element has no content and no end tag.
    Context d;
    d.state = kElementContentType[I(c.element)];
    d.element = c.element == Element::Meta ? Element::None : c.element;
    return {d, i + 1};
  }
  std::string err;
  size_t j = eatAttrName(s, i, err);
  if (j == std::string_view::npos) return errorCtx(errMsg, err, s.size());
  // An empty name means that an '=' stands where an attribute should begin, since blanks and '>'
  // were handled above. Going on would use no bytes.
  if (i == j) {
    return errorCtx(errMsg,
                    "expected space, attr name, or end of tag, but got " + quoteShort(s.substr(i), 1 << 20),
                    s.size());
  }
  // AttrType compares with lower-case names, so the name must be folded first.
  std::string attrName = lower(s.substr(i, j - i));
  Attr attr = Attr::None;
  if (c.element == Element::Script && attrName == "type") {
    attr = Attr::ScriptType;
  } else if (c.element == Element::Meta && attrName == "content") {
    // "0; url=..." of a refresh: the URL part is checked like any URL.
    attr = Attr::MetaContent;
  } else {
    switch (AttrType(attrName)) {
      case ContentType::URL: attr = Attr::URL; break;
      case ContentType::CSS: attr = Attr::Style; break;
      case ContentType::JS: attr = Attr::Script; break;
      case ContentType::Srcset: attr = Attr::Srcset; break;
      default: break;
    }
  }
  Context d;
  // A name that reaches the end of the text may be incomplete, so the state stays in the name.
  // Otherwise the delimiter is left for tAfterName.
  d.state = j == s.size() ? State::AttrName : State::AfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

// Continues a name begun in an earlier piece of text. The attribute kind was already settled by
// tTag and is kept.
R tAttrName(Context c, std::string_view s, std::string& errMsg) {
  std::string err;
  size_t i = eatAttrName(s, 0, err);
  if (i == std::string_view::npos) return errorCtx(errMsg, err, s.size());
  if (i != s.size()) c.state = State::AfterName;
  return {c, i};
}

R tAfterName(Context c, std::string_view s, std::string&) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  // Without an '=' the attribute has no value. The byte found is not used up, because tTag must
  // see it as a '>' or as the start of the next name.
  if (s[i] != '=') {
    c.state = State::Tag;
    return {c, i};
  }
  c.state = State::BeforeValue;
  return {c, i + 1};
}

R tBeforeValue(Context c, std::string_view s, std::string&) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  // A value without an opening quote ends at a blank or '>'. Setting a delimiter is also what
  // makes ContextAfterText treat the following text as an attribute value.
  Delim delim = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') delim = Delim::SingleQuote, ++i;
  else if (s[i] == '"') delim = Delim::DoubleQuote, ++i;
  c.state = kAttrStartStates[I(c.attr)];
  c.delim = delim;
  return {c, i};
}

R tHTMLCmt(Context c, std::string_view s, std::string&) {
  size_t i = s.find("-->");
  if (i != std::string_view::npos) return {Context{}, i + 3};
  return {c, s.size()};
}

// Returns the offset of "</" plus tag when a blank, '/' or '>' follows, or npos. res is the offset
// of the shrinking s in the original text. For "title" in "ab</titlex></title>", the first hit is
// followed by "x", so res becomes 9; the next "</" lies 2 further on, giving 11.
size_t indexTagEnd(std::string_view s, std::string_view tag) {
  size_t res = 0;
  while (!s.empty()) {
    size_t i = s.find("</");
    if (i == std::string_view::npos) return std::string_view::npos;
    s = s.substr(i + 2);
    if (tag.size() <= s.size() && equalFold(tag, s.substr(0, tag.size()))) {
      s = s.substr(tag.size());
      // strchr also finds the zero that ends its own string, so a zero byte in the text has to be
      // ruled out separately.
      if (!s.empty() && std::strchr("> \t\n\f/", s[0]) != nullptr && s[0] != '\0') return res + i;
      res += tag.size();
    }
    res += i + 2;
  }
  return std::string_view::npos;
}

// Stops in front of the end tag without using it up, so that it is then scanned as a tag.
R tSpecialTagEnd(Context c, std::string_view s, std::string&) {
  size_t i = SpecialTagEnd(c, s);
  if (i != std::string_view::npos) return {Context{}, i};
  return {c, s.size()};
}

// A plain value has no inner structure to follow. ContextAfterText finds its end.
R tAttr(Context c, std::string_view s, std::string&) { return {c, s.size()}; }

// Looks for "url", optional blanks and '=', ignoring case. In "0; url=/a" the word starts at 3 and
// the '=' is at 6, so 7 bytes are used and the URL begins at "/a".
R tMetaContent(Context c, std::string_view s, std::string&) {
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (!equalFold(s.substr(i, 3), "url")) continue;
    size_t j = eatWhiteSpace(s, i + 3);
    if (j < s.size() && s[j] == '=') {
      c.state = State::MetaContentURL;
      return {c, j + 1};
    }
  }
  return {c, s.size()};
}

R tMetaContentURL(Context c, std::string_view s, std::string&) {
  // A semicolon ends the URL and returns to searching, so a later "url=" in the same value is
  // found as well.
  size_t i = s.find(';');
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = State::MetaContent;
  return {c, i + 1};
}

// Moves urlPart forward only. "/a" changes None to PreQuery, a later "?b=" changes it to
// QueryOrFrag, and further text leaves it there. Leading blanks do not count as the start of a
// URL.
R tURL(Context c, std::string_view s, std::string&) {
  if (s.find_first_of("#?") != std::string_view::npos) c.urlPart = UrlPart::QueryOrFrag;
  else if (s.size() != eatWhiteSpace(s, 0) && c.urlPart == UrlPart::None) c.urlPart = UrlPart::PreQuery;
  return {c, s.size()};
}

// Knows ASCII identifier characters only, which is enough to cut out the keywords that nextJSCtx
// compares.
bool isJSIdentPart(char32_t r) {
  return r == '$' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || r == '_' ||
         (r >= 'a' && r <= 'z');
}

// The length of the JavaScript white space (the characters of the \s class) that s ends with.
size_t trailingJSSpace(std::string_view s) {
  size_t n = s.size();
  while (n > 0) {
    unsigned char c = static_cast<unsigned char>(s[n - 1]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      --n;
      continue;
    }
    if (c < 0x80) break;
    // Steps back over continuation bytes to the start of the last character, at most four bytes in
    // all. If decoding from there does not cover the whole span, the bytes are not one character
    // and the trimming stops.
    size_t k = n - 1;
    while (k > 0 && n - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    auto [r, w] = DecodeRune(s.substr(k, n - k));
    if (static_cast<size_t>(w) != n - k) break;
    bool space = r == 0xa0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200a) || r == 0x2028 ||
                 r == 0x2029 || r == 0x202f || r == 0x205f || r == 0x3000 || r == 0xfeff;
    if (!space) break;
    n = k;
  }
  return s.size() - n;
}

// Tells whether a '/' after s would start a regular expression or divide, judging by the last
// token. Text that is only white space says nothing new, so the earlier answer stands.
JsCtx nextJSCtx(std::string_view s, JsCtx preceding) {
  s.remove_suffix(trailingJSSpace(s));
  if (s.empty()) return preceding;
  size_t n = s.size();
  char c = s[n - 1];
  switch (c) {
    case '+': case '-': {
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      // An odd run ends in an operator that still needs an operand, an even run in an increment or
      // decrement. "x+" gives Regexp, "x++" gives DivOp.
      return ((n - start) & 1) == 1 ? JsCtx::Regexp : JsCtx::DivOp;
    }
    case '.':
      // In "1." the dot ends a number, and a number can be divided. Other dots expect more to
      // follow.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^':
    case '?': case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
      return JsCtx::Regexp;
    default: {
      // Cuts out the last word and compares it whole, so "return" allows a regular expression but
      // "myreturn" does not. After ')' or ']' the word is empty, matches nothing and gives DivOp.
      size_t j = n;
      while (j > 0 && isJSIdentPart(static_cast<unsigned char>(s[j - 1]))) --j;
      static const char* const kKw[] = {"break", "case", "continue", "delete", "do",
                                        "else", "finally", "in", "instanceof", "return",
                                        "throw", "try", "typeof", "void"};
      std::string_view w = s.substr(j);
      for (const char* k : kKw)
        if (w == k) return JsCtx::Regexp;
    }
  }
  return JsCtx::DivOp;
}

R tJS(Context c, std::string_view s, std::string& errMsg) {
  size_t i = s.find_first_of("\"`'/{}<-#");
  if (i == std::string_view::npos) {
    c.jsCtx = nextJSCtx(s, c.jsCtx);
    return {c, s.size()};
  }
  // The slash question is settled from the text before the special character, before the switch
  // below relies on the answer.
  c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
  switch (s[i]) {
    case '"': c.state = State::JSDqStr, c.jsCtx = JsCtx::Regexp; break;
    case '\'': c.state = State::JSSqStr, c.jsCtx = JsCtx::Regexp; break;
    case '`': c.state = State::JSTmplLit, c.jsCtx = JsCtx::Regexp; break;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/') {
        c.state = State::JSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        c.state = State::JSBlockCmt;
        ++i;
      } else if (c.jsCtx == JsCtx::Regexp) {
        c.state = State::JSRegexp;
      } else if (c.jsCtx == JsCtx::DivOp) {
        // A division sign expects an operand, so a slash after it would start a regular
        // expression.
        c.jsCtx = JsCtx::Regexp;
      } else {
        return errorCtx(errMsg, "'/' could start a division or regexp: " + quoteShort(s.substr(i)),
                        s.size());
      }
      break;
    // Scripts also know the HTML-like comments "<!--" and "-->" and the hashbang "#!": each
    // comments out the rest of its line.
    case '<':
      // The counter moves to the last character of the marker, because the return below adds one
      // more. "<!--" thus uses 4 bytes.
      if (s.substr(i).starts_with("<!--")) c.state = State::JSHTMLOpenCmt, i += 3;
      break;
    case '-':
      if (s.substr(i).starts_with("-->")) c.state = State::JSHTMLCloseCmt, i += 2;
      break;
    case '#':
      if (s.substr(i).starts_with("#!")) c.state = State::JSLineCmt, ++i;
      break;
    case '{':
      // Inside a ${...} substitution, braces are counted for the innermost level so that its own
      // closing brace can be told from one in the code. For "${ {a:1} }" the count goes 0, 1, 0,
      // and the next '}' finds 0 and ends the substitution.
      if (c.tmplDepth > 0) {
        uint16_t& d = c.braceDepth[c.tmplDepth - 1];
        // One more would wrap the 16-bit counter to 0, and an inner '}' would then pass for the
        // end of the substitution.
        if (d == UINT16_MAX) {
          return errorCtx(errMsg, "too many nested braces in a JS template literal substitution",
                          s.size());
        }
        ++d;
      }
      c.jsCtx = JsCtx::Regexp;
      break;
    case '}':
      if (c.tmplDepth > 0 && c.braceDepth[c.tmplDepth - 1] == 0) {
        // The end of a ${...} substitution: back in the template literal's text.
        --c.tmplDepth;
        c.state = State::JSTmplLit;
        break;
      }
      if (c.tmplDepth > 0) --c.braceDepth[c.tmplDepth - 1];
      c.jsCtx = JsCtx::Regexp;
      break;
  }
  return {c, i + 1};
}

// Scans a template literal's text up to its closing backquote or a "${". A '$' without a brace is
// ordinary text.
R tJSTmpl(Context c, std::string_view s, std::string& errMsg) {
  for (size_t k = 0;;) {
    size_t i = s.find_first_of("`\\$", k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        // Skips the escaped character, so an escaped backquote does not end the literal. The
        // escape must be complete within this text, since the Context has no place to record a
        // half-read one.
        ++i;
        if (i == s.size())
          return errorCtx(errMsg, "unfinished escape sequence in JS string: " + quoteShort(s, 1 << 20),
                          s.size());
        break;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          // Checked before braceDepth is written at index tmplDepth, which would otherwise run
          // past the permitted nesting.
          if (c.tmplDepth == kMaxTmplLitNesting) {
            return errorCtx(errMsg, "JS template literals nested too deeply: " + quoteShort(s),
                            s.size());
          }
          c.braceDepth[c.tmplDepth++] = 0;
          c.state = State::JS;
          c.jsCtx = JsCtx::Regexp;
          return {c, i + 2};
        }
        break;
      case '`':
        c.state = State::JS;
        // A finished literal is a value, so a slash after it divides.
        c.jsCtx = JsCtx::DivOp;
        return {c, i + 1};
    }
    k = i + 1;
  }
  return {c, s.size()};
}

// Finds the end of a string or regular expression, where specials lists the characters that matter
// in each. Brackets are listed for regular expressions only, so inCharset stays false in strings.
R tJSDelimited(Context c, std::string_view s, std::string& errMsg) {
  const char* specials = "\\\"";
  switch (c.state) {
    case State::JSSqStr: specials = "\\'"; break;
    case State::JSRegexp: specials = "\\/[]"; break;
    default: break;
  }
  size_t k = 0;
  bool inCharset = false;
  while (true) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size())
          return errorCtx(errMsg, "unfinished escape sequence in JS string: " + quoteShort(s, 1 << 20),
                          s.size());
        break;
      case '[': inCharset = true; break;
      case ']': inCharset = false; break;
      case '/':
        // "</script" inside a regular expression does not end it; escapeText writes it as
        // "\x3C/script".
        if (i > 0 && i + 7 <= s.size() && equalFold(s.substr(i - 1, 8), "</script")) {
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        // Inside a character class a '/' is an ordinary character: in /[/]/ only the last slash
        // ends the expression.
        if (!inCharset) {
          c.state = State::JS;
          c.jsCtx = JsCtx::DivOp;
          return {c, i + 1};
        }
    }
    k = i + 1;
  }
  // inCharset is a local variable and would be lost at the end of this text, so an open class is
  // refused here and not carried into the next piece.
  if (inCharset)
    return errorCtx(errMsg, "unfinished JS regexp charset: " + quoteShort(s, 1 << 20), s.size());
  return {c, s.size()};
}

R tBlockCmt(Context c, std::string_view s, std::string&) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) return {c, s.size()};
  // The state before the comment is not stored, but the comment's kind shows which language to
  // return to.
  c.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
  return {c, i + 2};
}

R tLineCmt(Context c, std::string_view s, std::string&) {
  size_t i;
  State endState;
  if (c.state == State::JSLineCmt || c.state == State::JSHTMLOpenCmt ||
      c.state == State::JSHTMLCloseCmt) {
    endState = State::JS;
    i = s.find_first_of("\n\r");
    size_t u = s.find("\xe2\x80\xa8");
    size_t v = s.find("\xe2\x80\xa9");
    // npos is the largest size_t, so the minimum is the earliest terminator found, and it stays
    // npos when there is none. The two multi-byte strings are U+2028 and U+2029, which also end a
    // line in JavaScript.
    i = std::min({i, u, v});
  } else {
    endState = State::CSS;
    i = s.find_first_of("\n\f\r");
  }
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = endState;
  // The line end is not part of the comment and is left for the scanner of the surrounding
  // language.
  return {c, i};
}

// True if b ends with kw as a whole word, ignoring ASCII case. kw must be given in lower case.
// "url" and " URL" match, but "curl" does not, because "c" can be part of a name.
bool endsWithCSSKeyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  size_t i = b.size() - kw.size();
  if (i != 0) {
    // The rune before the keyword must not be a name character.
    size_t k = i;
    while (k > 0 && (static_cast<unsigned char>(b[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0) --k;
    auto [r, w] = DecodeRune(b.substr(k, i - k));
    (void)w;
    if (IsCSSNmchar(r)) return false;
  }
  return lower(b.substr(i)) == kw;
}

// Moves through style text until something opens a string, a comment or a url( value. Other
// parentheses, as in "rgb(", and single slashes are passed over.
R tCSS(Context c, std::string_view s, std::string&) {
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        // Blanks between the word and the parenthesis are ignored here, and those after it are
        // skipped below. The quote, if there is one, selects the state, because it decides what
        // ends the URL.
        std::string_view p = s.substr(0, i);
        while (!p.empty() && (p.back() == '\t' || p.back() == '\n' || p.back() == '\f' ||
                              p.back() == '\r' || p.back() == ' '))
          p.remove_suffix(1);
        if (endsWithCSSKeyword(p, "url")) {
          size_t j = i + 1;
          while (j < s.size() && (s[j] == '\t' || s[j] == '\n' || s[j] == '\f' || s[j] == '\r' || s[j] == ' ')) ++j;
          if (j != s.size() && s[j] == '"') c.state = State::CSSDqURL, ++j;
          else if (j != s.size() && s[j] == '\'') c.state = State::CSSSqURL, ++j;
          else c.state = State::CSSURL;
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::CSSLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::CSSBlockCmt;
            return {c, i + 2};
          }
        }
        break;
      case '"': c.state = State::CSSDqStr; return {c, i + 1};
      case '\'': c.state = State::CSSSqStr; return {c, i + 1};
    }
    k = i + 1;
  }
}

// Follows strings and url(...) values alike and keeps urlPart up to date in both, since a string
// may hold a URL. An unquoted URL ends at a blank or ')'.
R tCSSStr(Context c, std::string_view s, std::string& errMsg) {
  const char* endAndEsc;
  switch (c.state) {
    case State::CSSDqStr: case State::CSSDqURL: endAndEsc = "\\\""; break;
    case State::CSSSqStr: case State::CSSSqURL: endAndEsc = "\\'"; break;
    default: endAndEsc = "\\\t\n\f\r )"; break;
  }
  size_t k = 0;
  std::string ignored;
  while (true) {
    size_t i = s.find_first_of(endAndEsc, k);
    if (i == std::string_view::npos) {
      // Escapes are decoded before the URL check, so that it sees the characters that the style
      // sheet means.
      std::string d = DecodeCSS(s.substr(k));
      c = tURL(c, d, ignored).first;
      return {c, s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size())
        return errorCtx(errMsg, "unfinished escape sequence in CSS string: " + quoteShort(s, 1 << 20),
                        s.size());
    } else {
      c.state = State::CSS;
      return {c, i + 1};
    }
    // Includes the escaped character just skipped: the text "\?" decodes to "?" and sets
    // QueryOrFrag.
    std::string d = DecodeCSS(s.substr(0, i + 1));
    c = tURL(c, d, ignored).first;
    k = i + 1;
  }
}

// An error is final: the remaining text is used up and the Context stays as it is.
R tError(Context c, std::string_view s, std::string&) { return {c, s.size()}; }

}  // namespace

bool IsComment(State s) {
  switch (s) {
    case State::HTMLCmt: case State::JSBlockCmt: case State::JSLineCmt: case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt: case State::CSSBlockCmt: case State::CSSLineCmt: return true;
    default: return false;
  }
}

bool IsInScriptLiteral(State s) {
  switch (s) {
    case State::JSDqStr: case State::JSSqStr: case State::JSTmplLit: case State::JSRegexp:
      return true;
    default: return false;
  }
}

namespace {
// Joins the open-brace counts with dots, outermost substitution first: depths 0 and 2 give "0.2".
std::string braceDepthString(const Context& c) {
  std::string s;
  for (uint8_t i = 0; i < c.tmplDepth; ++i) s += errors::Sprintf(i ? ".%d" : "%d", c.braceDepth[i]);
  return s;
}
}  // namespace

// Covers a tag's own syntax and plain attribute values. Values scanned as a URL, CSS or JavaScript
// have states of their own and give false.
bool IsInTag(State s) {
  switch (s) {
    case State::Tag: case State::AttrName: case State::AfterName: case State::BeforeValue:
    case State::Attr: return true;
    default: return false;
  }
}

std::string ContextString(const Context& c) {
  std::string depth = c.tmplDepth ? " jsBraceDepth" + braceDepthString(c) : "";
  return errors::Sprintf("{%s %s %s %s %s %s%s}", kStateNames[I(c.state)], kDelimNames[I(c.delim)],
                         kUrlPartNames[I(c.urlPart)], kJsCtxNames[I(c.jsCtx)],
                         kAttrNames[I(c.attr)], kElementNames[I(c.element)], depth);
}

// Gives a template a distinct name for each context it is used in, so that one name can have
// several versions. Only fields that differ from their usual value are added: "foo" inside a
// script becomes "foo$htmltemplate_stateJS_elementScript". In plain text the name stays unchanged.
std::string Mangle(const Context& c, std::string_view name) {
  std::string s(name);
  if (c.state == State::Text) return s;
  s += "$htmltemplate_";
  s += kStateNames[I(c.state)];
  if (c.delim != Delim::None) s += std::string("_") + kDelimNames[I(c.delim)];
  if (c.urlPart != UrlPart::None) s += std::string("_") + kUrlPartNames[I(c.urlPart)];
  if (c.jsCtx != JsCtx::Regexp) s += std::string("_") + kJsCtxNames[I(c.jsCtx)];
  if (c.attr != Attr::None) s += std::string("_") + kAttrNames[I(c.attr)];
  if (c.element != Element::None) s += std::string("_") + kElementNames[I(c.element)];
  if (c.tmplDepth != 0) s += "_jsBraceDepth" + braceDepthString(c);
  return s;
}

State AttrStartState(Attr a) { return kAttrStartStates[I(a)]; }

// Returns the offset of the current element's end tag in s, or npos if it is not there or the
// element needs no such search. The markers are indexed by Element.
size_t SpecialTagEnd(const Context& c, std::string_view s) {
  static const std::string_view kMarkers[] = {"", "script", "style", "textarea", "title", ""};
  if (c.element == Element::None || c.element == Element::Meta) return std::string_view::npos;
  // "</script" inside a script's literals and comments does not end the element here: in
  // literals escapeText escapes it, and comments are dropped from the output.
  if (c.element == Element::Script && (IsInScriptLiteral(c.state) || IsComment(c.state)))
    return std::string_view::npos;
  return indexTagEnd(s, kMarkers[I(c.element)]);
}

// Performs one scanning step. It may return 0 used bytes with a changed state, as tAfterName does
// for "x", so a caller must carry on with the new Context and not take 0 for the end.
std::pair<Context, size_t> Transition(Context c, std::string_view s, std::string& errMsg) {
  switch (c.state) {
    case State::Text: return tText(c, s, errMsg);
    case State::Tag: return tTag(c, s, errMsg);
    case State::AttrName: return tAttrName(c, s, errMsg);
    case State::AfterName: return tAfterName(c, s, errMsg);
    case State::BeforeValue: return tBeforeValue(c, s, errMsg);
    case State::HTMLCmt: return tHTMLCmt(c, s, errMsg);
    case State::RCDATA: return tSpecialTagEnd(c, s, errMsg);
    case State::Attr: return tAttr(c, s, errMsg);
    case State::MetaContent: return tMetaContent(c, s, errMsg);
    case State::MetaContentURL: return tMetaContentURL(c, s, errMsg);
    case State::URL: case State::Srcset: return tURL(c, s, errMsg);
    case State::JS: return tJS(c, s, errMsg);
    case State::JSDqStr: case State::JSSqStr: case State::JSRegexp:
      return tJSDelimited(c, s, errMsg);
    case State::JSTmplLit: return tJSTmpl(c, s, errMsg);
    case State::JSBlockCmt: case State::CSSBlockCmt: return tBlockCmt(c, s, errMsg);
    case State::JSLineCmt: case State::JSHTMLOpenCmt: case State::JSHTMLCloseCmt:
    case State::CSSLineCmt: return tLineCmt(c, s, errMsg);
    case State::CSS: return tCSS(c, s, errMsg);
    case State::CSSDqStr: case State::CSSSqStr: case State::CSSDqURL: case State::CSSSqURL:
    case State::CSSURL: return tCSSStr(c, s, errMsg);
    default: return tError(c, s, errMsg);
  }
}

std::pair<Context, size_t> ContextAfterText(Context c, std::string_view s, std::string& errMsg) {
  // Outside attribute values only the end tag of the current element limits the text. If it comes
  // first, the element is over and the default Context takes its place; otherwise the scanner sees
  // just the text before it.
  if (c.delim == Delim::None) {
    size_t i = SpecialTagEnd(c, s);
    if (i == 0) return {Context{}, 0};
    if (i == std::string_view::npos) i = s.size();
    return Transition(c, s.substr(0, i), errMsg);
  }
  const char* ends = c.delim == Delim::DoubleQuote ? "\""
                     : c.delim == Delim::SingleQuote ? "'"
                                                     : " \t\n\f\r>";
  size_t i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  // These characters in an unquoted value suggest a missing or misplaced quote, so the value's
  // limits would be doubtful. Only the part before the value's end is searched.
  if (c.delim == Delim::SpaceOrTagEnd) {
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      return errorCtx(errMsg,
                      quoteShort(s.substr(j, 1)) + " in unquoted attr: " + quoteShort(s.substr(0, i), 1 << 20),
                      s.size());
    }
  }
  if (i == s.size()) {
    // The value goes on past this text, so its inner state matters. Entities are decoded first,
    // because the URL, CSS or script inside the attribute consists of the decoded characters:
    // "&quot;" opens a string just as a quote does.
    std::string u = HTMLUnescape(s);
    std::string_view rest = u;
    while (!rest.empty()) {
      auto [c1, i1] = Transition(c, rest, errMsg);
      c = c1;
      rest.remove_prefix(i1);
      if (c.state == State::Error) break;
    }
    // The loop counted bytes of the decoded copy, which can be shorter than s, so the length of
    // the original text is returned.
    return {c, s.size()};
  }
  // From here the value ends in this text, and the Context for the rest of the tag is built anew,
  // so its contents need no scanning. The exception is a script's type: if it does not name a
  // script language, the element is dropped and the content is treated as text.
  Element element = c.element;
  if (c.state == State::Attr && c.element == Element::Script && c.attr == Attr::ScriptType &&
      !IsJSType(s.substr(0, i))) {
    element = Element::None;
  }
  // The closing quote belongs to the value and is used up. After an unquoted value, the blank or
  // '>' is left for tTag.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;
  Context d;
  d.state = State::Tag;
  d.element = element;
  return {d, i};
}

// Tells what kind of content an attribute holds, for a name already in lower case. Exact names in
// the table come first, and the guesses from parts of the name apply only to names it does not
// list.
ContentType AttrType(std::string_view name) {
  using CT = ContentType;
  static const std::pair<std::string_view, CT> kTable[] = {
      {"accept", CT::Plain}, {"accept-charset", CT::Unsafe}, {"action", CT::URL},
      {"alt", CT::Plain}, {"archive", CT::URL}, {"async", CT::Unsafe},
      {"autocomplete", CT::Plain}, {"autofocus", CT::Plain}, {"autoplay", CT::Plain},
      {"background", CT::URL}, {"border", CT::Plain}, {"checked", CT::Plain},
      {"cite", CT::URL}, {"challenge", CT::Unsafe}, {"charset", CT::Unsafe},
      {"class", CT::Plain}, {"classid", CT::URL}, {"codebase", CT::URL}, {"cols", CT::Plain},
      {"colspan", CT::Plain}, {"content", CT::Unsafe}, {"contenteditable", CT::Plain},
      {"contextmenu", CT::Plain}, {"controls", CT::Plain}, {"coords", CT::Plain},
      {"crossorigin", CT::Unsafe}, {"data", CT::URL}, {"datetime", CT::Plain},
      {"default", CT::Plain}, {"defer", CT::Unsafe}, {"dir", CT::Plain}, {"dirname", CT::Plain},
      {"disabled", CT::Plain}, {"draggable", CT::Plain}, {"dropzone", CT::Plain},
      {"enctype", CT::Unsafe}, {"for", CT::Plain}, {"form", CT::Unsafe},
      {"formaction", CT::URL}, {"formenctype", CT::Unsafe}, {"formmethod", CT::Unsafe},
      {"formnovalidate", CT::Unsafe}, {"formtarget", CT::Plain}, {"headers", CT::Plain},
      {"height", CT::Plain}, {"hidden", CT::Plain}, {"high", CT::Plain}, {"href", CT::URL},
      {"hreflang", CT::Plain}, {"http-equiv", CT::Unsafe}, {"icon", CT::URL}, {"id", CT::Plain},
      {"ismap", CT::Plain}, {"keytype", CT::Unsafe}, {"kind", CT::Plain}, {"label", CT::Plain},
      {"lang", CT::Plain}, {"language", CT::Unsafe}, {"list", CT::Plain},
      {"longdesc", CT::URL}, {"loop", CT::Plain}, {"low", CT::Plain}, {"manifest", CT::URL},
      {"max", CT::Plain}, {"maxlength", CT::Plain}, {"media", CT::Plain},
      {"mediagroup", CT::Plain}, {"method", CT::Unsafe}, {"min", CT::Plain},
      {"multiple", CT::Plain}, {"name", CT::Plain}, {"novalidate", CT::Unsafe},
      {"open", CT::Plain}, {"optimum", CT::Plain}, {"pattern", CT::Unsafe},
      {"placeholder", CT::Plain}, {"poster", CT::URL}, {"profile", CT::URL},
      {"preload", CT::Plain}, {"pubdate", CT::Plain}, {"radiogroup", CT::Plain},
      {"readonly", CT::Plain}, {"rel", CT::Unsafe}, {"required", CT::Plain},
      {"reversed", CT::Plain}, {"rows", CT::Plain}, {"rowspan", CT::Plain},
      {"sandbox", CT::Unsafe}, {"spellcheck", CT::Plain}, {"scope", CT::Plain},
      {"scoped", CT::Plain}, {"seamless", CT::Plain}, {"selected", CT::Plain},
      {"shape", CT::Plain}, {"size", CT::Plain}, {"sizes", CT::Plain}, {"span", CT::Plain},
      {"src", CT::URL}, {"srcdoc", CT::HTML}, {"srclang", CT::Plain}, {"srcset", CT::Srcset},
      {"start", CT::Plain}, {"step", CT::Plain}, {"style", CT::CSS}, {"tabindex", CT::Plain},
      {"target", CT::Plain}, {"title", CT::Plain}, {"type", CT::Unsafe}, {"usemap", CT::URL},
      {"value", CT::Unsafe}, {"width", CT::Plain}, {"wrap", CT::Plain}, {"xmlns", CT::URL},
  };
  // The rest of a data- name is judged as if it stood alone, so "data-src" is a URL and
  // "data-onclick" is script. A namespace prefix is dropped as well: "svg:href" is treated as
  // "href".
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return CT::URL;
    name = name.substr(colon + 1);
  }
  for (const auto& [k, t] : kTable)
    if (k == name) return t;
  // Unlisted names are judged by their spelling: "on" at the start means an event handler, and
  // "src", "uri" or "url" anywhere means a URL.
  if (name.starts_with("on")) return CT::JS;
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos)
    return CT::URL;
  return CT::Plain;
}

// Ignores parameters, case and surrounding blanks: "Text/JavaScript; charset=utf-8" is compared as
// "text/javascript". An empty type matches nothing. JSON types are listed too, so such scripts are
// scanned as JavaScript.
bool IsJSType(std::string_view mime) {
  if (size_t semi = mime.find(';'); semi != std::string_view::npos) mime = mime.substr(0, semi);
  std::string m = lower(mime);
  size_t b = m.find_first_not_of(" \t\n\r\f\v");
  size_t e = m.find_last_not_of(" \t\n\r\f\v");
  m = b == std::string::npos ? "" : m.substr(b, e - b + 1);
  static const char* const kTypes[] = {
      "application/ecmascript", "application/javascript", "application/json",
      "application/ld+json", "application/x-ecmascript", "application/x-javascript", "module",
      "text/ecmascript", "text/javascript", "text/javascript1.0", "text/javascript1.1",
      "text/javascript1.2", "text/javascript1.3", "text/javascript1.4", "text/javascript1.5",
      "text/jscript", "text/livescript", "text/x-ecmascript", "text/x-javascript"};
  for (const char* t : kTypes)
    if (m == t) return true;
  return false;
}

// Decodes numeric references and the names in the table, in a single pass: "&amp;lt;" becomes
// "&lt;" and is not decoded again. What it does not recognise is copied as it stands.
std::string HTMLUnescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"},
      {"nbsp", "\xc2\xa0"}, {"colon", ":"}, {"sol", "/"}, {"bsol", "\\"}, {"lpar", "("},
      {"rpar", ")"}, {"num", "#"}, {"tab", "\t"}, {"newline", "\n"}, {"period", "."},
      {"comma", ","}, {"semi", ";"}, {"equals", "="}, {"grave", "`"}, {"lsqb", "["},
      {"rsqb", "]"}, {"lcub", "{"}, {"rcub", "}"}, {"excl", "!"}, {"quest", "?"},
      {"plus", "+"}, {"percnt", "%"}, {"ast", "*"}, {"dollar", "$"}, {"commat", "@"},
      {"Tab", "\t"}, {"NewLine", "\n"}, {"AMP", "&"}, {"LT", "<"}, {"GT", ">"},
      {"QUOT", "\""},
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      size_t d = j;
      uint32_t v = 0;
      while (j < s.size() && (hex ? IsHex(s[j]) : (s[j] >= '0' && s[j] <= '9'))) {
        char h = s[j];
        int x = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
        // Once the value is past the last code point it stops growing, so a long run of digits
        // cannot wrap round to a valid character.
        if (v < 0x110000) v = v * (hex ? 16 : 10) + x;
        ++j;
      }
      // "&#" without digits is no reference. Only the '&' is copied, and scanning goes on with the
      // next character.
      if (j == d) {
        out += s[i++];
        continue;
      }
      // Numeric references are accepted without the closing semicolon, while the named ones below
      // need it.
      if (j < s.size() && s[j] == ';') ++j;
      // Zero, surrogates and values past U+10FFFF are not usable characters and become U+FFFD.
      if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
      AppendRune(v, out);
      i = j;
      continue;
    }
    bool found = false;
    for (const auto& [name, rep] : kNamed) {
      if (s.substr(j).starts_with(name)) {
        size_t k = j + name.size();
        // Requiring the semicolon right after the name makes the match exact: "&lte;" is not taken
        // for "&lt;" with more text behind it.
        if (k < s.size() && s[k] == ';') {
          out += rep;
          i = k + 1;
          found = true;
          break;
        }
      }
    }
    if (!found) out += s[i++];
  }
  return out;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Beyond letters, digits, '-' and '_', non-ASCII characters count as part of a CSS name.
// Surrogates and the values U+FFFE and U+FFFF are left out.
bool IsCSSNmchar(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') ||
         r == '-' || r == '_' || (r >= 0x80 && r <= 0xd7ff) || (r >= 0xe000 && r <= 0xfffd) ||
         (r >= 0x10000 && r <= 0x10ffff);
}

// Replaces CSS escapes with the characters they stand for and copies the text between them. A
// backslash with nothing after it is dropped.
std::string DecodeCSS(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string b;
  b.reserve(s.size());
  while (!s.empty()) {
    size_t i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    b.append(s.substr(0, i));
    s.remove_prefix(i);
    if (s.size() < 2) break;
    if (IsHex(s[1])) {
      // Up to six hex digits belong to one escape. j starts behind the backslash and the first
      // digit and ends just past the last one.
      size_t j = 2;
      while (j < s.size() && j < 7 && IsHex(s[j])) ++j;
      uint32_t r = 0;
      for (size_t k = 1; k < j; ++k) {
        char h = s[k];
        r = r * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      // Six digits can exceed the last code point, in which case the sixth is given back as text:
      // "\110000" yields U+11000 followed by "0".
      if (r > 0x10FFFF) r /= 16, --j;
      AppendRune(r, b);
      s.remove_prefix(j);
      // skip one CSS space
      if (!s.empty()) {
        // One blank after a hex escape only marks where it ends, so "\41 B" becomes "AB". A
        // carriage return with a line feed counts as one.
        if (s[0] == '\t' || s[0] == '\n' || s[0] == '\f' || s[0] == ' ') s.remove_prefix(1);
        else if (s[0] == '\r') s.remove_prefix(s.size() >= 2 && s[1] == '\n' ? 2 : 1);
      }
    } else {
      // Another escaped character stands for itself and is copied as a whole UTF-8 sequence, not
      // just its first byte.
      auto [r, n] = DecodeRune(s.substr(1));
      (void)r;
      b.append(s.substr(1, n));
      s.remove_prefix(1 + n);
    }
  }
  return b;
}

}  // namespace tmpl::internal
