// The outline of converted content: its section headings (given ids where they
// have none), for the "On this page" table of contents, and its reading time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace generator {

struct Heading {
  int Level = 2;  // 2 or 3
  std::string ID;
  std::string Text;
};

struct Outline {
  std::string HTML;  // the content, every h2 and h3 with an id
  std::vector<Heading> Headings;
  size_t Words = 0;
  int ReadingMinutes = 1;  // at 220 words a minute, at least 1
};

// idPrefix names the ids given to headings without one ("toc-" gives toc-1, ...).
Outline MakeOutline(std::string_view html, std::string_view idPrefix);

// Articles with at least this many headings get the table of contents.
inline constexpr size_t kMinOutlineHeadings = 3;

}  // namespace generator
