// Code listings are highlighted by the converters: highlight.js's classes in the HTML, the
// language named on the listing, the code itself unchanged once tags and escapes are undone,
// and all of it kept by the sanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/asciidoc/markdown.h"
#include "internal/asciidoc/processor.h"

namespace {

using namespace std::chrono_literals;

bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

// The text of HTML: tags dropped, the character references the converters write undone.
std::string TextOf(std::string_view html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      size_t e = html.find('>', i);
      // A tag that is never closed swallows the rest of the input.
      i = e == std::string_view::npos ? html.size() : e + 1;
      continue;
    }
    if (html[i] == '&') {
      static const std::pair<std::string_view, char> kRefs[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#34;", '"'}, {"&#39;", '\''},
          {"&#x27;", '\''}};
      bool done = false;
      // Each reference is undone once and its result is not read again, so "&amp;lt;" gives "&lt;"
      // and not "<". Code that itself contains a reference therefore compares correctly.
      for (const auto& [ref, c] : kRefs) {
        if (html.substr(i).starts_with(ref)) {
          out += c;
          i += ref.size();
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    // Also copies an "&" that starts none of the listed references, so an unexpected escape shows
    // up as a difference in the comparison.
    out += html[i++];
  }
  return out;
}

// The inside of the first code element after `from`, and where its opening tag starts.
std::pair<std::string, std::string> CodeElement(const std::string& html, size_t from = 0) {
  size_t open = html.find("<code", from);
  // Two empty strings mean that there is no code element. Otherwise the first string is the
  // complete opening tag and the second the HTML up to "</code>".
  if (open == std::string::npos) return {};
  size_t start = html.find('>', open) + 1;
  size_t end = html.find("</code>", start);
  return {html.substr(open, start - open), html.substr(start, end - start)};
}

struct Listing {
  const char* lang;  // as the author writes it; "" for none
  std::string code;
  // Empty means that the code must come out with no span at all, not that spans go unchecked.
  std::vector<std::string> spans;  // highlighted pieces that must appear
};

const std::vector<Listing>& Listings() {
  // The samples contain quotes, "<", ">" and "&", so that escaping is tested together with
  // highlighting. "Go" is written with a capital to tell the lowercased class name from the name
  // as the author wrote it.
  static const std::vector<Listing> listings = {
      {"python", "def greet(name):\n    return f\"<b>{name}</b>\" if name else 'nobody & none'",
       {R"(<span class="hljs-keyword">def</span>)", R"(<span class="hljs-string">)", R"(<span class="hljs-subst">)"}},
      {"rust", "fn main() {\n    let v: Vec<u8> = vec![1, 2];\n    println!(\"{:?}\", v);\n}",
       {R"(<span class="hljs-keyword">fn</span>)", R"(<span class="hljs-keyword">let</span>)"}},
      {"bash", "if test -f config.yaml && grep -q port config.yaml; then\n  echo \"ok\" > /tmp/out\nfi",
       {R"(<span class="hljs-keyword">if</span>)", R"(<span class="hljs-built_in">echo</span>)"}},
      {"json", "{\"kind\": 30818, \"tags\": [ [\"d\", \"x\"] ], \"ok\": true}",
       {R"(<span class="hljs-attr">)", R"(<span class="hljs-number">30818</span>)"}},
      {"cpp", "#include <iostream>\nint main() { std::cout << \"a<b\" << std::endl; }",
       {R"(<span class="hljs-meta">)", R"(<span class="hljs-type">int</span>)"}},
      {"Go", "package main\n\nfunc main() { x := map[string]int{\"a\": 1}; _ = x }",
       {R"(<span class="hljs-keyword">func</span>)"}},
      // A language highlight.js does not know: escaped, not coloured, still named.
      {"nosuchlang", "a <b> & 'c'", {}},
      // No language: escaped, not coloured, no guessing.
      {"", "let x = \"<script>alert(1)</script>\";", {}},
  };
  return listings;
}

// The expected text is passed apart from the listing, because the two formats differ in the
// newline at the end.
void CheckListing(const std::string& html, const Listing& l, const std::string& codeText, const char* format) {
  SCOPED_TRACE(std::string(format) + " " + (*l.lang ? l.lang : "(no language)"));
  auto [open, inner] = CodeElement(html);
  // A failed ASSERT returns only from this helper, so the caller's loop goes on with the next
  // listing.
  ASSERT_FALSE(open.empty()) << html;
  std::string lower = l.lang;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*l.lang) {
    // For "Go" the tag must have the class language-go but data-lang="Go".
    EXPECT_EQ(open, std::string("<code class=\"hljs language-") + lower + "\" data-lang=\"" + l.lang + "\">");
  } else {
    EXPECT_EQ(open, "<code class=\"hljs\">");
  }
  for (const auto& span : l.spans) EXPECT_TRUE(Has(inner, span)) << span << "\n--- in ---\n" << inner;
  if (l.spans.empty()) {
    EXPECT_FALSE(Has(inner, "<span")) << inner;
  }
  EXPECT_EQ(TextOf(inner), codeText);
  // Searches the whole page and not just the listing. The sample without a language contains a
  // script tag as code, which may appear only in escaped form.
  EXPECT_FALSE(Has(html, "<script")) << html;
}

TEST(Highlighting, AsciiDocSourceBlocks) {
  asciidoc::Processor proc("https://viewer.example", 60s);
  for (const Listing& l : Listings()) {
    // Gives "[source,python]" for a named language and a plain "[source]" for none.
    std::string src = std::string("= Listing\n\n[source") + (*l.lang ? std::string(",") + l.lang : "") +
                      "]\n----\n" + l.code + "\n----\n";
    auto html = proc.Process(src);
    ASSERT_TRUE(html) << html.error().message();
    // Listings are focusable, so that keyboard users can scroll them.
    EXPECT_TRUE(Has(*html, "<pre class=\"highlight\" tabindex=\"0\"><code class=\"hljs")) << *html;
    CheckListing(*html, l, l.code, "asciidoc");
  }
}

TEST(Highlighting, MarkdownFencedBlocks) {
  for (const Listing& l : Listings()) {
    auto html = asciidoc::ConvertMarkdown(std::string("Intro.\n\n```") + l.lang + "\n" + l.code + "\n```\n", 60s);
    ASSERT_TRUE(html) << html.error().message();
    // A fenced block keeps the newline before its closing fence as part of the code, while the
    // AsciiDoc listing above ends without one.
    CheckListing(*html, l, l.code + "\n", "markdown");
  }
}

TEST(Highlighting, OtherBlocksAndCalloutsStayAsTheyWere) {
  asciidoc::Processor proc("https://viewer.example", 60s);
  // Covers the neighbours of a source block. The callout in the Python comment must still become a
  // numbered marker in highlighted code, while the plain listing and the literal block keep a bare
  // pre without a code element or highlighting class. They are focusable all the same.
  auto html = proc.Process(
      "[source,python]\n----\nprint(1)  # <1>\n----\n<1> Prints.\n\n"
      "----\nplain listing <x>\n----\n\n"
      "....\nliteral\n....\n\n"
      "Inline `code` here.\n");
  ASSERT_TRUE(html) << html.error().message();
  EXPECT_TRUE(Has(*html, R"(<span class="hljs-built_in">print</span>)")) << *html;
  EXPECT_TRUE(Has(*html, R"(<i class="conum" data-value="1"></i><b>(1)</b>)")) << *html;
  EXPECT_TRUE(Has(*html, "<pre tabindex=\"0\">plain listing &lt;x&gt;</pre>")) << *html;
  EXPECT_TRUE(Has(*html, "<pre tabindex=\"0\">literal</pre>")) << *html;
  EXPECT_TRUE(Has(*html, "<code>code</code>")) << *html;

  // An indented block is a listing without a language, so it gets the hljs class but no spans;
  // inline code gets no class.
  auto md = asciidoc::ConvertMarkdown("Inline `x < y` and\n\n    indented <code>\n", 60s);
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_TRUE(Has(*md, "<code>x &lt; y</code>")) << *md;
  EXPECT_TRUE(Has(*md, "<pre tabindex=\"0\"><code class=\"hljs\">indented &lt;code&gt;\n</code></pre>")) << *md;
}

}  // namespace
