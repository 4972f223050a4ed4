/*
 * Turns template source into parse trees in two passes. A lexer first splits the whole input into
 * a list of items that are views into the source, ending in an end-of-input or an error item. A
 * recursive-descent parser then walks that list with one cursor, allocating nodes from the
 * environment's arena and tracking variable scope, range nesting and depth. Problems in either
 * pass surface as one exception, caught at the top and returned as an error with file, line and
 * column. On success the file's own tree comes first in the result, followed by the templates it
 * defines.
 */
#include "platform/template/parse.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/template/format.h"

namespace tmpl::internal {

std::pair<int, int> LineCol(std::string_view src, uint32_t pos) {
  // An offset past the end is clamped, so end-of-input positions still give a valid line.
  if (pos > src.size()) pos = static_cast<uint32_t>(src.size());
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (src[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, static_cast<int>(pos - lineStart) + 1};
}

// Returns None for an unknown name, which term() turns into an error. term() looks in the
// registered functions first, so a registered function hides a built-in of the same name.
Builtin LookupBuiltin(std::string_view n) {
  static const std::pair<std::string_view, Builtin> kTable[] = {
      {"and", Builtin::And},     {"or", Builtin::Or},         {"not", Builtin::Not},
      {"len", Builtin::Len},     {"index", Builtin::Index},   {"slice", Builtin::Slice},
      {"eq", Builtin::Eq},       {"ne", Builtin::Ne},         {"lt", Builtin::Lt},
      {"le", Builtin::Le},       {"gt", Builtin::Gt},         {"ge", Builtin::Ge},
      {"print", Builtin::Print}, {"printf", Builtin::Printf}, {"println", Builtin::Println},
      {"urlquery", Builtin::Urlquery}, {"html", Builtin::Html}, {"js", Builtin::Js},
      {"call", Builtin::Call},
  };
  for (const auto& [k, b] : kTable)
    if (k == n) return b;
  return Builtin::None;
}

namespace {

// The order matters: describe() treats everything from Block onwards as a keyword, so a new
// non-keyword type has to go before Block.
enum class It : uint8_t {
  Error, Bool, Char, CharConst, Eof, Field, Identifier, LeftDelim, LeftParen, Number, PipeBar,
  RawString, RightDelim, RightParen, Space, String, Text, Variable, Dot, Declare, Assign,
  Comment,
  // keywords
  Block, Break, Continue, Define, Else, End, If, Nil, Range, Template, With,
};

// val is a view into the source, except in Error items, where it points at a message held in
// Lexer::Msgs.
struct Item {
  It type;
  uint32_t pos;
  std::string_view val;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAlnum(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Width of the letter, digit or underscore at the start of s, 0 if there is none. Any
// well-formed non-ASCII character counts as a letter; a malformed byte does not.
size_t alnumWidth(std::string_view s) {
  if (s.empty()) return 0;
  if (static_cast<unsigned char>(s[0]) < 0x80) return isAlnum(s[0]) ? 1 : 0;
  auto [r, w] = DecodeRune(s);
  // These code points do not count as letters, so a no-break space right after a name is reported
  // as a bad character instead of silently becoming part of the name.
  if (r == kRuneError || r == 0x2028 || r == 0x2029 || r == 0xA0 || r == 0xFEFF) return 0;
  return static_cast<size_t>(w);
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  // Lexes the whole input; the last item is Eof or Error.
  std::vector<Item> Run() {
    std::vector<Item> items;
    items.reserve(s_.size() / 8 + 16);
    out_ = &items;
    size_t pos = 0;
    // pos is shared by reference: lexText leaves it just after an opening delimiter and lexAction
    // just after the closing one. Either returns false once the final item has been pushed.
    while (true) {
      if (!lexText(pos)) break;
      if (!lexAction(pos)) break;
    }
    return items;
  }

 private:
  std::string_view s_;
  std::vector<Item>* out_ = nullptr;

 public:
  // Each message has its own heap allocation, so views from back() stay valid when the vector
  // grows and when the whole object is moved into the parser. Plain strings in the vector could
  // move their short contents and leave Error items dangling.
  struct Msgs {
    std::vector<std::unique_ptr<std::string>> v;
    void emplace_back(std::string_view m) { v.push_back(std::make_unique<std::string>(m)); }
    std::string_view back() const { return *v.back(); }
  };
  Msgs errors_;

 private:
  void emit(It t, size_t pos, size_t end) {
    out_->push_back({t, static_cast<uint32_t>(pos), s_.substr(pos, end - pos)});
  }
  // Pushes the final Error item and returns false, so callers can write "return fail(...)" and
  // stop the lexing.
  bool fail(size_t pos, std::string_view msg) {
    // Error items carry their message in a static or source-independent string.
    errors_.emplace_back(msg);
    out_->push_back({It::Error, static_cast<uint32_t>(pos), errors_.back()});
    return false;
  }
  // The minus needs white space after it to be a trim marker; without it, {{-3}} is the number -3.
  bool hasLeftTrim(size_t p) const { return p + 1 < s_.size() && s_[p] == '-' && isSpace(s_[p + 1]); }
  // Looks at the white space before the minus, so p is the offset of that space and not of the
  // minus itself.
  bool hasRightTrim(size_t p) const { return p + 1 < s_.size() && isSpace(s_[p]) && s_[p + 1] == '-'; }
  // Callers pass offsets that may lie past the end. substr would throw for those, hence the clamp,
  // after which the test is simply false.
  bool startsWith(size_t p, std::string_view w) const { return s_.substr(std::min(p, s_.size())).starts_with(w); }
  size_t skipSpace(size_t p) const {
    while (p < s_.size() && isSpace(s_[p])) ++p;
    return p;
  }

  // Text up to the next action. Returns false at the end of input.
  bool lexText(size_t& pos) {
    while (true) {
      size_t x = s_.find("{{", pos);
      if (x == std::string_view::npos) {
        if (pos < s_.size()) emit(It::Text, pos, s_.size());
        out_->push_back({It::Eof, static_cast<uint32_t>(s_.size()), {}});
        return false;
      }
      size_t end = x;
      size_t p = x + 2;
      bool trim = hasLeftTrim(p);
      // Trimming stops at pos, so it cannot reach back into a previous action. For "a  {{- x}}"
      // the delimiter is at 3, the text shrinks to offsets 0 to 1, and after becomes 7, skipping
      // the minus and its space.
      if (trim) {
        while (end > pos && isSpace(s_[end - 1])) --end;
      }
      // Text that is empty, or that was trimmed to nothing, produces no item.
      if (end > pos) emit(It::Text, pos, end);
      size_t after = p + (trim ? 2 : 0);
      if (startsWith(after, "/*")) {
        size_t c = s_.find("*/", after + 2);
        if (c == std::string_view::npos) return fail(x, "unclosed comment");
        size_t q = c + 2;
        bool rtrim = false;
        if (hasRightTrim(q) && startsWith(q + 2, "}}")) {
          rtrim = true;
        } else if (!startsWith(q, "}}")) {
          return fail(x, "comment ends before closing delimiter");
        }
        emit(It::Comment, x, q);
        // Skips the two bytes of the trim marker, if present, and the two of the closing
        // delimiter.
        q += (rtrim ? 2 : 0) + 2;
        if (rtrim) q = skipSpace(q);
        pos = q;
        continue;
      }
      emit(It::LeftDelim, x, p);
      pos = after;
      return true;
    }
  }

  // Tells whether a name may end at p. A dot is included so that .A.B becomes two Field items, and
  // a colon so that $x:=1 needs no space. An equals sign is not, so $x=1 is rejected.
  bool atTerminator(size_t p) const {
    if (p >= s_.size()) return true;
    char c = s_[p];
    if (isSpace(c)) return true;
    switch (c) {
      case '.': case ',': case '|': case ':': case ')': case '(': return true;
      default: break;
    }
    return startsWith(p, "}}");
  }

  // Inside {{ }} up to and including the closing delimiter.
  bool lexAction(size_t& pos) {
    int parens = 0;
    size_t start = pos;
    while (true) {
      if (pos >= s_.size()) return fail(start, "unclosed action");
      // Tested before white space is handled, because the space in " -}}" belongs to the trim
      // marker.
      bool rtrim = hasRightTrim(pos) && startsWith(pos + 2, "}}");
      if (rtrim || startsWith(pos, "}}")) {
        if (parens > 0) return fail(pos, "unclosed left paren");
        // Moves past the marker so that the RightDelim item starts at the braces themselves. The
        // parser computes the end of an action as that position plus 2.
        if (rtrim) pos += 2;
        emit(It::RightDelim, pos, pos + 2);
        pos += 2;
        if (rtrim) pos = skipSpace(pos);
        return true;
      }
      char c = s_[pos];
      if (isSpace(c)) {
        size_t b = pos;
        while (pos < s_.size() && isSpace(s_[pos])) ++pos;
        // The last space of a run may belong to a closing trim marker, so it is handed back for
        // the next round. In "x  -}}" the run covers offsets 1 and 2; pos returns to 2 and the
        // Space item covers offset 1 alone.
        if (hasRightTrim(pos - 1) && startsWith(pos + 1, "}}")) {
          --pos;
          if (pos == b) continue;
        }
        emit(It::Space, b, pos);
        continue;
      }
      switch (c) {
        case '=': emit(It::Assign, pos, pos + 1); ++pos; continue;
        case ':':
          if (!startsWith(pos, ":=")) return fail(pos, "expected :=");
          emit(It::Declare, pos, pos + 2);
          pos += 2;
          continue;
        case '|': emit(It::PipeBar, pos, pos + 1); ++pos; continue;
        case '"': {
          size_t p = pos + 1;
          while (true) {
            if (p >= s_.size() || s_[p] == '\n') return fail(pos, "unterminated quoted string");
            // Skips the escaped byte, so \" does not end the string. A backslash at the very end
            // moves p past the input, which the check above catches. Whether the escape is valid
            // is decided later by unquoteInto().
            if (s_[p] == '\\') {
              p += 2;
              continue;
            }
            if (s_[p] == '"') break;
            ++p;
          }
          emit(It::String, pos, p + 1);
          pos = p + 1;
          continue;
        }
        case '`': {
          // Raw strings have no escapes and may span lines.
          size_t p = s_.find('`', pos + 1);
          if (p == std::string_view::npos) return fail(pos, "unterminated raw quoted string");
          emit(It::RawString, pos, p + 1);
          pos = p + 1;
          continue;
        }
        case '\'': {
          size_t p = pos + 1;
          while (true) {
            if (p >= s_.size() || s_[p] == '\n') return fail(pos, "unterminated character constant");
            if (s_[p] == '\\') {
              p += 2;
              continue;
            }
            if (s_[p] == '\'') break;
            ++p;
          }
          emit(It::CharConst, pos, p + 1);
          pos = p + 1;
          continue;
        }
        case '$':
        case '.': {
          // A dot followed by a digit starts a number such as .5, not a field.
          if (c == '.' && pos + 1 < s_.size() && s_[pos + 1] >= '0' && s_[pos + 1] <= '9') {
            if (!lexNumber(pos)) return false;
            continue;
          }
          size_t p = pos + 1;
          // A lone dot is the current value, and a lone $ is a Variable item named "$". In $.A the
          // dot ends the name, giving a Variable and then a Field.
          if (atTerminator(p)) {
            emit(c == '.' ? It::Dot : It::Variable, pos, p);
            pos = p;
            continue;
          }
          while (size_t w = alnumWidth(s_.substr(p))) p += w;
          if (!atTerminator(p)) return fail(p, "bad character in field or variable name");
          // The item keeps its leading dot or dollar sign. The parser strips the dot from fields,
          // but looks variables up with the dollar sign included.
          emit(c == '.' ? It::Field : It::Variable, pos, p);
          pos = p;
          continue;
        }
        case '(': emit(It::LeftParen, pos, pos + 1); ++pos; ++parens; continue;
        case ')':
          // Parentheses are balanced here per action, so the parser does not meet a closing
          // delimiter inside an open parenthesis.
          if (--parens < 0) return fail(pos, "unexpected right paren");
          emit(It::RightParen, pos, pos + 1);
          ++pos;
          continue;
        default: break;
      }
      if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        if (!lexNumber(pos)) return false;
        continue;
      }
      if (alnumWidth(s_.substr(pos))) {
        size_t p = pos;
        while (size_t w = alnumWidth(s_.substr(p))) p += w;
        if (!atTerminator(p)) return fail(p, "bad character after identifier");
        std::string_view w = s_.substr(pos, p - pos);
        It t = It::Identifier;
        static const std::pair<std::string_view, It> kKeys[] = {
            {"block", It::Block}, {"break", It::Break}, {"continue", It::Continue},
            {"define", It::Define}, {"else", It::Else}, {"end", It::End}, {"if", It::If},
            {"nil", It::Nil}, {"range", It::Range}, {"template", It::Template},
            {"with", It::With}, {"true", It::Bool}, {"false", It::Bool}};
        // Keywords match whole words, so "iffy" stays an identifier. true and false become Bool
        // items.
        for (const auto& [k, kt] : kKeys)
          if (k == w) t = kt;
        emit(t, pos, p);
        pos = p;
        continue;
      }
      // Other printable ASCII becomes a Char item. The parser accepts just the comma, between two
      // range variables, and reports the rest as unexpected.
      if (c > 0x20 && c < 0x7f) {
        emit(It::Char, pos, pos + 1);
        ++pos;
        continue;
      }
      return fail(pos, "unrecognized character in action");
    }
  }

  // Finds the extent of a number without converting it; Parser::number() does that and rejects
  // forms that are accepted too generously here, such as a lone sign.
  bool lexNumber(size_t& pos) {
    size_t p = pos;
    auto accept = [&](std::string_view set) {
      if (p < s_.size() && set.find(s_[p]) != std::string_view::npos) {
        ++p;
        return true;
      }
      return false;
    };
    auto acceptRun = [&](std::string_view set) {
      while (p < s_.size() && set.find(s_[p]) != std::string_view::npos) ++p;
    };
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) digits = "0123456789abcdefABCDEF_";
      else if (accept("oO")) digits = "01234567_";
      else if (accept("bB")) digits = "01_";
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // The size of the digit set identifies the base: 11 characters means decimal, 23 means
    // hexadecimal. Changing either set breaks these tests. In hexadecimal "e" is a digit, so the
    // exponent letter is "p", as in 0x1p4, which is 16.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    // Accepts the imaginary suffix so that number() can say that complex numbers are not
    // supported, rather than report a syntax error.
    accept("i");
    // A letter or digit directly after the number, as in 12ab, is an error and does not start a
    // new item.
    if (alnumWidth(s_.substr(p))) return fail(pos, "bad number syntax");
    emit(It::Number, pos, p);
    pos = p;
    return true;
  }
};

std::string describe(const Item& it) {
  switch (it.type) {
    case It::Eof: return "EOF";
    case It::Error: return std::string(it.val);
    case It::RightDelim: return "\"}}\"";
    case It::LeftDelim: return "\"{{\"";
    case It::Space: return "space";
    default: break;
  }
  // Relies on the keywords being the last entries of It.
  if (it.type >= It::Block) return "<" + std::string(it.val) + ">";
  // Quotes at most 16 bytes of the source, to keep messages short when the item is long text.
  std::string v(it.val.substr(0, 16));
  if (it.val.size() > 16) v += "...";
  return "\"" + v + "\"";
}

// Thrown by Parser::fail() and caught in Parser::Run(), which turns the offset into a line and
// column.
struct ParseError {
  uint32_t pos;
  std::string msg;
};

// Decodes a quoted string, raw string or character constant and appends the result to out. Returns
// false for a malformed literal, in which case out may already hold part of it.
bool unquoteInto(std::string_view q, std::string& out) {
  // q includes the quotes.
  if (q.size() < 2) return false;
  char quote = q[0];
  q = q.substr(1, q.size() - 2);
  if (quote == '`') {
    // Raw strings keep backslashes as they are but lose carriage returns, so a source with CRLF
    // line ends gives the same value as one with LF.
    for (char c : q)
      if (c != '\r') out += c;
    return true;
  }
  for (size_t i = 0; i < q.size();) {
    char c = q[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Like strconv.Unquote: an invalid UTF-8 byte becomes U+FFFD.
      auto [r, w] = DecodeRune(q.substr(i));
      AppendRune(r, out);
      i += w;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return false;
    char e = q[i + 1];
    i += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      // Each quote may be escaped just inside its own kind of literal: \' in character constants,
      // \" in strings.
      case '\'':
        if (quote != '\'') return false;
        out += '\'';
        break;
      case '"':
        if (quote != '"') return false;
        out += '"';
        break;
      case 'x': case 'u': case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > q.size()) return false;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          char h = q[i + k];
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) return false;
          v = v * 16 + d;
        }
        i += n;
        if (e == 'x') out += static_cast<char>(v);
        else {
          // Rejects values above the Unicode range, and surrogates, which are not characters on
          // their own.
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
          AppendRune(v, out);
        }
        break;
      }
      default:
        // Octal escapes have exactly three digits. For \101 v goes 1, 8, 65, which is "A"; \400
        // gives 256 and is refused because it does not fit in a byte.
        if (e >= '0' && e <= '7') {
          if (i + 2 > q.size()) return false;
          uint32_t v = e - '0';
          for (int k = 0; k < 2; ++k) {
            char h = q[i + k];
            if (h < '0' || h > '7') return false;
            v = v * 8 + (h - '0');
          }
          if (v > 255) return false;
          i += 2;
          out += static_cast<char>(v);
          break;
        }
        return false;
    }
  }
  return true;
}

// Recursive-descent parser for one source text. The tokens do not change after lexing, so
// references returned by next() and peek() stay valid while the cursor moves.
class Parser {
 public:
  Parser(const ParseEnv& env, std::string_view name, std::string_view src)
      : env_(env), name_(name), src_(src) {}

  errors::Result<std::vector<Tree*>> Run() {
    Lexer lx(src_);
    items_ = lx.Run();
    // Error items point into these messages, so they must live as long as items_.
    lexer_errors_ = std::move(lx.errors_);
    try {
      Tree* top = newTree(name_);
      std::vector<Node*> root;
      while (peek().type != It::Eof) {
        if (peek().type == It::LeftDelim) {
          // Recognising a definition takes two items of lookahead. If the keyword is not "define",
          // the cursor goes back to the delimiter and the action is parsed normally. Definitions
          // are looked for at this level alone; inside an {{if}}, "define" is an unexpected token.
          size_t save = i_;
          next();
          if (nextNonSpace().type == It::Define) {
            parseDefinition();
            continue;
          }
          i_ = save;
        }
        Node* n = textOrAction();
        // The end and else markers are consumed by itemList(), so one that arrives here has no
        // open block.
        if (n->type == NodeType::Text && n->name == "end") fail(n->pos, "unexpected {{end}}");
        if (n->type == NodeType::Text && n->name == "else") fail(n->pos, "unexpected {{else}}");
        // Comments come back as empty text nodes and are dropped.
        if (n->type != NodeType::Text || !n->text.empty()) root.push_back(n);
      }
      top->root = slice(root);
      top->emptyBody = isEmpty(top->root);
      trees_.insert(trees_.begin(), top);
      return trees_;
    } catch (const ParseError& e) {
      auto [line, col] = LineCol(src_, e.pos);
      return errors::Fail(errors::Sprintf("template: %s:%d:%d: %s", std::string(name_), line, col,
                                          e.msg));
    }
  }

 private:
  const ParseEnv& env_;
  std::string_view name_;
  std::string_view src_;
  std::vector<Item> items_;
  Lexer::Msgs lexer_errors_;
  size_t i_ = 0;
  // Names in scope, innermost last. Blocks restore the earlier length when they close; definitions
  // swap in a fresh list holding just $.
  std::vector<std::string_view> vars_{"$"};
  // Number of enclosing range bodies. Break and continue are refused when it is 0.
  int rangeDepth_ = 0;
  // Actions and parenthesised pipelines share this counter, so nesting of both kinds adds up
  // towards the limit of 200.
  int depth_ = 0;
  std::vector<Tree*> trees_;

  [[noreturn]] void fail(uint32_t pos, std::string msg) { throw ParseError{pos, std::move(msg)}; }

  template <class T>
  T* make() {
    // Arena objects do not get their destructors run, so T must not own memory that needs freeing.
    void* p = env_.arena->allocate(sizeof(T), alignof(T));
    return new (p) T();
  }
  // Copies the vector into the arena; an empty vector allocates nothing and gives a null pointer
  // with size 0.
  template <class T>
  Slice<T> slice(const std::vector<T>& v) {
    Slice<T> s;
    s.n = static_cast<uint32_t>(v.size());
    if (s.n) {
      s.ptr = static_cast<T*>(env_.arena->allocate(sizeof(T) * v.size(), alignof(T)));
      for (size_t k = 0; k < v.size(); ++k) new (&s.ptr[k]) T(v[k]);
    }
    return s;
  }
  // Needed for decoded names, which live in local strings and not in the source. The extra byte
  // keeps the allocation non-empty for an empty name.
  std::string_view keepString(std::string_view s) {
    char* p = static_cast<char*>(env_.arena->allocate(s.size() + 1, 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }
  Tree* newTree(std::string_view name) {
    Tree* t = make<Tree>();
    t->name = keepString(name);
    t->file = name_;
    t->src = src_;
    return t;
  }

  // An Error item is raised as soon as the cursor reaches it, so a parse error earlier in the text
  // is reported first. The cursor stays on the last item instead of running off the list.
  const Item& next() {
    const Item& it = items_[i_];
    if (it.type == It::Error) fail(it.pos, std::string(it.val));
    if (i_ + 1 < items_.size()) ++i_;
    return it;
  }
  const Item& peek() {
    const Item& it = items_[i_];
    if (it.type == It::Error) fail(it.pos, std::string(it.val));
    return it;
  }
  // Undoes one next() that really advanced. After nextNonSpace() it lands on the returned item,
  // not on the spaces before it.
  void backup() { --i_; }
  const Item& nextNonSpace() {
    while (peek().type == It::Space) next();
    return next();
  }
  // Consumes the spaces, unlike peek(), so a caller that needs to see a separating space must look
  // before calling this.
  const Item& peekNonSpace() {
    while (peek().type == It::Space) next();
    return peek();
  }

  static bool isEmpty(const NodeList& l) {
    for (Node* n : l) {
      if (n->type != NodeType::Text) return false;
      for (char c : n->text)
        if (!isSpace(c)) return false;
    }
    return true;
  }

  // Within one parse a name may be defined once; an empty body never replaces a
  // non-empty one (and is dropped), a body replaces an empty one.
  void addTree(Tree* t, uint32_t pos) {
    for (Tree*& old : trees_) {
      if (old->name != t->name) continue;
      // The first tree stays in place, even when both bodies are empty.
      if (t->emptyBody) return;
      if (!old->emptyBody) fail(pos, "template: multiple definition of template \"" + std::string(t->name) + "\"");
      old = t;
      return;
    }
    trees_.push_back(t);
  }

  void parseDefinition() {
    const Item& nameTok = nextNonSpace();
    uint32_t defPos = nameTok.pos;
    std::string name = templateName(nameTok, "define clause");
    expect(It::RightDelim, "define clause");
    // A definition has its own variables: only $.
    std::vector<std::string_view> saved{"$"};
    // The outer variables are set aside for the body and put back after it.
    saved.swap(vars_);
    Tree* t = newTree(name);
    t->root = itemList("define", false).first;
    t->emptyBody = isEmpty(t->root);
    addTree(t, defPos);
    vars_.swap(saved);
  }

  std::string templateName(const Item& tok, const char* context) {
    if (tok.type != It::String && tok.type != It::RawString)
      fail(tok.pos, "unexpected " + describe(tok) + " in " + context);
    std::string s;
    if (!unquoteInto(tok.val, s)) fail(tok.pos, "bad string syntax: " + std::string(tok.val));
    return s;
  }

  void expect(It t, const char* context) {
    const Item& it = nextNonSpace();
    if (it.type != t) fail(it.pos, "unexpected " + describe(it) + " in " + context);
  }

  // Parses nodes up to {{end}} (or {{else}} when allowed). Returns the list and the
  // terminator ("end" or "else").
  std::pair<NodeList, std::string_view> itemList(const char* context, bool allowElse) {
    std::vector<Node*> nodes;
    while (true) {
      // Checked here so that the message names the block left open.
      if (peekNonSpace().type == It::Eof) fail(peek().pos, std::string("unexpected EOF in ") + context);
      Node* n = textOrAction();
      if (n->type == NodeType::Text && (n->name == "end" || n->name == "else")) {
        if (n->name == "else" && !allowElse) fail(n->pos, "unexpected {{else}}");
        // The marker itself does not enter the list. Ordinary text nodes have an empty name, which
        // is how the two are told apart.
        return {slice(nodes), n->name};
      }
      nodes.push_back(n);
    }
  }

  Node* textOrAction() {
    const Item& it = nextNonSpace();
    switch (it.type) {
      case It::Text: {
        Node* n = make<Node>();
        n->type = NodeType::Text;
        n->pos = n->end = it.pos;
        n->text = it.val;
        return n;
      }
      case It::LeftDelim: {
        // Bounds the recursion through action() and itemList(): the 201st open level fails instead
        // of using up the stack.
        if (++depth_ > 200) fail(it.pos, "template nested too deeply");
        Node* n = action(it.pos);
        --depth_;
        return n;
      }
      case It::Comment: {
        Node* n = make<Node>();
        n->type = NodeType::Text;
        n->pos = n->end = it.pos;
        return n;
      }
      default: fail(it.pos, "unexpected " + describe(it) + " in input");
    }
  }

  // Builds a text node whose name signals {{end}} or {{else}} to the caller. It serves as a return
  // value and is not stored in a tree.
  Node* marker(uint32_t pos, std::string_view what) {
    Node* n = make<Node>();
    n->type = NodeType::Text;
    n->pos = pos;
    n->name = what;
    return n;
  }

  Node* action(uint32_t start) {
    const Item& it = nextNonSpace();
    switch (it.type) {
      case It::Block: return blockControl(start);
      case It::Break:
      case It::Continue: {
        if (rangeDepth_ == 0)
          fail(it.pos, it.type == It::Break ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
        expect(It::RightDelim, it.type == It::Break ? "{{break}}" : "{{continue}}");
        Node* n = make<Node>();
        n->type = it.type == It::Break ? NodeType::Break : NodeType::Continue;
        n->pos = start;
        // expect() has just consumed the closing delimiter, so the previous item is that
        // RightDelim, and 2 is the length of "}}". The same expression is used for the other
        // actions.
        n->end = items_[i_ - 1].pos + 2;
        return n;
      }
      case It::Else: {
        // {{else}} or {{else if ...}}: the caller decides.
        if (peekNonSpace().type == It::If) {
          backup();  // leave "if" for the caller: mark as else-if
          while (items_[i_].type != It::If) ++i_;
          // Returns with the cursor on the "if" item and without consuming a closing delimiter.
          // control() recognises {{else if}} by exactly that; after a plain {{else}} the cursor is
          // past the delimiter.
          return marker(start, "else");
        }
        expect(It::RightDelim, "else");
        return marker(start, "else");
      }
      case It::End:
        expect(It::RightDelim, "end");
        return marker(start, "end");
      case It::If: return control(NodeType::If, start, "if");
      case It::Range: return control(NodeType::Range, start, "range");
      case It::With: return control(NodeType::With, start, "with");
      case It::Template: return templateControl(start);
      default: break;
    }
    // The item already belongs to the pipeline, so it is given back.
    backup();
    Node* n = make<Node>();
    n->type = NodeType::Action;
    n->pos = start;
    n->pipe = pipeline("command", It::RightDelim);
    n->end = items_[i_ - 1].pos + 2;
    return n;
  }

  Node* control(NodeType type, uint32_t start, const char* context) {
    // Variables declared in the condition or the body go out of scope at the closing {{end}},
    // where the list is cut back to this length.
    size_t nvars = vars_.size();
    Node* n = make<Node>();
    n->type = type;
    n->pos = start;
    n->pipe = pipeline(context, It::RightDelim);
    n->end = items_[i_ - 1].pos + 2;
    if (type == NodeType::Range) ++rangeDepth_;
    auto [list, term] = itemList(context, true);
    // The {{else}} part of a range is not inside the loop, so a break there needs another
    // enclosing range.
    if (type == NodeType::Range) --rangeDepth_;
    n->list = list;
    if (term == "else") {
      if (type == NodeType::If && peek().type == It::If) {
        // {{else if}}: a nested if that shares our {{end}}.
        uint32_t p = peek().pos;
        next();
        // The nested call consumes the shared {{end}}, so this level must not look for one of its
        // own.
        std::vector<Node*> one{control(NodeType::If, p, "if")};
        n->elseList = slice(one);
      } else {
        auto [el, t2] = itemList(context, false);
        if (t2 != "end") fail(n->pos, "expected end; found {{else}}");
        n->elseList = el;
      }
    }
    vars_.resize(nvars);
    return n;
  }

  Node* templateControl(uint32_t start) {
    const Item& tok = nextNonSpace();
    std::string name = templateName(tok, "template clause");
    Node* n = make<Node>();
    n->type = NodeType::Template;
    n->pos = start;
    n->name = keepString(name);
    // Without an argument, pipe stays null; the closing delimiter is then consumed here, as
    // pipeline() would otherwise have done.
    if (peekNonSpace().type != It::RightDelim) {
      n->pipe = pipeline("template clause", It::RightDelim);
    } else {
      next();
    }
    n->end = items_[i_ - 1].pos + 2;
    return n;
  }

  Node* blockControl(uint32_t start) {
    const Item& tok = nextNonSpace();
    std::string name = templateName(tok, "block clause");
    Node* n = make<Node>();
    n->type = NodeType::Template;
    n->pos = start;
    n->name = keepString(name);
    // The argument is parsed before the variables are swapped, so it can use the surrounding ones,
    // while the body sees just $. Unlike {{template}}, a block must have an argument.
    n->pipe = pipeline("block clause", It::RightDelim);
    n->end = items_[i_ - 1].pos + 2;
    std::vector<std::string_view> saved;
    saved.swap(vars_);
    vars_.push_back("$");
    int savedRange = rangeDepth_;
    // A break in the body cannot refer to a range around the block, because the body is a separate
    // template.
    rangeDepth_ = 0;
    Tree* t = newTree(name);
    t->root = itemList("block clause", false).first;
    t->emptyBody = isEmpty(t->root);
    // Registers the body as a template; the node returned is just the call to it, so a block both
    // defines and runs the template.
    addTree(t, tok.pos);
    vars_.swap(saved);
    rangeDepth_ = savedRange;
    return n;
  }

  // Parses optional declarations and then commands, up to and including the item of type end: a
  // closing delimiter, or a right parenthesis for a nested pipeline.
  Pipe* pipeline(const char* context, It end) {
    Pipe* p = make<Pipe>();
    p->pos = peekNonSpace().pos;
    std::vector<std::string_view> decls;
    // Declarations: $x := / $x = / $i, $e :=
    if (peekNonSpace().type == It::Variable) {
      // A leading variable may be a declaration or just an operand. If no := , = or comma follows,
      // the cursor returns here and the variable is parsed as part of a command.
      size_t save = i_;
      const Item& v = next();
      const Item& nx = peekNonSpace();
      if (nx.type == It::Declare || nx.type == It::Assign) {
        p->isAssign = nx.type == It::Assign;
        next();
        if (p->isAssign && !hasVar(v.val)) fail(v.pos, "undefined variable \"" + std::string(v.val) + "\"");
        decls.push_back(v.val);
      } else if (nx.type == It::Char && nx.val == ",") {
        next();
        // The context text doubles as a switch: two variables are accepted just when it is exactly
        // "range", so changing the wording at the call changes the grammar.
        if (std::string_view(context) != "range") fail(nx.pos, std::string("too many declarations in ") + context);
        const Item& v2 = nextNonSpace();
        if (v2.type != It::Variable) fail(v2.pos, "range can only initialize variables");
        const Item& d = nextNonSpace();
        if (d.type != It::Declare && d.type != It::Assign) fail(d.pos, "range can only initialize variables");
        p->isAssign = d.type == It::Assign;
        if (p->isAssign) {
          if (!hasVar(v.val)) fail(v.pos, "undefined variable \"" + std::string(v.val) + "\"");
          if (!hasVar(v2.val)) fail(v2.pos, "undefined variable \"" + std::string(v2.val) + "\"");
        }
        decls.push_back(v.val);
        decls.push_back(v2.val);
      } else {
        i_ = save;
      }
    }
    std::vector<Cmd> cmds;
    while (true) {
      const Item& t = nextNonSpace();
      if (t.type == end) {
        if (cmds.empty()) fail(t.pos, std::string("missing value for ") + context);
        // A later stage receives the previous result as an argument, so it cannot begin with a
        // constant, nil or dot: {{1 | 2}} fails at stage 2. args[0] exists because command()
        // refuses an empty command.
        for (size_t k = 1; k < cmds.size(); ++k) {
          ArgType a = cmds[k].args[0].type;
          if (a == ArgType::Const || a == ArgType::Nil || a == ArgType::Dot)
            fail(cmds[k].pos, errors::Sprintf("non executable command in pipeline stage %d", int(k + 1)));
        }
        break;
      }
      switch (t.type) {
        case It::Bool: case It::CharConst: case It::Dot: case It::Field: case It::Identifier:
        case It::Number: case It::Nil: case It::RawString: case It::String: case It::Variable:
        case It::LeftParen:
          backup();
          cmds.push_back(command());
          break;
        default: fail(t.pos, "unexpected " + describe(t) + " in " + context);
      }
    }
    // New names enter scope after the commands have been parsed, so {{$x := $x}} is an error
    // unless an earlier $x exists. An assignment adds no name.
    if (!p->isAssign) {
      for (auto d : decls) vars_.push_back(d);
    }
    p->decls = slice(decls);
    p->cmds = slice(cmds);
    return p;
  }

  bool hasVar(std::string_view v) const {
    for (auto x : vars_)
      if (x == v) return true;
    return false;
  }

  Cmd command() {
    Cmd c;
    c.pos = peekNonSpace().pos;
    std::vector<Arg> args;
    while (true) {
      peekNonSpace();
      Arg a;
      if (operand(a)) args.push_back(a);
      const Item& t = next();
      // Operands must be separated by space; two that touch, such as "a""b", end in the error
      // below.
      if (t.type == It::Space) continue;
      // The closing item is left for pipeline() to see, while a pipe bar is consumed here.
      if (t.type == It::RightDelim || t.type == It::RightParen) {
        backup();
      } else if (t.type != It::PipeBar) {
        fail(t.pos, "unexpected " + describe(t) + " in operand");
      }
      // The end is first the start of the following item, then moved back over white space. In {{a
      // | b}} the first command starts at 2, the bar is at 4, and the end becomes 3.
      c.end = t.pos;
      break;
    }
    if (args.empty()) fail(c.pos, "empty command");
    c.args = slice(args);
    while (c.end > c.pos && isSpace(src_[c.end - 1])) --c.end;
    return c;
  }

  bool operand(Arg& a) {
    if (!term(a)) return false;
    // Uses peek() so that a space matters: $x.A is one operand with a field, $x .A is two
    // operands.
    if (peek().type == It::Field) {
      // Slices have a fixed size, so .A.B starts as the list A, is copied, extended with B and
      // stored as a new slice.
      std::vector<std::string_view> fields(a.fields.begin(), a.fields.end());
      uint32_t fpos = peek().pos;
      while (peek().type == It::Field) fields.push_back(next().val.substr(1));
      switch (a.type) {
        // A function name followed by fields calls the function without arguments.
        case ArgType::Field: case ArgType::Variable: case ArgType::Pipe: case ArgType::Ident: break;
        default: fail(fpos, "unexpected . after term");
      }
      a.fields = slice(fields);
    }
    return true;
  }

  const Value* constant(Value v) { return env_.keepValue(std::move(v)); }

  bool term(Arg& a) {
    const Item& t = nextNonSpace();
    a.pos = t.pos;
    switch (t.type) {
      case It::Identifier: {
        a.type = ArgType::Ident;
        a.name = t.val;
        auto it = env_.funcs->find(t.val);
        if (it != env_.funcs->end()) {
          // Points at the entry in the environment's function map, so that entry must outlive the
          // tree.
          a.func = &it->second;
        } else {
          a.builtin = LookupBuiltin(t.val);
          if (a.builtin == Builtin::None) fail(t.pos, "function \"" + std::string(t.val) + "\" not defined");
        }
        return true;
      }
      case It::Dot: a.type = ArgType::Dot; return true;
      case It::Nil: a.type = ArgType::Nil; return true;
      case It::Variable: {
        if (!hasVar(t.val)) fail(t.pos, "undefined variable \"" + std::string(t.val) + "\"");
        a.type = ArgType::Variable;
        a.name = t.val;
        return true;
      }
      case It::Field: {
        a.type = ArgType::Field;
        std::vector<std::string_view> f{t.val.substr(1)};
        a.fields = slice(f);
        return true;
      }
      case It::Bool:
        a.type = ArgType::Const;
        a.value = constant(Value(t.val == "true"));
        return true;
      case It::CharConst: {
        std::string s;
        if (!unquoteInto(t.val, s)) fail(t.pos, "malformed character constant: " + std::string(t.val));
        auto [r, w] = DecodeRune(s);
        // The literal must decode to exactly one character, so '' and 'ab' fail. The value is the
        // code point as an integer: 'A' is 65.
        if (w != static_cast<int>(s.size()) || s.empty())
          fail(t.pos, "malformed character constant: " + std::string(t.val));
        a.type = ArgType::Const;
        a.value = constant(Value(static_cast<int64_t>(r)));
        return true;
      }
      case It::Number: {
        a.type = ArgType::Const;
        a.value = constant(number(t));
        return true;
      }
      case It::String:
      case It::RawString: {
        std::string s;
        if (!unquoteInto(t.val, s)) fail(t.pos, "bad string syntax: " + std::string(t.val));
        a.type = ArgType::Const;
        a.value = constant(Value(std::move(s)));
        return true;
      }
      case It::LeftParen: {
        if (++depth_ > 200) fail(t.pos, "pipeline nested too deeply");
        a.type = ArgType::Pipe;
        a.pipe = pipeline("parenthesized pipeline", It::RightParen);
        --depth_;
        return true;
      }
      // Not an operand, for example the closing delimiter after a trailing space; the item is
      // given back for command() to judge.
      default: backup(); return false;
    }
  }

  // Converts a number item to an integer where it fits and otherwise, for decimal and
  // floating-point forms, to a double.
  Value number(const Item& t) {
    std::string s;
    for (char c : t.val)
      if (c != '_') s += c;
    if (!s.empty() && s.back() == 'i') fail(t.pos, "complex numbers are not supported: " + std::string(t.val));
    bool neg = false;
    std::string_view v = s;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
      neg = v[0] == '-';
      v.remove_prefix(1);
    }
    int base = 10;
    std::string_view digits = v;
    // A leading zero selects the base: 0x1F is 31, 0o17 is 15, and a plain 010 is octal 8. With a
    // dot or exponent, as in 0.5, the number stays decimal.
    if (v.size() > 1 && v[0] == '0') {
      char b = v[1] | 0x20;
      if (b == 'x') base = 16, digits = v.substr(2);
      else if (b == 'o') base = 8, digits = v.substr(2);
      else if (b == 'b') base = 2, digits = v.substr(2);
      else if (v.find_first_of(".eE") == std::string_view::npos) base = 8, digits = v.substr(1);
    }
    bool isFloat = base == 10 ? v.find_first_of(".eE") != std::string_view::npos
                              : base == 16 && v.find_first_of(".pP") != std::string_view::npos;
    if (!isFloat && !digits.empty()) {
      uint64_t u = 0;
      // from_chars accepts neither a prefix nor a plus sign, which is why both were removed. The
      // end pointer check rejects leftovers such as the 9 in 09.
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
      if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
        if (!neg && u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
        // The negative range reaches one further than the positive. For a magnitude of 2^63 the
        // unsigned subtraction wraps to 2^63 again, and the cast yields INT64_MIN.
        if (neg && u <= static_cast<uint64_t>(INT64_MAX) + 1) return Value(static_cast<int64_t>(0 - u));
      }
    }
    char* endp = nullptr;
    double d = std::strtod(s.c_str(), &endp);
    // Decimal integers too large for 64 signed bits become doubles here, while integers in other
    // bases that did not convert above are errors.
    if (s.empty() || endp != s.c_str() + s.size() || (!isFloat && base != 10))
      fail(t.pos, "bad number syntax: " + std::string(t.val));
    return Value(d);
  }
};

}  // namespace

// The trees hold views of name and src and pointers into the arena, so all three must outlive the
// result. The items and the parser itself are discarded on return.
errors::Result<std::vector<Tree*>> ParseTemplate(const ParseEnv& env, std::string_view name,
                                                 std::string_view src) {
  Parser p(env, name, src);
  return p.Run();
}

}  // namespace tmpl::internal
