/*
 * Tests the template functions, mostly through the same table that templates use, together with
 * the date formats, the structured data and the JSON quoting of this namespace. The call helper
 * runs a function by name and str unpacks a string result. Tests that depend on the time zone use
 * a fixture that changes TZ for the whole process and puts it back afterwards. The icon test also
 * reads real files, so it needs the repository root as working directory.
 */
#include "internal/generator/funcs.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/generator/dates.h"
#include "internal/generator/jsonenc.h"
#include "internal/generator/structured_data.h"
#include "internal/nostr/naddr.h"

namespace generator {
namespace {

using tmpl::Value;

// Looks the function up with at(), which throws on an unregistered name. The span only views args,
// which lives until the call returns.
errors::Result<Value> call(const std::string& name, std::vector<Value> args) {
  return TemplateFuncs().at(name)(std::span<const Value>(args));
}

// std::get throws when the value holds another type, so this also checks that a function returned
// a plain string and not HTML.
std::string str(const Value& v) { return std::get<std::string>(v.storage()); }

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length: 0xE2 >> 4 is 14, so three bytes. A
    // stray continuation byte matches no pattern and gives 0, which is rejected.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(TemplateFuncsTest, TheEightFunctionsAreRegistered) {
  std::vector<std::string> names;
  // std::map iterates in key order, which is why the expected names are sorted.
  for (const auto& [k, _] : TemplateFuncs()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"dict", "hasPrefix", "icon", "json", "pubkeyToNpub", "shortenPubkey",
                                              "truncate", "year"}));
}

TEST(TemplateFuncsTest, TruncateCountsBytesAndCutsBetweenCharacters) {
  struct Case {
    std::string s;
    int64_t n;
    std::string want;
  } cases[] = {
      {"hello", 5, "hello"},       {"hello", 4, "hell..."}, {"hello", 0, "..."}, {"", 0, ""},
      {"hello", 100, "hello"},
      // A cut that would fall inside a character moves back to its start.
      {"h\xC3\xA9llo", 2, "h..."},
      {"h\xC3\xA9llo", 3, "h\xC3\xA9..."},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC..."},             // euro signs, three bytes
      {"a\xF0\x9F\x98\x80" "b", 4, "a..."},                          // a four-byte emoji
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 7, "\xD7\xA9\xD7\x9C\xD7\x95..."},  // Hebrew
      {"\xF0\x9F\x98\x80", 0, "..."},
  };
  // In the euro case n = 5 falls on the last byte of the second sign, so the cut moves back to 3.
  // In the emoji case n = 4 needs the full three steps back, to 1, and leaves "a". In the Hebrew
  // case n = 7 splits the fourth letter, so three letters remain.
  for (const auto& c : cases) {
    auto got = call("truncate", {c.s, c.n});
    ASSERT_TRUE(got) << c.s;
    EXPECT_EQ(str(*got), c.want) << c.s << " " << c.n;
    EXPECT_TRUE(validUTF8(str(*got))) << c.s << " " << c.n;
  }
  EXPECT_FALSE(call("truncate", {"hello", -1}));
  EXPECT_FALSE(call("truncate", {"hello", "3"}));  // not an integer
}

TEST(TemplateFuncsTest, Dict) {
  auto empty = call("dict", {});
  ASSERT_TRUE(empty);
  // A non-null AsMap shows that no arguments give an empty map rather than nil.
  ASSERT_NE(empty->AsMap(), nullptr);
  EXPECT_TRUE(empty->AsMap()->empty());

  auto odd = call("dict", {"a", 1, "b"});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "dict requires an even number of arguments");

  auto numKey = call("dict", {1, "a"});
  ASSERT_FALSE(numKey);
  EXPECT_EQ(numKey.error().message(), "dict keys must be strings");

  // "k" comes twice: the later value 2 wins, and the map holds two entries, not three.
  auto repeated = call("dict", {"k", 1, "j", "x", "k", 2});
  ASSERT_TRUE(repeated);
  EXPECT_EQ(std::get<int64_t>(repeated->Get("k").storage()), 2);
  EXPECT_EQ(str(repeated->Get("j")), "x");
  EXPECT_EQ(repeated->AsMap()->size(), 2u);
}

TEST(TemplateFuncsTest, HasPrefixAndYear) {
  EXPECT_TRUE(std::get<bool>(call("hasPrefix", {"https://x", "https://"})->storage()));
  EXPECT_TRUE(std::get<bool>(call("hasPrefix", {"abc", ""})->storage()));
  // A prefix longer than the text does not match, and the next case shows that letter case counts.
  EXPECT_FALSE(std::get<bool>(call("hasPrefix", {"ab", "abc"})->storage()));
  EXPECT_FALSE(std::get<bool>(call("hasPrefix", {"Abc", "a"})->storage()));
  EXPECT_EQ(std::get<int64_t>(call("year", {})->storage()), CurrentLocalYear());
  EXPECT_GE(CurrentLocalYear(), 2024);
}

TEST(TemplateFuncsTest, PubkeyHelpers) {
  const std::string hex = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";
  auto npub = call("pubkeyToNpub", {hex});
  ASSERT_TRUE(npub);
  EXPECT_EQ(str(*npub), *nostr::PubkeyToNpub(hex));
  EXPECT_TRUE(str(*npub).starts_with("npub1"));
  // Too short, not hexadecimal, or one digit too long: each comes back unchanged instead of as an
  // error.
  for (const std::string& bad : std::vector<std::string>{"abc", "zz", hex + "0", "not hex at all"}) {
    EXPECT_EQ(str(*call("pubkeyToNpub", {bad})), bad);
  }
  struct {
    std::string in, want;
  } shortened[] = {
      {hex, nostr::ShortenPubkey(hex)},
      {"xyz", "xyz"},
      {"", nostr::ShortenPubkey("")},
      {"abcdefghijklmnopqrst", "abcdefgh...qrst"},
      // Text that is no key keeps whole characters at both ends.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...\xC3\xA9\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
       "\xE2\x82\xAC\xE2\x82\xAC...\xE2\x82\xAC"},
      {"npub1\xF0\x9F\x98\x80\xF0\x9F\x98\x80x", "npub1...x"},
  };
  // Nine two-byte letters make 18 bytes, and both cuts, at 8 and 14, already fall between letters.
  // Six euro signs are also 18 bytes, but there the cuts move from 8 back to 6 and from 14 on to
  // 15. In the npub1 case they move to 5 and 13, which drops both emoji.
  for (const auto& c : shortened) {
    std::string got = str(*call("shortenPubkey", {c.in}));
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_TRUE(validUTF8(got)) << c.in;
  }
}

TEST(TemplateFuncsTest, JSONEncodesInKeyOrderWithHTMLSafeEscapes) {
  // The keys are given out of order to show that the output is sorted.
  tmpl::Map m{{"b", Value(tmpl::List{1, "x"})}, {"a", "<a href=\"x\">&</a>"}, {"c", Value()}, {"d", true}};
  auto got = call("json", {Value(m)});
  ASSERT_TRUE(got);
  EXPECT_EQ(str(*got), R"({"a":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","b":[1,"x"],"c":null,"d":true})");

  // Functions and NaN have no JSON form, so encoding them has to be reported as an error.
  auto fn = call("json", {Value(tmpl::Func([](std::span<const Value>) -> errors::Result<Value> { return Value(); }))});
  EXPECT_FALSE(fn);
  EXPECT_FALSE(call("json", {Value(std::nan(""))}));
}

TEST(TemplateFuncsTest, IconMarkup) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"  <svg a/>\n", "<svg a/>"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<svg x/>", "<svg x/>"},
      {"<!-- no declaration --><svg y/>", "<!-- no declaration --><svg y/>"},
      {"<?xml version=\"1.0\"?> nothing", "<?xml version=\"1.0\"?> nothing"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanIconText(c.text), c.want) << c.text;

  // Real files, relative to the working directory (the repository root).
  EXPECT_TRUE(Icon("home").text.starts_with("<svg"));
  EXPECT_EQ(Icon("no-such-icon").text, "");
  auto v = call("icon", {"no-such-icon"});
  // A missing icon is an empty HTML value and not an error, so a template that names one still
  // renders.
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<tmpl::HTML>(v->storage()).text, "");
}

// TZ belongs to the whole process, so TearDown restores it for the tests that run later, and
// unsets it if it was not set before.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetTZ(const char* tz) {
    setenv("TZ", tz, 1);
    // POSIX does not require localtime_r to read TZ again, so the change is applied explicitly.
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Runs when the fixture is constructed, before a test can call SetTZ. The text is copied because
  // a later setenv may invalidate the pointer from getenv.
  std::optional<std::string> saved_ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
};

TEST_F(TimeZoneTest, ThreeFormsInLocalTime) {
  const int64_t t = 1709647629;  // 2024-03-05 14:07:09 UTC
  struct Case {
    const char* tz;
    std::string lng, shrt, iso, shown;
  } cases[] = {
      {"UTC0", "2024-03-05 14:07:09", "Mar 5, 2024", "2024-03-05T14:07:09Z", "2024-03-05 14:07 UTC"},
      {"CET-1", "2024-03-05 15:07:09", "Mar 5, 2024", "2024-03-05T15:07:09+01:00", "2024-03-05 15:07 UTC+01:00"},
      {"EST5", "2024-03-05 09:07:09", "Mar 5, 2024", "2024-03-05T09:07:09-05:00", "2024-03-05 09:07 UTC-05:00"},
      {"IST-5:30", "2024-03-05 19:37:09", "Mar 5, 2024", "2024-03-05T19:37:09+05:30", "2024-03-05 19:37 UTC+05:30"},
  };
  // POSIX zone strings count hours west of UTC as positive, so "CET-1" is +01:00 and "EST5" is
  // -05:00. "IST-5:30" covers an offset that is not a whole number of hours.
  for (const auto& c : cases) {
    SetTZ(c.tz);
    EXPECT_EQ(FormatLongTime(t), c.lng) << c.tz;
    EXPECT_EQ(FormatShortTime(t), c.shrt) << c.tz;
    EXPECT_EQ(FormatISOTime(t), c.iso) << c.tz;
    EXPECT_EQ(FormatDisplayTime(t), c.shown) << c.tz;
  }
  SetTZ("UTC0");
  EXPECT_EQ(FormatLongTime(0), "1970-01-01 00:00:00");
  // 1704067200 is 2024-01-01 00:00 UTC; thirty days later is January 31.
  EXPECT_EQ(FormatShortTime(1704067200 + 86400 * 30), "Jan 31, 2024");
  SetTZ("EST5");
  // Five hours west of UTC, time zero still belongs to the last day of 1969.
  EXPECT_EQ(FormatISOTime(0), "1969-12-31T19:00:00-05:00");
}

TEST(StructuredDataTest, ExactLayout) {
  // Compares every byte, tabs included, and shows that an empty description is still written as a
  // member.
  EXPECT_EQ(generateArticleStructuredData("Title", "", "https://s.example/wiki/t", "Site"),
            "{\n"
            "\t\t\"@context\": \"https://schema.org\",\n"
            "\t\t\"@type\": \"Article\",\n"
            "\t\t\"headline\": \"Title\",\n"
            "\t\t\"description\": \"\",\n"
            "\t\t\"url\": \"https://s.example/wiki/t\",\n"
            "\t\t\"publisher\": {\n"
            "\t\t\t\"@type\": \"Organization\",\n"
            "\t\t\t\"name\": \"Site\"\n"
            "\t\t}\n"
            "\t}");
}

TEST(StructuredDataTest, HostileValuesStayInsideTheirStrings) {
  const std::string hostile = "a\"b\\c</script><script>alert(1)</script>&<!--\n\t\x01\xE2\x80\xA8\xFF";
  std::string doc = generateArticleStructuredData(hostile, hostile, "https://s/wiki/" + hostile, hostile);
  auto j = nlohmann::json::parse(doc);
  // Parsing gives the text back unchanged except for the invalid byte 0xFF, which becomes U+FFFD
  // (EF BF BD).
  EXPECT_EQ(j["headline"], std::string("a\"b\\c</script><script>alert(1)</script>&<!--\n\t\x01\xE2\x80\xA8\xEF\xBF\xBD"));
  EXPECT_EQ(j["publisher"]["name"], j["headline"]);
  // The raw document must not contain these characters at all: a "</script>" inside a value would
  // end the surrounding script element, whatever the JSON quoting says.
  EXPECT_EQ(doc.find('<'), std::string::npos);
  EXPECT_EQ(doc.find('>'), std::string::npos);
  EXPECT_EQ(doc.find('&'), std::string::npos);
  // U+2028 is legal inside JSON strings but was a line terminator in older JavaScript, so it is
  // expected in escaped form.
  EXPECT_EQ(doc.find("\xE2\x80\xA8"), std::string::npos);
}

TEST(JSONQuoteTest, Escapes) {
  EXPECT_EQ(JSONQuote("x\"\\\n\r\t\b"), "\"x\\\"\\\\\\n\\r\\t\\u0008\"");
  EXPECT_EQ(JSONQuote("\xC3\xA9"), "\"\xC3\xA9\"");  // valid UTF-8 passes through
  EXPECT_EQ(JSONQuote("\xC3"), "\"\\ufffd\"");        // a truncated sequence does not
}

}  // namespace
}  // namespace generator
