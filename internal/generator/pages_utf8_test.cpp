// Pages cut long summaries and identifiers with truncate: whatever the text, the page stays
// valid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/generator/html.h"

namespace generator {
namespace {

// Steps from lead byte to lead byte and checks the continuation bytes between them. On failure
// *bad is the offset of the character's first byte; on success it is left untouched.
bool ValidUTF8(std::string_view s, size_t* bad) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A stray continuation byte such as 0xA9 matches none and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    // Runs only if the whole character fits, so a sequence cut off at the end fails without
    // reading past it.
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      *bad = i;
      return false;
    }
    i += n;
  }
  return true;
}

TEST(PagesUTF8, TruncatedTextNeverSplitsACharacter) {
  auto g = NewHTMLGenerator("templates", "https://viewer.example", "Site", "https://s.example", "/i.png", nullptr);
  ASSERT_TRUE(g) << g.error().message();
  // Two-, three- and four-byte characters after 0 to 3 ASCII letters: every cut position
  // falls inside a character in one of them.
  std::vector<std::string> texts;
  for (std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xD7\xA9", "\xF0\x9F\x98\x80"}) {
    for (int lead = 0; lead < 4; ++lead) {
      std::string t(lead, 'a');
      for (int i = 0; i < 300; ++i) t += ch;
      texts.push_back(t);
    }
  }
  std::vector<ArticleItemInfo> articles;
  std::vector<EBookInfo> books;
  for (const auto& t : texts) {
    articles.push_back({.DTag = "a", .Title = "A", .Summary = t, .CreatedAt = 1709647629});
    books.push_back({.Title = "B", .Summary = t, .CreatedAt = 1709647629, .Naddr = t});
  }
  // Index 5 is the second character with one leading letter, as each character adds four texts.
  BlogItemInfo blog{.DTag = "b", .Title = "B", .Summary = texts[5], .CreatedAt = 1709647629};
  struct {
    const char* name;
    errors::Result<std::string> page;
  } pages[] = {
      {"landing", (*g)->GenerateLandingPage({}, &blog, &articles[6], articles, books)},
      {"ebooks", (*g)->GenerateEBooksPage(books, {})},
  };
  for (auto& p : pages) {
    ASSERT_TRUE(p.page) << p.name << ": " << p.page.error().message();
    size_t bad = 0;
    EXPECT_TRUE(ValidUTF8(*p.page, &bad)) << p.name << " at byte " << bad << ": "
                                          << p.page->substr(bad > 20 ? bad - 20 : 0, 40);
    // Guards the test itself: if nothing were shortened, the UTF-8 check would pass without
    // exercising a cut.
    EXPECT_NE(p.page->find("..."), std::string::npos) << p.name << " cut nothing";
  }
}

}  // namespace
}  // namespace generator
