// Times the render of each page type through the site's templates (parse of
// three files plus execution, as every render does), with typical data and
// without relays. Conversions are not included: see the converter benchmarks.
//
//   build/bench/render/render_bench [iterations]     (run from the repository root)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "internal/generator/html.h"

using Clock = std::chrono::steady_clock;
using generator::ArticleItemInfo;
using generator::BlogItemInfo;
using generator::EBookInfo;
using generator::FeedItemInfo;
using generator::WikiPageInfo;

namespace {

std::string paragraph(int i) {
  return "<div class=\"paragraph\"><p>Paragraph " + std::to_string(i) +
         " of converted content with <strong>markup</strong>, <a href=\"https://example.org\">a link</a> and "
         "enough words to resemble an ordinary article body on a wiki page.</p></div>\n";
}

// Puts a heading before every fifth paragraph, starting with the first: body(8) has sections 0 and
// 5, body(12) has 0, 5 and 10, and body(30) has six.
std::string body(int paragraphs) {
  std::string out = "<h1>Title</h1>\n";
  for (int i = 0; i < paragraphs; ++i) {
    if (i % 5 == 0) out += "<h2 id=\"_s" + std::to_string(i) + "\">Section " + std::to_string(i) + "</h2>\n";
    out += paragraph(i);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  // atoi gives 0 for text that is not a number, so such input falls back to 200, as do counts
  // above 100,000. The count must not be zero, because the mean below divides by it.
  if (iterations <= 0 || iterations > 100000) iterations = 200;

  // The last argument is the place where the server passes its relay client; null fits a run
  // without relays.
  auto g = generator::NewHTMLGenerator("templates", "https://viewer.example", "Tolvern", "https://tolvern.example",
                                       "/static/Tolvern_Graphic_Landscape.png", nullptr);
  if (!g) {
    std::fprintf(stderr, "Failed to initialize HTML generator: %s\n", g.error().message().c_str());
    return 1;
  }
  // The first star opens the result and the second the pointer in it. The reference is good only
  // while g lives, and the cases below use it through their captures.
  auto& gen = **g;

  const std::string pk = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";
  std::vector<WikiPageInfo> wiki;
  for (int i = 0; i < 40; ++i) wiki.push_back({"page-" + std::to_string(i), "Wiki page " + std::to_string(i)});
  std::vector<BlogItemInfo> blog;
  std::vector<ArticleItemInfo> articles;
  std::vector<EBookInfo> books;
  std::vector<FeedItemInfo> feed;
  for (int i = 0; i < 10; ++i) {
    std::string d = "item-" + std::to_string(i);
    // These records are filled by position, so the values must follow the member order of the
    // structs in html.h. Swapping two string members there would still compile, but would put the
    // data in the wrong fields.
    blog.push_back({d, "Blog section " + std::to_string(i), "A summary.", body(8), pk, "", 1709647629 + i});
    articles.push_back({d, "Article " + std::to_string(i), "A summary.", body(12), pk, "", 1709647629 + i});
    books.push_back({"id" + d, "Book " + std::to_string(i), d, pk, "A summary.", "", "book", 1709647629, "naddr1" + d});
  }
  for (int i = 0; i < 50; ++i) {
    feed.push_back({"id" + std::to_string(i), pk, "A short note number " + std::to_string(i), "2024-03-05 14:07:09",
                    "2024-03-05T14:07:09Z", "https://viewer.example/events?id=nevent1x"});
  }
  nostr::IndexEvent blogIndex;
  blogIndex.Title = "Blog";
  blogIndex.Author = pk;
  blogIndex.Summary = "The blog.";

  // The wiki article page converts its content; time only the template part by
  // rendering the page data the builder would produce.
  generator::PageData article;
  article.Title = "Wiki page 3";
  article.Description = "A summary.";
  article.CanonicalURL = "https://tolvern.example/wiki/page-3";
  article.OGImage = "https://tolvern.example/static/Tolvern_Graphic_Landscape.png";
  article.OGType = "article";
  article.SiteName = "Tolvern";
  article.SiteURL = "https://tolvern.example";
  article.WikiPages = wiki;
  article.Content = body(30);

  // Puts generator calls with different signatures behind one type, so that a single loop can time
  // them. The lambdas capture by reference, and the landing case takes the addresses of blog[0]
  // and articles[0], so the vectors above must be neither resized nor destroyed before the loop
  // ends.
  struct Case {
    const char* name;
    std::function<errors::Result<std::string>()> run;
  } cases[] = {
      {"landing", [&] { return gen.GenerateLandingPage(wiki, &blog[0], &articles[0], articles, books); }},
      {"wiki article (template)", [&] { return gen.renderTemplate("page.html", article); }},
      {"wiki index", [&] { return gen.GenerateWikiIndexPage(nullptr, wiki, {}); }},
      {"blog", [&] { return gen.GenerateBlogPage(blogIndex, blog, {}); }},
      {"articles", [&] { return gen.GenerateArticlesPage(articles, {}); }},
      {"ebooks", [&] { return gen.GenerateEBooksPage(books, {}); }},
      {"feed", [&] { return gen.GenerateFeedPage(feed); }},
      {"contact", [&] { return gen.GenerateContactPage(false, "", "", nullptr, nullptr, {}, nullptr); }},
      {"404", [&] { return gen.GenerateErrorPage(404, {}); }},
  };

  std::printf("%-26s %10s %12s %10s\n", "page", "bytes", "us/render", "renders/s");
  for (const auto& c : cases) {
    // This first render is not timed. It supplies the byte count, reports a failing page by name,
    // and takes one-time costs such as a cold file cache out of the measurement.
    auto first = c.run();
    if (!first) {
      std::fprintf(stderr, "%s: %s\n", c.name, first.error().message().c_str());
      return 1;
    }
    auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
      // The page is built and freed within each pass, so the time covers both. The test of the
      // result keeps a failed render from counting as a fast one.
      auto page = c.run();
      if (!page) return 1;
    }
    // Mean time per render, from which the rate follows: 250 us per render gives 1e6 / 250 = 4,000
    // renders/s.
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
    std::printf("%-26s %10zu %12.1f %10.0f\n", c.name, first->size(), us, 1e6 / us);
  }
  return 0;
}
