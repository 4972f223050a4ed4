/*
 * Picks a format from the tags or, failing that, by score. ChooseWikiFormat returns at once when
 * FromTags knows a tag; otherwise it cuts the content into lines, skips code, and adds up the
 * weights of the patterns each remaining line matches, one sum per format. The pattern tables are
 * built on first use and then only read, so calls share them. Lines are views into the caller's
 * content, which must stay alive during the call.
 */
#include "internal/asciidoc/wiki_format.h"

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

namespace asciidoc {
namespace {

// One strong sign beats two weak ones and is level with three: three "# Heading" lines and one "==
// Section" line give 3 to 3, which goes to AsciiDoc.
constexpr int kStrong = 3;
constexpr int kWeak = 1;

std::string Lower(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
  std::string r(s.substr(b, e - b));
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// The format a tag names, if it names one.
bool FromTags(std::string_view mimeTag, std::string_view formatTag, WikiFormat* out) {
  // out is written only when the result is true, so callers must not read it otherwise. An unknown
  // media type falls through: text/plain with format djot gives Djot.
  std::string m = Lower(mimeTag);
  if (m == "text/djot") return *out = WikiFormat::Djot, true;
  if (m == "text/asciidoc" || m == "text/x-asciidoc") return *out = WikiFormat::AsciiDoc, true;
  std::string f = Lower(formatTag);
  if (f == "djot") return *out = WikiFormat::Djot, true;
  if (f == "asciidoc" || f == "adoc") return *out = WikiFormat::AsciiDoc, true;
  return false;
}

struct Signal {
  std::unique_ptr<RE2> re;
  int weight;
};

// The vector is never deleted: a static in each caller keeps it, so references to it stay valid to
// the end of the program.
std::vector<Signal>* MakeSignals(std::initializer_list<std::pair<const char*, int>> list) {
  auto* v = new std::vector<Signal>();
  v->reserve(list.size());
  for (const auto& [pattern, weight] : list) v->push_back(Signal{std::make_unique<RE2>(pattern), weight});
  return v;
}

// Constructs only AsciiDoc has, found in one line.
const std::vector<Signal>& AsciiDocSignals() {
  // PartialMatch looks anywhere in the line, so patterns bound to its start or end carry ^ or $. A
  // line may match several: ". item +" scores 2, for the list mark and the hard break.
  static const std::vector<Signal>* s = MakeSignals({
      {R"(^={1,6} \S)", kStrong},                                    // = Title, == Section
      {R"(^:[A-Za-z0-9_][A-Za-z0-9_-]*!?:(\s|$))", kStrong},         // :toc: attribute entries
      {R"(^\[(source|listing|literal|quote|verse|example|sidebar|NOTE|TIP|IMPORTANT|WARNING|CAUTION|)"
       R"(abstract|appendix|bibliography|glossary|horizontal|qanda|discrete|cols=|options=|%|\.|#)[^\]]*\]\s*$)",
       kStrong},
      {R"(^(NOTE|TIP|IMPORTANT|WARNING|CAUTION): \S)", kStrong},      // admonition paragraphs
      {R"(\b(link|mailto|image|xref|footnote|kbd|btn|menu|pass|stem|latexmath|asciimath|include|video|audio|)"
       R"(icon):[^\s\[]*\[)",
       kStrong},                                                     // name:target[...] macros
      {R"(<<[A-Za-z_][\w-]*(,[^>]*)?>>)", kStrong},                  // <<cross-reference>>
      {R"(https?://[^\s\[\]()<>]+\[[^\]\n]*\])", kStrong},            // https://url[text]
      {R"(^\.[A-Za-z])", kWeak},                                     // .Block title
      {R"(^\.{1,5} \S)", kWeak},                                     // . ordered item
      {R"(\S \+$)", kWeak},                                          // hard line break
  });
  return *s;
}

// Constructs only Djot has (or that lean towards it).
const std::vector<Signal>& DjotSignals() {
  static const std::vector<Signal>* s = MakeSignals({
      {R"((^|[^\]])!?\[[^\]\n]+\]\([^)\s]*\))", kStrong},            // [text](url), ![alt](url)
      {R"(\[\^[^\]\n]+\])", kStrong},                                // [^note]
      {R"(^:::+\s*[\w-]*\s*$)", kStrong},                            // ::: div
      {R"(\{[.#][\w-]+[^}\n]*\})", kStrong},                         // {.class #id}
      {R"(\{([=+~^-])[^}\n]+([=+~^-])\})", kStrong},                 // {=mark=} {+ins+} {-del-}
      {R"(^\|\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|\s*$)", kStrong},          // |---|---| table rule
      {R"(\$\$?`[^`\n]+`)", kStrong},                                // $`math`
      {R"(^#{1,6} \S)", kWeak},                                      // # Heading
      {R"(^> )", kWeak},                                             // > quote
      {R"(\\$)", kWeak},                                             // hard line break
  });
  return *s;
}

std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    // With CRLF line ends, a leftover carriage return would keep patterns such as the hard breaks
    // from matching at $.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

// Blanks and > are passed over first, so a fence inside a quote counts: "> ```js" gives 3. Fewer
// than three backticks give 0, which callers read as no fence.
size_t Backticks(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '>')) ++i;
  size_t n = 0;
  while (i + n < line.size() && line[i + n] == '`') ++n;
  return n >= 3 ? n : 0;
}

// An AsciiDoc delimiter line: four or more of one of the delimiter characters.
char Delimiter(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line == "|===") return '|';
  if (line.size() < 4) return 0;
  char c = line[0];
  if (c != '-' && c != '.' && c != '+' && c != '=' && c != '*' && c != '_' && c != '/') return 0;
  for (char x : line)
    if (x != c) return 0;
  return c;
}

}  // namespace

WikiFormat ChooseWikiFormat(std::string_view mimeTag, std::string_view formatTag, std::string_view content) {
  WikiFormat tagged;
  if (FromTags(mimeTag, formatTag, &tagged)) return tagged;

  std::vector<std::string_view> lines = Lines(content);
  int asciidoc = 0, djot = 0;
  size_t fence = 0;  // open ``` fence length
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (fence) {
      size_t n = Backticks(line);
      // Closing takes at least the opening length and no other text, so ``` does not end a ````
      // fence, nor does ```js end a ``` one. Without a close, the rest of the content is skipped.
      if (n >= fence && line.find_first_not_of(" >`\t") == std::string_view::npos) fence = 0;
      continue;
    }
    if (size_t n = Backticks(line)) {
      fence = n;
      djot += kWeak;
      continue;
    }
    // An AsciiDoc delimited block counts when it is closed again; listing, literal,
    // passthrough and comment blocks are code, so what they hold is not read.
    if (char d = Delimiter(line)) {
      // The partner must have the same character and length, so ----- does not close ----. With no
      // partner, the line falls through to the patterns below and what follows it is still read.
      size_t close = i + 1;
      while (close < lines.size() && !(Delimiter(lines[close]) == d && lines[close].size() == line.size())) ++close;
      if (close < lines.size()) {
        asciidoc += kStrong;
        // Jumps to the closing line, which the loop then steps over: a link between two ---- lines
        // adds nothing, while one between two ==== lines still counts for Djot.
        if (d == '-' || d == '.' || d == '+' || d == '/') i = close;
        continue;
      }
    }
    re2::StringPiece piece(line.data(), line.size());
    for (const Signal& s : AsciiDocSignals())
      if (RE2::PartialMatch(piece, *s.re)) asciidoc += s.weight;
    for (const Signal& s : DjotSignals())
      if (RE2::PartialMatch(piece, *s.re)) djot += s.weight;
  }
  return djot > asciidoc ? WikiFormat::Djot : WikiFormat::AsciiDoc;
}

// FromTags accepts both names, so a result used as a format tag picks the same format again.
const char* WikiFormatName(WikiFormat f) { return f == WikiFormat::Djot ? "djot" : "asciidoc"; }

}  // namespace asciidoc
