// Parse trees of templates. Nodes live in the set's arena and are never freed one by one;
// text and names are views into the set's copies of the sources.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "platform/template/value.h"

namespace tmpl::internal {

template <class T>
struct Slice {
  T* ptr = nullptr;
  uint32_t n = 0;
  T* begin() const { return ptr; }
  T* end() const { return ptr + n; }
  uint32_t size() const { return n; }
  bool empty() const { return n == 0; }
  T& operator[](size_t i) const { return ptr[i]; }
  T& back() const { return ptr[n - 1]; }
};

enum class Builtin : uint8_t {
  None, And, Or, Not, Len, Index, Slice, Eq, Ne, Lt, Le, Gt, Ge, Print, Printf, Println,
  Urlquery, Html, Js, Call,
};

// Escapers appended to printing actions by the contextual escaper.
enum class Esc : uint8_t {
  Html, Rcdata, Attr, Nospace, HtmlName, Comment, UrlFilter, UrlNormalizer, UrlEscaper, Srcset,
  JsVal, JsStr, JsTmplLit, JsRegexp, Css, CssValue,
  // The template's own html / urlquery standing in for an equivalent escaper.
  BuiltinHtml, BuiltinUrlquery,
};

struct Pipe;

enum class ArgType : uint8_t { Dot, Nil, Const, Field, Variable, Ident, Pipe };

struct Arg {
  ArgType type;
  uint32_t pos;
  std::string_view name;           // Variable: "$x"; Ident: function name
  Slice<std::string_view> fields;  // Field: .A.B; Variable / Pipe: trailing fields
  const Value* value = nullptr;    // Const
  const Func* func = nullptr;      // Ident: a registered function
  Builtin builtin = Builtin::None; // Ident: a built-in function
  Pipe* pipe = nullptr;            // Pipe: parenthesised pipeline
};

struct Cmd {
  uint32_t pos;
  uint32_t end;
  Slice<Arg> args;
};

struct Pipe {
  uint32_t pos;
  bool isAssign = false;
  Slice<std::string_view> decls;
  Slice<Cmd> cmds;
};

enum class NodeType : uint8_t { Text, Action, If, Range, With, Template, Break, Continue };

struct Node;
using NodeList = Slice<Node*>;

struct Node {
  NodeType type;
  uint32_t pos;    // offset in the source
  uint32_t end;    // end offset of the action, for messages
  std::string_view text;   // Text: literal text (rewritten by the escaper)
  Pipe* pipe = nullptr;    // Action, If, Range, With, Template (may be null)
  NodeList list;               // If, Range, With
  NodeList elseList;           // If, Range, With
  std::string_view name;   // Template: called name
  // Set by the escaper:
  std::string_view escText;          // Text: the text as it is written out
  bool textEdited = false;           // Text: escText replaces text
  const struct Tree* callee = nullptr;  // Template: the (possibly derived) template to run
  uint8_t nesc = 0;        // Action: escapers to run on the printed value
  Esc esc[5];
  bool dropLast = false;   // Action: the last command (html/urlquery) runs as an escaper
};

struct Tree {
  std::string_view name;
  std::string_view file;   // the parse name, used in positions
  std::string_view src;    // the whole source text the offsets refer to
  NodeList root;
  bool emptyBody = false;  // only white space and definitions
};

// Line and column (1-based) of offset pos in src.
std::pair<int, int> LineCol(std::string_view src, uint32_t pos);

}  // namespace tmpl::internal
