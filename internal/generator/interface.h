// What the HTTP server needs of the page generator: the pages rendered per request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/generator/records.h"
#include "internal/nostr/profile.h"
#include "internal/nostr/repo.h"
#include "platform/errors/error.h"

namespace generator {

class HTMLGeneratorInterface {
 public:
  virtual ~HTMLGeneratorInterface() = default;

  // formData, repoAnnouncement and profile may be null.
  virtual errors::Result<std::string> GenerateContactPage(
      bool success, const std::string& errorMsg, const std::string& eventID,
      const std::map<std::string, std::string>* formData,
      const nostr::RepoAnnouncement* repoAnnouncement, const std::vector<FeedItemInfo>& feedItems,
      const nostr::Profile* profile) const = 0;

  virtual errors::Result<std::string> GenerateErrorPage(
      int statusCode, const std::vector<FeedItemInfo>& feedItems) const = 0;
};

}  // namespace generator
