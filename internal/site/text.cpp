/*
 * Turns arbitrary bytes and HTML into text fit for XML, URLs, excerpts and word counts, and
 * formats times. ValidUTF8 and XMLEscape walk their input through forEachRune, which relies on
 * decodeUTF8 and replaces bad bytes with U+FFFD. PlainText works in two passes: it strips tags and
 * decodes entities into a raw buffer, then repairs the UTF-8 and collapses white space. No
 * function keeps state between calls.
 */
#include "internal/site/text.h"

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "platform/http/path.h"

namespace site {
namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when invalid.
size_t decodeUTF8(std::string_view s, size_t i, uint32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t n;
  uint32_t c;
  // Lead bytes C0 and C1 could start nothing but overlong forms and F5 and up would exceed
  // U+10FFFF, so both are refused here. That is why the check after the loop has no two-byte case.
  if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for é, C3 A9, the lead byte gives 3, and 3 shifted by
    // six plus 0x29 is 0xE9.
    c = (c << 6) | (cb & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Calls f(code point, its bytes) for each character of s; an invalid byte
// comes as U+FFFD with the replacement character's bytes.
template <class F>
void forEachRune(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = decodeUTF8(s, i, &cp);
    if (n == 0) {
      f(0xFFFD, kReplacement);
      // One byte is skipped, not a whole sequence, so a good character right after a broken lead
      // byte survives. FF FE therefore gives two replacement characters.
      ++i;
      continue;
    }
    f(cp, s.substr(i, n));
    i += n;
  }
}

// Bytes from 0x80 up count as word bytes, so a multi-byte character does not split a word.
bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

void appendEntity(std::string& out, std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"amp", "&"},   {"lt", "<"},        {"gt", ">"},         {"quot", "\""},     {"apos", "'"},
      {"#39", "'"},   {"#34", "\""},      {"nbsp", " "},       {"#x27", "'"},      {"hellip", "\xE2\x80\xA6"},
      {"mdash", "\xE2\x80\x94"}, {"ndash", "\xE2\x80\x93"}, {"rsquo", "\xE2\x80\x99"}, {"lsquo", "\xE2\x80\x98"},
      {"rdquo", "\xE2\x80\x9D"}, {"ldquo", "\xE2\x80\x9C"}, {"#8217", "\xE2\x80\x99"}, {"#8230", "\xE2\x80\xA6"}};
  for (const auto& [n, v] : kEntities) {
    if (n == name) {
      out += v;
      return;
    }
  }
  // An unlisted name leaves a blank, which keeps its neighbours apart: "a&copy;b" reads "a b".
  // Names are compared with their case, so "&AMP;" ends up here too.
  out += ' ';
}

}  // namespace

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  forEachRune(s, [&](uint32_t, std::string_view bytes) { out.append(bytes); });
  return out;
}

std::string XMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  forEachRune(s, [&](uint32_t cp, std::string_view bytes) {
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return;
    if (cp == 0xFFFE || cp == 0xFFFF) return;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(bytes);
    }
  });
  return out;
}

std::string EscapeURLPath(std::string_view path) { return http::EscapeUnreserved(path, true); }

std::string PlainText(std::string_view html) {
  std::string raw;
  raw.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      size_t end = html.find('>', i);
      // A tag that is not closed ends the text; what follows the "<" is dropped.
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      auto startsWithCI = [&](std::string_view name) {
        if (tag.size() < name.size()) return false;
        for (size_t k = 0; k < name.size(); ++k) {
          if (std::tolower(static_cast<unsigned char>(tag[k])) != name[k]) return false;
        }
        // The name must end here, so "<script src=x>" matches and "<scripted>" does not. The size
        // test comes first because it guards the index after it.
        return tag.size() == name.size() || !isWordByte(static_cast<unsigned char>(tag[name.size()]));
      };
      // Script and style bodies are not text.
      for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
        if (startsWithCI(name)) {
          std::string close = "</" + std::string(name);
          size_t j = end;
          for (;;) {
            j = html.find("</", j);
            if (j == std::string_view::npos) break;
            bool match = true;
            for (size_t k = 0; k < close.size() && match; ++k) {
              if (j + k >= html.size() || std::tolower(static_cast<unsigned char>(html[j + k])) != close[k]) match = false;
            }
            if (match) break;
            j += 2;
          }
          // Without a closing tag, end becomes the last index, so i moves to html.size() and the
          // outer loop stops with the rest dropped.
          end = j == std::string_view::npos ? html.size() - 1 : html.find('>', j);
          if (end == std::string_view::npos) end = html.size() - 1;
          break;
        }
      }
      // Each tag leaves a blank so that "<h2>Title</h2>text" does not run together; the second
      // pass merges the extra ones. Inline tags inside a word split it as well.
      raw += ' ';
      i = end + 1;
      continue;
    }
    if (c == '&') {
      size_t semi = html.find(';', i);
      // The limit allows names of up to seven characters. A "&" with no ";" that near is ordinary
      // text and is copied below.
      if (semi != std::string_view::npos && semi - i <= 8) {
        std::string_view name = html.substr(i + 1, semi - i - 1);
        if (!name.empty() && name[0] == '#' && name.size() > 1) {
          // Numeric references other than the listed ones become a blank.
          appendEntity(raw, name);
        } else {
          appendEntity(raw, name);
        }
        i = semi + 1;
        continue;
      }
    }
    raw += c;
    ++i;
  }
  // Collapse white space.
  std::string out;
  out.reserve(raw.size());
  bool space = false;
  for (char c : ValidUTF8(raw)) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    // A blank is written just before the next visible character, so white space at either end
    // disappears.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string Excerpt(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  // If the byte at cut is a continuation byte, the cut is inside a character and moves back to its
  // lead byte, leaving the whole character out.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  size_t space = s.rfind(' ', cut);
  // A blank in the first half is ignored, because cutting there would throw away most of the
  // excerpt when a long word follows.
  if (space != std::string_view::npos && space > maxBytes / 2) cut = space;
  std::string out(s.substr(0, cut));
  while (!out.empty() && (out.back() == ' ' || out.back() == ',' || out.back() == '.')) out.pop_back();
  // The ellipsis adds three bytes on top, so the result can be up to maxBytes + 3 bytes long.
  return out + "\xE2\x80\xA6";
}

size_t CountWords(std::string_view text) {
  size_t n = 0;
  bool in = false;
  for (unsigned char c : text) {
    // The apostrophe counts as part of a word, so "don't" is one word.
    bool w = isWordByte(c) || c == '\'';
    if (w && !in) ++n;
    in = w;
  }
  return n;
}

std::string UTCTimestamp(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // The format has four year digits, so a time outside years 0 to 9999, or one gmtime_r cannot
  // convert, yields the epoch.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    return "1970-01-01T00:00:00Z";
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace site
