// Test doubles shared by the server's tests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/interfaces.h"

namespace server::testing {

// Stands in for the page generator: it returns short fixed-form HTML and records its calls, so a
// test can compare what a handler passed in with what it answered. The interface's methods are
// const and may run concurrently, so the records are mutable and mu_ guards each access to them.
class FakeGenerator : public HTMLGeneratorInterface {
 public:
  // Holds copies instead of the pointers passed in, since those belong to the caller and may be
  // gone when a test looks.
  struct ContactCall {
    bool success;
    std::string errorMsg;
    std::string eventID;
    // nullopt means a null pointer was passed; an empty map means a form without fields.
    std::optional<std::map<std::string, std::string>> formData;
    bool hasAnnouncement;
    std::optional<std::string> profileName;
  };

  errors::Result<std::string> GenerateContactPage(bool success, const std::string& errorMsg,
                                                  const std::string& eventID,
                                                  const std::map<std::string, std::string>* formData,
                                                  const nostr::RepoAnnouncement* repo,
                                                  const nostr::Profile* profile) const override {
    std::lock_guard lk(mu_);
    ContactCall c{success, errorMsg, eventID, std::nullopt, repo != nullptr, std::nullopt};
    if (formData) c.formData = *formData;
    if (profile) c.profileName = profile->Name;
    // Recorded before the failure check, so calls() lists failed renders too.
    calls_.push_back(c);
    if (failContact) return errors::Fail("failed to parse templates: boom");
    // An empty errorMsg with eventID "issue-id-1" gives "contact |issue-id-1", so the body alone
    // shows which case was rendered.
    return "<html>contact " + errorMsg + "|" + eventID + "</html>";
  }
  errors::Result<std::string> GenerateErrorPage(int statusCode) const override {
    std::lock_guard lk(mu_);
    ++errorPages_;
    if (failError) return errors::Fail("failed to parse templates: boom");
    return "<html>error " + std::to_string(statusCode) + "</html>";
  }

  std::vector<ContactCall> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  int errorPages() const {
    std::lock_guard lk(mu_);
    return errorPages_;
  }

  // Set these before requests run: a test writes them without taking mu_.
  bool failContact = false;
  bool failError = false;

 private:
  mutable std::mutex mu_;
  mutable std::vector<ContactCall> calls_;
  mutable int errorPages_ = 0;
};

// Answers without any network: a fetch yields an announcement with DTag "repo", a publish yields a
// fixed id.
class FakeIssueService : public IssueServiceInterface {
 public:
  errors::Result<std::shared_ptr<const nostr::RepoAnnouncement>> FetchRepoAnnouncement(
      const ctx::Context&, const std::string& naddr) const override {
    std::lock_guard lk(mu_);
    fetches_.push_back(naddr);
    // An empty naddr fails just as failFetch does; either way the fetch is already recorded.
    if (failFetch || naddr.empty()) return errors::Fail("failed to decode naddr: empty");
    auto a = std::make_shared<nostr::RepoAnnouncement>();
    a->DTag = "repo";
    return std::shared_ptr<const nostr::RepoAnnouncement>(a);
  }
  errors::Result<std::string> PublishIssue(const ctx::Context&, const nostr::RepoAnnouncement&,
                                           const nostr::IssueRequest& req, const std::string& key) const override {
    std::lock_guard lk(mu_);
    issues_.push_back(req);
    // Pushed under the same lock as the request, so keys_[i] belongs to issues_[i], rejected
    // publishes included.
    keys_.push_back(key);
    if (failPublish) return errors::Fail("failed to publish to any relay: rejected");
    return std::string("issue-id-1");
  }
  // Fails without recording anything.
  errors::Result<std::string> PublishSignedIssue(const ctx::Context&, const nostr::Event&) const override {
    return errors::Fail("unused");
  }

  std::vector<std::string> fetches() const {
    std::lock_guard lk(mu_);
    return fetches_;
  }
  std::vector<nostr::IssueRequest> issues() const {
    std::lock_guard lk(mu_);
    return issues_;
  }
  std::vector<std::string> keys() const {
    std::lock_guard lk(mu_);
    return keys_;
  }

  bool failFetch = false;
  bool failPublish = false;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> fetches_;
  mutable std::vector<nostr::IssueRequest> issues_;
  mutable std::vector<std::string> keys_;
};

}  // namespace server::testing
