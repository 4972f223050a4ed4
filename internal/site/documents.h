// The XML documents the site publishes besides its pages: the sitemap and the
// Atom feeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace site {

struct SitemapEntry {
  std::string Path;     // site path, unescaped ("/blog/launch-notes")
  int64_t LastMod = 0;  // Unix seconds; 0 leaves lastmod out
};

// A Sitemaps 0.9 urlset: one url per entry, loc = siteURL + escaped path,
// lastmod in UTC. Entries keep their order.
std::string BuildSitemap(const std::string& siteURL, const std::vector<SitemapEntry>& entries);

struct AtomAuthor {
  std::string Name;
  std::string URI;  // may be empty
};

struct AtomEntry {
  std::string ID;     // an IRI that stays the same for the entry
  std::string Title;
  std::string Link;   // absolute URL of the entry's page
  int64_t Updated = 0;
  int64_t Published = 0;  // 0 leaves published out
  AtomAuthor Author;
  std::string Summary;  // plain text; may be empty
  std::string ContentHTML;  // sanitised HTML; may be empty
};

struct AtomFeed {
  std::string ID;
  std::string Title;
  std::string Subtitle;
  std::string SelfURL;   // absolute URL of the feed itself
  std::string PageURL;   // absolute URL of the page it follows
  std::string Icon;      // absolute URL; may be empty
  std::vector<AtomEntry> Entries;
};

// An Atom 1.0 document (RFC 4287). The feed's updated time is the newest
// entry's (the Unix epoch for an empty feed), so an unchanged feed is
// byte-for-byte the same document.
std::string BuildAtom(const AtomFeed& feed);

}  // namespace site
