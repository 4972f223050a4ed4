/*
 * Decides whether to send gzip and whether a client's cached copy is still current. Both decisions
 * split their header lists with forEachMember and work on views into the caller's strings, without
 * copying. AcceptsGzip gathers one weight per coding and compares them at the end; IfNoneMatch
 * reduces each tag to its opaque part and looks for an equal one.
 */
#include "platform/http/negotiate.h"

#include <cctype>
#include <optional>

#include "platform/http/header.h"

namespace http {

namespace {

bool isOWS(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isOWS(s.front())) s.remove_prefix(1);
  while (!s.empty() && isOWS(s.back())) s.remove_suffix(1);
  return s;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in thousandths.
std::optional<int> parseQ(std::string_view v) {
  v = trim(v);
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int whole = v[0] - '0';
  int frac = 0;
  if (v.size() > 1) {
    // Five characters are the longest form, as in "0.125"; "0.1234" is refused.
    if (v[1] != '.' || v.size() > 5) return std::nullopt;
    int scale = 100;
    for (size_t i = 2; i < v.size(); ++i, scale /= 10) {
      if (!std::isdigit(static_cast<unsigned char>(v[i]))) return std::nullopt;
      // Each digit weighs a tenth of the one before: "0.8" gives 8 * 100 = 800, and "0.001" gives
      // 1.
      frac += (v[i] - '0') * scale;
    }
  }
  // Nothing above 1 is valid, so "1.5", with whole 1 and frac 500, is refused while "1.000"
  // passes.
  if (whole == 1 && frac != 0) return std::nullopt;
  return whole * 1000 + frac;
}

template <class F>
void forEachMember(const std::vector<std::string>& values, F&& f) {
  for (const auto& value : values) {
    std::string_view rest(value);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view member = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      // Empty members are skipped, so " , ,gzip ;q=0.8 ," yields just "gzip ;q=0.8".
      if (!member.empty()) f(member);
    }
  }
}

}  // namespace

bool AcceptsGzip(const std::vector<std::string>& acceptEncoding) {
  if (acceptEncoding.empty()) return false;
  // An unset slot means the coding was not named, which must stay distinct from a named one with
  // q=0.
  std::optional<int> gzip, identity, any;
  forEachMember(acceptEncoding, [&](std::string_view member) {
    auto semi = member.find(';');
    std::string_view coding = trim(member.substr(0, semi));
    // A coding without a q parameter has full weight, 1.000 in thousandths.
    int q = 1000;
    while (semi != std::string_view::npos) {
      member.remove_prefix(semi + 1);
      // semi moves on before the continue below, so skipping a parameter cannot stall the loop. In
      // "gzip;level=9;q=0" the first parameter is passed over and the second sets q to 0.
      semi = member.find(';');
      std::string_view param = trim(member.substr(0, semi));
      auto eq = param.find('=');
      if (eq == std::string_view::npos || !EqualFold(trim(param.substr(0, eq)), "q")) continue;
      auto parsed = parseQ(param.substr(eq + 1));
      if (!parsed) return;  // the whole entry is unusable
      q = *parsed;
    }
    // A repeated coding keeps its highest weight: "x-gzip;q=0, gzip" ends at 1000.
    auto keep = [q](std::optional<int>& slot) { slot = slot ? std::max(*slot, q) : q; };
    if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip")) keep(gzip);
    else if (EqualFold(coding, "identity")) keep(identity);
    else if (coding == "*") keep(any);
  });
  // A named gzip goes before the wildcard: "*, gzip;q=0" gives 0, not 1000.
  int qGzip = gzip ? *gzip : any ? *any : 0;
  // Identity not named stays acceptable, but as the least preferred choice.
  int qIdentity = identity ? *identity : any ? *any : 1;
  // The fallback of 1 for identity is the smallest nonzero weight, so gzip at q=0.001 still wins,
  // whereas "gzip;q=0.5, identity" compares 500 with 1000 and loses.
  return qGzip > 0 && qGzip >= qIdentity;
}

std::string GzipETag(std::string_view etag) {
  std::string out(etag);
  // Inserting before the last quote leaves a W/ prefix alone. The size test sends a lone quote to
  // the plain append below.
  if (out.size() >= 2 && out.back() == '"') {
    out.insert(out.size() - 1, "-gzip");
    return out;
  }
  return out + "-gzip";
}

namespace {
// The opaque part of an entity tag (between the quotes), W/ dropped; nullopt when malformed.
std::optional<std::string_view> opaque(std::string_view tag) {
  tag = trim(tag);
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  tag = tag.substr(1, tag.size() - 2);
  // A quote inside means more than one tag or a broken one.
  if (tag.find('"') != std::string_view::npos) return std::nullopt;
  return tag;
}
}  // namespace

bool IfNoneMatch(const std::vector<std::string>& ifNoneMatch, std::string_view etag) {
  auto current = opaque(etag);
  // With a malformed current tag nothing matches, not even "*".
  if (!current) return false;
  bool matched = false;
  // Entity tags hold no comma in practice (etagc allows it, but no tag we send has one).
  forEachMember(ifNoneMatch, [&](std::string_view member) {
    if (member == "*") {
      matched = true;
      return;
    }
    auto tag = opaque(member);
    if (tag && *tag == *current) matched = true;
  });
  return matched;
}

}  // namespace http
