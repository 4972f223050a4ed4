/*
 * Tests the converters end to end with real Node.js processes, mostly by comparing worker mode
 * with process mode, which starts afresh for every document. Make builds a converter for a mode,
 * pool size and time bound, and Text flattens each outcome into one comparable string. The worker
 * counters then show whether a result came from the same worker, a replacement or the memo.
 * Node.js, the npm modules and the corpus script are found from the working directory, so the
 * tests must run where those relative paths resolve. The last test exercises the memo alone,
 * without any process.
 */
#include "internal/asciidoc/converter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/asciidoc/markdown.h"
#include "internal/asciidoc/processor.h"
#include "internal/asciidoc/test_fixtures.h"
#include "platform/process/process.h"

namespace {

using namespace std::chrono_literals;
using asciidoc::ContentKind;
using asciidoc::Converter;
using asciidoc::ConverterMode;
using asciidoc::ConverterSettings;
using Clock = std::chrono::steady_clock;

// The default bound of 30 s is generous so that a slow machine does not turn tests about other
// things into timeouts.
std::shared_ptr<Converter> Make(ConverterMode mode, int workers, std::chrono::milliseconds timeout = 30s,
                                size_t memoBytes = asciidoc::kDefaultMemoBytes) {
  ConverterSettings s;
  s.mode = mode;
  s.workers = workers;
  s.timeout = timeout;
  s.memoBytes = memoBytes;
  return asciidoc::NewConverter(s);
}

// Success and failure get different prefixes, so HTML can never compare equal to an error with the
// same text. Callers test the first three characters for "ok:".
std::string Text(const asciidoc::Conversion& c) {
  return c.html ? "ok:" + *c.html : "error:" + c.html.error().message();
}

struct Doc {
  ContentKind kind;
  std::string name;
  std::string text;
};

// Two digits make one byte: "2a0a" becomes an asterisk and a line feed. A last odd digit is
// ignored, and std::stoi throws when a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Every demo and test document (internal/asciidoc/testdata/corpus.js) and a few edge cases.
std::vector<Doc> Corpus() {
  process::Output out = process::Run("node", {"internal/asciidoc/testdata/corpus.js"});
  EXPECT_TRUE(out.status) << out.stderrText;
  std::vector<Doc> docs;
  size_t start = 0;
  // Each line holds a kind, a name and the text in hex, separated by spaces. Hex keeps line feeds
  // inside a document from ending its line. Output after the last line feed is not read.
  for (size_t nl; (nl = out.stdoutText.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = out.stdoutText.substr(start, nl - start);
    // Without any space a is npos, a + 1 wraps to 0, and the second search fails as well, so the
    // one test of b covers both cases.
    size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    docs.push_back({line.substr(0, a) == "markdown" ? ContentKind::Markdown : ContentKind::AsciiDoc,
                    line.substr(a + 1, b - a - 1), Unhex(line.substr(b + 1))});
  }
  // Guards against a nearly empty corpus, with which the comparisons would pass while checking
  // little.
  EXPECT_GT(docs.size(), 20u);
  for (ContentKind k : {ContentKind::AsciiDoc, ContentKind::Markdown}) {
    docs.push_back({k, "empty", ""});
    // 0xff and 0xfe never occur in UTF-8, 0xc3 lacks its continuation byte, and the last three
    // bytes encode a surrogate. Both modes must treat such input alike.
    docs.push_back({k, "invalid-utf8", "= T\xff\xfe\n\nbad \xc3( bytes \xed\xa0\x80\n"});
    docs.push_back({k, "unicode", "# Ünïcödé ✓ 🎉\n\n== Überschrift\n\n*fett* und _kursiv_\n"});
  }
  return docs;
}

// The same bytes (or the same error text) from one process per conversion
// and from workers, for every document; the workers convert them one after
// another on a single worker, so nothing one leaves behind may show in the next.
TEST(Converter, WorkersGiveTheSameBytesAsOneProcessPerConversion) {
  auto docs = Corpus();
  auto oneShot = Make(ConverterMode::Process, 4);
  auto single = Make(ConverterMode::Workers, 1);
  auto pool = Make(ConverterMode::Workers, 3);
  // Sized in advance so that the ForEach threads each write their own element and need no lock.
  std::vector<std::string> want(docs.size()), gotSingle(docs.size()), gotPool(docs.size());
  oneShot->ForEach(docs.size(), [&](size_t i) { want[i] = Text(oneShot->Convert(docs[i].kind, docs[i].text)); });
  for (size_t i = 0; i < docs.size(); ++i) gotSingle[i] = Text(single->Convert(docs[i].kind, docs[i].text));
  pool->ForEach(docs.size(), [&](size_t i) { gotPool[i] = Text(pool->Convert(docs[i].kind, docs[i].text)); });
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i].name);
    // Without this, two modes failing with the same message would count as agreement.
    EXPECT_EQ(want[i].substr(0, 3), "ok:");
    EXPECT_EQ(gotSingle[i], want[i]);
    EXPECT_EQ(gotPool[i], want[i]);
  }
  // Proves that one process served the whole corpus; a replaced worker would have hidden state
  // carried between documents.
  EXPECT_EQ(single->Workers().started, 1u);
}

// A document converted after one that sets attributes, references, ids and
// counters converts exactly as it does alone in a fresh process.
TEST(Converter, NoStateCarriesOverFromOneDocumentToTheNext) {
  struct Case {
    ContentKind kind;
    std::string first, second;
  } cases[] = {
      {ContentKind::AsciiDoc,
       ":sectnums:\n:toc!:\n:leveloffset: +1\n:idprefix: x\n:idseparator: -\n:icons!:\n:showtitle!:\n"
       ":sectanchors!:\n:experimental:\n:hardbreaks-option:\n:!example-caption:\n:figure-caption: F\n"
       ":doctitle: Not this\n:nofooter:\n:counter: {counter:n}\n\n= Doc\n\n== Section\n\nline one\nline two\n\n"
       "NOTE: n\n\n.Ex\n====\ne\n====\n\n[[shared]]\ntext {counter:n} {counter:n}\n",
       "= Title\n\n== Section\n\nline one\nline two {counter:n}\n\nNOTE: n\n\n.Ex\n====\ne\n====\n\n"
       "[[shared]]\n== Again\n\nSee <<shared>> and {figure-caption} {doctitle}.\n"},
      {ContentKind::Markdown,
       "# Same\n\n## Same\n\n[r]: https://first.example/\n\n[x][r]\n\n<h2 id=\"same-2\">x</h2>\n",
       "# Same\n\n## Same\n\n[y][r] and [r]\n\nline one\nline two\n\nmail@example.com\n"},
  };
  auto oneShot = Make(ConverterMode::Process, 1);
  auto worker = Make(ConverterMode::Workers, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // The reference comes from a process that has seen no other document.
    std::string alone = Text(oneShot->Convert(c.kind, c.second));
    ASSERT_EQ(alone.substr(0, 3), "ok:");
    // The first document has to convert, or it might not have set the state whose leaking is
    // tested.
    ASSERT_EQ(Text(worker->Convert(c.kind, c.first)).substr(0, 3), "ok:");
    EXPECT_EQ(Text(worker->Convert(c.kind, c.second)), alone);
    // The repeat checks that the second document leaves nothing behind for itself either, such as
    // ids already taken or counters already advanced.
    EXPECT_EQ(Text(worker->Convert(c.kind, c.second)), alone);
  }
  EXPECT_EQ(worker->Workers().started, 1u);
}

// State that converter code leaves in the converter modules (an extension
// group, a marked renderer) is gone before the next document.
TEST(Converter, ConverterStateIsResetBetweenDocuments) {
  // Declared before the converter, so the fixtures are destroyed after the workers that use them.
  asciidoc::testing::ConverterFixtures fixtures;
  ConverterSettings s;
  s.workers = 1;
  s.env = {fixtures.Preload("leak.js")};
  auto conv = asciidoc::NewConverter(s);
  for (ContentKind kind : {ContentKind::AsciiDoc, ContentKind::Markdown}) {
    // What one document leaves behind can show only in a later one, so a single conversion of each
    // kind would prove little.
    for (int i = 0; i < 3; ++i) {
      auto c = conv->Convert(kind, "para " + std::to_string(i) + "\n");
      ASSERT_TRUE(c.html) << c.html.error().message();
      EXPECT_EQ(c.html->find("LEAKED"), std::string::npos) << *c.html;
      EXPECT_NE(c.html->find("para " + std::to_string(i)), std::string::npos) << *c.html;
    }
  }
  EXPECT_EQ(conv->Workers().started, 1u);
}

// A quadratic case of marked: about 4 s for 16 KB, 1 s for 8 KB.
std::string SlowMarkdown(size_t bytes) {
  // Each round adds four bytes, an opening mark that is never closed: 16000 bytes hold 4000 of
  // them.
  std::string s;
  while (s.size() < bytes) s += "**a ";
  return s;
}

TEST(Converter, ADocumentPastTheTimeBoundEndsItsWorkerOnly) {
  for (ConverterMode mode : {ConverterMode::Workers, ConverterMode::Process}) {
    SCOPED_TRACE(mode == ConverterMode::Workers ? "workers" : "process");
    auto conv = Make(mode, 1, 1500ms);
    // Gets the start of the worker out of the way, so that the time measured below is the slow
    // document's alone in worker mode.
    ASSERT_TRUE(conv->Convert(ContentKind::Markdown, "# warm\n").html);
    auto before = conv->Workers();
    auto start = Clock::now();
    auto hung = conv->Convert(ContentKind::Markdown, SlowMarkdown(16000));
    // The bound is 1500 ms; the other two seconds leave room for process start, killing and a
    // loaded machine.
    EXPECT_LT(Clock::now() - start, 3500ms);
    ASSERT_FALSE(hung.html);
    EXPECT_EQ(hung.html.error().message(), "marked conversion failed: signal: killed, stderr: ");
    // Lasting, because the same text would run into the same bound again.
    EXPECT_TRUE(hung.lasting);
    auto next = conv->Convert(ContentKind::Markdown, "# next\n");
    ASSERT_TRUE(next.html) << next.html.error().message();
    EXPECT_EQ(*next.html, "<h1 id=\"next\">next</h1>\n");
    // Process mode has no pool, and its counters stay at zero.
    if (mode == ConverterMode::Workers) {
      auto after = conv->Workers();
      EXPECT_EQ(after.timedOut, 1u);
      // The killed worker is replaced only when the next document needs one, so exactly one start
      // is added.
      EXPECT_EQ(after.started, before.started + 1);
      ASSERT_EQ(after.pids.size(), 1u);
      EXPECT_NE(after.pids, before.pids);
    }
  }
}

TEST(Converter, AWorkerKilledFromOutsideIsReplaced) {
  auto conv = Make(ConverterMode::Workers, 1, 30s);
  ASSERT_TRUE(conv->Convert(ContentKind::AsciiDoc, "warm\n").html);
  // Killed while idle: the next document goes to a fresh worker.
  ASSERT_EQ(kill(conv->Workers().pids.at(0), SIGKILL), 0);
  // The first try meets the dead worker and counts as a crash; the second try inside Convert
  // starts a new one, so the caller sees no failure.
  auto a = conv->Convert(ContentKind::AsciiDoc, "*bold*\n");
  ASSERT_TRUE(a.html) << a.html.error().message();
  EXPECT_NE(a.html->find("<strong>bold</strong>"), std::string::npos);
  // Killed in the middle of a conversion: the document is converted again.
  std::string slow = SlowMarkdown(8000);
  auto running = std::async(std::launch::async, [&] { return conv->Convert(ContentKind::Markdown, slow); });
  // Long enough for the request to reach the worker, and well short of the second or so that the
  // conversion takes.
  std::this_thread::sleep_for(300ms);
  auto pids = conv->Workers().pids;
  ASSERT_EQ(pids.size(), 1u);
  kill(pids[0], SIGKILL);
  auto b = running.get();
  ASSERT_TRUE(b.html) << b.html.error().message();
  auto stats = conv->Workers();
  // One start for the warm-up, one after the idle kill and one after the kill during the
  // conversion.
  EXPECT_EQ(stats.started, 3u);
  EXPECT_GE(stats.crashed, 2u);
  EXPECT_EQ(stats.pids.size(), 1u);
}

TEST(Converter, WorkersAreReplacedBetweenDocuments) {
  struct Case {
    const char* name;
    int maxDocuments;
    int64_t memoryLimit;
    uint64_t wantStarted, wantReplaced;  // for five documents
  } cases[] = {
      {"after two documents each", 2, int64_t{1} << 40, 3, 2},
      {"past the memory bound after every document", 1000, 1, 5, 5},
      {"never", 1000, int64_t{1} << 40, 1, 0},
  };
  // With a limit of two, the workers serve 2, 2 and 1 documents: three starts and two
  // replacements. A memory limit of one byte retires the worker after each document, which gives
  // five of both. A limit of 2^40 bytes is out of reach, so one worker serves all five.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConverterSettings s;
    s.workers = 1;
    s.maxDocumentsPerWorker = c.maxDocuments;
    s.workerMemoryLimitBytes = c.memoryLimit;
    auto conv = asciidoc::NewConverter(s);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(conv->Convert(ContentKind::Markdown, "doc\n").html);
    auto st = conv->Workers();
    EXPECT_EQ(st.started, c.wantStarted);
    EXPECT_EQ(st.replaced, c.wantReplaced);
    // None is left when the fifth document retired its worker, since the next starts only on
    // demand.
    EXPECT_LE(st.pids.size(), 1u);
  }
}

TEST(Converter, OutputIsBounded) {
  // One long reference target used many times: the output grows with both.
  std::string target(30000, 'x');
  std::string bomb = "[r]: https://e.example/" + target + "\n\n";
  // Seven bytes of input each, but every link repeats the whole target in the HTML: 300 links of
  // 30035 bytes and 8 bytes of paragraph make 9010508. The input is 30025 + 2100 = 32125 bytes.
  for (int i = 0; i < 300; ++i) bomb += "[a][r] ";
  for (ConverterMode mode : {ConverterMode::Workers, ConverterMode::Process}) {
    auto conv = Make(mode, 1);
    auto c = conv->Convert(ContentKind::Markdown, bomb);
    ASSERT_FALSE(c.html);
    EXPECT_EQ(c.html.error().message(),
              "marked conversion failed: exit status 1, stderr: Error converting Markdown: output of 9010508 "
              "bytes exceeds the bound of 642500 bytes\n");  // 20 times the input
    EXPECT_TRUE(c.lasting);
    // A large ordinary document is far from it.
    std::string big(200000, 'a');
    auto ok = conv->Convert(ContentKind::AsciiDoc, "[%hardbreaks]\n" + big + "\n");
    EXPECT_TRUE(ok.html) << ok.html.error().message();
  }
}

// The second pass over unchanged events converts nothing; a document that
// failed by its own fault is not tried again.
TEST(Converter, RemembersResultsByEventID) {
  // The short bound serves the slow document at the end; the six small ones finish well within it.
  auto conv = Make(ConverterMode::Workers, 2, 1500ms);
  asciidoc::Processor proc("https://viewer.example", conv);
  std::vector<asciidoc::Processor::Document> docs;
  for (int i = 0; i < 6; ++i) docs.push_back({"id" + std::to_string(i), "== Part " + std::to_string(i) + "\n"});
  auto first = proc.ProcessAll(docs);
  // Taken between the passes, so that the second can be shown to start no worker.
  auto started = conv->Workers().started;
  auto second = proc.ProcessAll(docs);
  ASSERT_EQ(second.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    ASSERT_TRUE(first[i] && second[i]);
    EXPECT_EQ(*second[i], *first[i]);
    EXPECT_NE(first[i]->find("Part " + std::to_string(i)), std::string::npos);
  }
  auto memo = conv->Memo().Snapshot();
  EXPECT_EQ(memo.entries, docs.size());
  // The first pass only misses; the second finds each of the six documents once.
  EXPECT_EQ(memo.hits, docs.size());
  EXPECT_EQ(conv->Workers().started, started);

  std::vector<asciidoc::MarkdownDocument> slow{{"slow", SlowMarkdown(16000)}};
  auto failed = asciidoc::ConvertMarkdownAll(*conv, slow);
  ASSERT_FALSE(failed[0]);
  auto start = Clock::now();
  auto again = asciidoc::ConvertMarkdownAll(*conv, slow);
  // Far below the 1500 ms bound, so the failure must come from the memo and not from another
  // timeout.
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_FALSE(again[0]);
  EXPECT_EQ(again[0].error().message(), failed[0].error().message());
  EXPECT_EQ(conv->Workers().timedOut, 1u);
}

TEST(ConversionMemo, StaysWithinItsBudget) {
  // Each entry counts at least its 200 bytes of text, so no more than 20 fit and the 100
  // insertions must evict.
  asciidoc::ConversionMemo memo(4096);
  for (int i = 0; i < 100; ++i) memo.Put("k" + std::to_string(i), std::string(200, 'x'));
  memo.Put("failed", errors::Result<std::string>(errors::Fail("boom")));
  // Larger than the whole budget, so it is refused before anything is evicted; that is why "k99"
  // and "failed" are still found below.
  memo.Put("huge", std::string(10000, 'y'));
  auto s = memo.Snapshot();
  EXPECT_LE(s.bytes, s.maxBytes);
  EXPECT_GT(s.evictions, 0u);
  EXPECT_FALSE(memo.Get("k0"));
  EXPECT_FALSE(memo.Get("huge"));
  ASSERT_TRUE(memo.Get("k99"));
  EXPECT_EQ(**memo.Get("k99"), std::string(200, 'x'));
  auto f = memo.Get("failed");
  // The outer value says that something is remembered, the inner one that it is a failure.
  ASSERT_TRUE(f && !*f);
  EXPECT_EQ(f->error().message(), "boom");
}

}  // namespace
