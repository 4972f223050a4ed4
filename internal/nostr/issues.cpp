// NIP-34 issues: repository announcements and the signing and publishing of issues.
#include "internal/nostr/issues.h"

#include <chrono>
#include <optional>
#include <utility>

#include "internal/logger/logger.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/publish.h"

namespace nostr {
namespace {

// Plain range checks accept both cases, don't depend on the locale and can take a negative char,
// which std::isxdigit can't.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The key for one issue: given as hex, or fresh. Error texts never quote the key.
errors::Result<SecretKey> IssueKey(const std::string& privateKey) {
  // Without a given key each call gets a new one, so two such issues carry different pubkeys.
  if (privateKey.empty()) return SecretKey::Generate();
  // The checks run from form to length, and each has its own message: "abc" is odd, "zz" is not
  // hex, and "ab" is hex but too short. Only a string of exactly 64 hex digits gets as far as
  // FromHex.
  if (privateKey.size() % 2 != 0) {
    return errors::Fail(errors::Errorf("invalid private key: %w", errors::New("odd length hex string")));
  }
  for (char c : privateKey) {
    if (!IsHexDigit(c)) {
      return errors::Fail(errors::Errorf("invalid private key: %w", errors::New("not a hex string")));
    }
  }
  if (privateKey.size() != 64) return errors::Fail("private key must be 32 bytes (64 hex characters)");
  return SecretKey::FromHex(privateKey);
}

// Joins the values of all tags with this name, in order: {"relays", "x", "y"} and {"relays", "z"}
// give x, y, z. A tag with a name alone adds nothing.
std::vector<std::string> TagValues(const Event& e, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& tag : e.tags) {
    if (tag.size() >= 2 && tag[0] == name) out.insert(out.end(), tag.begin() + 1, tag.end());
  }
  return out;
}

}  // namespace

IssueService::IssueService(std::shared_ptr<const Client> client, int64_t issueKind, int64_t repoAnnouncementKind)
    : client_(std::move(client)), issueKind_(issueKind), repoAnnouncementKind_(repoAnnouncementKind) {}

std::shared_ptr<IssueService> NewIssueService(std::shared_ptr<const Client> client, int64_t issueKind,
                                              int64_t repoAnnouncementKind) {
  return std::make_shared<IssueService>(std::move(client), issueKind, repoAnnouncementKind);
}

errors::Result<RepoAnnouncement> ParseRepoAnnouncement(const EventPtr& e, int64_t expectedKind) {
  if (!e) return errors::Fail("nil repository announcement event");
  if (e->kind != expectedKind) return errors::Fail(errors::Errorf("expected kind %d, got %d", expectedKind, e->kind));
  RepoAnnouncement r;
  r.Event = e;
  r.Pubkey = e->pubkey;
  for (const auto& tag : e->tags) {
    // The first d tag with a value wins. Without one DTag stays empty and parsing still succeeds.
    if (tag.size() >= 2 && tag[0] == "d") {
      r.DTag = tag[1];
      break;
    }
  }
  r.Relays = TagValues(*e, "relays");
  r.Maintainers = TagValues(*e, "maintainers");
  return r;
}

// The result has no id, pubkey or signature; PublishIssue adds those. The tag order is fixed as a,
// p for the owner, p for each maintainer, subject, then t, and the relay test compares it exactly.
Event BuildIssueEvent(int64_t issueKind, int64_t repoAnnouncementKind, const RepoAnnouncement& repo,
                      const IssueRequest& req, int64_t createdAt) {
  Event e;
  e.kind = issueKind;
  e.created_at = createdAt;
  e.content = req.Content;
  // The address of the announcement, such as "30617:<pubkey>:site-repo", ties the issue to its
  // repository.
  e.tags.push_back({"a", errors::Sprintf("%d:%s:%s", repoAnnouncementKind, repo.Pubkey, repo.DTag)});
  e.tags.push_back({"p", repo.Pubkey});
  for (const auto& m : repo.Maintainers) e.tags.push_back({"p", m});
  // Empty values leave no tag behind: the labels "question", "", "help" give two t tags.
  if (!req.Subject.empty()) e.tags.push_back({"subject", req.Subject});
  for (const auto& label : req.Labels) {
    if (!label.empty()) e.tags.push_back({"t", label});
  }
  return e;
}

errors::Result<std::shared_ptr<const RepoAnnouncement>> IssueService::FetchRepoAnnouncement(
    const ctx::Context& ctx, const std::string& repoNaddr) const {
  auto naddr = ParseNaddr(repoNaddr);
  if (!naddr) return errors::Fail(errors::Errorf("failed to parse repo naddr: %w", naddr.error()));
  // Checked before the fetch, so an address of another kind costs no request.
  if (naddr->Kind != repoAnnouncementKind_) {
    return errors::Fail(errors::Errorf("expected kind %d, got %d", repoAnnouncementKind_, naddr->Kind));
  }
  Filter f = naddr->ToFilter();
  client_->logFilter(errors::Sprintf("repo announcement (kind %d)", repoAnnouncementKind_), f);

  auto event = client_->FetchEvent(ctx, f);
  if (!event) return errors::Fail(errors::Errorf("failed to fetch repo announcement: %w", event.error()));

  // The address was checked above, but this is the event a relay sent back, so its own kind is
  // checked as well.
  auto repo = ParseRepoAnnouncement(*event, repoAnnouncementKind_);
  if (!repo) return errors::Fail(repo.error());
  // Moves the parsed record into shared, read-only ownership, so callers can keep it without
  // copying.
  return std::make_shared<const RepoAnnouncement>(std::move(*repo));
}

errors::Result<std::string> IssueService::PublishIssue(const ctx::Context& ctx, const RepoAnnouncement& repo,
                                                       const IssueRequest& req,
                                                       const std::string& privateKey) const {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Built before the key exists, so the key's lifetime covers only the steps that need it.
  Event e = BuildIssueEvent(issueKind_, repoAnnouncementKind_, repo, req, now);
  {
    // The key lives only for this block; its bytes are wiped when it ends.
    auto key = IssueKey(privateKey);
    if (!key) return errors::Fail(key.error());
    auto pub = key->PublicKeyHex();
    if (!pub) return errors::Fail(errors::Errorf("failed to get public key: %w", pub.error()));
    // The pubkey must be set before signing, because a Nostr event id is a hash over it and the
    // signature covers that id. Any later change to these fields would make both invalid.
    e.pubkey = *pub;
    if (auto s = key->Sign(e); !s) return errors::Fail(errors::Errorf("failed to sign event: %w", s.error()));
  }

  // The announcement's relays replace the client's own and are not added to them; the client's are
  // used only when the announcement names none.
  const auto& relays = repo.Relays.empty() ? client_->GetRelays() : repo.Relays;
  if (auto s = publishToRelays(ctx, e, relays); !s) return errors::Fail(s.error());
  return e.id;
}

errors::Result<std::string> IssueService::PublishSignedIssue(const ctx::Context& ctx,
                                                             const Event& signedEvent) const {
  // Kind, signature and id are all checked before anything is sent, so a refused event reaches no
  // relay.
  if (signedEvent.kind != issueKind_) {
    return errors::Fail(errors::Errorf("expected kind %d, got %d", issueKind_, signedEvent.kind));
  }
  auto ok = CheckSignature(signedEvent);
  // Two different failures: here the check itself could not be carried out, while below it ran and
  // the signature did not match.
  if (!ok) return errors::Fail(errors::Errorf("failed to check signature: %w", ok.error()));
  if (!*ok) return errors::Fail("invalid event signature");
  // The id we hand back must be the one relays compute.
  if (signedEvent.id != ComputeId(signedEvent)) return errors::Fail("invalid event id");

  // Only the first relays tag with a value counts, unlike TagValues, which joins them all. A bare
  // {"relays"} is passed over, so the client's relays are used.
  std::optional<std::vector<std::string>> tagged;
  for (const auto& tag : signedEvent.tags) {
    if (tag.size() >= 2 && tag[0] == "relays") {
      tagged.emplace(tag.begin() + 1, tag.end());
      break;
    }
  }
  const auto& relays = tagged ? *tagged : client_->GetRelays();
  if (auto s = publishToRelays(ctx, signedEvent, relays); !s) return errors::Fail(s.error());
  return signedEvent.id;
}

errors::Status IssueService::publishToRelays(const ctx::Context& ctx, const Event& e,
                                             const std::vector<std::string>& relays) const {
  PublishOutcome out = PublishToRelays(client_, ctx, relays, e);
  // One acceptance is enough; errors from other relays are then dropped.
  if (out.accepted) return errors::Ok();
  return errors::Fail(errors::Errorf("failed to publish to any relay: %w",
                                     out.lastError ? *out.lastError : errors::New("no relays to publish to")));
}

}  // namespace nostr
