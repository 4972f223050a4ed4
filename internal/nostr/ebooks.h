// Publication indexes that no other index includes, described as e-books.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/nostr/client.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace nostr {

struct EBookInfo {
  std::string EventID;
  std::string Title;  // falls back to DTag
  std::string DTag;
  std::string Author;
  std::string Summary;
  std::string Type;
  int64_t CreatedAt = 0;
  std::string Naddr;  // NIP-19 naddr, or "kind:pubkey:dtag" when it cannot be encoded
  std::string Image;
};

// One entry of a book in reading order: a part (a nested index, whose own
// entries follow at Depth + 1) or a section with content (kinds 30041, 30818).
struct BookEntry {
  int Depth = 1;
  bool IsPart = false;
  std::string Title;  // title tag, else the d tag
  EventPtr Event;
};

struct BookContents {
  bool Found = false;  // the book's index event was found
  std::vector<BookEntry> Entries;
};

// Bounds on following a book's indexes.
inline constexpr int kMaxBookDepth = 4;
inline constexpr size_t kMaxBookEntries = 500;

class EBooksService {
 public:
  // publishedAuthors (hex pubkeys): when not empty, the only authors whose
  // e-books are published, and whose indexes may nest another author's book.
  EBooksService(std::shared_ptr<const Client> client, int64_t indexKind, std::string relayURL,
                std::vector<std::string> publishedAuthors = {});
  virtual ~EBooksService() = default;

  // The top-level indexes on the service's relay, newest first. An index is
  // nested (not a book) when an index by its own author lists it, or one by a
  // published author when that list is set.
  virtual errors::Result<std::vector<EBookInfo>> FetchTopLevelIndexEvents(const ctx::Context& ctx) const;

  // The contents of each book, in reading order (ebook_chapters.cpp).
  virtual errors::Result<std::vector<BookContents>> FetchBookContents(const ctx::Context& ctx,
                                                                      const std::vector<EBookInfo>& books) const;

 protected:
  EBooksService() = default;

 private:
  std::shared_ptr<const Client> client_;
  int64_t indexKind_ = 30040;
  std::string relayURL_;
  std::vector<std::string> publishedAuthors_;
};

std::shared_ptr<EBooksService> NewEBooksService(std::shared_ptr<const Client> client, int64_t indexKind,
                                                std::string relayURL, std::vector<std::string> publishedAuthors = {});

}  // namespace nostr
