// Page-data records handed to the page templates, and the item records the
// rewarmer fills for the listing pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/nostr/profile.h"

namespace generator {

struct WikiPageInfo {
  std::string DTag;
  std::string Title;
  std::string Summary;
};

// Blog sections and longform articles share one shape.
struct BlogItemInfo {
  std::string DTag;
  std::string Title;
  std::string Summary;
  std::string Content;  // trusted HTML: the converted and sanitised body
  std::string Author;   // hex public key
  std::string Image;
  int64_t CreatedAt = 0;
  std::string Time;
  std::string TimeISO;
  std::string Path;         // site path of the item's own page; empty when it has none
  int64_t PublishedAt = 0;  // the event's published_at, 0 when absent
};

struct ArticleItemInfo {
  std::string DTag;
  std::string Title;
  std::string Summary;
  std::string Content;  // trusted HTML
  std::string Author;   // hex public key
  std::string Image;
  int64_t CreatedAt = 0;
  std::string Time;
  std::string TimeISO;
  std::string Path;         // site path of the item's own page; empty when it has none
  int64_t PublishedAt = 0;  // the event's published_at, 0 when absent
};

struct EBookInfo {
  std::string EventID;
  std::string Title;
  std::string DTag;
  std::string Author;  // hex public key
  std::string Summary;
  std::string Image;
  std::string Type;
  int64_t CreatedAt = 0;
  std::string Naddr;
  std::string Time;
  std::string TimeISO;
  std::string Path;  // site path of the on-site reader; empty when it has none
};

struct FeedItemInfo {
  std::string EventID;
  std::string Author;
  std::string Content;  // plain text, escaped like any text
  std::string Time;
  std::string TimeISO;
  std::string Link;
};

struct ContactFormData {
  std::string Subject;
  std::string Content;
  std::string Labels;
};

// The record most templates receive.
struct PageData {
  std::string Title;
  std::string Description;
  std::string Keywords;
  std::string CanonicalURL;
  std::string OGImage;
  std::string OGType;
  std::string StructuredData;  // trusted script text (JSON-LD); empty when unset
  std::string SiteName;
  std::string SiteURL;
  int64_t CurrentYear = 0;
  std::vector<WikiPageInfo> WikiPages;
  std::vector<BlogItemInfo> BlogItems;
  std::string BlogSummary;
  std::vector<ArticleItemInfo> ArticleItems;
  std::vector<FeedItemInfo> FeedItems;
  std::vector<EBookInfo> EBooks;
  std::string Content;  // trusted HTML
  std::string Summary;
  std::string TableOfContents;  // trusted HTML; never set
  // Absent on pages without an author lookup.
  std::optional<nostr::ProfileMap> Profiles;
};

struct LandingPageData {
  PageData Page;
  std::optional<BlogItemInfo> NewestBlogItem;
  std::optional<ArticleItemInfo> NewestArticleItem;
  std::vector<ArticleItemInfo> AllArticleItems;
  std::vector<EBookInfo> AllEBooks;
};

struct BlogPageData {
  PageData Page;
  std::string BlogIndexTitle;
  std::string BlogIndexAuthor;
  std::string BlogIndexImage;
  std::string BlogIndexSummary;
};

// Intermediate record of the contact page; the template receives a map built from it.
struct ContactPageData {
  PageData Page;
  bool Success = false;
  std::string Error;
  std::string EventID;
  ContactFormData FormData;
};

}  // namespace generator
