/*
 * Checks Markdown conversion at three points: the converter's raw output, the sanitised result and
 * the exact messages of failed conversions. The successful cases need a real Node.js with marked.
 * Their 60 s limits only keep a stuck child from blocking the run, while the hanging case gets a
 * short limit because it has to reach it.
 */
#include "internal/asciidoc/markdown.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/asciidoc/test_fixtures.h"

namespace {

using namespace std::chrono_literals;

bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// Two tests share this article, so the raw and the sanitised form of one input can be compared:
// the heading id is heading-one before sanitising and c-heading-one after.
const char* const kArticle =
    "# Heading One\n\n"
    "Write to someone@example.com today.\n"
    "Second line.\n\n"
    "~~struck~~ and a [link](https://example.com/x \"Title\") and [[Wiki Link]] and nostr:naddr1qq.\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n";

TEST(Markdown, ConverterContractOptions) {
  // The converter's own output, before sanitising: heading ids are on and
  // e-mail addresses are not turned into character references.
  auto raw = asciidoc::RunConverter(asciidoc::OneShotScript(asciidoc::ContentKind::Markdown), kArticle, {}, "marked conversion failed: %w, stderr: %s");
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_TRUE(Has(*raw, R"~(<h1 id="heading-one">Heading One</h1>)~")) << *raw;
  EXPECT_TRUE(Has(*raw, R"~(<a href="mailto:someone@example.com">someone@example.com</a>)~")) << *raw;
  // "&#" starts a numeric character reference, the form marked gives to e-mail addresses when
  // mangle is on.
  EXPECT_FALSE(Has(*raw, "&#")) << *raw;
  EXPECT_TRUE(Has(*raw, "today.<br>Second line.")) << *raw;  // breaks
  EXPECT_TRUE(Has(*raw, "<del>struck</del>")) << *raw;        // gfm
  EXPECT_TRUE(Has(*raw, "<table>")) << *raw;
}

TEST(Markdown, ConvertsAndSanitises) {
  auto html = asciidoc::ConvertMarkdown(kArticle, 60s);
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_TRUE(Has(*html, R"~(<h1 id="c-heading-one">Heading One</h1>)~")) << *html;
  EXPECT_TRUE(Has(*html, R"~(<a href="mailto:someone@example.com">someone@example.com</a>)~")) << *html;
  // No link rewriting and no link marking on Markdown.
  EXPECT_TRUE(Has(*html, R"~(<a href="https://example.com/x" title="Title">link</a>)~")) << *html;
  EXPECT_TRUE(Has(*html, "[[Wiki Link]] and nostr:naddr1qq.")) << *html;

  html = asciidoc::ConvertMarkdown(
      "Hi <script>alert(1)</script> <img src=x onerror=alert(2)> [click](javascript:alert(3))\n\n"
      "<a href=\"&#106;avascript:alert(4)\">e</a> <iframe srcdoc=\"x\"></iframe> <svg onload=alert(5)></svg>\n"
      "<form action=\"https://evil.example/\"><input name=q></form><object data=x></object>\n",
      60s);
  ASSERT_TRUE(html) << html.error().message();
  // The word javascript can be forbidden outright because the input has it only in URLs, once
  // spelled with &#106; for the j.
  for (const char* bad : {"<script", "onerror", "javascript", "alert(4)", "<iframe", "<svg", "onload", "<form",
                          "<input", "<object", "evil.example"})
    EXPECT_FALSE(Has(*html, bad)) << bad << "\n--- in ---\n" << *html;
  // The image stays and loses only its handler; the unquoted src=x comes back quoted.
  EXPECT_TRUE(Has(*html, R"~(<img src="x">)~")) << *html;
}

TEST(Markdown, Failures) {
  asciidoc::testing::ConverterFixtures fixtures;
  struct Case {
    std::string env;
    std::chrono::milliseconds timeout;
    std::string want;
  } cases[] = {
      {"PATH=/nonexistent-dir", 60s, "node.js not found: exec: \"node\": executable file not found in $PATH"},
      {fixtures.Preload("throw.js"), 60s,
       "marked conversion failed: exit status 1, stderr: Error converting Markdown: boom\n"},
      {fixtures.Preload("hang.js"), 3000ms, "marked conversion failed: signal: killed, stderr: converter stuck\n"},
  };
  for (const auto& c : cases) {
    auto html = asciidoc::ConvertMarkdown("# x\n", c.timeout, {c.env});
    ASSERT_FALSE(html) << c.want;
    // The whole message must match, including the newline that the script writes after the error.
    EXPECT_EQ(html.error().message(), c.want);
  }
}

}  // namespace
