/*
 * Reads the tags of an HTML text without building a tree and keeps a stack of the lower-case names
 * of elements assumed open. Scan pops the stack for end tags and implied closings, and reports a
 * start tag that finds it full. LimitNesting scans once just to learn whether something must go,
 * and only then scans again to copy the text around the reported ranges.
 */
#include "platform/sanitize/nesting.h"

#include <vector>

namespace sanitize {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsVoidName(std::string_view n) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                               "link", "meta", "param", "source", "track", "wbr", "keygen",
                                               "basefont", "bgsound", "frame", "image", "isindex"};
  for (auto v : kVoid)
    if (n == v) return true;
  return false;
}

// Elements that a start tag of the same name closes, as long as none of the
// given elements lies in between (a list item closes the previous item of its
// own list, not one of an enclosing list).
const std::vector<std::string_view>* ImplicitCloseBoundaries(std::string_view n) {
  static const std::vector<std::string_view> kList = {"ul", "ol", "menu"};
  static const std::vector<std::string_view> kDefinition = {"dl"};
  static const std::vector<std::string_view> kRow = {"table", "thead", "tbody", "tfoot"};
  static const std::vector<std::string_view> kCell = {"tr", "table"};
  static const std::vector<std::string_view> kPara = {"button", "table", "td", "th", "caption", "object",
                                                      "marquee", "applet", "template"};
  if (n == "li") return &kList;
  if (n == "dt" || n == "dd") return &kDefinition;
  if (n == "tr") return &kRow;
  if (n == "td" || n == "th") return &kCell;
  if (n == "p") return &kPara;
  return nullptr;
}

// Searches from the innermost element outward and cuts the stack at the first match, together with
// what was left open inside it. With ul, li, b open, a new li leaves ul; with ul, li, ul open, the
// inner ul is a boundary and nothing closes.
void CloseImplicitly(std::vector<std::string>& open, std::string_view name) {
  const auto* boundaries = ImplicitCloseBoundaries(name);
  if (!boundaries) return;
  bool cell = name == "td" || name == "th";
  for (size_t k = open.size(); k-- > 0;) {
    const std::string& o = open[k];
    if (o == name || (cell && (o == "td" || o == "th")) ||
        ((name == "dt" || name == "dd") && (o == "dt" || o == "dd"))) {
      open.resize(k);
      return;
    }
    for (auto b : *boundaries)
      if (o == b) return;
  }
}

struct Tag {
  size_t end;  // one past the closing ">" (or the input's end)
  std::string name;
  bool isEnd;
  bool selfClosing;
};

// Reads the tag starting at html[i] == '<' when it is a start or end tag.
bool ReadTag(std::string_view html, size_t i, Tag* tag) {
  size_t j = i + 1;
  tag->isEnd = j < html.size() && html[j] == '/';
  if (tag->isEnd) ++j;
  if (j >= html.size() || !IsAlpha(html[j])) return false;
  tag->name.clear();
  while (j < html.size() && html[j] != '>' && html[j] != '/' && html[j] != ' ' && html[j] != '\t' &&
         html[j] != '\n' && html[j] != '\r' && html[j] != '\f')
    tag->name += Lower(html[j++]);
  char quote = 0;
  bool afterEquals = false;
  for (; j < html.size(); ++j) {
    char c = html[j];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    // A quote opens a value only after an equals sign. Up to the matching quote a > belongs to the
    // value, so title="a>b" does not end the tag early.
    if (afterEquals && (c == '"' || c == '\'')) {
      quote = c;
      afterEquals = false;
      continue;
    }
    if (c == '=') {
      afterEquals = true;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n') afterEquals = false;
    if (c == '>') break;
  }
  tag->selfClosing = j < html.size() && j > i && html[j - 1] == '/';
  tag->end = j < html.size() ? j + 1 : html.size();
  return true;
}

// Walks the tags and calls onDropped(begin, end) for every start tag past the
// bound; returns whether there was one.
template <class F>
bool Scan(std::string_view html, size_t maxDepth, F&& onDropped) {
  std::vector<std::string> open;
  bool dropped = false;
  Tag tag;
  for (size_t i = html.find('<'); i != std::string_view::npos && i < html.size(); i = html.find('<', i)) {
    if (html.compare(i, 4, "<!--") == 0) {
      size_t close = html.find("-->", i + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    if (!ReadTag(html, i, &tag)) {
      ++i;
      continue;
    }
    if (tag.isEnd) {
      // An end tag closes the nearest open element of its name and whatever was opened inside it.
      // Without a match the stack stays as it is, so a stray end tag does not lower the count.
      for (size_t k = open.size(); k-- > 0;) {
        if (open[k] == tag.name) {
          open.resize(k);
          break;
        }
      }
    } else if (!tag.selfClosing && !IsVoidName(tag.name)) {
      CloseImplicitly(open, tag.name);
      // A dropped tag is not pushed, so the stack never grows past maxDepth.
      if (open.size() >= maxDepth) {
        dropped = true;
        onDropped(i, tag.end);
      } else {
        open.push_back(tag.name);
      }
    }
    i = tag.end;
  }
  return dropped;
}

}  // namespace

std::string LimitNesting(std::string_view html, size_t maxDepth) {
  if (!Scan(html, maxDepth, [](size_t, size_t) {})) return std::string(html);
  std::string out;
  out.reserve(html.size());
  size_t copied = 0;
  // Ranges arrive in ascending order and do not overlap, so one cursor is enough. For a b tag, an
  // i tag and the text x with maxDepth 1, the range 3 to 6 is skipped.
  Scan(html, maxDepth, [&](size_t begin, size_t end) {
    out.append(html.substr(copied, begin - copied));
    copied = end;
  });
  out.append(html.substr(copied));
  return out;
}

}  // namespace sanitize
