/*
 * Turns wiki links and nostr: identifiers in Djot source into ordinary Djot links while leaving
 * verbatim text as it is. The input is cut into fenced blocks and the text between them, and that
 * text is cut again at backtick runs. The segments cover the input in order and without gaps, so
 * joining them unchanged would give the input back. Only segments not marked verbatim pass through
 * the two regex replacements, wiki links first and then nostr: identifiers, and everything is
 * appended to one string.
 */
#include "internal/asciidoc/djot.h"

#include <re2/re2.h>

#include <string_view>
#include <vector>

#include "internal/asciidoc/links.h"
#include "internal/asciidoc/regex_util.h"

namespace asciidoc {

namespace {

struct Segment {
  // A view into the string being split, which must outlive the segment.
  std::string_view text;
  bool verbatim;
};

bool IsBlankLine(std::string_view s, size_t i) {
  // Whether the line starting at i holds only blanks.
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
  return i >= s.size() || s[i] == '\n';
}

// The length of the ``` fence that the line starting at i opens (or closes), else 0.
size_t FenceAt(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '>')) ++i;
  size_t n = 0;
  while (i + n < s.size() && s[i + n] == '`') ++n;
  // One or two backticks belong to inline verbatim and give 0. A longer fence keeps its real
  // length, because the closing line is measured against it.
  return n >= 3 ? n : 0;
}

size_t LineEnd(std::string_view s, size_t i) {
  size_t nl = s.find('\n', i);
  return nl == std::string_view::npos ? s.size() : nl + 1;
}

// Splits text outside code blocks at inline verbatim: a run of n backticks up to the next
// run of exactly n, or else to the end of the paragraph.
void SplitInline(std::string_view s, std::vector<Segment>& out) {
  size_t textStart = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\') {
      // An escaped backtick opens no span. If the backslash is the last character, i passes the
      // end, which stops the loop, and the tail is still added from textStart.
      i += 2;
      continue;
    }
    if (s[i] != '`') {
      ++i;
      continue;
    }
    size_t n = 0;
    while (i + n < s.size() && s[i + n] == '`') ++n;
    size_t end = std::string_view::npos;
    // Backslashes are not looked at here, since they escape nothing inside verbatim. In "``a `
    // [[b]]``" n is 2, so the single backtick is passed over and the second pair closes the span.
    for (size_t j = i + n; j < s.size();) {
      if (s[j] == '\n' && IsBlankLine(s, j + 1)) break;
      if (s[j] != '`') {
        ++j;
        continue;
      }
      size_t m = 0;
      while (j + m < s.size() && s[j + m] == '`') ++m;
      if (m == n) {
        end = j + m;
        break;
      }
      // The whole run is skipped. Moving on by one backtick would let the tail of a longer run
      // pass for a closer of length n.
      j += m;
    }
    if (end == std::string_view::npos) {
      // The span stops before the newline that precedes the blank line, so links in the next
      // paragraph are still rewritten.
      end = i + n;
      while (end < s.size() && !(s[end] == '\n' && IsBlankLine(s, end + 1))) ++end;
    }
    if (i > textStart) out.push_back({s.substr(textStart, i - textStart), false});
    out.push_back({s.substr(i, end - i), true});
    textStart = i = end;
  }
  if (textStart < s.size()) out.push_back({s.substr(textStart), false});
}

std::vector<Segment> Segments(std::string_view s) {
  std::vector<Segment> out;
  size_t textStart = 0;
  for (size_t i = 0; i < s.size();) {
    size_t fence = FenceAt(s, i);
    if (!fence) {
      i = LineEnd(s, i);
      continue;
    }
    // A code block runs to a line of at least as many backticks, or to the end.
    size_t end = LineEnd(s, i);
    while (end < s.size()) {
      size_t next = LineEnd(s, end);
      std::string_view line = s.substr(end, next - end);
      // With a fence of four, a line "> ```" measures 3 and stays inside the block. A line that
      // has other text after its backticks does not close it either.
      bool closes = FenceAt(s, end) >= fence && line.find_first_not_of(" >`\t\r\n") == std::string_view::npos;
      end = next;
      if (closes) break;
    }
    // The text before the fence is split on its own, so an unclosed backtick there cannot reach
    // into or past the code block.
    if (i > textStart) SplitInline(s.substr(textStart, i - textStart), out);
    out.push_back({s.substr(i, end - i), true});
    textStart = i = end;
  }
  if (textStart < s.size()) SplitInline(s.substr(textStart), out);
  return out;
}

bool IsTrimmable(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims ASCII white space and the Unicode spaces that are written as one UTF-8 sequence
// of the no-break and typographic space family.
std::string_view Trim(std::string_view s) {
  // Gives the length in bytes of the space at the end, or 0 to stop the trimming loop, so a
  // multi-byte space is removed whole.
  auto spaceAtEnd = [](std::string_view t) -> size_t {
    if (t.empty()) return 0;
    if (IsTrimmable(static_cast<unsigned char>(t.back()))) return 1;
    for (std::string_view sp : {"\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe1\x9a\x80",
                                "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\x85"})
      if (t.ends_with(sp)) return sp.size();
    if (t.size() >= 3 && t.substr(t.size() - 3, 2) == "\xe2\x80" &&
        static_cast<unsigned char>(t.back()) >= 0x80 && static_cast<unsigned char>(t.back()) <= 0x8a)
      return 3;
    return 0;
  };
  auto spaceAtStart = [](std::string_view t) -> size_t {
    if (t.empty()) return 0;
    if (IsTrimmable(static_cast<unsigned char>(t.front()))) return 1;
    for (std::string_view sp : {"\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe1\x9a\x80",
                                "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\x85"})
      if (t.starts_with(sp)) return sp.size();
    if (t.size() >= 3 && t.substr(0, 2) == "\xe2\x80" && static_cast<unsigned char>(t[2]) >= 0x80 &&
        static_cast<unsigned char>(t[2]) <= 0x8a)
      return 3;
    return 0;
  };
  while (size_t n = spaceAtStart(s)) s.remove_prefix(n);
  while (size_t n = spaceAtEnd(s)) s.remove_suffix(n);
  return s;
}

const RE2& WikiLink() {
  static const RE2 re(R"(\[\[([^\]]+)\]\])");
  return re;
}

// The identifier and what stands just before "nostr:".
const RE2& NostrLink() {
  // RE2 has no lookbehind, so the preceding character is captured and must be written back. The
  // identifier runs to white space or "]", so in "(nostr:nevent1abc)" it takes the ")" along,
  // which puts it back after the URL.
  static const RE2 re(R"((^|[\s\S])nostr:(naddr1[^\s\]]+|nevent1[^\s\]]+))");
  return re;
}

std::string RewriteText(std::string_view text, const std::string& linkBaseURL, const SiteArticles* siteArticles) {
  std::string withWiki = ReplaceAllFunc(text, WikiLink(), [&](const std::vector<std::string_view>& g) {
    std::string_view inner = g[1];
    std::string_view target = inner, display = inner;
    // Only the first bar separates: "a|b|c" gives target "a" and text "b|c". Without a bar the
    // same text serves as both.
    if (size_t bar = inner.find('|'); bar != std::string_view::npos) {
      target = inner.substr(0, bar);
      display = inner.substr(bar + 1);
    }
    return "[" + std::string(Trim(display)) + "](" +
           WikiTargetURL(linkBaseURL, siteArticles, NormalizeDTag(std::string(Trim(target)))) + ")";
  });
  return ReplaceAllFunc(withWiki, NostrLink(), [&](const std::vector<std::string_view>& g) {
    std::string url = linkBaseURL + "/events?id=" + std::string(g[2]);
    std::string before(g[1]);
    if (before == "(" || before == "<") return before + url;
    return before + "<" + url + ">";
  });
}

}  // namespace

std::string RewriteDjotLinks(const std::string& content, const std::string& linkBaseURL,
                             const SiteArticles* siteArticles) {
  std::string out;
  out.reserve(content.size());
  // Each segment is rewritten alone, so a wiki link with inline verbatim between its brackets
  // matches in neither part and stays as written.
  for (const Segment& seg : Segments(content)) {
    if (seg.verbatim) out.append(seg.text);
    else out += RewriteText(seg.text, linkBaseURL, siteArticles);
  }
  return out;
}

}  // namespace asciidoc
