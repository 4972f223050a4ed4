#include "internal/asciidoc/links.h"

#include <gtest/gtest.h>

#include "internal/asciidoc/processor.h"
#include "internal/asciidoc/sanitize_html.h"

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

TEST(RewriteLinks, LeavesVerbatimTextAlone) {
  const std::string base = "https://viewer.example";
  const std::string link = "link:https://viewer.example/events?d=page[page]";
  struct Case {
    std::string in, want;
  } cases[] = {
      // Delimited listing, literal, passthrough, comment and fenced blocks.
      {"----\nif [[ -f config.yaml ]]; then\n----\n[[page]]", "----\nif [[ -f config.yaml ]]; then\n----\n" + link},
      {"[source,bash]\n------\n[[ -n $x ]]\n----\nnostr:naddr1q\n------\n", ""},
      {"....\n[[page]] nostr:naddr1q\n....\n", ""},
      {"++++\n<b>[[page]]</b>\n++++\n", ""},
      {"////\n[[page]]\n////\n", ""},
      {"```bash\n[[ -d /tmp ]]\n```\n[[page]]\n", "```bash\n[[ -d /tmp ]]\n```\n" + link + "\n"},
      // Styled paragraphs and open blocks, up to the blank line or closing delimiter.
      {"[source,sh]\ntest [[ -f x ]] && echo\n\n[[page]]", "[source,sh]\ntest [[ -f x ]] && echo\n\n" + link},
      {"[literal]\n[[page]]\nnostr:nevent1q\n", ""},
      {"[source]\n--\n[[page]]\n--\n[[page]]", "[source]\n--\n[[page]]\n--\n" + link},
      {".A title\n[listing]\n[[page]]\n", ""},
      // An indented paragraph is literal; an indented list item is not.
      {"Text\n\n  [[ $a == $b ]]\n  more\n\n[[page]]", "Text\n\n  [[ $a == $b ]]\n  more\n\n" + link},
      {"  * [[page]]", "  * " + link},
      {"* item\n  [[page]] continued", "* item\n  " + link + " continued"},
      // Inline code and passthroughs.
      {"Run `if [[ -f x ]]` first, see [[page]].", "Run `if [[ -f x ]]` first, see " + link + "."},
      {"``[[page]]``, `+[[page]]+`, +[[page]]+, ++[[page]]++, +++[[page]]+++ and pass:[[[page]]]", ""},
      {"A `nostr:naddr1q` id", ""},
      {"C++ and [[page]]", "C++ and " + link},
      {"a`b [[page]] c`d", "a`b " + link + " c`d"},  // a backtick inside a word opens nothing
      {"\\`[[page]]`", "\\`" + link + "`"},
      // Block anchors stay anchors; an inline [[...]] is a wiki link.
      {"[[install]]\n== Install\n", ""},
      {"[[_setup,Setup]]\nText", ""},
      {"Before\n[[page]]\n\n", "Before\n" + link + "\n\n"},
      {"== Heading\n[source]\n[[page]]\n", ""},
      // Literal table cells; a wiki link in an ordinary cell keeps its bar.
      {"|===\n|a l|[[ -f x ]] |[[page]]\n2+l|[[page]]\ncontinued [[page]]\n|[[page|page]]\n|===\n[[page]]",
       "|===\n|a l|[[ -f x ]] |" + link + "\n2+l|[[page]]\ncontinued [[page]]\n|" + link + "\n|===\n" + link},
  };
  for (const auto& c : cases) {
    const std::string& want = c.want.empty() ? c.in : c.want;
    EXPECT_EQ(RewriteLinks(c.in, base), want) << c.in;
  }
}

// Table cells are read as Asciidoctor reads them (the expectations were
// checked against its output): a cell is literal by its own style or its column's
// (the column being the number of cells before it in its row, whatever their
// spans); header cells never are; an AsciiDoc cell has blocks of its own.
TEST(RewriteLinks, TableCellsAsAsciidoctorReadsThem) {
  const std::string L = "link:https://viewer.example/events?d=page[page]";
  const std::string P = "[[page]]";
  auto table = [](const std::string& attrs, const std::string& body) {
    return attrs + (attrs.empty() ? "" : "\n") + "|===\n" + body + "\n|===\n";
  };
  struct Case {
    std::string attrs, body, want;
  } cases[] = {
      {"[cols=\"1,1l\"]", "|" + P + " |" + P + "\n|" + P + " |" + P, "|" + L + " |" + P + "\n|" + L + " |" + P},
      {"[cols=\"2*l,1\"]", "|" + P + " |" + P + " |" + P, "|" + P + " |" + P + " |" + L},
      {"[cols=2]", "l|" + P + " |" + P, "l|" + P + " |" + L},
      // A cell's own style wins over its column's; a repeat that lands in a literal column stays.
      {"[cols=\"1l,1\"]", "d|" + P + " |" + P, "d|" + L + " |" + L},
      {"[cols=\"1,1l\"]", "2*|" + P, ""},
      // Spans: the column is counted by cells, and rows below a rowspan start again at the first.
      {"[cols=\"1,1,1l\"]", "2+|" + P + " |" + P + "\n|" + P + " |" + P + " |" + P,
       "2+|" + L + " |" + L + "\n|" + L + " |" + L + " |" + P},
      {"[cols=\"1l,1\"]", ".2+|" + P + " |" + P + "\n|" + P, ".2+|" + P + " |" + L + "\n|" + P},
      // A cell goes on over lines until the next separator.
      {"[cols=\"1l,1\"]", "|" + P + "\ncontinued " + P + " |" + P, "|" + P + "\ncontinued " + P + " |" + L},
      // Header rows: the option (only as the first attribute's shorthand), or a first line then a blank one.
      {"[%header,cols=\"1,1l\"]", "|" + P + " |" + P + "\n|" + P + " |" + P, "|" + L + " |" + L + "\n|" + L + " |" + P},
      {"[cols=\"1l,1\",%header]", "|" + P + " |" + P, "|" + P + " |" + L},
      {"[options=\"header\"]", "l|" + P + "\nl|" + P, "l|" + L + "\nl|" + P},
      {"[cols=\"1l\"]", "|" + P + "\n\n|" + P, "|" + L + "\n\n|" + P},
      {"[%noheader,cols=\"1l\"]", "|" + P + "\n\n|" + P, ""},
      // AsciiDoc cells: their listings stay, their nested tables (with !) have literal cells too.
      {"[cols=\"1a\"]", "|Text " + P + "\n\n----\nif [[ -f x ]]\n----", "|Text " + L + "\n\n----\nif [[ -f x ]]\n----"},
      {"", "a|\n[cols=\"1,1l\"]\n!===\n!" + P + " !" + P + "\n!===", "a|\n[cols=\"1,1l\"]\n!===\n!" + L + " !" + P + "\n!==="},
      // A bar inside a wiki link is no separator, except in a literal cell.
      {"[cols=\"1,1l\"]", "|[[page|page]] |x", "|" + L + " |x"},
      {"[cols=\"1l,1\"]", "|[[ a | b ]]\n|" + P + " |" + P, "|[[ a | b ]]\n|" + P + " |" + L},
  };
  for (const auto& c : cases) {
    const std::string in = table(c.attrs, c.body) + P;
    const std::string want = table(c.attrs, c.want.empty() ? c.body : c.want) + L;
    EXPECT_EQ(RewriteLinks(in, "https://viewer.example"), want) << in;
  }
}

TEST(RewriteLinks, SiteArticlesStayOnTheSite) {
  const asciidoc::SiteArticles site = {"hello-world", "\xC3\xBC" "ber"};
  struct Case {
    std::string in, want;
  } cases[] = {
      {"[[Hello World]]", "link:/wiki/hello-world[Hello World]"},
      {"[[hello-world|the greeting]]", "link:/wiki/hello-world[the greeting]"},
      {"[[\xC3\x9C" "ber]]", "link:/wiki/%C3%BCber[\xC3\x9C" "ber]"},
      {"[[Elsewhere]]", "link:https://viewer.example/events?d=elsewhere[Elsewhere]"},
      {"[[ ]]", "link:https://viewer.example/events?d=[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteLinks(c.in, "https://viewer.example", &site), c.want) << c.in;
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
       R"~(<a href="http://other.example/" target="_blank" rel="noopener noreferrer">x</a>)~"},
      {base, R"~(<a href="https://other.example/" rel="nofollow">x</a>)~",
       R"~(<a href="https://other.example/" rel="nofollow noopener noreferrer" target="_blank">x</a>)~"},
      {base, R"~(<a href="https://other.example/" rel="noopener">x</a>)~",
       R"~(<a href="https://other.example/" rel="noopener" target="_blank">x</a>)~"},
      // An existing target stays; the link still cannot reach our window.
      {base, R"~(<a href="https://other.example/" target="_self">x</a>)~",
       R"~(<a href="https://other.example/" target="_self" rel="noopener">x</a>)~"},
      // Internal: the link base domain anywhere in the URL, or not http(s).
      {base, R"~(<a href="https://viewer.example/events?d=x" target="_blank">x</a>)~",
       R"~(<a href="https://viewer.example/events?d=x">x</a>)~"},
      {base, R"~(<a href="https://other.example/?u=viewer.example">x</a>)~",
       R"~(<a href="https://other.example/?u=viewer.example">x</a>)~"},
      {base, R"~(<a href="/wiki/page" target="_blank">x</a>)~", R"~(<a href="/wiki/page">x</a>)~"},
      {base, R"~(<a href="#_section" target='_top' class="link">x</a>)~",
       R"~(<a href="#c-_section" class="link">x</a>)~"},
      {base, R"~(<a href="mailto:a@b.example">m</a>)~", R"~(<a href="mailto:a@b.example">m</a>)~"},
      // A base URL without a scheme: every absolute http(s) link is external.
      {"viewer.example", R"~(<a href="https://viewer.example/events?d=x">x</a>)~",
       R"~(<a href="https://viewer.example/events?d=x" target="_blank" rel="noopener noreferrer">x</a>)~"},
      // Anchors are found on the parsed document, whatever their spelling.
      {base, R"~(<A HREF="https://other.example/">x</A>)~",
       R"~(<a href="https://other.example/" target="_blank" rel="noopener noreferrer">x</a>)~"},
      {base, R"~(<a id="x">x</a><abbr href="https://o.example">y</abbr>)~", R"~(<a id="c-x">x</a><abbr>y</abbr>)~"},
      {base, R"~(<a href="">empty</a>)~", R"~(<a href="">empty</a>)~"},
      // Several anchors in one text.
      {base, R"~(<p><a href="https://a.example">a</a> <a href="/b" target="_blank">b</a></p>)~",
       R"~(<p><a href="https://a.example" target="_blank" rel="noopener noreferrer">a</a> <a href="/b">b</a></p>)~"},
      // A quote inside an attribute value never ends the tag: what the value
      // says stays in the value.
      {base,
       R"~(<a href="https://e.example/docs?rel=" class="autofocus onfocus=alert(document.domain) x">the docs</a>)~",
       R"~(<a href="https://e.example/docs?rel=" target="_blank" rel="noopener noreferrer">the docs</a>)~"},
      {base, R"~(<a title='x" onmouseover="alert(1)' href="https://o.example">x</a>)~",
       R"~(<a title="x&quot; onmouseover=&quot;alert(1)" href="https://o.example" target="_blank" rel="noopener noreferrer">x</a>)~"},
  };
  for (const auto& c : cases) {
    std::string once = ProcessLinks(c.in, c.base);
    EXPECT_EQ(once, c.want) << c.in;
    // Marking again, or sanitising again, changes nothing.
    EXPECT_EQ(ProcessLinks(once, c.base), once) << c.in;
    EXPECT_EQ(asciidoc::SanitizeHTML(once), once) << c.in;
  }
  EXPECT_EQ(asciidoc::Processor(base).processLinks(R"~(<a href="https://x.example">x</a>)~"),
            R"~(<a href="https://x.example" target="_blank" rel="noopener noreferrer">x</a>)~");
}

}  // namespace
