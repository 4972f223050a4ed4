/*
 * Sends whole documents through real converter processes and looks for exact pieces of HTML, for
 * pieces that must be absent and for exact error messages. The tests call Process, which does not
 * look into the memo, so each call converts anew. The last test does so from several threads on
 * one processor.
 */
#include "internal/asciidoc/processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "internal/asciidoc/test_fixtures.h"

namespace {

using namespace std::chrono_literals;

const std::string kBase = "https://viewer.example";

// Gives success a text too, so that an unexpected success shows as "ok" in the comparison and no
// absent error is read.
std::string Message(const errors::Result<std::string>& r) { return r ? "ok" : r.error().message(); }

bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }

TEST(Processor, ConvertsThroughAsciidoctor) {
  auto proc = asciidoc::NewProcessor(kBase, 60s);
  auto html = proc->Process(
      "= The Title\n\n"
      "== First Section\n\n"
      "See [[Hello World]], https://example.com[Example], nostr:naddr1qqabc and link:/local[here].\n\n"
      "NOTE: Careful.\n\n"
      "[source,js]\n----\nif (a < b) {}\n----\n\n"
      "[cols=\"1,1l\"]\n|===\n|[[Relay List]] |if [[ -f x ]]\n|===\n");
  ASSERT_TRUE(html) << html.error().message();
  // Asciidoctor starts section ids with an underscore and the sanitizer adds c-, so First Section
  // becomes c-_first_section, both in the id and in the two links to it.
  for (const char* want : {
           "<h1>The Title</h1>",
           R"~(<h2 id="c-_first_section"><a class="anchor" href="#c-_first_section"></a><a class="link" href="#c-_first_section">First Section</a></h2>)~",
           // Wiki and Nostr links point at the viewer and stay in this tab.
           R"~(<a href="https://viewer.example/events?d=hello-world">Hello World</a>)~",
           R"~(<a href="https://viewer.example/events?id=naddr1qqabc" class="bare">https://viewer.example/events?id=naddr1qqabc</a>)~",
           R"~(<a href="https://example.com" target="_blank" rel="noopener noreferrer">Example</a>)~",
           R"~(<a href="/local">here</a>)~",
           R"~(<div class="admonitionblock note">)~",
           R"~(<code class="hljs language-js" data-lang="js"><span class="hljs-keyword">if</span> (a &lt; b) {}</code>)~",
           // A literal table column keeps its text; the cell beside it links.
           R"~(<a href="https://viewer.example/events?d=relay-list">Relay List</a>)~",
           R"~(<div class="literal"><pre tabindex="0">if [[ -f x ]]</pre></div>)~",
       })
    EXPECT_TRUE(Has(*html, want)) << want << "\n--- in ---\n" << *html;
}

// The ++++ lines enclose a passthrough block, which Asciidoctor copies to its output as it is, so
// removing that markup falls to the sanitizer.
TEST(Processor, HostileContentComesOutHarmless) {
  asciidoc::Processor proc(kBase, 60s);
  auto html = proc.Process(
      "Text with <script>alert(1)</script> and a javascript:alert(2) word.\n\n"
      "++++\n"
      "<script>alert(3)</script>\n"
      "<a href=\"&#106;avascript:alert(4)\">entity</a>\n"
      "<a href=\"java&#x09;script:alert(5)\">tab</a>\n"
      "<iframe srcdoc=\"<b>x</b>\"></iframe><object data=\"x\"></object><embed src=\"x\">\n"
      "<base href=\"https://evil.example/\"><form action=\"https://evil.example/\"><input name=q></form>\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example/\">\n"
      "<svg><a xlink:href=\"javascript:alert(6)\"><text>svg</text></a></svg>\n"
      "<p onclick=alert(8) style=\"position:fixed\">para</p>\n"
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(7)>\n"
      "++++\n");
  ASSERT_TRUE(html) << html.error().message();
  // The scheme is searched for only after =" because the first paragraph names it in prose, where
  // it must stay.
  for (const char* bad : {"<script", "=\"javascript", "alert(4)", "alert(5)", "<iframe", "srcdoc", "<object", "<embed",
                          "<base", "<form", "<input", "<meta", "<svg", "<math", "onerror", "onclick", "position",
                          "evil.example", "<style"})
    EXPECT_FALSE(Has(*html, bad)) << bad << "\n--- in ---\n" << *html;
  // &#106; is the letter j, so the decoded URL has the javascript scheme: the href goes, the
  // element and its text stay.
  EXPECT_TRUE(Has(*html, "<a>entity</a>")) << *html;
  EXPECT_TRUE(Has(*html, "<p>para</p>")) << *html;
  // Prose that names the scheme keeps it.
  EXPECT_TRUE(Has(*html, "and a javascript:alert(2) word.")) << *html;
}

TEST(Processor, ConversionFailures) {
  asciidoc::testing::ConverterFixtures fixtures;
  struct Case {
    std::vector<std::string> env;
    std::chrono::milliseconds timeout;
    std::string want;
  } cases[] = {
      {{"PATH=/nonexistent-dir"}, 60s,
       "failed to convert AsciiDoc to HTML: node.js not found: exec: \"node\": executable file not found in $PATH"},
      {{fixtures.Preload("throw.js")}, 60s,
       "failed to convert AsciiDoc to HTML: asciidoctor.js conversion failed: exit status 1, stderr: Error "
       "converting AsciiDoc: boom\n"},
      {{fixtures.Preload("hang.js")}, 3000ms,
       "failed to convert AsciiDoc to HTML: asciidoctor.js conversion failed: signal: killed, stderr: converter "
       "stuck\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Made anew for each case, because the environment and the time limit are passed in when the
    // processor is constructed.
    asciidoc::Processor proc(kBase, c.timeout, c.env);
    auto start = std::chrono::steady_clock::now();
    auto html = proc.Process("= Title\n\ntext\n");
    EXPECT_EQ(Message(html), c.want);
    // Catches a hanging child that outlives its 3 s limit, and a failure reported only once a 60 s
    // limit has run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
}

// The number in each heading and link shows whether a thread got its own result: thread 2 must
// find c-_part_2 and d=link-2.
TEST(Processor, ConcurrentConversions) {
  auto proc = asciidoc::NewProcessor(kBase, 60s);
  constexpr int kThreads = 4;
  // Sized before the threads start, so each writes only its own element and nothing is reallocated
  // under them.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      auto html = proc->Process("== Part " + std::to_string(t) + "\n\nBody [[Link " + std::to_string(t) + "]].\n");
      results[t] = html ? *html : "error: " + html.error().message();
    });
  }
  // The results may be read only after all threads have been joined.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string n = std::to_string(t);
    EXPECT_TRUE(Has(results[t], "<h2 id=\"c-_part_" + n + "\">")) << results[t];
    EXPECT_TRUE(Has(results[t], "events?d=link-" + n + "\">Link " + n + "</a>")) << results[t];
  }
}

}  // namespace
