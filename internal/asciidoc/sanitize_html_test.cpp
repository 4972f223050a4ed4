/*
 * Pins the exact output of SanitizeHTML for short HTML fragments, in two tests that pull against
 * each other. The first gives text that only looks dangerous and must come back byte for byte; the
 * second pairs markup with the cleaned form it must turn into. Each result of the second test is
 * cleaned once more, so a rule that keeps changing its own output fails. A last check makes the
 * call through Processor.
 */
#include "internal/asciidoc/sanitize_html.h"

#include <gtest/gtest.h>

#include "internal/asciidoc/processor.h"

namespace {

using asciidoc::SanitizeHTML;

// Text that names schemes, handlers or tags reaches the page as written: only
// markup is ever cleaned.
TEST(SanitizeHTML, TextIsNeverChanged) {
  // These fragments are already in the form the cleaner writes, with double-quoted attributes,
  // tabindex on the pre blocks and angle brackets in text escaped. A difference in the result
  // therefore means that text was touched.
  const char* cases[] = {
      "<p>Use <code>javascript:void(0)</code> sparingly; javascript: URLs are a smell.</p>",
      "<p>A data:text/html URL can hold a whole page.</p>",
      "<pre class=\"highlight\" tabindex=\"0\"><code class=\"language-python\" data-lang=\"python\">"
      "json_data = \"payload\"\nmonth = \"May\"\nonload = 'x'</code></pre>",
      "<pre tabindex=\"0\"><code>&lt;script&gt;alert(1)&lt;/script&gt; &lt;img onerror=x&gt;</code></pre>",
      "<p>if [[ -f config.yaml ]]; then &amp;&amp; onclick=\"go()\"</p>",
  };
  for (const char* c : cases) EXPECT_EQ(SanitizeHTML(c), c);
}

// Removal has to go on until nothing matches. In the title jajavascript:vascript:go, taking out
// the inner javascript: joins the halves into javascript:go, which must be cut again to leave go;
// a single pass would leave the joined scheme.
TEST(SanitizeHTML, MarkupIsCleaned) {
  // Rows hold whole outputs, so they also fix what writing the HTML back adds: src=x gains quotes,
  // a bare controls becomes controls="", and a table gets its tbody.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<script>alert(1)</script>b", "ab"},
      {"<scr<script>x</script>ipt>alert(1)</scr<script>x</script>ipt>ok", "xipt&gt;alert(1)xipt&gt;ok"},
      {"<p onclick=\"alert(1)\" ONMOUSEOVER = 'x'>x</p>", "<p>x</p>"},
      {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
      {R"~(<a href="JavaScript:alert(1)">x</a>)~", "<a>x</a>"},
      {R"~(<a href="&#106;avascript:alert(1)">x</a>)~", "<a>x</a>"},
      {R"~(<a href="java&#x09;script:alert(1)">x</a>)~", "<a>x</a>"},
      {R"~(<a href="data:text/html;base64,AAAA">x</a>)~", "<a>x</a>"},
      // Pattern removals in attribute values, also where a removal joins halves.
      {R"~(<a href="/x?u=javascript:1" title="jajavascript:vascript:go">x</a>)~", R"~(<a href="/x?u=1" title="go">x</a>)~"},
      {R"~(<img alt="data: text/html page" src="/i.png">)~", R"~(<img alt=" page" src="/i.png">)~"},
      {R"~(<iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>)~", ""},
      {R"~(<object data="x"></object><embed src="x"><base href="https://evil.example/">)~", ""},
      {R"~(<form action="https://evil.example/"><input name="q"></form>)~", ""},
      {R"~(<meta http-equiv="refresh" content="0;url=https://evil.example/">)~", ""},
      {R"~(<svg><animate attributeName="href" values="javascript:alert(1)"/></svg>)~", ""},
      // Ids are the content's own; classes only the converters'.
      {R"~(<p class="paragraph lead notice-success" id="main">ok</p>)~", R"~(<p class="paragraph lead" id="c-main">ok</p>)~"},
      {R"~(<div class="site-header"><a href="#main">x</a></div>)~", R"~(<div><a href="#c-main">x</a></div>)~"},
      {R"~(<h2 id="a">1</h2><h2 id="a">2</h2><h2 id="">3</h2><h2 id="two words">4</h2>)~",
       R"~(<h2 id="c-a">1</h2><h2>2</h2><h2>3</h2><h2 id="c-two-words">4</h2>)~"},
      {R"~(<div class="sect1 sect12 sectlevel3 halign-left language-c++ fa-check-square-o toc">x</div>)~",
       R"~(<div class="sect1 sect12 sectlevel3 halign-left language-c++ fa-check-square-o toc">x</div>)~"},
      {R"~(<span class="hljs-title function_ hljs-built_in _ x_y sect1a">f</span>)~",
       R"~(<span class="hljs-title function_ hljs-built_in">f</span>)~"},
      // What articles use: media sources, anchor names, direction, ruby, raster data images.
      {R"~(<video controls><source src="/v.mp4" type="video/mp4"><source src="javascript:x" srcset="x"></video>)~",
       R"~(<video controls=""><source src="/v.mp4" type="video/mp4"><source></video>)~"},
      {R"~(<source src="/v.mp4"><picture><source srcset="/a.png"></picture>)~", ""},
      {R"~(<a name="top"></a><p dir="RTL">שלום</p><p dir="sideways">x</p>)~",
       R"~(<a id="c-top"></a><p dir="rtl">שלום</p><p>x</p>)~"},
      {R"~(<a name="x" id="y">1</a><a name="y">2</a>)~", R"~(<a id="c-y">1</a><a>2</a>)~"},
      {R"~(<input type="checkbox" checked><input type="checkbox" aria-label="x" disabled>)~",
       R"~(<input type="checkbox" checked="" disabled="" aria-label="done"><input type="checkbox" disabled="" aria-label="not done">)~"},
      {R"~(<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>)~", R"~(<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>)~"},
      {R"~(<img src="data:image/png;base64,iVBORw0KGgo=" alt="p"><img src="data:image/webp;base64,UklG">)~",
       R"~(<img src="data:image/png;base64,iVBORw0KGgo=" alt="p"><img src="data:image/webp;base64,UklG">)~"},
      {R"~(<img src="data:image/svg+xml;base64,PHN2Zz4="><img src="data:text/html,x"><a href="data:image/png;base64,AA">x</a>)~",
       R"~(<img><img><a>x</a>)~"},
      // Blocks that may scroll take the keyboard focus.
      {"<table><tr><td>1</td></tr></table>", R"~(<table tabindex="0"><tbody><tr><td>1</td></tr></tbody></table>)~"},
      {R"~(<div class="admonitionblock note"><table><tr><td class="icon"><i class="fa icon-note" title="Note"></i></td></tr></table></div>)~",
       R"~(<div class="admonitionblock note"><table><tbody><tr><td class="icon"><i class="fa icon-note" title="Note"></i></td></tr></tbody></table></div>)~"},
  };
  for (const auto& c : cases) {
    std::string once = SanitizeHTML(c.in);
    // The input is printed because rows have no names, and EXPECT lets the remaining rows run
    // after a mismatch.
    EXPECT_EQ(once, c.want) << c.in;
    // Matters most where a rule adds something: id main becomes c-main, and a second pass must not
    // make it c-c-main. It starts from the real output, not from want, so it tells something even
    // when the row has just failed.
    EXPECT_EQ(SanitizeHTML(once), once) << "not a fixed point: " << c.in;
  }
  // One unquoted handler is enough here: the rules are covered above, and this shows that the
  // static call on Processor cleans too.
  EXPECT_EQ(asciidoc::Processor::sanitizeHTML("<b onclick=x>b</b>"), "<b>b</b>");
}

}  // namespace
