/*
 * Scans converted HTML once for h2 and h3 elements, noting level, id and plain text, and inserts
 * an id where a heading has none. The output is pieced together: input up to an insertion point is
 * appended, the new id follows, and the remainder goes in at the end. Words are counted on the
 * input.
 */
#include "internal/generator/outline.h"

#include <cctype>

#include "internal/site/text.h"

namespace generator {
namespace {

constexpr size_t kWordsPerMinute = 220;

// Sets *level only when it returns true. The first test keeps all four reads in range, and the
// character after the digit must end the tag name, so h2x is no heading.
bool headingStart(std::string_view html, size_t i, int* level) {
  if (i + 3 >= html.size() || html[i] != '<' || (html[i + 1] != 'h' && html[i + 1] != 'H')) return false;
  char d = html[i + 2];
  if (d != '2' && d != '3') return false;
  char after = html[i + 3];
  if (after != '>' && after != ' ' && after != '\t' && after != '\n') return false;
  *level = d - '0';
  return true;
}

// The value of id="..." in an opening tag, or npos.
size_t findID(std::string_view tag, std::string* id) {
  for (size_t p = tag.find("id="); p != std::string_view::npos; p = tag.find("id=", p + 3)) {
    // Whitespace must come before the name, so the end of data-id= is passed over.
    if (p == 0 || !(tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\n')) continue;
    if (p + 3 >= tag.size()) return std::string_view::npos;
    char q = tag[p + 3];
    if (q != '"' && q != '\'') continue;
    size_t end = tag.find(q, p + 4);
    if (end == std::string_view::npos) return std::string_view::npos;
    *id = std::string(tag.substr(p + 4, end - p - 4));
    return p;
  }
  return std::string_view::npos;
}

}  // namespace

Outline MakeOutline(std::string_view html, std::string_view idPrefix) {
  Outline out;
  out.HTML.reserve(html.size() + 64);
  size_t i = 0, copied = 0, n = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    int level = 0;
    if (!headingStart(html, lt, &level)) {
      i = lt + 1;
      continue;
    }
    size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) break;
    std::string closeTag = std::string("</h") + static_cast<char>('0' + level) + ">";
    size_t close = html.find(closeTag, gt);
    if (close == std::string_view::npos) {
      i = gt + 1;
      continue;
    }
    std::string_view tag = html.substr(lt, gt - lt);
    std::string id;
    std::string text = site::PlainText(html.substr(gt + 1, close - gt - 1));
    bool hasID = findID(tag, &id) != std::string_view::npos && !id.empty();
    if (!hasID) {
      // n grows only when an id is made, so the numbers have no gaps.
      id = std::string(idPrefix) + std::to_string(++n);
      out.HTML.append(html.substr(copied, lt + 3 - copied));
      out.HTML += " id=\"" + id + "\"";
      // lt + 3 lies just past the tag name, so the new id precedes existing attributes and copying
      // resumes with them.
      copied = lt + 3;
    }
    if (!text.empty()) out.Headings.push_back({level, id, text});
    i = close + closeTag.size();
  }
  out.HTML.append(html.substr(copied));
  out.Words = site::CountWords(site::PlainText(html));
  // Rounds up: 221 words give (221 + 219) / 220 = 2, while 0 words give 0, which the next line
  // raises to 1.
  out.ReadingMinutes = static_cast<int>((out.Words + kWordsPerMinute - 1) / kWordsPerMinute);
  if (out.ReadingMinutes < 1) out.ReadingMinutes = 1;
  return out;
}

}  // namespace generator
