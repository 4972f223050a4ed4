// Records of the contact flow: a parsed repository announcement and an issue to publish.
#pragma once

#include <string>
#include <vector>

#include "platform/nostr/event.h"

namespace nostr {

struct RepoAnnouncement {
  EventPtr Event;
  std::string Pubkey;
  std::string DTag;
  std::vector<std::string> Relays;
  std::vector<std::string> Maintainers;
};

struct IssueRequest {
  std::string Subject;
  std::string Content;
  std::vector<std::string> Labels;
};

}  // namespace nostr
