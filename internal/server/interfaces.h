// What the HTTP front end needs of the page generator and of the issue service.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "internal/nostr/profile.h"
#include "internal/nostr/repo.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/nostr/event.h"
#include "internal/site/search.h"

namespace server {

class HTMLGeneratorInterface {
 public:
  virtual ~HTMLGeneratorInterface() = default;
  // formData, repoAnnouncement and profile may be null. Safe for concurrent calls.
  virtual errors::Result<std::string> GenerateContactPage(bool success, const std::string& errorMsg,
                                                          const std::string& eventID,
                                                          const std::map<std::string, std::string>* formData,
                                                          const nostr::RepoAnnouncement* repoAnnouncement,
                                                          const nostr::Profile* profile) const = 0;
  virtual errors::Result<std::string> GenerateErrorPage(int statusCode) const = 0;
  // The search page for a query and its hits.
  virtual errors::Result<std::string> GenerateSearchPage(const std::string& /*query*/,
                                                         const std::vector<site::SearchHit>& /*hits*/) const {
    return errors::Fail("search page not available");
  }
};

class IssueServiceInterface {
 public:
  virtual ~IssueServiceInterface() = default;
  virtual errors::Result<std::shared_ptr<const nostr::RepoAnnouncement>> FetchRepoAnnouncement(
      const ctx::Context& ctx, const std::string& repoNaddr) const = 0;
  // With an empty privateKey the issue is signed with a newly generated key.
  virtual errors::Result<std::string> PublishIssue(const ctx::Context& ctx,
                                                   const nostr::RepoAnnouncement& repoAnnouncement,
                                                   const nostr::IssueRequest& req,
                                                   const std::string& privateKey) const = 0;
  virtual errors::Result<std::string> PublishSignedIssue(const ctx::Context& ctx,
                                                         const nostr::Event& event) const = 0;
};

}  // namespace server
