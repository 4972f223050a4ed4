// NIP-34 issues: the repository announcement and the signed issue events sent to its relays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/repo.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

class IssueService {
 public:
  IssueService(std::shared_ptr<const Client> client, int64_t issueKind, int64_t repoAnnouncementKind);
  virtual ~IssueService() = default;

  // The announcement an naddr names, fetched over the client's general relays.
  virtual errors::Result<std::shared_ptr<const RepoAnnouncement>> FetchRepoAnnouncement(
      const ctx::Context& ctx, const std::string& repoNaddr) const;
  // Signs the issue (with a fresh key when privateKey is empty) and publishes it to
  // every relay of the announcement at once; returns the event id as soon as one
  // relay accepted it (the others go on until ctx's deadline).
  virtual errors::Result<std::string> PublishIssue(const ctx::Context& ctx, const RepoAnnouncement& repoAnnouncement,
                                                   const IssueRequest& req,
                                                   const std::string& privateKey) const;
  // Publishes an already signed issue event after checking its kind and signature.
  virtual errors::Result<std::string> PublishSignedIssue(const ctx::Context& ctx, const Event& signedEvent) const;

 protected:
  IssueService() = default;

 private:
  // Tries every relay at once; "failed to publish to any relay: %w" when none accepted.
  errors::Status publishToRelays(const ctx::Context& ctx, const Event& e,
                                 const std::vector<std::string>& relays) const;

  std::shared_ptr<const Client> client_;
  int64_t issueKind_ = 1621;
  int64_t repoAnnouncementKind_ = 30617;
};

// Fails with "expected kind %d, got %d" when the event's kind is not expectedKind.
errors::Result<RepoAnnouncement> ParseRepoAnnouncement(const EventPtr& e, int64_t expectedKind);

// The unsigned issue event (kind, created_at, content and tags; pubkey left empty).
Event BuildIssueEvent(int64_t issueKind, int64_t repoAnnouncementKind, const RepoAnnouncement& repo,
                      const IssueRequest& req, int64_t createdAt);

std::shared_ptr<IssueService> NewIssueService(std::shared_ptr<const Client> client, int64_t issueKind,
                                              int64_t repoAnnouncementKind);

}  // namespace nostr
