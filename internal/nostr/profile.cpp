// Kind 0 profiles: parsing and batched fetching.
#include "internal/nostr/profile.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/nostr/client.h"
#include "internal/nostr/naddr.h"

namespace nostr {
namespace {

constexpr int64_t kProfileKind = 0;

void FillString(const nlohmann::json& obj, const char* key, std::string& field) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) field = it->get<std::string>();
}

}  // namespace

errors::Result<Profile> ParseProfile(const EventPtr& e) {
  if (!e) return errors::Fail("nil profile event");
  if (e->kind != kProfileKind) {
    return errors::Fail(errors::Errorf("expected kind %d, got %d", kProfileKind, e->kind));
  }
  Profile p;
  p.Event = e;
  p.Pubkey = e->pubkey;

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(e->content);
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
  p.RawJSON = std::move(doc);
  return p;
}

errors::Result<ProfileMap> Client::FetchProfilesBatch(const ctx::Context& ctx,
                                                      const std::vector<std::string>& pubkeys) const {
  ProfileMap out;
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const auto& k : pubkeys) {
    if (!k.empty() && seen.insert(k).second) unique.push_back(k);
  }
  if (unique.empty()) return out;

  Filter f;
  f.kinds = {kProfileKind};
  f.authors = unique;
  f.limit = static_cast<int64_t>(unique.size());
  logger::WithField("pubkeys", unique.size()).Debug("Batch fetching profiles");

  const auto& relays = GetProfileRelays().empty() ? GetRelays() : GetProfileRelays();
  auto events = FetchEventsBatchFromRelays(ctx, {f}, relays);
  if (!events) return errors::Fail(errors::Errorf("failed to fetch profile events: %w", events.error()));

  for (const auto& e : *events) {
    auto p = ParseProfile(e);
    if (!p) {
      logger::WithField("pubkey", e->pubkey)
          .WithField("event_id", e->id)
          .Warnf("Error parsing profile: %v", p.error());
      continue;
    }
    auto it = out.find(e->pubkey);
    if (it != out.end() && it->second.Event->created_at >= e->created_at) continue;
    out.insert_or_assign(e->pubkey, std::move(*p));
  }
  logger::WithField("requested", unique.size())
      .WithField("fetched", out.size())
      .Debug("Batch profile fetch completed");
  return out;
}

errors::Result<Profile> Client::FetchProfile(const ctx::Context& ctx, const std::string& npub) const {
  auto pubkey = DecodeNpub(npub);
  if (!pubkey) return errors::Fail(pubkey.error());
  auto profiles = FetchProfilesBatch(ctx, {*pubkey});
  if (!profiles) return errors::Fail(profiles.error());
  auto it = profiles->find(*pubkey);
  if (it == profiles->end()) return errors::Fail("profile not found for pubkey");
  return std::move(it->second);
}

}  // namespace nostr
