#include "internal/asciidoc/converter_pool.h"

#include <algorithm>
#include <charconv>

#include "platform/process/process.h"

namespace asciidoc {
namespace {

using Clock = std::chrono::steady_clock;

// Least time a fresh worker may take to start and load the converters.
constexpr std::chrono::seconds kWorkerStartBound{10};

Conversion Failed(ContentKind kind, const std::string& runError, const std::string& stderrText, bool lasting) {
  return {errors::Fail(errors::Errorf(ConversionFailFormat(kind), errors::New(runError), stderrText)), lasting};
}

// One answer of the worker: "<status> <length> <rss>\n" and length bytes.
struct Answer {
  std::string status;
  size_t length = 0;
  int64_t rss = 0;
  size_t headerEnd = 0;  // index after the line feed
};

std::optional<Answer> ParseHeader(const std::string& out) {
  size_t nl = out.find('\n');
  if (nl == std::string::npos || nl > 100) return std::nullopt;
  Answer a;
  std::string_view line(out.data(), nl);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  a.status = std::string(line.substr(0, sp1));
  std::string_view len = line.substr(sp1 + 1, sp2 - sp1 - 1), rss = line.substr(sp2 + 1);
  if (std::from_chars(len.data(), len.data() + len.size(), a.length).ec != std::errc{}) return std::nullopt;
  std::from_chars(rss.data(), rss.data() + rss.size(), a.rss);
  a.headerEnd = nl + 1;
  return a;
}

// A complete answer is in out, or a header that can never be completed.
bool AnswerComplete(const std::string& out) {
  if (out.find('\n') == std::string::npos) return out.size() > 100;
  auto a = ParseHeader(out);
  return !a || a->length > kMaxWorkerAnswerBytes || out.size() >= a->headerEnd + a->length;
}

}  // namespace

struct WorkerPool::Worker {
  std::unique_ptr<process::Child> child;
  int served = 0;
  int64_t rss = 0;
};

WorkerPool::WorkerPool(const ConverterSettings& settings, int size) : settings_(settings), size_(size) {}

WorkerPool::~WorkerPool() { starters_.clear(); }

void WorkerPool::Prestart() {
  for (int i = 0; i < size_; ++i) {
    starters_.emplace_back([this] {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (busy_ + static_cast<int>(idle_.size()) >= size_) return;
        ++busy_;
      }
      // A start with the server may take longer than one conversion's bound.
      std::chrono::milliseconds bound =
          std::max<std::chrono::milliseconds>(settings_.timeout, std::chrono::seconds(30));
      std::string ignored;
      auto w = start(Clock::now() + bound, ignored);
      release(w ? std::move(*w) : nullptr);
    });
  }
}

std::unique_ptr<WorkerPool::Worker> WorkerPool::acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return busy_ < size_; });
  ++busy_;
  if (idle_.empty()) return nullptr;
  auto w = std::move(idle_.back());
  idle_.pop_back();
  return w;
}

void WorkerPool::release(std::unique_ptr<Worker> w) {
  std::unique_ptr<Worker> retired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --busy_;
    if (w) {
      if (w->served >= settings_.maxDocumentsPerWorker ||
          (settings_.workerMemoryLimitBytes > 0 && w->rss > settings_.workerMemoryLimitBytes)) {
        ++replaced_;
        retired = std::move(w);
      } else {
        idle_.push_back(std::move(w));
      }
    }
    if (retired) std::erase(running_, retired->child->Pid());
  }
  cv_.notify_one();
  // Ended outside the lock: closing its input ends the worker.
  if (retired) retired->child->Wait(std::chrono::milliseconds(2000));
}

errors::Result<std::unique_ptr<WorkerPool::Worker>> WorkerPool::start(Clock::time_point deadline,
                                                                      std::string& stderrText) {
  process::Options opts;
  opts.env = settings_.env;
  opts.endWithParent = true;
  auto child = process::Child::Start("node", {"--max-old-space-size=1024", "-e", WorkerScript()}, opts);
  if (!child) return errors::Fail(child.error());
  auto w = std::make_unique<Worker>();
  w->child = std::move(*child);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++started_;
    running_.push_back(w->child->Pid());
  }
  auto progress = w->child->Exchange({}, AnswerComplete, deadline);
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(running_, w->child->Pid());
  };
  if (progress == process::Child::Progress::Done) {
    auto a = ParseHeader(w->child->Stdout());
    if (a && a->status == "ready") {
      w->child->Stdout().erase(0, a->headerEnd + a->length);
      w->child->Stderr().clear();
      return w;
    }
  }
  if (progress == process::Child::Progress::TimedOut) {
    w->child->Kill();
    w->child->Wait();
    stderrText = w->child->Stderr();
    forget();
    return errors::Fail(errors::New("signal: killed"));
  }
  auto st = w->child->Wait(std::chrono::milliseconds(1000));
  stderrText = w->child->Stderr();
  forget();
  return errors::Fail(st ? errors::New("worker did not start") : st.error());
}

void WorkerPool::drop(std::unique_ptr<Worker>& w) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(running_, w->child->Pid());
  }
  w.reset();
}

Conversion WorkerPool::attempt(std::unique_ptr<Worker>& w, ContentKind kind, const std::string& input, Ended& how) {
  const bool bounded = settings_.timeout.count() > 0;
  if (!w) {
    // Starting Node.js and loading the converters is the worker's time, not the
    // document's: it has a bound of its own, so that the document after a killed
    // one keeps its whole bound on a loaded machine.
    const Clock::duration startBound = std::max<Clock::duration>(settings_.timeout, kWorkerStartBound);
    const Clock::time_point startBy = bounded ? Clock::now() + startBound : Clock::time_point::max();
    std::string startStderr;
    auto started = start(startBy, startStderr);
    if (!started) {
      how = Ended::StartFailed;
      // A start failure is the worker's, not the document's: not lasting.
      return {errors::Fail(errors::Errorf(ConversionFailFormat(kind), started.error(), startStderr)), false};
    }
    w = std::move(*started);
  }
  const Clock::time_point deadline = bounded ? Clock::now() + settings_.timeout : Clock::time_point::max();
  process::Child& c = *w->child;
  c.Stderr().clear();
  std::string request =
      std::string(ContentKindName(kind)) + " " + std::to_string(input.size()) + "\n";
  request += input;
  auto progress = c.Exchange(request, AnswerComplete, deadline);
  if (progress == process::Child::Progress::Done) {
    auto a = ParseHeader(c.Stdout());
    if (a && a->length <= kMaxWorkerAnswerBytes && (a->status == "ok" || a->status == "err")) {
      std::string body = c.Stdout().substr(a->headerEnd, a->length);
      c.Stdout().erase(0, a->headerEnd + a->length);
      ++w->served;
      w->rss = a->rss;
      how = Ended::Answered;
      if (a->status == "ok") return {std::move(body), false};
      return Failed(kind, "exit status 1", body, true);
    }
    // An answer that is not one: the worker is broken, end it.
    c.Kill();
    c.Wait();
    drop(w);
    how = Ended::Crashed;
    return Failed(kind, "converter answer too large or malformed", "", true);
  }
  if (progress == process::Child::Progress::TimedOut) {
    c.Kill();
    c.Wait();
    std::string err = c.Stderr();
    drop(w);
    how = Ended::TimedOut;
    return Failed(kind, "signal: killed", err, true);
  }
  auto st = c.Wait(std::chrono::milliseconds(1000));
  std::string err = c.Stderr();
  drop(w);
  how = Ended::Crashed;
  return Failed(kind, st ? "exit status 0" : st.error().message(), err, true);
}

Conversion WorkerPool::Convert(ContentKind kind, const std::string& input) {
  Conversion result;
  for (int tries = 0; tries < 2; ++tries) {
    auto w = acquire();
    Ended how = Ended::Answered;
    result = attempt(w, kind, input, how);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (how == Ended::TimedOut) ++timedOut_;
      if (how == Ended::Crashed) ++crashed_;
    }
    release(std::move(w));
    // A worker that died while converting (killed from outside, say) gets one
    // more try on a fresh worker; a second crash is the document's.
    if (how != Ended::Crashed) break;
  }
  return result;
}

Converter::WorkerStats WorkerPool::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  Converter::WorkerStats s;
  s.started = started_;
  s.timedOut = timedOut_;
  s.crashed = crashed_;
  s.replaced = replaced_;
  s.pids = running_;
  return s;
}

}  // namespace asciidoc
