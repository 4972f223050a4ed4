// The HTML/CSS/JS parsing context of html/template, and the transitions that move it
// across literal template text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl::internal {

// MetaContent is the content attribute of a meta element, MetaContentURL the URL after its
// "url=" (a refresh target); JSTmplLit is the text of a `template literal` outside its
// ${...} substitutions;
// JSHTMLOpenCmt and JSHTMLCloseCmt are the script comments that "<!--", "-->" (and "#!")
// open, each running to the end of its line.
enum class State : uint8_t {
  Text, Tag, AttrName, AfterName, BeforeValue, HTMLCmt, RCDATA, Attr, URL, MetaContent,
  MetaContentURL, Srcset, JS, JSDqStr,
  JSSqStr, JSTmplLit, JSRegexp, JSBlockCmt, JSLineCmt, JSHTMLOpenCmt, JSHTMLCloseCmt, CSS,
  CSSDqStr, CSSSqStr, CSSDqURL, CSSSqURL, CSSURL, CSSBlockCmt, CSSLineCmt, Error, Dead,
};
enum class Delim : uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart : uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : uint8_t { Regexp, DivOp, Unknown };
enum class Element : uint8_t { None, Script, Style, Textarea, Title, Meta };
enum class Attr : uint8_t { None, Script, ScriptType, Style, URL, Srcset, MetaContent };
// The state an attribute's value starts in.
State AttrStartState(Attr a);

// How deeply ${...} substitutions of template literals may nest inside each other.
inline constexpr size_t kMaxTmplLitNesting = 8;

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart urlPart = UrlPart::None;
  JsCtx jsCtx = JsCtx::Regexp;
  Attr attr = Attr::None;
  Element element = Element::None;
  // The open ${...} substitutions, innermost last: for each, how many "{" inside it are
  // still open, so that the "}" ending the substitution is told from one ending a block.
  // Slots at and beyond tmplDepth are zero, so that equal contexts compare equal.
  uint8_t tmplDepth = 0;
  uint16_t braceDepth[kMaxTmplLitNesting] = {};
  uint32_t err = 0;  // 1-based index of an escaping error, 0 for none

  bool operator==(const Context&) const = default;
};

bool IsComment(State s);
bool IsInTag(State s);
// The states inside a script's string, template literal and regular expression literals, where
// "<!--", "<script" and "</script" in template text are written with "<" escaped.
bool IsInScriptLiteral(State s);
std::string ContextString(const Context& c);
// The name of a template copy escaped for context c ("name$htmltemplate_stateRCDATA...").
std::string Mangle(const Context& c, std::string_view name);

// The context after (a prefix of) s, and how many bytes were consumed. Errors are reported
// as State::Error with errMsg set.
std::pair<Context, size_t> ContextAfterText(Context c, std::string_view s, std::string& errMsg);
std::pair<Context, size_t> Transition(Context c, std::string_view s, std::string& errMsg);
size_t SpecialTagEnd(const Context& c, std::string_view s);

// Content types of attributes by name (html/template's attrType).
enum class ContentType : uint8_t { Plain, CSS, HTML, HTMLAttr, JS, JSStr, URL, Srcset, Unsafe };
ContentType AttrType(std::string_view lowerName);
bool IsJSType(std::string_view mime);

std::string HTMLUnescape(std::string_view s);

}  // namespace tmpl::internal

namespace tmpl::internal {
std::string DecodeCSS(std::string_view s);
bool IsCSSNmchar(char32_t r);
bool IsHex(char c);
}  // namespace tmpl::internal
