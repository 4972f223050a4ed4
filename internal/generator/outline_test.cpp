#include "internal/generator/outline.h"

#include <gtest/gtest.h>

namespace generator {
namespace {

TEST(Outline, GivesEveryHeadingAnIDAndListsTheNamedOnes) {
  struct Case {
    std::string html;
    std::string wantHTML;
    std::vector<std::string> wantIDs;
  } cases[] = {
      {"<h2>One</h2><p>x</p><h3 class=\"c\">Two &amp; more</h3>",
       "<h2 id=\"t-1\">One</h2><p>x</p><h3 id=\"t-2\" class=\"c\">Two &amp; more</h3>", {"t-1", "t-2"}},
      // Ids the converter gave are kept; h1 and h4 are not part of the outline.
      {"<h1>T</h1><h2 id=\"_intro\">Intro</h2><h4>Deep</h4>", "<h1>T</h1><h2 id=\"_intro\">Intro</h2><h4>Deep</h4>",
       {"_intro"}},
      // A heading without text gets an id but no entry; an unclosed one is left alone.
      {"<h2><img src=x></h2><h2>open", "<h2 id=\"t-1\"><img src=x></h2><h2>open", {}},
      {"<h2x>no</h2x><header>h</header>", "<h2x>no</h2x><header>h</header>", {}},
  };
  for (const auto& c : cases) {
    Outline o = MakeOutline(c.html, "t-");
    EXPECT_EQ(o.HTML, c.wantHTML) << c.html;
    std::vector<std::string> ids;
    for (const auto& h : o.Headings) ids.push_back(h.ID);
    EXPECT_EQ(ids, c.wantIDs) << c.html;
  }
  EXPECT_EQ(MakeOutline("<h3 class=\"c\">Two &amp; more</h3>", "t-").Headings[0].Text, "Two & more");
}

TEST(Outline, ReadingTimeRoundsUpAt220WordsAMinute) {
  auto words = [](int n) {
    std::string s = "<p>";
    for (int i = 0; i < n; ++i) s += "word ";
    return s + "</p>";
  };
  EXPECT_EQ(MakeOutline("", "t-").ReadingMinutes, 1);
  EXPECT_EQ(MakeOutline(words(220), "t-").ReadingMinutes, 1);
  EXPECT_EQ(MakeOutline(words(221), "t-").ReadingMinutes, 2);
  EXPECT_EQ(MakeOutline(words(2200), "t-").Words, 2200u);
}

}  // namespace
}  // namespace generator
