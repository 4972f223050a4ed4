#include "internal/asciidoc/links.h"

#include <gtest/gtest.h>

#include "internal/asciidoc/processor.h"

namespace {

using asciidoc::NormalizeDTag;
using asciidoc::ProcessLinks;
using asciidoc::RewriteLinks;

TEST(NormalizeDTag, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Hello World", "hello-world"},
      {"Nostr: A Guide!", "nostr-a-guide"},
      {"Q&A Notes", "qa-notes"},
      {"\xC3\x9C" "ber_cool", "\xC3\xBC" "bercool"},  // Über_cool -> übercool
      {"a -- b", "a-b"},
      {"  --Trim--  ", "trim"},
      {"tab\there\nnewline", "tab-here-newline"},
      {"cr\rlf", "crlf"},
      {"v1.2_final", "v12final"},
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1"},  // Σοφία -> σοφία
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},  // a malformed byte becomes U+FFFD
      {"", ""},
      {"!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeDTag(c.in), c.want) << c.in;
  EXPECT_EQ(asciidoc::Processor::normalizeDTag("Hello World"), "hello-world");
}

TEST(RewriteLinks, Table) {
  const std::string base = "https://viewer.example";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"See [[Hello World]].", "See link:https://viewer.example/events?d=hello-world[Hello World]."},
      {"[[hello-world|the greeting]]", "link:https://viewer.example/events?d=hello-world[the greeting]"},
      {"[[a|b|c]]", "link:https://viewer.example/events?d=a[b|c]"},
      {"[[ Spaced Out | shown ]]", "link:https://viewer.example/events?d=spaced-out[shown]"},
      {"[[ ]]", "link:https://viewer.example/events?d=[]"},
      {"[[|text]]", "link:https://viewer.example/events?d=[text]"},
      {"[[one]] and [[Two Words]]",
       "link:https://viewer.example/events?d=one[one] and link:https://viewer.example/events?d=two-words[Two Words]"},
      {"[[]] and [x] stay", "[[]] and [x] stay"},
      {"nostr:naddr1qqxyz", "https://viewer.example/events?id=naddr1qqxyz"},
      {"see nostr:nevent1abc. Next", "see https://viewer.example/events?id=nevent1abc. Next"},
      {"nostr:npub1abc stays", "nostr:npub1abc stays"},
      {"nostr:note1abc stays", "nostr:note1abc stays"},
      {"(nostr:naddr1x)", "(https://viewer.example/events?id=naddr1x)"},  // ")" is part of the id
      {"[[target|see nostr:naddr1qq]]",
       "link:https://viewer.example/events?d=target[see https://viewer.example/events?id=naddr1qq]"},
      {"----\n[[in listing]]\n----", "----\nlink:https://viewer.example/events?d=in-listing[in listing]\n----"},
      {"[[anchor-id]]Paragraph", "link:https://viewer.example/events?d=anchor-id[anchor-id]Paragraph"},
      {"no links here", "no links here"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteLinks(c.in, base), c.want) << c.in;

  // The base URL is used exactly as configured.
  EXPECT_EQ(RewriteLinks("[[x]]", "https://v.example/"), "link:https://v.example//events?d=x[x]");
  EXPECT_EQ(asciidoc::Processor("").rewriteLinks("nostr:naddr1q"), "/events?id=naddr1q");
}

TEST(LinkBaseDomain, Table) {
  EXPECT_EQ(asciidoc::LinkBaseDomain("https://viewer.example/base"), "viewer.example");
  EXPECT_EQ(asciidoc::LinkBaseDomain("http://localhost:8080"), "localhost:8080");
  EXPECT_EQ(asciidoc::LinkBaseDomain("viewer.example"), "");
  EXPECT_EQ(asciidoc::LinkBaseDomain(""), "");
}

TEST(ProcessLinks, Table) {
  const std::string base = "https://viewer.example";
  struct Case {
    std::string base, in, want;
  } cases[] = {
      {base, R"~(<a href="https://other.example/x">x</a>)~",
       R"~(<a href="https://other.example/x" target="_blank" rel="noopener noreferrer">x</a>)~"},
      {base, R"~(<a href="https://other.example/x" class="bare">x</a>)~",
       R"~(<a href="https://other.example/x" class="bare" target="_blank" rel="noopener noreferrer">x</a>)~"},
      {base, R"~(<a href='http://other.example/'>x</a>)~",
       R"~(<a href='http://other.example/' target="_blank" rel="noopener noreferrer">x</a>)~"},
      {base, R"~(<a href="https://other.example/" rel="nofollow">x</a>)~",
       R"~(<a href="https://other.example/" rel="nofollow noopener noreferrer" target="_blank">x</a>)~"},
      {base, R"~(<a href="https://other.example/" rel="noopener">x</a>)~",
       R"~(<a href="https://other.example/" rel="noopener" target="_blank">x</a>)~"},
      {base, R"~(<a href="https://other.example/" target="_self">x</a>)~",
       R"~(<a href="https://other.example/" target="_self">x</a>)~"},
      // Internal: the link base domain anywhere in the URL, or not http(s).
      {base, R"~(<a href="https://viewer.example/events?d=x" target="_blank">x</a>)~",
       R"~(<a href="https://viewer.example/events?d=x">x</a>)~"},
      {base, R"~(<a href="https://other.example/?u=viewer.example">x</a>)~",
       R"~(<a href="https://other.example/?u=viewer.example">x</a>)~"},
      {base, R"~(<a href="/wiki/page" target="_blank">x</a>)~", R"~(<a href="/wiki/page">x</a>)~"},
      {base, R"~(<a href="#_section" target='_top' class="link">x</a>)~", R"~(<a href="#_section" class="link">x</a>)~"},
      {base, R"~(<a href="mailto:a@b.example">m</a>)~", R"~(<a href="mailto:a@b.example">m</a>)~"},
      // A base URL without a scheme: every absolute http(s) link is external.
      {"viewer.example", R"~(<a href="https://viewer.example/events?d=x">x</a>)~",
       R"~(<a href="https://viewer.example/events?d=x" target="_blank" rel="noopener noreferrer">x</a>)~"},
      // Not anchors the pattern knows.
      {base, R"~(<A HREF="https://other.example/">x</A>)~", R"~(<A HREF="https://other.example/">x</A>)~"},
      {base, R"~(<a id="x">x</a><abbr href="https://o.example">y</abbr>)~",
       R"~(<a id="x">x</a><abbr href="https://o.example">y</abbr>)~"},
      {base, R"~(<a href="">empty</a>)~", R"~(<a href="">empty</a>)~"},
      // Several anchors in one text.
      {base, R"~(<p><a href="https://a.example">a</a> <a href="/b" target="_blank">b</a></p>)~",
       R"~(<p><a href="https://a.example" target="_blank" rel="noopener noreferrer">a</a> <a href="/b">b</a></p>)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessLinks(c.in, c.base), c.want) << c.in;
  EXPECT_EQ(asciidoc::Processor(base).processLinks(R"~(<a href="https://x.example">x</a>)~"),
            R"~(<a href="https://x.example" target="_blank" rel="noopener noreferrer">x</a>)~");
}

}  // namespace
