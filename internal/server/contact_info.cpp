/*
 * Fetches the repository announcement and the contact profile and hands out shared pointers to
 * const copies. Refresh runs on the caller's thread or on the loop begun by Start. mu_ guards the
 * held values and version_, while loopMu_ guards the thread and its cancel function. Fetches run
 * without mu_ held, so readers wait only for a pointer to be copied or swapped.
 */
#include "internal/server/contact_info.h"

#include "internal/logger/logger.h"

namespace server {

using namespace std::chrono_literals;

ContactInfo::ContactInfo(std::shared_ptr<IssueServiceInterface> issueService, std::shared_ptr<nostr::Client> client,
                         std::string repoNaddr, std::string contactNpub)
    : issueService_(std::move(issueService)),
      client_(std::move(client)),
      repoNaddr_(std::move(repoNaddr)),
      contactNpub_(std::move(contactNpub)) {}

ContactInfo::~ContactInfo() { Stop(); }

void ContactInfo::Refresh(const ctx::Context& parent) {
  if (!repoNaddr_.empty() && issueService_) {
    auto [c, cancel] = ctx::WithTimeout(parent, 5s);
    auto a = issueService_->FetchRepoAnnouncement(c, repoNaddr_);
    if (a) SetAnnouncement(*a);
    else logger::Warnf("Failed to fetch repo announcement for contact page: %v", a.error());
  }
  if (client_) {
    auto [c, cancel] = ctx::WithTimeout(parent, 5s);
    auto p = client_->FetchProfile(c, contactNpub_);
    if (p) {
      auto held = std::make_shared<const nostr::Profile>(std::move(*p));
      std::lock_guard lock(mu_);
      profile_ = std::move(held);
      ++version_;
    } else {
      logger::Warnf("Failed to fetch profile for contact page: %v", p.error());
    }
  }
}

void ContactInfo::Start(std::chrono::steady_clock::duration interval) {
  std::lock_guard lock(loopMu_);
  if (loop_.joinable()) return;
  auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
  stopLoop_ = std::move(cancel);
  // A zero or negative interval would refetch without a pause, so five minutes takes its place.
  if (interval <= std::chrono::steady_clock::duration::zero()) interval = 5min;
  loop_ = std::thread([this, c, interval] {
    do {
      // The first refresh comes before any wait. Its deadlines derive from c, so cancelling also
      // reaches a fetch under way.
      Refresh(c);
    } while (!c.WaitFor(interval));
  });
}

void ContactInfo::Stop() {
  std::lock_guard lock(loopMu_);
  stopLoop_();
  // Cancelling comes first, or the join could last a whole interval. The loop takes mu_ but not
  // loopMu_, so joining under this lock does not deadlock.
  if (loop_.joinable()) loop_.join();
}

std::shared_ptr<const nostr::RepoAnnouncement> ContactInfo::Announcement() const {
  std::lock_guard lock(mu_);
  return announcement_;
}

std::shared_ptr<const nostr::Profile> ContactInfo::Profile() const {
  std::lock_guard lock(mu_);
  return profile_;
}

void ContactInfo::SetAnnouncement(std::shared_ptr<const nostr::RepoAnnouncement> a) {
  if (!a) return;
  std::lock_guard lock(mu_);
  announcement_ = std::move(a);
  ++version_;
}

uint64_t ContactInfo::Version() const {
  std::lock_guard lock(mu_);
  return version_;
}

}  // namespace server
