#include "internal/generator/wiki_content.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/nostr/testing/fixtures.h"

namespace generator {
namespace {

using namespace std::chrono_literals;

bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// A wiki article converts as Djot or AsciiDoc by its tags, else by what its text looks like.
TEST(WikiContent, ConvertsInTheArticlesFormat) {
  asciidoc::Processor proc("https://viewer.example", 60s);
  nostr::testing::Author alice;
  const std::string djotText = "# Relays\n\nA [relay](https://relay.example) stores *events*.\n";
  const std::string adocText = "= Relays\n\nA https://relay.example[relay] stores *events*.\n";
  struct {
    const char* name;
    nostr::Tags tags;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"djot text, no tag", {{"d", "relays"}}, djotText,
       {"<h1>Relays</h1>", R"(href="https://relay.example")", "<strong>events</strong>"}},
      {"asciidoc text, no tag", {{"d", "relays"}}, adocText,
       {"<h1>Relays</h1>", R"(href="https://relay.example")", "<strong>events</strong>"}},
      // The tag wins over the look of the text: AsciiDoc's title line is plain text in Djot,
      // a Djot link is no link in AsciiDoc.
      {"asciidoc text tagged djot", {{"d", "relays"}, {"m", "text/djot"}}, adocText, {"<p>= Relays</p>"}},
      {"djot text tagged asciidoc", {{"d", "relays"}, {"format", "asciidoc"}}, djotText,
       {"[relay](<a href=\"https://relay.example\""}},
  };
  for (const auto& c : cases) {
    nostr::WikiEvent wiki;
    wiki.Event = alice.Signed(30818, 100, c.tags, c.text);
    wiki.DTag = "relays";
    wiki.Content = c.text;
    auto html = ConvertWikiContent(proc, wiki);
    ASSERT_TRUE(html) << c.name << ": " << html.error().message();
    for (const auto& w : c.want) EXPECT_TRUE(Has(*html, w)) << c.name << ": " << w << "\n--- in ---\n" << *html;
  }
  // A record without its event decides by the text alone.
  nostr::WikiEvent bare;
  bare.Content = djotText;
  auto html = ConvertWikiContent(proc, bare);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_TRUE(Has(*html, R"(<a href="https://relay.example")")) << *html;
}

}  // namespace
}  // namespace generator
