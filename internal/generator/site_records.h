// Records of the pages each item gets of its own: a blog section or longform
// article page, an e-book reader page, and the search page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/generator/records.h"

namespace generator {

// A link to a neighbouring page.
struct PageLink {
  std::string Path;
  std::string Title;
};

// A blog section or a longform article on its own page.
struct ItemPage {
  std::string Kind;          // "blog" or "article"
  std::string SectionTitle;  // "Blog", "Articles"
  std::string SectionPath;   // "/blog", "/articles"
  BlogItemInfo Item;         // an article is carried in the same shape
  PageLink Previous;         // empty Path: none
  PageLink Next;
};

// One entry of an e-book in reading order: a part (a nested index, no content
// of its own) or a section with content.
struct ReaderChapter {
  std::string Title;
  int Depth = 1;            // 1 for the book's own entries, 2 inside a part, ...
  std::string ContentHTML;  // converted and sanitised; empty for a part
  std::string Author;       // hex key of the section's author
  int64_t CreatedAt = 0;
};

struct ReaderPage {
  EBookInfo Book;
  std::vector<ReaderChapter> Chapters;
};

template <class Item>
BlogItemInfo AsBlogItem(const Item& a) {
  BlogItemInfo b;
  b.DTag = a.DTag;
  b.Title = a.Title;
  b.Summary = a.Summary;
  b.Content = a.Content;
  b.Author = a.Author;
  b.Image = a.Image;
  b.CreatedAt = a.CreatedAt;
  b.Time = a.Time;
  b.TimeISO = a.TimeISO;
  b.Path = a.Path;
  b.PublishedAt = a.PublishedAt;
  return b;
}

}  // namespace generator
