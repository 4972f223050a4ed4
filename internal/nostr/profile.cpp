// Kind 0 profiles: parsing and batched fetching.
#include "internal/nostr/profile.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/nostr/client.h"
#include "internal/nostr/naddr.h"

#include <nlohmann/json.hpp>

namespace nostr {
namespace {

constexpr int64_t kProfileKind = 0;

// A missing key or a value that is not a string leaves the field as it was, so a profile with a
// number as its name still loads, with that name empty.
void FillString(const nlohmann::json& obj, const char* key, std::string& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) field = it->get<std::string>();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a backslash-u escape (four hex digits) starting at s[i], or -1.
int EscapedUnit(std::string_view s, size_t i) {
  // The length test comes first, so callers may pass an index beyond the end, as the look-ahead
  // for a second escape does.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = HexDigit(s[k]);
    if (d < 0) return -1;
    // Builds the value digit by digit: 00e9 gives 14 * 16 + 9 = 233.
    v = v * 16 + d;
  }
  return v;
}

// The JSON text with every lone surrogate escape replaced by the escape of U+FFFD, as a
// browser's JSON.parse reads it (the strict parser refuses them).
std::string ReplaceLoneSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Escapes exist only inside strings, so text outside them is copied unchanged.
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      continue;
    }
    int unit = EscapedUnit(s, i);
    // The -1 for other escapes and malformed ones is below 0xD800 too, so they also take this
    // branch. Copying the backslash together with the next character keeps an escaped quote from
    // ending the string, and an escaped backslash from starting a new escape.
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(s.substr(i, 2));  // any other escape, kept as it is
      ++i;
      continue;
    }
    // Only a high surrogate (D800 to DBFF) can open a pair, and its partner has to follow
    // directly, six characters on. A low one found here has no partner before it and is replaced.
    int next = unit <= 0xDBFF ? EscapedUnit(s, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      out.append(s.substr(i, 12));  // a proper pair
      // The loop adds one more, which makes the 12 characters of the pair.
      i += 11;
      continue;
    }
    // Six characters replace six, so the output keeps the length of the input. The escape after it
    // is judged afresh in the next round and may itself open a proper pair.
    out += "\\ufffd";
    i += 5;
  }
  return out;
}

}  // namespace

// Scans the text once without parsing it, so the limits hold before the parser builds anything.
// Brackets inside strings are not counted, and whether brackets match is left to the parser.
errors::Status CheckProfileBounds(std::string_view content) {
  if (content.size() > kMaxProfileBytes) {
    return errors::Fail(errors::Sprintf("profile content is larger than %d bytes", static_cast<int>(kMaxProfileBytes)));
  }
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxProfileDepth) {
        return errors::Fail(errors::Sprintf("profile content is nested deeper than %d levels", kMaxProfileDepth));
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return {};
}

errors::Result<Profile> ParseProfile(const EventPtr& e) {
  if (!e) return errors::Fail("nil profile event");
  if (e->kind != kProfileKind) {
    return errors::Fail(errors::Errorf("expected kind %d, got %d", kProfileKind, e->kind));
  }
  Profile p;
  p.Event = e;
  p.Pubkey = e->pubkey;

  // Has to come before the parse, which would otherwise run on content of any size or depth.
  if (auto st = CheckProfileBounds(e->content); !st) return errors::Fail(st.error());
  nlohmann::json doc;
  try {
    // The parser throws on bad syntax; the catch below turns that into an error result, so callers
    // see no exception.
    doc = nlohmann::json::parse(ReplaceLoneSurrogates(e->content));
  } catch (const nlohmann::json::exception& ex) {
    return errors::Fail(errors::Errorf("failed to parse profile JSON: %w", errors::New(ex.what())));
  }
  if (doc.is_null()) return p;  // JSON null: every field stays empty
  if (!doc.is_object()) {
    return errors::Fail(errors::Errorf("failed to parse profile JSON: %w",
                                       errors::Errorf("cannot decode JSON %s into an object", doc.type_name())));
  }

  FillString(doc, "name", p.Name);
  FillString(doc, "display_name", p.DisplayName);
  FillString(doc, "about", p.About);
  FillString(doc, "picture", p.Picture);
  FillString(doc, "website", p.Website);
  FillString(doc, "nip05", p.NIP05);
  FillString(doc, "lud16", p.Lud16);
  FillString(doc, "banner", p.Banner);
  return p;
}

errors::Result<ProfileMap> Client::FetchProfilesBatch(const ctx::Context& ctx,
                                                      const std::vector<std::string>& pubkeys) const {
  ProfileMap out;
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const auto& k : pubkeys) {
    // Drops empty keys and repeats but keeps the order of first appearance: a, b, a becomes a, b.
    if (!k.empty() && seen.insert(k).second) unique.push_back(k);
  }
  // Without keys the filter would name no authors, so the relays are not asked at all.
  if (unique.empty()) return out;

  Filter f;
  f.kinds = {kProfileKind};
  f.authors = unique;
  // Kind 0 is replaceable, with one current event per author, so the limit equals the number of
  // distinct keys.
  f.limit = static_cast<int64_t>(unique.size());
  logger::WithField("pubkeys", unique.size()).Debug("Batch fetching profiles");

  // The general relays are a fallback for when no profile relays are set; the two lists are not
  // merged.
  const auto& relays = GetProfileRelays().empty() ? GetRelays() : GetProfileRelays();
  auto events = FetchEventsBatchFromRelays(ctx, {f}, relays);
  if (!events) return errors::Fail(errors::Errorf("failed to fetch profile events: %w", events.error()));

  for (const auto& e : *events) {
    // ParseProfile makes the same check, but testing here first logs an oversized profile at debug
    // level instead of as a parse warning. Either way one bad profile is skipped and the rest of
    // the batch goes on.
    if (auto st = CheckProfileBounds(e->content); !st) {
      logger::WithField("pubkey", e->pubkey).WithField("event_id", e->id).WithField("error", st.error()).Debug("Ignoring profile beyond the size bounds");
      continue;
    }
    auto p = ParseProfile(e);
    if (!p) {
      logger::WithField("pubkey", e->pubkey)
          .WithField("event_id", e->id)
          .Warnf("Error parsing profile: %v", p.error());
      continue;
    }
    auto it = out.find(e->pubkey);
    // Among several events of one author the newest wins, and on equal times the one seen first
    // stays: with times 5, 9, 9 the first 9 is kept.
    if (it != out.end() && it->second.Event->created_at >= e->created_at) continue;
    out.insert_or_assign(e->pubkey, std::move(*p));
  }
  logger::WithField("requested", unique.size())
      .WithField("fetched", out.size())
      .Debug("Batch profile fetch completed");
  // Keys without a usable profile are simply absent from the map, so callers have to look for
  // them.
  return out;
}

errors::Result<Profile> Client::FetchProfile(const ctx::Context& ctx, const std::string& npub) const {
  auto pubkey = DecodeNpub(npub);
  if (!pubkey) return errors::Fail(pubkey.error());
  auto profiles = FetchProfilesBatch(ctx, {*pubkey});
  if (!profiles) return errors::Fail(profiles.error());
  // The batch treats an absent profile as a normal result; for a single lookup it becomes an
  // error.
  auto it = profiles->find(*pubkey);
  if (it == profiles->end()) return errors::Fail("profile not found for pubkey");
  return std::move(it->second);
}

}  // namespace nostr
