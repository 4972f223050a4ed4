// What the contact page shows from relays (the repository announcement and the
// contact account's profile), kept in memory so that no page view waits on a relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/nostr/client.h"
#include "internal/nostr/profile.h"
#include "internal/nostr/repo.h"
#include "internal/server/interfaces.h"
#include "platform/context/context.h"

namespace server {

class ContactInfo {
 public:
  // issueService and client may be null (nothing is then fetched). An empty
  // repoNaddr means no announcement is configured.
  ContactInfo(std::shared_ptr<IssueServiceInterface> issueService, std::shared_ptr<nostr::Client> client,
              std::string repoNaddr, std::string contactNpub);
  ~ContactInfo();
  ContactInfo(const ContactInfo&) = delete;
  ContactInfo& operator=(const ContactInfo&) = delete;

  // Fetches both, each under its own 5-second deadline within ctx. A failed fetch
  // keeps what was held before, with a warning.
  void Refresh(const ctx::Context& ctx);

  // Refreshes at once and then every `interval` on a thread of its own, until
  // Stop or destruction. Calling it again has no effect.
  void Start(std::chrono::steady_clock::duration interval);
  void Stop();

  std::shared_ptr<const nostr::RepoAnnouncement> Announcement() const;
  std::shared_ptr<const nostr::Profile> Profile() const;
  // Grows whenever what is held changes.
  uint64_t Version() const;
  // Remembers an announcement fetched elsewhere (by a form submission).
  void SetAnnouncement(std::shared_ptr<const nostr::RepoAnnouncement> a);

 private:
  const std::shared_ptr<IssueServiceInterface> issueService_;
  const std::shared_ptr<nostr::Client> client_;
  const std::string repoNaddr_;
  const std::string contactNpub_;

  mutable std::mutex mu_;
  std::shared_ptr<const nostr::RepoAnnouncement> announcement_;
  std::shared_ptr<const nostr::Profile> profile_;
  uint64_t version_ = 1;

  std::mutex loopMu_;
  ctx::CancelFunc stopLoop_;
  std::thread loop_;
};

}  // namespace server
