// Conversions per second through the converter contract (probe + "node -e"
// per conversion, then sanitising and link marking) for a typical wiki
// article (AsciiDoc) and a typical longform article (Markdown), and the cost
// of the in-process steps alone. Run from the repository root:
//
//   build/bench/convert/convert_bench [iterations] [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/asciidoc/markdown.h"
#include "internal/asciidoc/processor.h"
#include "internal/asciidoc/sanitize_html.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs fn iterations times on each of threads threads; returns calls per second.
double Measure(int iterations, int threads, const std::function<bool()>& fn) {
  std::vector<std::thread> pool;
  std::vector<int> failures(static_cast<size_t>(threads), 0);
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < iterations; ++i)
        if (!fn()) ++failures[static_cast<size_t>(t)];
    });
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int f : failures)
    if (f) {
      std::fprintf(stderr, "conversion failures: %d\n", f);
      std::exit(1);
    }
  return iterations * threads / secs;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 20;
  int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  std::string wiki = ReadFile("bench/convert/wiki_article.adoc");
  std::string longform = ReadFile("bench/convert/longform_article.md");
  if (wiki.empty() || longform.empty()) {
    std::fprintf(stderr, "run from the repository root (bench/convert/*.adoc, *.md not found)\n");
    return 1;
  }
  asciidoc::Processor proc("https://viewer.example", std::chrono::seconds(60));
  auto wikiHTML = proc.Process(wiki);
  auto longHTML = asciidoc::ConvertMarkdown(longform);
  if (!wikiHTML || !longHTML) {
    std::fprintf(stderr, "conversion failed: %s\n",
                 (!wikiHTML ? wikiHTML.error() : longHTML.error()).message().c_str());
    return 1;
  }
  auto rawWiki = proc.convertToHTML(proc.rewriteLinks(wiki));

  std::printf("inputs: wiki article %zu bytes AsciiDoc, longform article %zu bytes Markdown\n", wiki.size(),
              longform.size());
  std::printf("%-48s %12s\n", "case", "per second");
  auto row = [](const char* name, double v) { std::printf("%-48s %12.1f\n", name, v); };
  row("wiki article (AsciiDoc), 1 thread", Measure(iterations, 1, [&] { return proc.Process(wiki).has_value(); }));
  row("longform article (Markdown), 1 thread",
      Measure(iterations, 1, [&] { return asciidoc::ConvertMarkdown(longform).has_value(); }));
  std::string label = "wiki article (AsciiDoc), " + std::to_string(threads) + " threads";
  row(label.c_str(), Measure(iterations, threads, [&] { return proc.Process(wiki).has_value(); }));
  label = "longform article (Markdown), " + std::to_string(threads) + " threads";
  row(label.c_str(), Measure(iterations, threads, [&] { return asciidoc::ConvertMarkdown(longform).has_value(); }));
  int inProcess = iterations * 50;
  row("in-process steps only (wiki: sanitise + links)", Measure(inProcess, 1, [&] {
        return !proc.processLinks(proc.sanitizeHTML(*rawWiki)).empty();
      }));
  row("rewriteLinks only (wiki source)", Measure(inProcess, 1, [&] { return !proc.rewriteLinks(wiki).empty(); }));
  return 0;
}
