// The wiki and blog indexes and the events they list, and recent longform articles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "internal/nostr/events.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/nostr/event.h"

namespace nostr {

class WikiService {
 public:
  // publishedAuthors (hex pubkeys): when not empty, the only authors whose
  // longform articles are published. The wiki and blog follow their indexes.
  WikiService(std::shared_ptr<const Client> client, std::vector<int64_t> articleKinds, int64_t wikiKind,
              int64_t indexKind, int64_t blogKind, int64_t longformKind,
              std::vector<std::string> publishedAuthors = {});
  virtual ~WikiService() = default;

  // The index event named by an naddr, read from the primary relay.
  virtual errors::Result<IndexEvent> FetchWikiIndex(const ctx::Context& ctx, const std::string& naddrStr) const;
  // The wiki articles the index lists, parsed, in index order (duplicates kept).
  virtual errors::Result<std::vector<WikiEvent>> FetchWikiEvents(const ctx::Context& ctx,
                                                                 const IndexEvent& index) const;
  // The events of targetKind (one of the article kinds) the index lists, in index order.
  virtual errors::Result<std::vector<EventPtr>> FetchIndexEvents(const ctx::Context& ctx, const IndexEvent& index,
                                                                 int64_t targetKind) const;
  // The newest events of longformKind on one relay, at most limit, newest first
  // (only the published authors' when that list is set).
  virtual errors::Result<std::vector<EventPtr>> FetchLongformArticles(const ctx::Context& ctx,
                                                                      const std::string& relayURL,
                                                                      int64_t longformKind, int64_t limit) const;

  virtual int64_t GetBlogKind() const { return blogKind_; }
  virtual int64_t GetLongformKind() const { return longformKind_; }

 protected:
  // For fakes that override every operation.
  WikiService() = default;

 private:
  // The events of kind k the index lists, in index order (an item listed twice
  // gives its event twice), unparsed; *expected receives the number of distinct
  // listed coordinates. Logs with the wiki wording when wikiWording is set.
  errors::Result<std::vector<EventPtr>> collectIndexed(const ctx::Context& ctx, const IndexEvent& index,
                                                       int64_t k, bool wikiWording, size_t* expected) const;

  std::shared_ptr<const Client> client_;
  std::vector<int64_t> articleKinds_;
  int64_t wikiKind_ = 30818;
  int64_t blogKind_ = 30041;
  int64_t longformKind_ = 30023;
  int64_t indexKind_ = 30040;
  std::vector<std::string> publishedAuthors_;
};

std::shared_ptr<WikiService> NewWikiService(std::shared_ptr<const Client> client, std::vector<int64_t> articleKinds,
                                            int64_t wikiKind, int64_t indexKind, int64_t blogKind,
                                            int64_t longformKind, std::vector<std::string> publishedAuthors = {});

}  // namespace nostr
