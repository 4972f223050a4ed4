// Conversions per second for a typical wiki article (AsciiDoc, then
// sanitising and link marking) and a typical longform article (Markdown), in
// both converter modes: one process per conversion (probe + "node -e") and
// long-lived workers; the time of single conversions (the figures behind the
// default time bound); and the cost of the in-process steps alone. Run from
// the repository root:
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
#include <tuple>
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
  auto converterFor = [&](asciidoc::ConverterMode mode) {
    asciidoc::ConverterSettings s;
    s.mode = mode;
    s.workers = threads;
    s.timeout = std::chrono::seconds(60);
    return asciidoc::NewConverter(s);
  };
  auto oneShot = converterFor(asciidoc::ConverterMode::Process);
  auto workers = converterFor(asciidoc::ConverterMode::Workers);
  asciidoc::Processor proc("https://viewer.example", oneShot);
  asciidoc::Processor wproc("https://viewer.example", workers);
  auto wikiHTML = proc.Process(wiki);
  auto longHTML = asciidoc::ConvertMarkdown(*oneShot, longform);
  if (!wikiHTML || !longHTML) {
    std::fprintf(stderr, "conversion failed: %s\n",
                 (!wikiHTML ? wikiHTML.error() : longHTML.error()).message().c_str());
    return 1;
  }
  auto rawWiki = proc.convertToHTML(proc.rewriteLinks(wiki));

  std::printf("inputs: wiki article %zu bytes AsciiDoc, longform article %zu bytes Markdown\n", wiki.size(),
              longform.size());
  std::printf("%-64s %12s\n", "case", "per second");
  auto row = [](const char* name, double v) { std::printf("%-64s %12.1f\n", name, v); };
  // Single conversions, milliseconds: a worker's first document (start and
  // module loading included), then warm ones; and the largest test document
  // (1 MiB of AsciiDoc paragraphs).
  auto ms = [](const std::function<bool()>& fn) {
    auto t = std::chrono::steady_clock::now();
    if (!fn()) std::fprintf(stderr, "conversion failed\n");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  std::string huge = "= Welcome to the Wiki\n\n";
  for (int i = 0; i < 50000; ++i) huge += "A big welcome line.\n\n";
  double coldWiki = ms([&] { return wproc.Process(wiki).has_value(); });
  double warmWiki = ms([&] { return wproc.Process(wiki).has_value(); });
  double coldMd = ms([&] { return asciidoc::ConvertMarkdown(*workers, longform).has_value(); });
  double warmMd = ms([&] { return asciidoc::ConvertMarkdown(*workers, longform).has_value(); });
  double hugeWiki = ms([&] { return wproc.Process(huge).has_value(); });
  double oneShotWiki = ms([&] { return proc.Process(wiki).has_value(); });
  std::printf("single conversions (ms): wiki first on a worker %.0f, warm %.0f; longform first %.0f, warm %.0f; "
              "1 MiB AsciiDoc %.0f; wiki in its own process %.0f\n",
              coldWiki, warmWiki, coldMd, warmMd, hugeWiki, oneShotWiki);

  for (auto [name, p, c] : {std::tuple{"process per conversion", &proc, oneShot.get()},
                            std::tuple{"workers", &wproc, workers.get()}}) {
    for (int n : {1, threads}) {
      std::string label = std::string(name) + ": wiki article (AsciiDoc), " + std::to_string(n) + " threads";
      row(label.c_str(), Measure(iterations, n, [&] { return p->Process(wiki).has_value(); }));
      label = std::string(name) + ": longform article (Markdown), " + std::to_string(n) + " threads";
      row(label.c_str(), Measure(iterations, n, [&] { return asciidoc::ConvertMarkdown(*c, longform).has_value(); }));
    }
  }
  int inProcess = iterations * 50;
  row("in-process steps only (wiki: sanitise + links)", Measure(inProcess, 1, [&] {
        return !proc.processLinks(proc.sanitizeHTML(*rawWiki)).empty();
      }));
  row("rewriteLinks only (wiki source)", Measure(inProcess, 1, [&] { return !proc.rewriteLinks(wiki).empty(); }));
  return 0;
}
