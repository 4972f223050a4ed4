// The JSON-LD document of an item's own page (blog section, longform article,
// e-book): a Schema.org object with author, dates and image.
#pragma once

#include <cstdint>
#include <string>

namespace generator {

struct ItemStructuredData {
  std::string Type;  // "BlogPosting", "Article", "Book"
  std::string Headline;
  std::string Description;
  std::string URL;
  std::string Image;  // absolute URL
  int64_t DatePublished = 0;
  int64_t DateModified = 0;
  std::string AuthorName;
  std::string AuthorID;  // npub
  std::string SiteName;
  int64_t WordCount = 0;  // 0 leaves it out
};

// Pretty-printed JSON in which "<", ">" and "&" are \u escapes, so it stays
// inside its script element whatever the fields hold.
std::string BuildItemStructuredData(const ItemStructuredData& d);

}  // namespace generator
