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
      {"<script>var s = `{{.}}`;</script>", "template: t:1:18: {{.}} appears in a JS template literal"},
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
