/*
 * Turns d tags into readable URL path segments and gives a list of addresses their paths.
 * AssignPaths takes the plain Slug where it is unique, adds part of the pubkey where it is shared,
 * and a hash of the d tag where that still collides. A path therefore depends on the whole list,
 * not on its own address alone.
 */
#include "internal/site/paths.h"

#include <cstdint>
#include <map>
#include <set>

#include <fmt/format.h>

#include "internal/site/text.h"

namespace site {
namespace {

// Limits the slug only; the suffixes from AssignPaths come on top.
constexpr size_t kMaxSlugBytes = 80;

bool keptASCII(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
         c == '~' || c == '.';
}

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string trimEnds(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '-' || s[b] == '.')) ++b;
  while (e > b && (s[e - 1] == '-' || s[e - 1] == '.')) --e;
  return s.substr(b, e - b);
}

}  // namespace

// Other characters only set a flag, and the dash is written before the next kept one, so "Hello,
// World!" gives "Hello-World".
std::string Slug(std::string_view dtag) {
  std::string valid = ValidUTF8(dtag);
  std::string out;
  bool dash = false;
  for (size_t i = 0; i < valid.size(); ++i) {
    auto c = static_cast<unsigned char>(valid[i]);
    // U+FFFD stands for bytes that were not text: treat it as punctuation.
    if (valid.compare(i, 3, "\xEF\xBF\xBD") == 0) {
      dash = true;
      i += 2;
      continue;
    }
    if (c >= 0x80 || keptASCII(c)) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += static_cast<char>(c);
    } else {
      dash = true;
    }
  }
  out = trimEnds(std::move(out));
  if (out.size() > kMaxSlugBytes) {
    // out[cut] is the first byte dropped. If a three-byte character fills 79 to 81, out[80] is a
    // continuation byte, so cut moves back to 79 and the character goes whole.
    size_t cut = kMaxSlugBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = trimEnds(out.substr(0, cut));
  }
  // Runs of dots would read as "." or ".." path segments once cleaned.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) return "item";
  return out;
}

std::vector<std::string> AssignPaths(std::string_view prefix, const std::vector<Address>& addresses) {
  // Distinct addresses per slug.
  std::map<std::string, std::set<std::pair<std::string, std::string>>> bySlug;
  std::vector<std::string> slugs;
  slugs.reserve(addresses.size());
  for (const auto& a : addresses) {
    slugs.push_back(Slug(a.DTag));
    // A set, so an address listed twice counts once and gets the same path both times.
    bySlug[slugs.back()].insert({a.Pubkey, a.DTag});
  }
  std::vector<std::string> names(addresses.size());
  std::map<std::string, std::set<std::pair<std::string, std::string>>> byName;
  for (size_t i = 0; i < addresses.size(); ++i) {
    names[i] = slugs[i];
    if (bySlug[slugs[i]].size() > 1) names[i] += "-" + ValidUTF8(addresses[i].Pubkey).substr(0, 8);
    byName[names[i]].insert({addresses[i].Pubkey, addresses[i].DTag});
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Still shared (or taken by another item's plain slug): add the d tag's hash.
    const auto& owners = byName[names[i]];
    bool clash = owners.size() > 1;
    // Catches a lengthened name that equals a slug whose own items were all lengthened, which
    // byName no longer shows.
    if (!clash && names[i] != slugs[i]) clash = bySlug.count(names[i]) > 0;
    if (clash) names[i] += fmt::format("-{:08x}", fnv1a(addresses[i].DTag));
  }
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto& n : names) out.push_back(std::string(prefix) + n);
  return out;
}

}  // namespace site
