// Djot wiki articles: choosing the format, link rewriting outside code, and the whole
// pipeline through the converter and the sanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/asciidoc/djot.h"
#include "internal/asciidoc/processor.h"
#include "internal/asciidoc/test_fixtures.h"
#include "internal/asciidoc/wiki_format.h"

namespace {

using namespace std::chrono_literals;
using asciidoc::WikiFormat;

bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// Real-looking wiki articles of both kinds, as clients publish them.
struct Article {
  // Printed when the check fails, to tell the articles apart.
  const char* name;
  const char* text;
  WikiFormat want;
};

// FormatTagDecides takes entries 0 and 5 by index as its Djot and AsciiDoc samples, so new entries
// belong after those or the indexes there must change. Several entries show one format's syntax
// inside the other's code block, where it must not sway the choice.
const Article kArticles[] = {
    {"djot: links, footnote, fence",
     "# Nostr Relays\n\n"
     "A *relay* is a server that stores and forwards [events](https://github.com/nostr-protocol/nips/blob/master/01.md).\n"
     "See [[Event Kinds]] and [[NIP-19|bech32 identifiers]].\n\n"
     "## Running one\n\n"
     "``` sh\ndocker run -p 7777:7777 relay\n```\n\n"
     "Most relays speak NIP-11[^nip11].\n\n"
     "[^nip11]: The relay information document.\n",
     WikiFormat::Djot},
    {"djot: div and attributes",
     "# Zaps\n\n::: note\nZaps need a Lightning wallet.\n:::\n\n"
     "Amounts are in _millisats_{.term}, and the receipt is kind `9735`. {=Important=}\n",
     WikiFormat::Djot},
    {"djot: headings and prose only",
     "## Overview\n\nBitcoin is a peer-to-peer electronic cash system.\n\n## History\n\nIt was described in 2008.\n",
     WikiFormat::Djot},
    {"djot: table and image",
     "| Kind | Meaning |\n|------|---------|\n| 0    | profile |\n| 1    | note    |\n\n"
     "![relay diagram](https://example.com/d.png)\n",
     WikiFormat::Djot},
    {"djot: shows AsciiDoc inside a code block",
     "# AsciiDoc for Djot users\n\n"
     "``` adoc\n= Title\n:toc:\n\n[source,python]\n----\nprint(1)\n----\n\nNOTE: a note\n```\n\n"
     "In Djot a link is [text](https://example.com).\n",
     WikiFormat::Djot},
    {"asciidoc: title, attributes, source block, admonition",
     "= Nostr Relays\n:toc:\n:author: fiatjaf\n\n"
     "A *relay* is a server. See https://github.com/nostr-protocol/nips[the NIPs] and [[Event Kinds]].\n\n"
     "== Running one\n\n[source,sh]\n----\ndocker run -p 7777:7777 relay\n----\n\n"
     "NOTE: Relays may charge fees.\n",
     WikiFormat::AsciiDoc},
    {"asciidoc: sections, xref, table",
     "== Kinds\n\nSee <<replaceable>> and xref:nip-01.adoc[NIP-01].\n\n"
     "[cols=\"1,3\"]\n|===\n|Kind |Meaning\n|0 |profile\n|===\n\n"
     "[[replaceable]]\n=== Replaceable events\n\nThey replace each other.\n",
     WikiFormat::AsciiDoc},
    {"asciidoc: plain paragraphs and a wiki link",
     "Nostr is a simple protocol. Read [[Getting Started]] first.\n\nIt has relays and clients.\n",
     WikiFormat::AsciiDoc},
    {"asciidoc: shows Markdown links inside a listing",
     "== Markdown links\n\nIn Markdown you write:\n\n----\n[text](https://example.com) and [^1]\n# Heading\n----\n\n"
     "In AsciiDoc: https://example.com[text].\n",
     WikiFormat::AsciiDoc},
    {"asciidoc: markdown-style heading with macros",
     "# Lightning\n\nimage::ln.png[Lightning]\n\nSee link:https://lightning.network[the site].\n",
     WikiFormat::AsciiDoc},
    {"empty", "", WikiFormat::AsciiDoc},
};

TEST(WikiFormat, DetectsRealLookingArticles) {
  // Both tag values are empty, so the text alone decides.
  for (const Article& a : kArticles)
    EXPECT_EQ(asciidoc::ChooseWikiFormat("", "", a.text), a.want) << a.name;
}

TEST(WikiFormat, FormatTagDecides) {
  // In the rows where a tag names a format, the text is of the other format, so a pass proves that
  // the tag won. The exception among the formats' own names is the row with two tags, where the
  // "format" value and the text both say Djot and only the "m" value says AsciiDoc.
  const char* djot = kArticles[0].text;
  const char* adoc = kArticles[5].text;
  struct {
    const char* m;
    const char* format;
    const char* text;
    WikiFormat want;
  } cases[] = {
      {"text/djot", "", adoc, WikiFormat::Djot},
      {" Text/Djot ", "", adoc, WikiFormat::Djot},
      {"", "djot", adoc, WikiFormat::Djot},
      {"text/asciidoc", "", djot, WikiFormat::AsciiDoc},
      {"text/x-asciidoc", "", djot, WikiFormat::AsciiDoc},
      {"", "AsciiDoc", djot, WikiFormat::AsciiDoc},
      {"", "adoc", djot, WikiFormat::AsciiDoc},
      // The "m" tag is asked first.
      {"text/asciidoc", "djot", djot, WikiFormat::AsciiDoc},
      // Values naming neither format count as no tag: the text decides.
      {"text/markdown", "", djot, WikiFormat::Djot},
      {"", "wiki", adoc, WikiFormat::AsciiDoc},
  };
  for (const auto& c : cases)
    EXPECT_EQ(asciidoc::ChooseWikiFormat(c.m, c.format, c.text), c.want) << c.m << "|" << c.format;
}

TEST(DjotLinks, RewrittenOutsideCodeOnly) {
  const std::string base = "https://viewer.example";
  // The expected strings also fix some less obvious results. The spaces around " the greeting "
  // are trimmed, and "a|b|c" splits at its first bar. The full stop after naddr1qqxyz ends up
  // inside the URL, because an identifier runs up to white space or "]". An npub1 identifier is
  // not rewritten at all. In the quoted block the fence has four backticks, so the line with three
  // does not close it, and only the [[y]] after the block becomes a link.
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"See [[Hello World]].", "See [Hello World](https://viewer.example/events?d=hello-world)."},
      {"[[hello-world| the greeting ]] and [[a|b|c]]",
       "[the greeting](https://viewer.example/events?d=hello-world) and [b|c](https://viewer.example/events?d=a)"},
      {"Read nostr:naddr1qqxyz. Then nostr:nevent1abc", "Read <https://viewer.example/events?id=naddr1qqxyz.> Then "
                                                        "<https://viewer.example/events?id=nevent1abc>"},
      {"nostr:npub1abc stays", "nostr:npub1abc stays"},
      // Already inside a link destination or an autolink: only the URL changes.
      {"[the post](nostr:nevent1abc) and <nostr:naddr1qq>",
       "[the post](https://viewer.example/events?id=nevent1abc) and <https://viewer.example/events?id=naddr1qq>"},
      // Verbatim text is left alone.
      {"Run `[[ -f x ]]` or ``a ` [[b]]`` then [[c]]",
       "Run `[[ -f x ]]` or ``a ` [[b]]`` then [c](https://viewer.example/events?d=c)"},
      {"``` bash\nif [[ -f config.yaml ]]; then echo nostr:naddr1qq; fi\n```\n[[After]]\n",
       "``` bash\nif [[ -f config.yaml ]]; then echo nostr:naddr1qq; fi\n```\n"
       "[After](https://viewer.example/events?d=after)\n"},
      {"> ````\n> [[x]]\n> ```\n> ````\n[[y]]", "> ````\n> [[x]]\n> ```\n> ````\n[y](https://viewer.example/events?d=y)"},
      // An unclosed verbatim span runs to the end of its paragraph.
      {"a `[[x]]\nstill code\n\n[[y]]", "a `[[x]]\nstill code\n\n[y](https://viewer.example/events?d=y)"},
      {"An escaped \\` tick: [[z]]", "An escaped \\` tick: [z](https://viewer.example/events?d=z)"},
  };
  // No site articles are passed here, so each wiki link is expected to point at the base URL.
  for (const auto& c : cases) EXPECT_EQ(asciidoc::RewriteDjotLinks(c.in, base), c.want) << c.in;

  // Links to the site's own wiki articles stay on the site.
  const asciidoc::SiteArticles site = {"hello-world", "grüße"};
  EXPECT_EQ(asciidoc::RewriteDjotLinks("[[Hello World]], [[Grüße|hi]] and [[Other]]", base, &site),
            "[Hello World](/wiki/hello-world), [hi](/wiki/gr%C3%BC%C3%9Fe) and "
            "[Other](https://viewer.example/events?d=other)");
}

TEST(Djot, ConvertsThroughThePipeline) {
  asciidoc::Processor proc("https://viewer.example", 60s);
  // The source mixes content that must come through with content that must not: a raw HTML block,
  // a javascript: destination, an attribute block with a handler and a style, and a data: image
  // with a handler. The alerts are numbered, so a failure shows which of them got through.
  auto html = proc.ProcessDjot(
      "# Relays\n\n"
      "See [[Event Kinds]] and [[nip-19|identifiers]], nostr:naddr1qqxyz and `[[not a link]]`.\n\n"
      "``` python\ndef f(): return \"[[x]] nostr:naddr1qq\"\n```\n\n"
      "Footnote[^a] and [external](https://example.com/x).\n\n"
      "[^a]: Text.\n\n"
      "```=html\n<script>alert(1)</script><img src=x onerror=alert(2)>\n```\n\n"
      "[bad](javascript:alert(3))\n\n"
      "{onclick=\"alert(4)\" style=\"position:fixed\"}\nAttributed paragraph.\n\n"
      "![pic](data:text/html;base64,PHNjcmlwdD4=){onerror=\"alert(5)\"}\n");
  // Stops the test on an error, since the result is dereferenced from here on.
  ASSERT_TRUE(html) << html.error().message();
  // The expected pieces show several stages at once. Wiki links and the nostr: identifier have
  // become anchors, while the same syntax in inline code and in the Python block is unchanged. The
  // highlighter has added its spans, and the link to another host has gained target and rel
  // attributes that the links to the viewer do not have.
  for (const char* want : {
           "<h1>Relays</h1>",
           R"(<a href="https://viewer.example/events?d=event-kinds">Event Kinds</a>)",
           R"(<a href="https://viewer.example/events?d=nip-19">identifiers</a>)",
           R"(<a href="https://viewer.example/events?id=naddr1qqxyz">https://viewer.example/events?id=naddr1qqxyz</a>)",
           "<code>[[not a link]]</code>",
           R"(<code class="hljs language-python" data-lang="python"><span class="hljs-keyword">def</span>)",
           "[[x]] nostr:naddr1qq",
           R"(<a href="https://example.com/x" target="_blank" rel="noopener noreferrer">external</a>)",
           "Text.",
       })
    EXPECT_TRUE(Has(*html, want)) << want << "\n--- in ---\n" << *html;
  // Only the attributes are to be dropped; the paragraph that carried them must stay.
  EXPECT_TRUE(Has(*html, "Attributed paragraph.")) << *html;
  // These are bare substrings rather than whole tags, so a remnant in any form fails the check.
  // For the same reason the visible text of the source above must not contain any of these words.
  for (const char* bad : {"<script", "onerror", "onclick", "position", "javascript", "alert(1)", "alert(4)", "alert(5)", "data:text/html"})
    EXPECT_FALSE(Has(*html, bad)) << bad << "\n--- in ---\n" << *html;
}

TEST(Djot, ConversionFailures) {
  asciidoc::testing::ConverterFixtures fixtures;
  // The messages are compared in full, so they fix the wording of each layer: the Djot prefix, the
  // cause, and for a failed script the exit status and its error output with the closing newline.
  // In the first case PATH names a directory without node, so the program is never started. In the
  // second the script itself fails.
  struct {
    std::string env;
    std::string want;
  } cases[] = {
      {"PATH=/nonexistent-dir",
       "failed to convert Djot to HTML: node.js not found: exec: \"node\": executable file not found in $PATH"},
      {fixtures.Preload("throw.js"),
       "failed to convert Djot to HTML: djot conversion failed: exit status 1, stderr: Error converting Djot: boom\n"},
  };
  for (const auto& c : cases) {
    // The environment is given to the constructor, so each case needs a processor of its own.
    asciidoc::Processor proc("https://viewer.example", 60s, {c.env});
    auto html = proc.ProcessDjot("# x\n");
    // Ends the whole test if a conversion succeeds, because error() may only be read on a failure;
    // the remaining cases are then not run.
    ASSERT_FALSE(html) << c.want;
    EXPECT_EQ(html.error().message(), c.want);
  }
}

}  // namespace
