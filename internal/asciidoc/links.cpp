#include "internal/asciidoc/links.h"

#include <locale.h>
#include <wctype.h>

#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "internal/asciidoc/regex_util.h"
#include "internal/asciidoc/sanitize_html.h"
#include "internal/asciidoc/table_cells.h"
#include "platform/http/path.h"

namespace asciidoc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; an invalid byte decodes as U+FFFD of
// length one.
char32_t DecodeRune(const std::string& s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  *len = 1;
  if (c < 0x80) return c;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    *len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return kReplacement;
    *len = 3;
    return r;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                 (b(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return kReplacement;
    *len = 4;
    return r;
  }
  return kReplacement;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), utf8));
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Removes leading and trailing Unicode white space.
std::string TrimSpace(std::string_view sv) {
  std::string s(sv);
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    if (!IsSpaceRune(r)) {
      if (first == s.size()) first = i;
      last = i + len;
    }
    i += len;
  }
  if (first == s.size()) return "";
  return s.substr(first, last - first);
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool Contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
bool HasSuffixNL(std::string_view s) { return !s.empty() && s.back() == '\n'; }

const RE2& WikiLinkRe() {
  static const RE2 re(R"(\[\[([^\]]+)\]\])");
  return re;
}
const RE2& NostrLinkRe() {
  static const RE2 re(R"(nostr:(naddr1[^\s\]]+|nevent1[^\s\]]+))");
  return re;
}

}  // namespace

std::string NormalizeDTag(const std::string& dTag) {
  std::string kept;
  kept.reserve(dTag.size());
  for (size_t i = 0; i < dTag.size();) {
    size_t len;
    char32_t r = ToLowerRune(DecodeRune(dTag, i, &len));
    i += len;
    if (r == ' ' || r == '\t' || r == '\n') r = '-';
    if ((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '-' || r > 0x7F) AppendRune(kept, r);
  }
  std::string collapsed;
  for (char c : kept)
    if (!(c == '-' && !collapsed.empty() && collapsed.back() == '-')) collapsed += c;
  size_t b = collapsed.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = collapsed.find_last_not_of('-');
  return collapsed.substr(b, e - b + 1);
}

namespace {

bool IsBlankLine(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A line without its line feed and trailing blanks.
std::string_view LineText(std::string_view raw) {
  return TrimRight(raw.substr(0, raw.size() - (HasSuffixNL(raw) ? 1 : 0)));
}

// A delimiter line: four or more of one character (or "--" for an open block).
bool IsRunOf(std::string_view line, char c, size_t min) {
  return line.size() >= min && line.find_first_not_of(c) == std::string_view::npos;
}

// The delimiter of a block whose content AsciiDoc takes verbatim, or empty.
bool IsVerbatimDelimiter(std::string_view line) {
  return IsRunOf(line, '-', 4) || IsRunOf(line, '.', 4) || IsRunOf(line, '+', 4) || IsRunOf(line, '/', 4) ||
         HasPrefix(line, "```");
}

// Styles that make a paragraph or an open block verbatim.
bool IsVerbatimStyle(std::string_view style) {
  for (std::string_view s : {"source", "listing", "literal", "pass", "stem", "latexmath", "asciimath", "comment"})
    if (style == s) return true;
  return false;
}

// A block attribute line such as [source,bash] or [.lead]: its style, or "" for
// none; nullopt when the line is not one.
std::optional<std::string> BlockStyle(std::string_view line) {
  if (line.size() < 2 || line.front() != '[' || line.back() != ']' || HasPrefix(line, "[[")) return std::nullopt;
  std::string_view inner = line.substr(1, line.size() - 2);
  if (inner.find('[') != std::string_view::npos) return std::nullopt;
  size_t end = inner.find_first_of(",.#%");
  std::string style(TrimSpace(inner.substr(0, end)));
  return style;
}

bool IsIdStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsIdChar(char c) { return IsIdStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// [[id]] or [[id, reftext]] alone on a line.
bool IsBlockAnchor(std::string_view line) {
  if (!HasPrefix(line, "[[") || line.size() < 5 || line.substr(line.size() - 2) != "]]") return false;
  std::string_view inner = line.substr(2, line.size() - 4);
  std::string_view id = inner.substr(0, inner.find(','));
  if (id.empty() || !IsIdStart(id[0])) return false;
  for (char c : id)
    if (!IsIdChar(c)) return false;
  return inner.find(']') == std::string_view::npos;
}

// A line that starts a list item even when indented.
bool IsListItem(std::string_view line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return false;
  std::string_view s = line.substr(b);
  size_t n = s.find_first_not_of("*.-");
  if (n > 0 && n != std::string_view::npos && (s[n] == ' ' || s[n] == '\t')) return true;
  size_t d = s.find_first_not_of("0123456789");
  if (d > 0 && d != std::string_view::npos && d + 1 < s.size() && s[d] == '.' && (s[d + 1] == ' ' || s[d + 1] == '\t')) return true;
  size_t colons = s.find("::");
  return colons != std::string_view::npos && (colons + 2 == s.size() || s[colons + 2] == ' ');
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds verbatim inline spans. Starts are asked in increasing order, and
// every search remembers where it failed or what it found, so that a
// paragraph of unclosed marks costs linear time.
class InlineSpans {
 public:
  explicit InlineSpans(std::string_view text) : text_(text) {}

  // The end (one past) of a verbatim inline span starting at text[i], or 0.
  size_t EndAt(size_t i) {
    std::string_view rest = text_.substr(i);
    if (HasPrefix(rest, "pass:")) {
      size_t open = rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz,", 5);
      if (open == std::string_view::npos || rest[open] != '[') return 0;
      return Close(i + open + 1, "]", 3);
    }
    static constexpr std::string_view kMarks[] = {"+++", "++", "``"};
    for (size_t m = 0; m < 3; ++m)
      if (HasPrefix(rest, kMarks[m])) return Close(i + kMarks[m].size(), kMarks[m], m);
    char c = text_[i];
    if (c != '`' && c != '+') return 0;
    // Constrained: bounded by non-word characters outside, non-blanks inside.
    if (i > 0 && IsWordChar(text_[i - 1])) return 0;
    if (i + 1 >= text_.size() || IsSpaceChar(text_[i + 1])) return 0;
    size_t& e = closer_[c == '`' ? 0 : 1];
    if (e != std::string_view::npos && e <= i) {
      for (e = std::max(e + 1, i + 1); e < text_.size(); ++e) {
        if (text_[e] != c || IsSpaceChar(text_[e - 1])) continue;
        if (e + 1 < text_.size() && IsWordChar(text_[e + 1])) continue;
        break;
      }
      if (e >= text_.size()) e = std::string_view::npos;
    }
    return e == std::string_view::npos ? 0 : e + 1;
  }

 private:
  // The end of the first mark at or after from, unless an earlier search from
  // before from found none.
  size_t Close(size_t from, std::string_view mark, size_t slot) {
    if (from >= failedFrom_[slot]) return 0;
    size_t e = text_.find(mark, from);
    if (e == std::string_view::npos) {
      failedFrom_[slot] = from;
      return 0;
    }
    return e + mark.size();
  }

  std::string_view text_;
  size_t failedFrom_[4] = {std::string_view::npos, std::string_view::npos, std::string_view::npos,
                           std::string_view::npos};
  size_t closer_[2] = {0, 0};  // the next closing ` and +, valid while beyond the start asked
};

struct Rewriter {
  const std::string& base;
  const SiteArticles* site;

  std::string Plain(std::string_view text) const {
    std::string withWiki = ReplaceAllFunc(text, WikiLinkRe(), [&](const std::vector<std::string_view>& g) {
      std::string_view inner = g[1];
      std::string target, display;
      size_t bar = inner.find('|');
      if (bar != std::string_view::npos) {
        target = TrimSpace(inner.substr(0, bar));
        display = TrimSpace(inner.substr(bar + 1));
      } else {
        target = display = TrimSpace(inner);
      }
      std::string d = NormalizeDTag(target);
      std::string url = WikiTargetURL(base, site, d);
      return "link:" + url + "[" + display + "]";
    });
    return ReplaceAllFunc(withWiki, NostrLinkRe(), [&](const std::vector<std::string_view>& g) {
      return base + "/events?id=" + std::string(g[1]);
    });
  }

  // Rewrites text outside inline code and passthroughs.
  std::string Inline(std::string_view text) const {
    std::string out;
    size_t from = 0;
    InlineSpans spans(text);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
        continue;
      }
      size_t end = spans.EndAt(i);
      if (end == 0) continue;
      out += Plain(text.substr(from, i - from));
      out.append(text.substr(i, end - i));
      from = end;
      i = end - 1;
    }
    out += Plain(text.substr(from));
    return out;
  }
};

}  // namespace

std::string WikiTargetURL(const std::string& linkBaseURL, const SiteArticles* siteArticles, const std::string& d) {
  if (siteArticles && !d.empty() && siteArticles->count(d)) return "/wiki/" + http::EscapeUnreserved(d, false);
  return linkBaseURL + "/events?d=" + d;
}

namespace {

// How deep AsciiDoc cells nest before their content is taken as inline text.
constexpr int kMaxCellDepth = 4;

std::string RewriteBlocks(const Rewriter& rw, std::string_view content, char separator, int depth);

// The body of a table: literal cells stay as written, AsciiDoc cells are
// documents of their own (whose tables separate cells with '!').
std::string RewriteTable(const Rewriter& rw, std::string_view body, std::string_view attributes, char separator,
                         int depth) {
  std::string out;
  out.reserve(body.size());
  for (const TableSpan& span : SplitTableBody(body, attributes, separator)) {
    std::string_view text = body.substr(span.begin, span.end - span.begin);
    switch (span.text) {
      case TableText::Markup:
      case TableText::Literal:
        out += text;
        break;
      case TableText::Inline:
        out += rw.Inline(text);
        break;
      case TableText::Document:
        out += depth < kMaxCellDepth ? RewriteBlocks(rw, text, '!', depth + 1) : rw.Inline(text);
        break;
    }
  }
  return out;
}

std::string RewriteBlocks(const Rewriter& rw, std::string_view content, char separator, int depth) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < content.size();) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string::npos ? content.size() : nl + 1;
    lines.push_back(content.substr(pos, end - pos));
    pos = end;
  }
  std::string out;
  out.reserve(content.size());
  std::string paragraph;  // ordinary lines waiting to be rewritten together
  auto flush = [&] {
    out += rw.Inline(paragraph);
    paragraph.clear();
  };
  std::string closing;        // the delimiter that ends the verbatim block we are in
  bool verbatimPara = false;  // inside a verbatim paragraph (until a blank line)
  bool afterText = false;     // the previous line belongs to a paragraph or list item
  std::string style;          // style of the block attribute line(s) just read
  std::string attributes;     // those lines themselves
  auto clearAttributes = [&] {
    style.clear();
    attributes.clear();
  };
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string_view raw = lines[k];
    std::string_view line = LineText(raw);
    if (!closing.empty()) {
      out += raw;
      if (line == closing) closing.clear();
      continue;
    }
    if (IsBlankLine(line)) {
      flush();
      out += raw;
      verbatimPara = afterText = false;
      clearAttributes();
      continue;
    }
    if (verbatimPara) {
      out += raw;
      continue;
    }
    bool verbatimStyle = IsVerbatimStyle(style);
    if (IsVerbatimDelimiter(line) || (line == "--" && verbatimStyle)) {
      flush();
      out += raw;
      closing = HasPrefix(line, "```") ? "```" : std::string(line);
      afterText = false;
      clearAttributes();
      continue;
    }
    if (line[0] == separator && IsRunOf(line.substr(1), '=', 3)) {
      // A table, up to the same delimiter or the end of the document.
      flush();
      out += raw;
      size_t end = k + 1;
      while (end < lines.size() && LineText(lines[end]) != line) ++end;
      size_t from = static_cast<size_t>(raw.data() + raw.size() - content.data());
      size_t to = end < lines.size() ? static_cast<size_t>(lines[end].data() - content.data()) : content.size();
      out += RewriteTable(rw, content.substr(from, to - from), attributes, separator, depth);
      if (end < lines.size()) out += lines[end];
      k = end;
      afterText = false;
      clearAttributes();
      continue;
    }
    if (auto st = BlockStyle(line); st && !afterText) {
      flush();
      out += raw;
      if (!st->empty()) style = *st;
      attributes.append(line);
      attributes += '\n';
      continue;
    }
    if (!afterText && IsBlockAnchor(line) && k + 1 < lines.size() && !IsBlankLine(lines[k + 1])) {
      flush();
      out += raw;
      continue;
    }
    if (!afterText && (verbatimStyle || ((line[0] == ' ' || line[0] == '\t') && !IsListItem(line)))) {
      // A styled or indented (literal) paragraph.
      flush();
      out += raw;
      verbatimPara = true;
      continue;
    }
    if (line == "+") {
      // A list continuation: what follows starts a new block.
      flush();
      out += raw;
      afterText = false;
      continue;
    }
    bool title = !afterText && line.size() > 1 && line[0] == '.' && line[1] != '.' && line[1] != ' ';
    size_t level = line.find_first_not_of(line[0] == '#' ? '#' : '=');
    bool heading = (line[0] == '=' || line[0] == '#') && level != std::string_view::npos && line[level] == ' ';
    if (title || heading || IsRunOf(line, '=', 4) || IsRunOf(line, '*', 4) || IsRunOf(line, '_', 4) || line == "--" ||
        HasPrefix(line, "|===")) {
      // Block titles and delimiters of ordinary blocks stand alone.
      flush();
      out += rw.Inline(raw);
      afterText = false;
      continue;
    }
    paragraph.append(raw);
    afterText = true;
    clearAttributes();
  }
  flush();
  return out;
}

}  // namespace

std::string RewriteLinks(const std::string& content, const std::string& linkBaseURL,
                         const SiteArticles* siteArticles) {
  return RewriteBlocks(Rewriter{linkBaseURL, siteArticles}, content, '|', 0);
}

std::string LinkBaseDomain(const std::string& linkBaseURL) {
  std::string_view s = linkBaseURL;
  if (!HasPrefix(s, "http://") && !HasPrefix(s, "https://")) return "";
  if (HasPrefix(s, "https://")) s.remove_prefix(8);
  if (HasPrefix(s, "http://")) s.remove_prefix(7);
  return std::string(s.substr(0, s.find('/')));
}

bool IsExternalLink(std::string_view h, const std::string& domain) {
  return (HasPrefix(h, "http://") || HasPrefix(h, "https://")) && !(!domain.empty() && Contains(h, domain));
}

std::string ProcessLinks(const std::string& html, const std::string& linkBaseURL) {
  sanitize::Policy policy = ContentPolicy();
  policy.isExternal = [domain = LinkBaseDomain(linkBaseURL)](std::string_view href) {
    return IsExternalLink(href, domain);
  };
  return sanitize::Clean(html, policy);
}

}  // namespace asciidoc
