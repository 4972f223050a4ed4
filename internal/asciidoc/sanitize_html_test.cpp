#include "internal/asciidoc/sanitize_html.h"

#include <gtest/gtest.h>

#include "internal/asciidoc/processor.h"

namespace {

TEST(RemoveActiveContent, PatternRemovals) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<script>alert(1)</script>b", "ab"},
      {"a<SCRIPT type=\"text/javascript\">\nvar x = 1;\nalert(x);\n</Script>b", "ab"},
      {"<script>1</script>keep<script>2</script>", "keep"},
      {"<p onclick=\"alert(1)\">x</p>", "<p>x</p>"},
      {"<p ONMOUSEOVER = 'alert(1)' class=\"c\">x</p>", "<p class=\"c\">x</p>"},
      {"<img src=x onerror=alert(1)>", "<img src=x>"},
      {"<a href=\"JavaScript:alert(1)\">x</a>", "<a href=\"alert(1)\">x</a>"},
      {"<a href=\"data: text/html;base64,AAAA\">x</a>", "<a href=\";base64,AAAA\">x</a>"},
      // The removals act on the text, visible content included.
      {"<p>The javascript: scheme</p>", "<p>The  scheme</p>"},
      {"<code>content='x'</code>", "<code>c</code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(asciidoc::RemoveActiveContent(c.in), c.want) << c.in;
}

TEST(SanitizeHTML, PatternRemovalsThenAllowlist) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Removal rebuilds a script tag; the allowlist still drops it.
      {"<scr<script>x</script>ipt>alert(1)</scr<script>x</script>ipt>ok", "ok"},
      {R"~(<a href="&#106;avascript:alert(1)">x</a>)~", "<a>x</a>"},
      {R"~(<a href="java&#x09;script:alert(1)">x</a>)~", "<a>x</a>"},
      {R"~(<iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>)~", ""},
      {R"~(<object data="x"></object><embed src="x"><base href="https://evil.example/">)~", ""},
      {R"~(<form action="https://evil.example/"><input name="q"></form>)~", ""},
      {R"~(<meta http-equiv="refresh" content="0;url=https://evil.example/">)~", ""},
      {R"~(<svg><animate attributeName="href" values="javascript:alert(1)"/></svg>)~", ""},
      {R"~(<p class="c" id="i">ok <em>fine</em></p>)~", R"~(<p class="c" id="i">ok <em>fine</em></p>)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(asciidoc::SanitizeHTML(c.in), c.want) << c.in;
  EXPECT_EQ(asciidoc::Processor::sanitizeHTML("<b onclick=x>b</b>"), "<b>b</b>");
}

}  // namespace
