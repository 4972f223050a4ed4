// Fetch, verify and de-duplicate events from a local relay through
// Client::FetchEventsBatchFromRelays, beside the same query with nostr-tools in
// Node in the same run.
//
//   relay_bench [--events N] [--runs R] [--ref-runs R]
//
// Starts tests/lib/relay.js on 127.0.0.1, seeds it with N signed kind 1 events
// (10,000 by default), times R runs of our query (3) and R runs of the Node
// side (1: it is slow), and prints events per second, the ratio, and the peak
// memory of the query.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logger/logger.h"
#include "internal/nostr/client.h"
#include "tests/support/test_relay.h"

namespace {

constexpr int64_t kKind = 1;

// Returns the number that follows the label in /proc/self/status, in kB, or -1 if the file can't
// be read or no line starts with the label. The label is passed with its colon, as in "VmRSS:";
// parsing starts one character beyond it, and strtol skips the padding and stops at the unit.
long ReadStatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::char_traits<char>::length(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

// Resets the peak resident set size (VmHWM) to the current one.
bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The stream buffers the write, so a refusal by the kernel shows only after the flush. On false
  // the final report says that the peak includes seeding.
  return static_cast<bool>(out.flush());
}

// Collects what a shell command writes to standard output; its error output is not captured. The
// exit status is dropped and a failed popen gives an empty string, so the caller has to judge
// success by the text itself.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// User plus system time of the whole process so far, over all its threads, finished ones included.
// Child processes are not counted, so the node command stays out of the figure.
double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: for 1, 2, 3, 4 the index is 2 and the result 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int events = 10000, runs = 3, ref_runs = 1;
  // Options are read as name and value pairs. The bound keeps argv[i + 1] in range, so a last name
  // without a value is ignored, and an unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--events") events = std::atoi(argv[i + 1]);
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--ref-runs") ref_runs = std::atoi(argv[i + 1]);
  }
  logger::Init("warn", false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The relay caps a filter's limit at ten times its default limit.
  auto relay = testsupport::TestRelay::StartReal({"--default-limit", std::to_string(std::max(100, events / 10 + 1))});
  if (!relay) {
    std::fprintf(stderr, "relay: %s\n", relay.error().message().c_str());
    return 1;
  }
  std::string url = (*relay)->Url();

  std::vector<testsupport::Signer> signers(8);
  std::vector<nostr::EventPtr> seed;
  seed.reserve(events);
  int64_t base = 1700000000;
  // Text and timestamp differ for each i, so the event ids differ too and de-duplication must keep
  // the whole set. Event i is signed by signer i % 8.
  for (int i = 0; i < events; ++i)
    seed.push_back(signers[i % signers.size()].Sign(kKind, "benchmark note " + std::to_string(i) +
                                                              std::string(120, 'x'),
                                                    {{"t", "bench"}}, base + i));
  auto seeded_at = std::chrono::steady_clock::now();
  if (auto st = testsupport::PublishAll(url, seed); !st) {
    std::fprintf(stderr, "seeding: %s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("seeded %d events in %.1f s\n", events,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - seeded_at).count());

  nostr::Filter filter;
  filter.kinds = {kKind};
  // With 10,000 events the relay was started with a default limit of 1,001, which puts its cap at
  // 10,010, so one query can ask for the full set.
  filter.limit = events;

  // Ours: a new client (pool and connection) per run, as a cold query.
  std::vector<double> ours;
  // Read after seeding, while the seed events are still held, so this baseline contains them.
  long peak_kb = -1, before_kb = ReadStatusKb("VmRSS:");
  bool peak_reset = ResetPeakRss();
  double cpu_start = CpuSeconds();
  for (int r = 0; r < runs; ++r) {
    nostr::Client client(url, {}, {});
    auto start = std::chrono::steady_clock::now();
    auto got = client.FetchEventsBatchFromRelays(ctx::Context::Background(), {filter}, {url});
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run that lost events would look faster than it is, so a wrong count ends the benchmark.
    if (!got || static_cast<int>(got->size()) != events) {
      std::fprintf(stderr, "ours: got %zu events, want %d\n", got ? got->size() : 0, events);
      return 1;
    }
    ours.push_back(s);
  }
  // Peak and CPU time are read before the Node side runs, which keeps its output and the JSON
  // parsing out of our figures.
  peak_kb = ReadStatusKb("VmHWM:");
  double cpu_per_event_us = (CpuSeconds() - cpu_start) / runs / events * 1e6;

  std::printf("ours: %d runs done; running nostr-tools\n", runs);
  std::string js = RunCommand("node bench/relay/nostr_tools_bench.js " + url + " " + std::to_string(kKind) + " " +
                              std::to_string(events) + " " + std::to_string(ref_runs));
  // With exceptions turned off, bad or empty output gives a discarded value that is tested below.
  auto j = nlohmann::json::parse(js, nullptr, false);
  if (j.is_discarded()) {
    std::fprintf(stderr, "nostr-tools side failed: %s\n", js.c_str());
    return 1;
  }
  std::vector<double> theirs;
  for (const auto& run : j["nostr_tools"]) {
    if (run["events"].get<int>() != events) {
      std::fprintf(stderr, "nostr-tools: got %d events, want %d\n", run["events"].get<int>(), events);
      return 1;
    }
    theirs.push_back(run["seconds"].get<double>());
  }

  std::vector<double> verify = j["verify_seconds"].get<std::vector<double>>();
  std::vector<double> raw = j["raw_seconds"].get<std::vector<double>>();
  // Rates come from the median time: 10,000 events in 0.5 s make 20,000 events/s. A ratio above 1
  // means ours is faster.
  double ours_eps = events / Median(ours), theirs_eps = events / Median(theirs);
  std::printf("\n%d events, median of %d (ours) and %d (Node) runs\n", events, runs, ref_runs);
  std::printf("%-44s %10s %10s\n", "", "seconds", "events/s");
  std::printf("%-44s %10.3f %10.0f\n", "FetchEventsBatchFromRelays (C++)", Median(ours), ours_eps);
  std::printf("%-44s %10.3f %10.0f\n", "nostr-tools SimplePool.querySync (Node)", Median(theirs), theirs_eps);
  std::printf("%-44s %10.3f %10.0f\n", "  nostr-tools verifyEvent alone, no I/O", Median(verify), events / Median(verify));
  std::printf("%-44s %10.3f %10.0f\n", "  the relay alone (bare ws client, no checks)", Median(raw), events / Median(raw));
  std::printf("ratio ours/nostr-tools: %.1fx (goal: at least 3x)\n", ours_eps / theirs_eps);
  std::printf("our CPU time per event (all threads): %.1f us\n", cpu_per_event_us);
  std::printf("peak RSS during the queries: %.1f MiB (%.1f MiB before them%s); node process peak: %.1f MiB\n",
              peak_kb / 1024.0, before_kb / 1024.0, peak_reset ? "" : ", peak not reset: includes seeding",
              j["max_rss_bytes"].get<double>() / 1048576.0);
  return 0;
}
