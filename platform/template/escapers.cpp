/*
 * Turns values into text for the context where a template inserts them. ApplyEscaper takes an
 * already printed string with its content type and picks one escaper by Esc; JsValEscape takes the
 * Value itself, since script needs its JSON form. A matching content type lets text through
 * unchanged or less strictly escaped, while filters replace refused values with a placeholder. The
 * functions append to out, which may already hold output, and keep no state between calls. Most
 * replacers share one scheme: a lookup gives the replacement for a byte, and the untouched run
 * before it is copied in one piece.
 */
#include "platform/template/escapers.h"

#include "platform/errors/error.h"
#include "platform/template/format.h"

namespace tmpl::internal {

namespace {

// Stands in for a refused value and makes the refusal visible in the output. It has only letters,
// so it fits as a CSS value, an attribute name or an unquoted attribute value without further
// escaping.
constexpr std::string_view kFailsafe = "ZgotmplZ";

// Replacement text per ASCII byte; nullptr means the byte is copied as it is. There is no bounds
// check, so callers must test for bytes of 0x80 and above before indexing.
struct Table {
  const char* rep[128] = {};
  const char*& operator[](unsigned char c) { return rep[c]; }
};

// With norm set, "&" is left alone, for input that is already HTML: "&lt;" stays "&lt;" instead of
// becoming "&amp;lt;".
Table makeHtml(bool norm) {
  Table t;
  t[0] = "\xef\xbf\xbd";
  t['"'] = "&#34;";
  if (!norm) t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}
// For unquoted attribute values. White space or ">" would end such a value, so these are written
// as character references, along with "=" and the backquote, which makeHtml leaves alone.
Table makeNospace(bool norm) {
  Table t;
  t[0] = "&#xfffd;";
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['"'] = "&#34;";
  if (!norm) t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['='] = "&#61;";
  t['>'] = "&gt;";
  t['`'] = "&#96;";
  return t;
}
const Table kHtml = makeHtml(false), kHtmlNorm = makeHtml(true);
const Table kNospace = makeNospace(false), kNospaceNorm = makeNospace(true);

// With badRunes set, bytes from 0x80 up are copied without being decoded. Otherwise each rune is
// decoded, and noncharacters, the U+FFF0 to U+FFFF block and invalid bytes become numeric
// references. Everything before written is already in out; the final append copies the rest, which
// is the whole input if nothing was replaced.
void htmlReplacer(std::string_view s, const Table& t, bool badRunes, std::string& out) {
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const char* r = t.rep[c]) {
        out.append(s.data() + written, i - written);
        out += r;
        written = i + 1;
      }
      ++i;
      continue;
    }
    if (badRunes) {
      ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    // A correctly encoded U+FFFD has a width above 1 and is handled here; the width test sends
    // only undecodable bytes to the next branch, which skips a single byte.
    if ((r >= 0xfdd0 && r <= 0xfdef) || (r >= 0xfff0 && r <= 0xffff && !(r == kRuneError && w == 1))) {
      out.append(s.data() + written, i - written);
      out += errors::Sprintf("&#x%x;", static_cast<unsigned>(r));
      written = i + w;
    } else if (r == kRuneError && w == 1) {
      // Go decodes an invalid byte as U+FFFD, which is in the range above.
      out.append(s.data() + written, i - written);
      out += "&#xfffd;";
      written = i + 1;
    }
    i += w;
  }
  out.append(s.data() + written, s.size() - written);
}

// Indexed by the control byte itself, so the 32 entries must stay in byte order.
const char* const kLowUnicode[32] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};

Table makeJsStr(bool norm, bool tmplLit = false) {
  Table t;
  if (tmplLit) {
    // Inside a template literal "${" starts a substitution; braces are escaped too so that
    // no value can close one.
    t['$'] = "\\u0024";
    t['{'] = "\\u007b";
    t['}'] = "\\u007d";
  }
  t['"'] = "\\u0022";
  t['`'] = "\\u0060";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  if (!norm) t['\\'] = "\\\\";
  return t;
}
Table makeJsRegexp() {
  Table t;
  t['"'] = "\\u0022";
  t['$'] = "\\$";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['('] = "\\(";
  t[')'] = "\\)";
  t['*'] = "\\*";
  t['+'] = "\\u002b";
  t['-'] = "\\-";
  t['.'] = "\\.";
  t['/'] = "\\/";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['?'] = "\\?";
  t['['] = "\\[";
  t['\\'] = "\\\\";
  t[']'] = "\\]";
  t['^'] = "\\^";
  t['{'] = "\\{";
  t['|'] = "\\|";
  t['}'] = "\\}";
  return t;
}
const Table kJsStr = makeJsStr(false), kJsTmplLit = makeJsStr(false, true),
            kJsRegexp = makeJsRegexp();

// Control bytes come from kLowUnicode before the table is consulted, so table entries below 0x20
// would have no effect. U+2028 and U+2029 are recognised by their three UTF-8 bytes, because
// JavaScript treats them as line terminators; other non-ASCII bytes pass through.
void jsReplace(std::string_view s, const Table& t, std::string& out) {
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    int w = 1;
    if (c < 0x20) rep = kLowUnicode[c];
    else if (c < 0x80) rep = t.rep[c];
    else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
      rep = s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      w = 3;
    }
    if (rep) {
      out.append(s.data() + written, i - written);
      out += rep;
      written = i + w;
    }
    i += w;
  }
  out.append(s.data() + written, s.size() - written);
}

void cssEscape(std::string_view s, std::string& out) {
  static const Table t = [] {
    Table x;
    x[0] = "\\0";
    x['\t'] = "\\9";
    x['\n'] = "\\a";
    x['\f'] = "\\c";
    x['\r'] = "\\d";
    x['"'] = "\\22";
    x['&'] = "\\26";
    x['\''] = "\\27";
    x['('] = "\\28";
    x[')'] = "\\29";
    x['+'] = "\\2b";
    x['/'] = "\\2f";
    x[':'] = "\\3a";
    x[';'] = "\\3b";
    x['<'] = "\\3c";
    x['>'] = "\\3e";
    x['\\'] = "\\\\";
    x['{'] = "\\7b";
    x['}'] = "\\7d";
    return x;
  }();
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || !t.rep[c]) continue;
    out.append(s.data() + written, i - written);
    out += t.rep[c];
    written = i + 1;
    // A CSS hex escape takes in following hex digits and one white space character, so a space
    // must close it when such a character comes next: "<a" gives "\3c a", but "<x" gives "\3cx".
    // At the end of the value the next character is unknown, so the space is added there too. An
    // escaped backslash isn't a hex escape and needs none.
    if (c != '\\' && (written == s.size() || IsHex(s[written]) || s[written] == '\t' ||
                      s[written] == '\n' || s[written] == '\f' || s[written] == '\r' ||
                      s[written] == ' ')) {
      out += ' ';
    }
  }
  out.append(s.data() + written, s.size() - written);
}

// Checks the decoded text, so that a character written as a CSS escape is judged like the
// character itself. One forbidden character replaces the whole value; nothing is written to out
// before the checks are finished.
void cssValueFilter(std::string_view s, ContentType t, std::string& out) {
  if (t == ContentType::CSS) {
    out += s;
    return;
  }
  std::string b = DecodeCSS(s);
  std::string id;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      // "<" and ">" too: two values printed one after the other could otherwise end the
      // style element ("<" then "/style>").
      case 0: case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[':
      case '\\': case ']': case '`': case '{': case '}': case '<': case '>':
        out += kFailsafe;
        return;
      case '-':
        // Single hyphens pass, as in "border-left", but two in a row refuse the value.
        if (i != 0 && b[i - 1] == '-') {
          out += kFailsafe;
          return;
        }
        // Hyphens are left out of the identifier, so that "-moz-binding" is found as
        // "mozbinding".
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x80 && IsCSSNmchar(static_cast<unsigned char>(c)))
          id += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
  }
  // The search runs on id, which holds just the lowercased ASCII name characters without hyphens,
  // so "e-x-pression" is refused as well.
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out += kFailsafe;
    return;
  }
  // Writes the decoded text, the same form that was checked, and not the original spelling.
  out += b;
}

bool isSafeURL(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view protocol = s.substr(0, colon);
  if (protocol.find('/') != std::string_view::npos) return true;
  auto eq = [&](std::string_view w) {
    if (protocol.size() != w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
      char c = protocol[i];
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c != w[i]) return false;
    }
    return true;
  };
  return eq("http") || eq("https") || eq("mailto");
}

// With norm, reserved characters and complete %XX sequences are kept, for text that is already a
// URL; without it they are encoded, for text that becomes one part of a URL. "a b&c%20" gives
// "a%20b&c%20" with norm and "a%20b%26c%2520" without. Encoding is per byte, so a non-ASCII
// character yields several %XX groups.
void processURL(std::string_view s, bool norm, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // In this switch, continue keeps the byte and moves on to the next one, while break leads to
    // the percent-encoding below.
    switch (c) {
      case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':':
      case ';': case '=': case '?': case '@': case '[': case ']':
        if (norm) continue;
        break;
      case '-': case '.': case '_': case '~': continue;
      case '%':
        if (norm && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) continue;
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    }
    out.append(s.data() + written, i - written);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
    written = i + 1;
  }
  out.append(s.data() + written, s.size() - written);
}

// HTML white space: tab, line feed, form feed, carriage return and space (not VT).
bool isHTMLSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isHTMLSpaceOrASCIIAlnum(unsigned char c) {
  return isHTMLSpace(c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Handles one srcset candidate, s[left, right): optional white space, a URL, then descriptors such
// as "2x". The URL must pass isSafeURL and the rest may hold only ASCII letters, digits and white
// space; otherwise the whole candidate is replaced. An empty candidate passes, keeping its white
// space.
void filterSrcsetElement(std::string_view s, size_t left, size_t right, std::string& out) {
  size_t start = left;
  while (start < right && isHTMLSpace(s[start])) ++start;
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (isHTMLSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    bool ok = true;
    for (size_t i = end; i < right; ++i) {
      if (!isHTMLSpaceOrASCIIAlnum(s[i])) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(left, start - left));
      processURL(url, true, out);
      out.append(s.substr(end, right - end));
      return;
    }
  }
  out += '#';
  out += kFailsafe;
}

void srcsetEscape(std::string_view s, ContentType t, std::string& out) {
  if (t == ContentType::Srcset) {
    out += s;
    return;
  }
  // A comma separates candidates in srcset, so a value that is a single URL has its commas encoded
  // to stay in one piece.
  if (t == ContentType::URL) {
    std::string b;
    processURL(s, true, b);
    for (char c : b) {
      if (c == ',') out += "%2c";
      else out += c;
    }
    return;
  }
  // Here written is the start of the current candidate. "/a 1x, javascript:x 2x" gives "/a
  // 1x,#ZgotmplZ": each candidate is judged alone and the commas are kept. The call after the loop
  // handles the last one, which has no comma behind it.
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      filterSrcsetElement(s, written, i, out);
      out += ',';
      written = i + 1;
    }
  }
  filterSrcsetElement(s, written, s.size(), out);
}

// The name is known only at execution, after the escapers for the attribute's value have been
// chosen, so names whose values need more than plain treatment are refused. Others must consist of
// ASCII letters and digits, so "data-x" is refused, and they are written in lower case.
void htmlNameFilter(std::string_view s, ContentType t, std::string& out) {
  if (t == ContentType::HTMLAttr) {
    out += s;
    return;
  }
  if (s.empty()) {
    out += kFailsafe;
    return;
  }
  std::string l(s);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c += 32;
  if (AttrType(l) != ContentType::Plain) {
    out += kFailsafe;
    return;
  }
  for (char c : l) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      out += kFailsafe;
      return;
    }
  }
  out += l;
}

bool isPrintRune(char32_t r) {
  if (r < 0x20 || (r >= 0x7f && r <= 0xa0) || r == 0xad) return false;
  if ((r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f) || (r >= 0x205f && r <= 0x206f))
    return false;
  if (r == 0x3000 || r == 0xfeff || (r >= 0xfff9 && r <= 0xfffb) || r == 0x1680) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  return true;
}

}  // namespace

// Runs the template scanner over the value and keeps only what lies in text: "<b>x</b>" gives "x".
// At the top of the loop, c is the context at offset i.
std::string StripTags(std::string_view html) {
  std::string b;
  Context c;
  size_t i = 0;
  bool allText = true;
  std::string err;
  while (i != html.size()) {
    if (c.delim == Delim::None) {
      State st = c.state;
      // The contents of an element recorded in the context are scanned as RCDATA, whatever state
      // the context holds for them.
      if (c.element != Element::None && !IsInTag(st)) st = State::RCDATA;
      Context cc = c;
      cc.state = st;
      auto [d, nread] = Transition(cc, html.substr(i), err);
      size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        size_t j = i1;
        if (d.state != c.state) {
          // The scanner has read past the start of the markup, so this goes back to the last "<"
          // it consumed and leaves out the text from there on.
          for (size_t j1 = j; j1-- > i;) {
            if (html[j1] == '<') {
              j = j1;
              break;
            }
          }
        }
        b.append(html.substr(i, j - i));
      } else {
        allText = false;
      }
      c = d;
      i = i1;
      // An unchanged context with nothing consumed would repeat forever; the rest is dealt with
      // after the loop.
      if (nread == 0 && d == cc) break;  // no progress
      continue;
    }
    const char* ends = c.delim == Delim::DoubleQuote ? "\"" : c.delim == Delim::SingleQuote ? "'" : " \t\n\f\r>";
    size_t i1 = html.find_first_of(ends, i);
    if (i1 == std::string_view::npos) break;
    // A closing quote belongs to the value and is skipped. White space or ">" after an unquoted
    // value is left for the scanner, which needs the ">" to see the tag end.
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    Context d;
    d.state = State::Tag;
    d.element = c.element;
    c = d;
    i = i1;
  }
  // Without any markup the input is returned whole, so a lone "<" in plain text isn't lost.
  if (allText) return std::string(html);
  if (c.state == State::Text || c.state == State::RCDATA) b.append(html.substr(i));
  return b;
}

void ApplyEscaper(Esc e, std::string_view s, ContentType t, std::string& out) {
  switch (e) {
    case Esc::Html:
      if (t == ContentType::HTML) out += s;
      else htmlReplacer(s, kHtml, true, out);
      return;
    // Markup is not stripped here, because RCDATA shows tags as text; HTML input only keeps its
    // existing character references.
    case Esc::Rcdata: htmlReplacer(s, t == ContentType::HTML ? kHtmlNorm : kHtml, true, out); return;
    case Esc::Attr:
      // An attribute value can't contain elements, so HTML input is reduced to its text first.
      if (t == ContentType::HTML) htmlReplacer(StripTags(s), kHtmlNorm, true, out);
      else htmlReplacer(s, kHtml, true, out);
      return;
    case Esc::Nospace: {
      // An empty unquoted value would let the browser read the next attribute as this
      // one's value (<a title= href=...>), so it is replaced by the placeholder.
      size_t before = out.size();
      if (t == ContentType::HTML) htmlReplacer(StripTags(s), kNospaceNorm, false, out);
      else htmlReplacer(s, kNospace, false, out);
      // Compares sizes because out may already hold earlier output. HTML such as "<b></b>" also
      // counts as empty, since stripping leaves nothing.
      if (out.size() == before) out += kFailsafe;
      return;
    }
    case Esc::HtmlName: htmlNameFilter(s, t, out); return;
    case Esc::Comment: return;
    case Esc::UrlFilter:
      // The leading "#" turns the placeholder into a mere fragment, so a refused link points
      // within the current page.
      if (t == ContentType::URL || isSafeURL(s)) out += s;
      else out += "#ZgotmplZ";
      return;
    case Esc::UrlNormalizer: processURL(s, true, out); return;
    case Esc::UrlEscaper: processURL(s, t == ContentType::URL, out); return;
    case Esc::Srcset: srcsetEscape(s, t, out); return;
    case Esc::JsVal: {
      if (t == ContentType::JS) {
        out += s;
        return;
      }
      std::string j;
      AppendJSONString(s, j);
      out += j;
      return;
    }
    case Esc::JsStr: jsReplace(s, kJsStr, out); return;
    case Esc::JsTmplLit: jsReplace(s, kJsTmplLit, out); return;
    case Esc::JsRegexp: {
      size_t before = out.size();
      jsReplace(s, kJsRegexp, out);
      // An empty value between two slashes would read as "//", which starts a comment, so an empty
      // group that matches the same thing is written.
      if (out.size() == before) out += "(?:)";
      return;
    }
    case Esc::Css: cssEscape(s, out); return;
    case Esc::CssValue: cssValueFilter(s, t, out); return;
    case Esc::BuiltinHtml: HTMLEscapeBuiltin(s, out); return;
    case Esc::BuiltinUrlquery: QueryEscape(s, out); return;
  }
}

// Inserts JS values verbatim and others as JSON. If the value can't be encoded, null is written
// after a comment with the error, so the script still has an expression at this place.
void JsValEscape(const Value& v, std::string& out) {
  const auto& st = v.storage();
  if (auto* js = std::get_if<JS>(&st)) {
    out += js->text;
    return;
  }
  std::string b;
  if (auto s = AppendJSON(v, b, 0); !s) {
    std::string msg = s.error().message();
    // The message goes into a comment inside a script: it must neither end the comment
    // nor the script element.
    for (size_t p; (p = msg.find("*/")) != std::string::npos;) msg.replace(p, 2, "* /");
    // Moves on by 4, the length of the replacement \x3C.
    for (size_t p = 0; (p = msg.find('<', p)) != std::string::npos; p += 4) msg.replace(p, 1, "\\x3C");
    out += " /* " + msg + " */null ";
    return;
  }
  // Keep numbers and keywords from running into neighbouring identifiers.
  auto identPart = [](char c) {
    return c == '$' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // 42 becomes " 42 " and -1 becomes " -1 " because of its last digit, while a quoted string gets
  // no spaces.
  bool pad = !b.empty() && (identPart(b.front()) || identPart(b.back()));
  if (pad) out += ' ';
  out += b;
  if (pad) out += ' ';
}

// Unlike the kHtml table, this leaves "+" unchanged.
void HTMLEscapeBuiltin(std::string_view s, std::string& out) {
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* r = nullptr;
    switch (s[i]) {
      case '"': r = "&#34;"; break;
      case '\'': r = "&#39;"; break;
      case '&': r = "&amp;"; break;
      case '<': r = "&lt;"; break;
      case '>': r = "&gt;"; break;
      case '\0': r = "\xef\xbf\xbd"; break;
      default: continue;
    }
    out.append(s.data() + written, i - written);
    out += r;
    written = i + 1;
  }
  out.append(s.data() + written, s.size() - written);
}

void JSEscapeBuiltin(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [r, w] = DecodeRune(s.substr(i));
    if (isPrintRune(r)) out.append(s.substr(i, w));
    else out += errors::Sprintf("\\u%04X", static_cast<unsigned>(r));
    i += w;
  }
}

// Form-style encoding: a space becomes "+", where processURL writes %20, and hex digits are upper
// case. A literal "+" becomes %2B, so the two stay distinct.
void QueryEscape(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace tmpl::internal
