// Contextual escaping, checked against the output of Go's html/template for the same
// templates and values (testdata/gen_escape_cases.go writes escape_cases.inc).
#include <gtest/gtest.h>

#include "platform/template/template.h"

namespace {

enum class Kind { Text, HTML, JS };
struct HostileValue {
  Kind kind;
  const char* text;
};
struct EscapeCase {
  int context;
  int value;
  const char* expected;
};
struct StructuralCase {
  const char* source;
  const char* expected;  // nullptr: escaping must fail
};

#include "platform/template/testdata/escape_cases.inc"

tmpl::Value toValue(const HostileValue& v) {
  switch (v.kind) {
    case Kind::HTML: return tmpl::HTML{v.text};
    case Kind::JS: return tmpl::JS{v.text};
    default: return std::string(v.text, std::char_traits<char>::length(v.text));
  }
}

// The value table holds one string with a NUL byte; keep its full length.
tmpl::Value valueAt(int i) {
  const HostileValue& v = kValues[i];
  if (std::string_view(v.text) == "nul") return std::string("nul\0byte", 8);
  return toValue(v);
}

TEST(Escape, HostileValuesInEveryContext) {
  int failures = 0;
  for (size_t ci = 0; ci < std::size(kContexts); ++ci) {
    tmpl::Set set;
    ASSERT_TRUE(set.Parse("t", kContexts[ci])) << kContexts[ci];
    for (const EscapeCase& c : kCases) {
      if (c.context != static_cast<int>(ci)) continue;
      auto got = set.Execute("t", valueAt(c.value));
      ASSERT_TRUE(got) << kContexts[ci] << ": " << got.error().message();
      if (*got != c.expected) {
        ++failures;
        ADD_FAILURE() << "context " << kContexts[ci] << "\nvalue   " << kValues[c.value].text
                      << "\nwant    " << c.expected << "\ngot     " << *got;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Escape, WholeTemplates) {
  tmpl::Value data = tmpl::Map{{"A", "<x'\">"},
                               {"U", "javascript:x"},
                               {"H", tmpl::HTML{"<b>h</b>"}},
                               {"L", tmpl::List{1, 2, 3}}};
  for (const StructuralCase& c : kStructural) {
    tmpl::Set set;
    ASSERT_TRUE(set.Parse("t", c.source)) << c.source;
    auto got = set.Execute("t", data);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.source << " gave " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.source << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.source;
  }
}

TEST(Escape, ErrorsNameTheProblem) {
  struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"<a href=\"{{.}}", "template: t: ends in a non-text context: {stateURL delimDoubleQuote"},
      {"{{if .}}<a href=\"{{end}}x\">", "template: t:1:1: {{if}} branches end in different contexts"},
      {"<script>var s = `${ {{.}}", "ends in a non-text context: {stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript jsBraceDepth0}"},
      {"<script>var s = `${`${`${`${`${`${`${`${`${ 1 }`}`}`}`}`}`}`}`}`}`;</script>", "JS template literals nested too deeply"},
      {"<script>{{if .}}`${ {{end}}`</script>", "{{if}} branches end in different contexts"},
      {"<a href=\"{{if .}}/x?a=1{{else}}/y{{end}}&b={{.}}\">", "t:1:44: {{.}} appears in an ambiguous context within a URL"},
      {"{{template \"missing\" .}}", "template: t:1:1: no such template \"missing\""},
      {"<p {{.}}\"=x>", "in attribute name"},
      {"{{. | html | print}}", "predefined escaper \"html\" disallowed in template"},
  };
  for (const auto& c : cases) {
    tmpl::Set set;
    ASSERT_TRUE(set.Parse("t", c.source)) << c.source;
    auto got = set.Execute("t", tmpl::Value("v"));
    ASSERT_FALSE(got) << c.source;
    EXPECT_NE(got.error().message().find(c.message), std::string::npos)
        << c.source << " -> " << got.error().message();
    // The failure is remembered: a second execution fails the same way.
    auto again = set.Execute("t", tmpl::Value("v"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), got.error().message());
  }
}

// Cases from the test suite of current Go releases for the escaping faults that Go fixed after
// 1.19 (which escape_cases.inc was generated with), and for a CSS check that never matched.
TEST(Escape, ScriptsStylesAndUnquotedValuesAsCurrentGo) {
  struct {
    const char* source;
    const char* expected;
  } cases[] = {
      // An empty unquoted value must not let the next attribute become its value.
      {"<p name={{.U}}>", "<p name=ZgotmplZ>"},
      {"<p href={{.U}}>", "<p href=ZgotmplZ>"},
      {"<a title={{.U}} href=\"/x\">", "<a title=ZgotmplZ href=\"/x\">"},
      {"<p name=\"{{.U}}\">", "<p name=\"\">"},
      {"<p title={{.E}}>", "<p title=ZgotmplZ>"},
      // Template literals: values are escaped for the literal, substitutions are script.
      {"<script>var a = `{{.I}}`</script>",
       "<script>var a = `\\u0024\\u007b asd \\u0060\\u0060 \\u007d`</script>"},
      {"<script>var a = `${ `{{.I}}` }`</script>",
       "<script>var a = `${ `\\u0024\\u007b asd \\u0060\\u0060 \\u007d` }`</script>"},
      {"<script>var a = `${ var a = \"{{\"a \\\" d\"}}\" }`</script>",
       "<script>var a = `${ var a = \"a \\u0022 d\" }`</script>"},
      {"<script>var a = `x${ {a: 1}.a + {{.N}} }y`, b = {{.N}} / 2;</script>",
       "<script>var a = `x${ {a: 1}.a +  42  }y`, b =  42  / 2;</script>"},
      {"<script>var a = `</script><b>{{.C}}</b>`;</script>",
       "<script>var a = `\\x3C/script><b>\\u003cCincinnati\\u003e</b>`;</script>"},
      // HTML-like and hashbang comments in scripts are dropped like the other comments.
      {"<script>before <!-- beep\nbetween\nbefore-->boop\n</script>",
       "<script>before \nbetween\nbefore\n</script>"},
      {"<script>#! beep\n</script>", "<script>\n</script>"},
      {"<script>x = 1 <!-- {{.C}}\ny = {{.N}}</script>", "<script>x = 1 \ny =  42 </script>"},
      // "<!--", "<script" and "</script" in script literals are escaped.
      {"<script>var a = \"asd < 123 <!-- 456 < fgh <script jkl < 789 </script\"</script>",
       "<script>var a = \"asd < 123 \\x3C!-- 456 < fgh \\x3Cscript jkl < 789 \\x3C/script\"</script>"},
      {"<script>var a = \"<!-- <ScripT </ScripT\"</script>",
       "<script>var a = \"\\x3C!-- \\x3CScripT \\x3C/ScripT\"</script>"},
      {"<script>var a = /<!-- <ScripT </ScripT/</script>",
       "<script>var a = /\\x3C!-- \\x3CScripT \\x3C/ScripT/</script>"},
      // Every JavaScript white space character separates tokens: after "return" and a
      // no-break space, a slash starts a regular expression.
      {"<script>return\xc2\xa0/{{\"a+b\"}}/</script>", "<script>return\xc2\xa0/a\\u002bb/</script>"},
      {"<script>return\xe3\x80\x80/{{\"a+b\"}}/</script>", "<script>return\xe3\x80\x80/a\\u002bb/</script>"},
      // Angle brackets are refused in CSS values: "<" and the text "/style>" would end the
      // style element.
      {"<style>{{\"<\"}}/style><script>alert(1)</script></style>",
       "<style>ZgotmplZ/style><script>alert(1)</script></style>"},
      {"<p style=\"color: {{\">\"}}\">", "<p style=\"color: ZgotmplZ\">"},
      // The identifier check sees through hyphens, escapes and comments.
      {"<p style=\"{{\"-moz-binding(alert(1337))\"}}: ...\">", "<p style=\"ZgotmplZ: ...\">"},
      {"<p style=\"{{\"  -mo\\\\7a-B\\x00I/**/nding(alert(1337))\"}}: ...\">", "<p style=\"ZgotmplZ: ...\">"},
      {"<p style=\"border-{{\"left\"}}: 0\">", "<p style=\"border-left: 0\">"},
      // The URL of a meta refresh is filtered like any URL; other meta content is text.
      {"<meta http-equiv=\"refresh\" content=\"asd; url={{\"javascript:alert(1)\"}}; asd; url={{\"vbscript:alert(1)\"}}; asd\">",
       "<meta http-equiv=\"refresh\" content=\"asd; url=#ZgotmplZ; asd; url=#ZgotmplZ; asd\">"},
      {"<meta http-equiv=\"refresh\" content=\"0; URL = {{\"https://x.example/a?b=1&c=2\"}}\">",
       "<meta http-equiv=\"refresh\" content=\"0; URL = https://x.example/a?b=1&amp;c=2\">"},
      {"<meta name=\"description\" content=\"{{\"javascript: a word\"}}\"><p>{{.C}}</p>",
       "<meta name=\"description\" content=\"javascript: a word\"><p>&lt;Cincinnati&gt;</p>"},
  };
  tmpl::Value data = tmpl::Map{{"U", tmpl::Value()}, {"E", ""}, {"I", "${ asd `` }"},
                               {"N", 42}, {"C", "<Cincinnati>"}};
  for (const auto& c : cases) {
    tmpl::Set set;
    ASSERT_TRUE(set.Parse("t", c.source)) << c.source;
    auto got = set.Execute("t", data);
    ASSERT_TRUE(got) << c.source << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.source;
  }
}

// A template called inside a substitution gets its own copy: the brace depths are part of
// the context it is escaped for.
TEST(Escape, TemplateCalledInsideTemplateLiteralSubstitution) {
  tmpl::Set set;
  ASSERT_TRUE(set.Parse("t",
                        "{{define \"v\"}}{ x: {{.}} }{{end}}"
                        "<script>var a = `${ {{template \"v\" .}} }`, b = {{template \"v\" .}};</script>"));
  // A value in script is a double-quoted string, where "`" and "${" mean nothing.
  auto got = set.Execute("t", tmpl::Value("`${1}`"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            "<script>var a = `${ { x: \"`${1}`\" } }`, b = { x: \"`${1}`\" };</script>");
}

TEST(Escape, TemplateCalledFromSeveralContextsGetsOneCopyPerContext) {
  tmpl::Set set;
  ASSERT_TRUE(set.Parse("components.html", "{{define \"name\"}}{{.}}{{end}}"));
  ASSERT_TRUE(set.Parse("base.html",
                        "<title>{{template \"name\" .}}</title>"
                        "<a href=\"/u/{{template \"name\" .}}\" title=\"{{template \"name\" .}}\">"
                        "{{template \"name\" .}}</a>"
                        "<script>let n = {{template \"name\" .}};</script>"));
  auto got = set.Execute("base.html", tmpl::Value("a b<&>"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            "<title>a b&lt;&amp;&gt;</title><a href=\"/u/a%20b%3c&amp;%3e\" title=\"a b&lt;&amp;&gt;\">"
            "a b&lt;&amp;&gt;</a><script>let n = \"a b\\u003c\\u0026\\u003e\";</script>");
  // Running the called template on its own still escapes for HTML text.
  auto alone = set.Execute("name", tmpl::Value("<i>"));
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_EQ(*alone, "&lt;i&gt;");
}

TEST(Escape, TrustedKindsAreInsertedUnchangedOnlyWhereTheyFit) {
  tmpl::Set set;
  ASSERT_TRUE(set.Parse("t",
                        "{{.H}}|<p title=\"{{.H}}\">|<script type=\"application/ld+json\">{{.J}}</script>"
                        "|<script>var h = {{.H}};</script>|<p>{{.J}}</p>|<a href=\"{{.U}}\">"));
  tmpl::Value data = tmpl::Map{{"H", tmpl::HTML{"<b>x</b>"}},
                               {"J", tmpl::JS{"{\"a\":\"</b>\"}"}},
                               {"U", tmpl::URL{"javascript:void(0)"}}};
  auto got = set.Execute("t", data);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            "<b>x</b>|<p title=\"x\">|<script type=\"application/ld+json\">{\"a\":\"</b>\"}</script>"
            "|<script>var h = \"\\u003cb\\u003ex\\u003c/b\\u003e\";</script>"
            "|<p>{&#34;a&#34;:&#34;&lt;/b&gt;&#34;}</p>|<a href=\"javascript:void%280%29\">");
}

}  // namespace
