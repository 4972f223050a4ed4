/*
 * Checks the template set from the outside: what it prints, the text of its errors, how files name
 * templates, and use from several threads. The language and error tables go through run, which
 * builds a new set, parses one source as "t", executes it and folds the outcome into one string,
 * so output and failures can both be compared as text. Tests that need real files use a fixture
 * with its own temporary directory.
 */
#include "platform/template/template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using tmpl::HTML;
using tmpl::List;
using tmpl::Map;
using tmpl::Value;

// Newest is present but empty, while the .Missing used in the tables has no entry at all; both
// must behave alike. M lists its keys out of order so that a range over it shows the sorting.
Value testData() {
  return Map{
      {"Title", "Home & <Garden>"},
      {"N", 3},
      {"Zero", 0},
      {"F", 2.5},
      {"T", true},
      {"Empty", ""},
      {"L", List{"a", "b", "c"}},
      {"Nums", List{1, 2, 3, 4}},
      {"None", List{}},
      {"M", Map{{"z", 26}, {"a", 1}, {"m", 13}}},
      {"Items", List{Map{{"Name", "one"}, {"Tags", List{"x"}}}, Map{{"Name", "two"}}}},
      {"Body", HTML{"<em>hi</em>"}},
      {"Newest", Value()},
      {"Fn", tmpl::Func([](std::span<const Value> a) -> errors::Result<Value> {
         // Returns how many arguments arrived, so {{call .Fn 1 2 3}} must print 3.
         return Value(static_cast<int64_t>(a.size()));
       })},
  };
}

// The PARSE: and EXEC: prefixes show which stage failed. Functions go in before Parse, because an
// unknown function name is a parse error. The default data is built anew for each call that omits
// it.
std::string run(const std::string& src, const Value& data = testData(),
                const std::map<std::string, tmpl::Func>& funcs = {}) {
  tmpl::Set set;
  set.Funcs(funcs);
  auto st = set.Parse("t", src);
  if (!st) return "PARSE: " + st.error().message();
  auto r = set.Execute("t", data);
  if (!r) return "EXEC: " + r.error().message();
  return *r;
}

// Expected text is after escaping, so a literal < that opens no tag comes out as an entity even
// when it stands in the template itself. In the loop over 1 2 3 4, 2 is skipped and 4 breaks,
// leaving 13. A piped value becomes the last argument, so "x" piped into printf "%s%s" "y" gives
// yx. print puts a space between two operands when neither is a string, hence 1 2ab3.
TEST(Template, LanguageFeatures) {
  struct {
    const char* src;
    const char* want;
  } cases[] = {
      // fields, missing keys and absent values
      {"{{.Title}}", "Home &amp; &lt;Garden&gt;"},
      {"[{{.Missing}}][{{.Missing.Deeper}}][{{.Newest.Title}}]", "[][][]"},
      {"{{if .Missing}}yes{{else}}no{{end}} {{if .Newest}}yes{{else}}no{{end}}", "no no"},
      {"{{with .Newest}}{{.Title}}{{else}}none{{end}}", "none"},
      {"{{(index .Items 0).Name}} {{with index .Items 1}}{{.Name}}{{end}}", "one two"},
      // truth
      {"{{if .Zero}}a{{else if .Empty}}b{{else if .None}}c{{else if .T}}d{{end}}", "d"},
      {"{{if .F}}f{{end}}{{if .L}}l{{end}}{{if .M}}m{{end}}", "flm"},
      // variables and scope
      {"{{$x := 1}}{{if .T}}{{$x = 2}}{{$y := 5}}{{end}}{{$x}}", "2"},
      {"{{$t := .Title}}{{with .Items}}{{$t}}|{{$.N}}{{end}}", "Home &amp; &lt;Garden&gt;|3"},
      // range over lists and maps, else, break, continue
      {"{{range .L}}<{{.}}>{{end}}", "&lt;a>&lt;b>&lt;c>"},
      {"{{range $i, $e := .L}}{{$i}}={{$e}};{{end}}", "0=a;1=b;2=c;"},
      {"{{range $k, $v := .M}}{{$k}}:{{$v}} {{end}}", "a:1 m:13 z:26 "},
      {"{{range .None}}x{{else}}empty{{end}}{{range .Missing}}x{{else}}absent{{end}}", "emptyabsent"},
      {"{{range .Nums}}{{if eq . 2}}{{continue}}{{end}}{{if gt . 3}}{{break}}{{end}}{{.}}{{end}}", "13"},
      {"{{range $e := .Nums}}{{$e}}{{end}}", "1234"},
      // trim markers and comments
      {"a  {{- 1 -}}  b {{/* gone */}}c {{- /* gone too */ -}} d", "a1b cd"},
      // pipelines and parenthesised calls
      {"{{.N | printf \"%d items\"}} {{printf \"%s-%s\" (index .L 0) (index .L 2)}}", "3 items a-c"},
      {"{{\"x\" | printf \"%s%s\" \"y\"}}", "yx"},
      // built-ins
      {"{{and 1 0 \"x\"}} {{and 1 2}} {{or 0 \"\" \"z\"}} {{or 0 \"\"}} {{not .T}}", "0 2 z  false"},
      {"{{and .Newest .Newest.Missing.Chain}}|{{or .T .Newest.X}}", "|true"},
      {"{{len .L}} {{len .M}} {{len .Title}} {{index .L 1}} {{index .M \"z\"}} {{index .Items 0 \"Name\"}}",
       "3 3 15 b 26 one"},
      {"{{slice .L 1}} {{slice .L 1 2}} {{slice \"hello\" 1 3}} {{len (slice .Nums 0 4 4)}}", "[b c] [b] el 4"},
      {"{{eq .N 3}} {{eq .N 1 2 3}} {{eq \"a\" \"b\"}} {{ne .N 3}} {{eq .F 2.5}} {{eq .N 3.0}}",
       "true true false false true true"},
      {"{{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 2}} {{eq .Missing .Newest}}", "true true true false true"},
      {"{{print 1 2 \"a\" \"b\" 3}}|{{println \"x\" 1}}|{{printf \"%5.2f|%-3d|%x|%q|%v|%t|%03d\" .F 7 255 \"q\" .L .T 5}}",
       "1 2ab3|x 1\n| 2.50|7  |ff|&#34;q&#34;|[a b c]|true|005"},
      {"{{printf \"%d %s\" 1}}", "1 %!s(MISSING)"},
      {"{{urlquery \"a b&c\"}} {{html \"<a>\"}} {{js \"it's <x>\"}}", "a&#43;b%26c &lt;a&gt; it\\&#39;s \\u003Cx\\u003E"},
      {"{{call .Fn 1 2 3}}", "3"},
      {"{{1e3}} {{0x1F}} {{'a'}} {{-7}} {{1_000}} {{.F}}", "1000 31 97 -7 1000 2.5"},
      // define, template, block
      {"{{define \"item\"}}[{{.}}]{{end}}{{range .L}}{{template \"item\" .}}{{end}}", "[a][b][c]"},
      {"{{block \"greet\" .Title}}Hi {{.}}{{end}}!", "Hi Home &amp; &lt;Garden&gt;!"},
      {"{{define \"t2\"}}{{.}}{{end}}{{template \"t2\"}}|", "|"},
      // HTML values are inserted unchanged in text
      {"<div>{{.Body}}</div>", "<div><em>hi</em></div>"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.src), c.want) << c.src;
}

// The type of a function's result decides its escaping: a plain string is treated as text, while
// an HTML value goes into HTML text unchanged.
TEST(Template, RegisteredFunctions) {
  std::map<std::string, tmpl::Func> funcs = {
      {"upper", [](std::span<const Value> a) -> errors::Result<Value> {
         std::string s = a.size() == 1 ? a[0].String() : "";
         // toupper needs a value that fits unsigned char, and a plain char may be negative for
         // non-ASCII bytes, hence the cast.
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return Value(s);
       }},
      {"fail", [](std::span<const Value>) -> errors::Result<Value> {
         return errors::Fail("dict requires an even number of arguments");
       }},
      {"icon", [](std::span<const Value>) -> errors::Result<Value> { return Value(HTML{"<svg/>"}); }},
  };
  // Escaping comes after the function, otherwise the entity names would be in capitals too.
  EXPECT_EQ(run("{{upper .Title}} {{.Title | upper}}", testData(), funcs),
            "HOME &amp; &lt;GARDEN&gt; HOME &amp; &lt;GARDEN&gt;");
  EXPECT_EQ(run("<p>{{icon \"x\"}}</p>", testData(), funcs), "<p><svg/></p>");
  // Results taken out of temporaries (a map built by a call) outlive the call.
  funcs["dict"] = [](std::span<const Value> a) -> errors::Result<Value> {
    Map m;
    // Takes arguments in pairs and drops an odd last one: with 5 arguments the pairs start at 0
    // and 2.
    for (size_t i = 0; i + 1 < a.size(); i += 2) m[a[i].String()] = a[i + 1];
    return Value(std::move(m));
  };
  // The strings are too long for the usual inline storage, so a reference into a map that was
  // already destroyed is more likely to show. The three sources cover index, a chain of fields two
  // maps deep, and a variable set by with.
  EXPECT_EQ(run("{{index (dict \"k\" \"a long value that does not fit inline\") \"k\"}}|"
                "{{(dict \"a\" (dict \"b\" \"another long value, nested two deep\")).a.b}}|"
                "{{with $v := index (dict \"k\" \"kept alive by the variable, long enough\") \"k\"}}{{$v}}{{end}}",
                testData(), funcs),
            "a long value that does not fit inline|another long value, nested two deep|"
            "kept alive by the variable, long enough");
  // A function name followed by fields: called without arguments, then the fields.
  funcs["site"] = [](std::span<const Value>) -> errors::Result<Value> {
    return Value(Map{{"Name", "a site name long enough to be allocated"}});
  };
  EXPECT_EQ(run("{{site.Name}}|{{len site.Name}}", testData(), funcs), "a site name long enough to be allocated|39");
  // fail starts at column 5: two characters of text, two braces, then the name. The "ok" already
  // produced is not returned.
  EXPECT_EQ(run("ok{{fail 1 2 3}}", testData(), funcs),
            "EXEC: template: t:1:5: executing \"t\" at <fail 1 2 3>: error calling fail: dict requires an "
            "even number of arguments");
  // A function used before it is registered is a parse error.
  EXPECT_EQ(run("{{upper .Title}}"), "PARSE: template: t:1:3: function \"upper\" not defined");
}

// Columns count from 1 and point at different places. A stray end or else is reported at its
// opening braces, but break at the word itself: range and end take 19 characters, the braces
// columns 20 and 21, so break is at 22. An if cut off by the end of input is reported one past the
// last character, so the 10 characters of the first row give column 11.
TEST(Template, ParseErrorsNameTemplateLineAndColumn) {
  struct {
    const char* src;
    const char* want;
  } cases[] = {
      {"{{if .A}}x", "template: t:1:11: unexpected EOF in if"},
      {"ok\n  {{end}}", "template: t:2:3: unexpected {{end}}"},
      {"a\nb {{else}}", "template: t:2:3: unexpected {{else}}"},
      {"{{.A", "template: t:1:3: unclosed action"},
      {"{{\"abc}}", "template: t:1:3: unterminated quoted string"},
      {"x\n{{/* never closed }}", "template: t:2:1: unclosed comment"},
      {"{{$x}}", "template: t:1:3: undefined variable \"$x\""},
      {"{{range .L}}{{end}}{{break}}", "template: t:1:22: {{break}} outside {{range}}"},
      {"{{.A | 3}}", "template: t:1:8: non executable command in pipeline stage 2"},
      {"{{if}}{{end}}", "template: t:1:5: missing value for if"},
      {"{{template .A}}", "template: t:1:12: unexpected \".A\" in template clause"},
      {"{{range .L}}{{else}}{{else}}{{end}}", "template: t:1:21: unexpected {{else}}"},
      {"{{(1}}", "template: t:1:5: unclosed left paren"},
      {"{{1 2)}}", "template: t:1:6: unexpected right paren"},
      {"{{3x}}", "template: t:1:3: bad number syntax"},
      {"{{$x := 1}}{{define \"d\"}}{{$x}}{{end}}", "template: t:1:28: undefined variable \"$x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.src), std::string("PARSE: ") + c.want) << c.src;
}

// The rows hold a fragment of the message; the first two also spell out the position and the
// failing action. The template r calls itself without end, so it stops only at the depth limit.
TEST(Template, ExecutionErrorsStopAndAreReturned) {
  struct {
    const char* src;
    const char* want;
  } cases[] = {
      {"before {{index .L 5}} after", "template: t:1:10: executing \"t\" at <index .L 5>: error calling index: index out of range: 5"},
      {"{{.Title.Len}}", "template: t:1:3: executing \"t\" at <.Title.Len>: can't evaluate field Len in type string"},
      {"{{len 3}}", "error calling len: len of type int"},
      {"{{lt .L 1}}", "error calling lt: invalid type for comparison"},
      {"{{eq \"a\" 1}}", "error calling eq: incompatible types for comparison"},
      {"{{range .N}}{{end}}", "range can't iterate over 3"},
      {"{{call .Title}}", "error calling call: non-function of type string"},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}", "exceeded maximum template depth (1000)"},
      {"{{slice .L 2 1}}", "error calling slice: invalid slice index: 2 > 1"},
      {"{{.Title 1}}", "Title is not a method but has arguments"},
  };
  for (const auto& c : cases) {
    std::string got = run(c.src);
    EXPECT_EQ(got.rfind("EXEC: ", 0), 0u) << c.src << " -> " << got;
    EXPECT_NE(got.find(c.want), std::string::npos) << c.src << " -> " << got;
    // The word is literal text ahead of the failing action in the first row; finding it would mean
    // that half-made output came back.
    EXPECT_EQ(got.find("before"), std::string::npos) << "partial output leaked: " << got;
  }
}

// Gives each test a directory whose name includes the test's, and removes it afterwards, also when
// an ASSERT leaves the body early.
class TemplateFiles : public ::testing::Test {
 protected:
  std::filesystem::path dir_;
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tmpl_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // caller can parse the file.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
};

// Parse order decides: the page's title replaces the default body of the block in base, and footer
// goes from old to new. The final empty footer changes nothing, as parse keeps a definition that
// has content. base.html calls content before any file has defined it, which works because parsing
// does not need the called template.
TEST_F(TemplateFiles, FilesNameTemplatesAndLaterDefinitionsWin) {
  std::string comp = write("components.html",
                           "{{define \"card\"}}<div class=\"card\">{{.Title}}</div>{{end}}"
                           "{{define \"footer\"}}old{{end}}");
  std::string base = write("base.html",
                           "<!DOCTYPE html><html><head><title>{{block \"title\" .}}{{.Title}}{{end}}</title></head>"
                           "<body>{{template \"content\" .}}{{template \"footer\" .}}</body></html>");
  std::string page = write("page.html",
                           "{{define \"title\"}}Page: {{.Title}}{{end}}"
                           "{{define \"content\"}}{{template \"card\" .}}{{end}}"
                           "{{define \"footer\"}}new{{end}}{{define \"footer\"}}{{end}}");
  tmpl::Set set;
  ASSERT_TRUE(set.ParseFiles({comp, base, page}));
  EXPECT_TRUE(set.Has("components.html"));
  EXPECT_TRUE(set.Has("base.html"));
  EXPECT_TRUE(set.Has("card"));
  EXPECT_FALSE(set.Has("nothing"));
  auto r = set.Execute("base.html", Map{{"Title", "A<B"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            "<!DOCTYPE html><html><head><title>Page: A&lt;B</title></head>"
            "<body><div class=\"card\">A&lt;B</div>new</body></html>");
  // Parsing after execution is refused.
  EXPECT_FALSE(set.Parse("late", "x"));
}

TEST_F(TemplateFiles, MissingFileAndParseErrorInFile) {
  tmpl::Set set;
  auto st = set.ParseFiles({(dir_ / "nope.html").string()});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + (dir_ / "nope.html").string() + ": no such file or directory");
  // A directory opens but cannot be read; it is not taken for an empty template.
  std::filesystem::create_directory(dir_ / "dir.html");
  st = set.ParseFiles({(dir_ / "dir.html").string()});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read " + (dir_ / "dir.html").string() + ": is a directory");
  EXPECT_FALSE(set.Has("dir.html"));
  std::string bad = write("bad.html", "line one\n{{if .X}}\n");
  st = set.ParseFiles({bad});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: bad.html:3:1: unexpected EOF in if");
}

// x prints into an attribute and into text, and y, defined in the source of a, is called by b
// inside a URL. The two entries thus draw on one set of trees while threads compete to escape
// them.
TEST(Template, ExecuteIsSafeFromManyThreads) {
  tmpl::Set set;
  ASSERT_TRUE(set.Parse("a", "{{define \"x\"}}<b title=\"{{.}}\">{{.}}</b>{{end}}{{define \"y\"}}{{.}}{{end}}{{range .L}}{{template \"x\" .}}{{end}}"));
  ASSERT_TRUE(set.Parse("b", "<a href=\"/{{template \"y\" .Title}}\">"));
  const std::string wantA =
      "<b title=\"a\">a</b><b title=\"b\">b</b><b title=\"c\">c</b>";
  // In the URL the spaces and angle brackets are percent-encoded, while & is kept and then escaped
  // for the attribute.
  const std::string wantB = "<a href=\"/Home%20&amp;%20%3cGarden%3e\">";
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while threads run; what is captured by
    // reference outlives them thanks to the joins.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        // Both entry points are escaped lazily by whichever thread comes first.
        auto r = set.Execute(i % 2 ? "a" : "b", testData());
        // Mismatches are counted here and checked once after the joins. Eight threads with 50 runs
        // each give 400 renders, half for each entry.
        if (!r || *r != (i % 2 ? wantA : wantB)) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
