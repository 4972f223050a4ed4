#include "internal/asciidoc/links.h"

#include <locale.h>
#include <wctype.h>

#include <re2/re2.h>

#include "internal/asciidoc/regex_util.h"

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

const RE2& WikiLinkRe() {
  static const RE2 re(R"(\[\[([^\]]+)\]\])");
  return re;
}
const RE2& NostrLinkRe() {
  static const RE2 re(R"(nostr:(naddr1[^\s\]]+|nevent1[^\s\]]+))");
  return re;
}
const RE2& AnchorRe() {
  static const RE2 re(R"re(<a\s+([^>]*?)href\s*=\s*["']([^"']+)["']([^>]*?)>)re");
  return re;
}
const RE2& HrefRe() {
  static const RE2 re(R"re(href\s*=\s*["']([^"']+)["'])re");
  return re;
}
const RE2& TargetRe() {
  static const RE2 re(R"re(\s*target\s*=\s*["'][^"']*["'])re");
  return re;
}
const RE2& RelRe() {
  static const RE2 re(R"re(rel\s*=\s*["']([^"']*)["'])re");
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

std::string RewriteLinks(const std::string& content, const std::string& linkBaseURL) {
  std::string withWiki = ReplaceAllFunc(content, WikiLinkRe(), [&](const std::vector<std::string_view>& g) {
    std::string_view inner = g[1];
    std::string target, display;
    size_t bar = inner.find('|');
    if (bar != std::string_view::npos) {
      target = TrimSpace(inner.substr(0, bar));
      display = TrimSpace(inner.substr(bar + 1));
    } else {
      target = display = TrimSpace(inner);
    }
    std::string url = linkBaseURL + "/events?d=" + NormalizeDTag(target);
    return "link:" + url + "[" + display + "]";
  });
  return ReplaceAllFunc(withWiki, NostrLinkRe(), [&](const std::vector<std::string_view>& g) {
    return linkBaseURL + "/events?id=" + std::string(g[1]);
  });
}

std::string LinkBaseDomain(const std::string& linkBaseURL) {
  std::string_view s = linkBaseURL;
  if (!HasPrefix(s, "http://") && !HasPrefix(s, "https://")) return "";
  if (HasPrefix(s, "https://")) s.remove_prefix(8);
  if (HasPrefix(s, "http://")) s.remove_prefix(7);
  return std::string(s.substr(0, s.find('/')));
}

std::string ProcessLinks(const std::string& html, const std::string& linkBaseURL) {
  const std::string domain = LinkBaseDomain(linkBaseURL);
  return ReplaceAllFunc(html, AnchorRe(), [&](const std::vector<std::string_view>& g) -> std::string {
    std::string tag(g[0]);
    re2::StringPiece href;
    if (!RE2::PartialMatch(tag, HrefRe(), &href)) return tag;
    std::string_view h(href.data(), href.size());
    bool external = (HasPrefix(h, "http://") || HasPrefix(h, "https://")) && !(!domain.empty() && Contains(h, domain));
    if (!external) {
      std::string out = tag;
      RE2::GlobalReplace(&out, TargetRe(), "");
      return out;
    }
    if (Contains(tag, "target=")) return tag;
    std::string rest = tag.substr(0, tag.size() - 1);  // the closing ">"
    if (Contains(rest, "rel=")) {
      rest = ReplaceAllFunc(rest, RelRe(), [](const std::vector<std::string_view>& r) {
        std::string value(r[1]);
        if (!Contains(value, "noopener")) value += " noopener noreferrer";
        return "rel=\"" + TrimSpace(value) + "\"";
      });
      return rest + " target=\"_blank\">";
    }
    return rest + " target=\"_blank\" rel=\"noopener noreferrer\">";
  });
}

}  // namespace asciidoc
