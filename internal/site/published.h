// What the site publishes, section by section: the page list behind the sitemap
// and the documents behind the search index. The rewarmer replaces a section's
// entries when it has rebuilt the section and leaves them when its fetch
// failed, just as the section's pages stay in the page cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/site/documents.h"
#include "internal/site/search.h"

namespace site {

struct PublishedPage {
  std::string Path;
  int64_t LastMod = 0;  // Unix seconds; 0 when the page has no date of its own
  // Set for pages whose text is searchable.
  bool Searchable = false;
  SearchDocument Doc;
};

class Published {
 public:
  // Replaces one section's pages (order kept).
  void Replace(const std::string& section, std::vector<PublishedPage> pages);
  // Every section's pages, sections in name order.
  std::vector<PublishedPage> All() const;
  // The newest LastMod of a section (0 when it has none).
  int64_t Newest(const std::string& section) const;

  // Named times (the newest note, ...), for pages that are not items.
  void SetStamp(const std::string& name, int64_t unixSeconds);
  int64_t Stamp(const std::string& name) const;

  // The search index last built from the pages; never null.
  void SetSearch(std::shared_ptr<const SearchIndex> index);
  std::shared_ptr<const SearchIndex> Search() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<PublishedPage>> sections_;
  std::map<std::string, int64_t> stamps_;
  std::shared_ptr<const SearchIndex> search_ = std::make_shared<const SearchIndex>(std::vector<SearchDocument>{});
};

}  // namespace site
