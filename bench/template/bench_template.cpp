// Landing-page render benchmark: every render builds a new template set with the eight
// site functions, parses components.html, base.html and landing.html from disk, converts
// the page records to template values and executes "base.html" -- the generator's steps.
//
//   bench_template [template dir] [seconds] [output file]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/template/template.h"

namespace {

using tmpl::Value;

struct WikiPageInfo {
  std::string DTag, Title;
};
// Serves both the article list and the newest blog item. makeData fills it by position, so the
// member order matters.
struct ItemInfo {
  std::string DTag, Title, Summary, Content, Author, Image;
  int64_t CreatedAt;
  std::string Time, TimeISO;
};
struct EBookInfo {
  std::string EventID, Title, DTag, Author, Summary, Image, Type;
  int64_t CreatedAt;
  std::string Naddr, Time, TimeISO;
};
// Input of one render, built once by makeData and only read afterwards; toValue turns it into
// template values again for each render.
struct LandingPageData {
  std::string Title, Description, Keywords, CanonicalURL, OGImage, OGType, StructuredData, SiteName, SiteURL;
  int CurrentYear;
  std::vector<WikiPageInfo> WikiPages;
  std::vector<ItemInfo> ArticleItems;
  std::vector<EBookInfo> EBooks;
  std::optional<ItemInfo> NewestBlogItem;
};

// The keys are the names under which a template finds the fields. Content goes in as tmpl::HTML,
// which marks it as markup, while the other text fields go in as plain strings.
Value toValue(const ItemInfo& i) {
  return tmpl::Map{{"DTag", i.DTag},       {"Title", i.Title},     {"Summary", i.Summary},
                   {"Content", tmpl::HTML{i.Content}}, {"Author", i.Author}, {"Image", i.Image},
                   {"CreatedAt", i.CreatedAt}, {"Time", i.Time}, {"TimeISO", i.TimeISO}};
}

// Builds the three lists first and then the page's map around them. This work is part of the
// measured time: with the data of makeData, each call converts 1,000 wiki pages, 50 articles and
// 50 e-books.
Value toValue(const LandingPageData& d) {
  tmpl::List wiki, articles, ebooks;
  wiki.reserve(d.WikiPages.size());
  for (const auto& w : d.WikiPages) wiki.push_back(tmpl::Map{{"DTag", w.DTag}, {"Title", w.Title}});
  for (const auto& a : d.ArticleItems) articles.push_back(toValue(a));
  for (const auto& e : d.EBooks) {
    ebooks.push_back(tmpl::Map{{"EventID", e.EventID}, {"Title", e.Title},     {"DTag", e.DTag},
                               {"Author", e.Author},   {"Summary", e.Summary}, {"Image", e.Image},
                               {"Type", e.Type},       {"CreatedAt", e.CreatedAt}, {"Naddr", e.Naddr},
                               {"Time", e.Time},       {"TimeISO", e.TimeISO}});
  }
  tmpl::Map m{{"Title", d.Title},
              {"Description", d.Description},
              {"Keywords", d.Keywords},
              {"CanonicalURL", d.CanonicalURL},
              {"OGImage", d.OGImage},
              {"OGType", d.OGType},
              {"StructuredData", tmpl::JS{d.StructuredData}},
              {"SiteName", d.SiteName},
              {"SiteURL", d.SiteURL},
              {"CurrentYear", d.CurrentYear},
              {"WikiPages", std::move(wiki)},
              {"ArticleItems", std::move(articles)},
              {"EBooks", std::move(ebooks)}};
  // Without a newest item the key is left out of the map instead of being set to an empty value.
  if (d.NewestBlogItem) m.emplace("NewestBlogItem", toValue(*d.NewestBlogItem));
  return m;
}

// Joins n copies of s; zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Makes the same data on every run, so results can be compared. Titles contain angle brackets,
// ampersands and quotes, which gives the escaping of the template engine something to do.
LandingPageData makeData() {
  // Four characters repeated 16 times give 64, the length of a public key in hex.
  std::string pk = repeat("ab12", 16);
  LandingPageData d{"Welcome to the <Nostr> Wiki & Blog", "A site built from \"Nostr\" events", "",
                    "https://example.com/", "https://example.com/static/og.png", "website", "",
                    "Example & Co", "https://example.com", 2024, {}, {}, {}, std::nullopt};
  for (int i = 0; i < 1000; ++i)
    d.WikiPages.push_back({"entry-" + std::to_string(i), "Wiki entry " + std::to_string(i) + " <x> & more"});
  for (int i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    // Even items have an image and odd ones none, so both kinds of record occur, 25 times each.
    std::string img = i % 2 == 0 ? "https://example.com/img/" + n + ".png" : "";
    d.ArticleItems.push_back({"article-" + n, "Article " + n + ": \"quoted\" & <b>tags</b>",
                              repeat("Summary of article " + n + " with some words. ", 6), "<p>body</p>", pk,
                              img, 1709647629 + i, "Mar 5, 2024", "2024-03-05T14:07:09Z"});
    // Every fifth summary is a bare link (0, 5, up to 45, ten in all), and the others are text.
    std::string sum = i % 5 == 0 ? "https://example.com/source" : "E-book " + n + " about things";
    d.EBooks.push_back({repeat("cd", 32), "E-book " + n, "book-" + n, pk, sum, img, "book", 1709647629,
                        "naddr1qqxnzdesxqmnxvpexqunzvpcqyt8wumn8ghj7un9d3shjtnwdaehgu3wvfskueqzypve7elhmamff3sr5mgxxms4a0rppkmhmn7504h96pfcdkpplvl2jqcyqqq8vkq" + n,
                        "Mar 5, 2024", "2024-03-05T14:07:09Z"});
  }
  d.NewestBlogItem = ItemInfo{"newest", "Newest <post>", "", "<p>Hello <em>world</em></p>", pk, "", 0,
                              "Mar 5, 2024", "2024-03-05T14:07:09Z"};
  return d;
}

const char kSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"M4 4h16v16H4z\"/></svg>";

std::string str(const Value& v) { return v.String(); }

// Each function gets its arguments as a span and returns a value or an error, without throwing.
// json, hasPrefix, truncate and dict check the number of arguments themselves; shortenPubkey and
// pubkeyToNpub take a missing argument as empty text; year and icon ignore what they are given.
std::map<std::string, tmpl::Func> siteFuncs() {
  using Args = std::span<const Value>;
  using R = errors::Result<Value>;
  return {
      {"year", [](Args) -> R {
         std::time_t t = std::time(nullptr);
         std::tm tm{};
         // localtime_r fills the local tm instead of a buffer shared by the process. tm_year
         // counts from 1900, so 124 becomes 2024.
         localtime_r(&t, &tm);
         return Value(tm.tm_year + 1900);
       }},
      {"json", [](Args a) -> R {
         if (a.size() != 1) return errors::Fail("json needs one argument");
         auto r = tmpl::EncodeJSON(a[0]);
         if (!r) return errors::Fail(r.error());
         return Value(std::move(*r));
       }},
      {"hasPrefix", [](Args a) -> R {
         if (a.size() != 2) return errors::Fail("hasPrefix needs two arguments");
         return Value(str(a[0]).starts_with(str(a[1])));
       }},
      {"shortenPubkey", [](Args a) -> R {
         std::string p = a.empty() ? "" : str(a[0]);
         // Keeps the first 8 and the last 4 characters, so text shorter than 12 is returned whole.
         // The sample key becomes "ab12ab12...ab12".
         return Value(p.size() < 12 ? p : p.substr(0, 8) + "..." + p.substr(p.size() - 4));
       }},
      {"pubkeyToNpub", [](Args a) -> R {
         std::string p = a.empty() ? "" : str(a[0]);
         // Takes at most 20 leading characters, so a full key gives 25 with the prefix. No bech32
         // encoding is done, and its cost is therefore not in the figures.
         return Value("npub1" + p.substr(0, 20));
       }},
      {"truncate", [](Args a) -> R {
         if (a.size() != 2) return errors::Fail("truncate needs two arguments");
         // get_if gives null when the value is not stored as int64_t, so an argument of another
         // type ends in the same error as a negative one.
         const int64_t* n = std::get_if<int64_t>(&a[1].storage());
         if (!n || *n < 0) return errors::Fail("negative length");
         std::string s = str(a[0]);
         if (s.size() <= static_cast<size_t>(*n)) return Value(std::move(s));
         // The length counts bytes and leaves out the dots: "abcdefgh" cut at 5 gives "abcde...",
         // which is 8 long.
         return Value(s.substr(0, *n) + "...");
       }},
      {"icon", [](Args) -> R { return Value(tmpl::HTML{kSvg}); }},
      {"dict", [](Args a) -> R {
         // The even count is what keeps a[i + 1] in range in the loop below.
         if (a.size() % 2) return errors::Fail("dict requires an even number of arguments");
         tmpl::Map m;
         for (size_t i = 0; i < a.size(); i += 2) {
           auto* k = std::get_if<std::string>(&a[i].storage());
           if (!k) return errors::Fail("dict keys must be strings");
           // A repeated key replaces the earlier value, so the last one given wins.
           m.insert_or_assign(*k, a[i + 1]);
         }
         return Value(std::move(m));
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "bench/template/templates";
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const LandingPageData data = makeData();
  const std::vector<std::string> files = {dir + "/components.html", dir + "/base.html", dir + "/landing.html"};
  const auto funcs = siteFuncs();
  // One full render, from a new set to the finished page. Parse and execution errors end the
  // program here, so callers need no check. The function table is built once outside, and only its
  // registration is timed.
  auto render = [&]() -> std::string {
    tmpl::Set set;
    set.Funcs(funcs);
    if (auto st = set.ParseFiles(files); !st) {
      std::fprintf(stderr, "parse: %s\n", st.error().message().c_str());
      std::exit(1);
    }
    auto r = set.Execute("base.html", toValue(data));
    if (!r) {
      std::fprintf(stderr, "execute: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    return std::move(*r);
  };
  // An untimed render that supplies the page size for the report and the text for the optional
  // output file.
  std::string page = render();
  if (argc > 3) std::ofstream(argv[3], std::ios::binary) << page;
  int n = 0;
  auto start = std::chrono::steady_clock::now();
  double el = 0;
  // The clock is read after each whole render, so the loop can overrun the requested time by part
  // of a render. The rate uses the time really spent: 1,500 renders in 3.00 s give 500 per second.
  while (el < seconds) {
    render();
    ++n;
    el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::printf("c++ tmpl: %d renders in %.2fs = %.0f renders/s (%zu bytes/page)\n", n, el, n / el, page.size());
  return 0;
}
