// The Node.js content converters (Asciidoctor.js for AsciiDoc, marked for
// Markdown), whose scripts live in js/ and are compiled into the binary.
//
// Two modes give the same HTML and the same errors:
//   - Workers (the default): long-lived Node.js processes, each loading both
//     converters once and converting one document after another over a framed
//     protocol on its standard input and output (js/worker.js). A pool of
//     them runs conversions in parallel; a worker past the time bound is
//     killed and replaced, one that crashed is replaced and the document tried
//     once more, one that has grown past a memory bound or has served
//     kMaxDocumentsPerWorker documents is replaced between documents.
//   - Process: for every conversion a presence probe ("node --version",
//     nothing connected) and then "node -e <script>" with the content on
//     standard input, standard output and standard error captured in full.
// Both run in the server's working directory and environment (the npm modules
// are resolved from there); every child ends when the server ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/asciidoc/converter_memo.h"
#include "platform/errors/error.h"

namespace asciidoc {

// Bound on one conversion when none is configured. The largest demo and test
// documents convert in well under a second; see bench/convert/README.md.
inline constexpr std::chrono::milliseconds kDefaultConversionTimeout{10000};
// Budget of the remembered conversions when none is configured.
inline constexpr size_t kDefaultMemoBytes = size_t{128} << 20;
inline constexpr int kMaxDocumentsPerWorker = 1000;
// A worker whose resident set is larger after a document is replaced.
inline constexpr int64_t kWorkerMemoryLimitBytes = int64_t{512} << 20;
// Largest answer taken from a worker (the scripts bound the HTML to 4 MiB).
inline constexpr size_t kMaxWorkerAnswerBytes = size_t{8} << 20;

enum class ContentKind { AsciiDoc, Markdown, Djot };

// The kind's name in the converter scripts ("asciidoc", "markdown", "djot").
const char* ContentKindName(ContentKind kind);
// The format of a failed conversion of the kind, around the run's error and
// the converter's standard error: "asciidoctor.js conversion failed: %w,
// stderr: %s", "marked conversion failed: …" or "djot conversion failed: …".
const char* ConversionFailFormat(ContentKind kind);
enum class ConverterMode { Workers, Process };

struct ConverterOptions {
  // Run-time bound of the probe and of the conversion; zero means none. A
  // converter still running then is killed and the conversion fails.
  std::chrono::milliseconds timeout = kDefaultConversionTimeout;
  // "NAME=value" entries added to the inherited environment of the children
  // (PATH here is also where "node" is looked for).
  std::vector<std::string> env;
};

struct ConverterSettings {
  ConverterMode mode = ConverterMode::Workers;
  // Pool size; zero or less: the number of cores (at least one). In process
  // mode, how many conversions of one batch run at once.
  int workers = 0;
  std::chrono::milliseconds timeout = kDefaultConversionTimeout;
  std::vector<std::string> env;
  size_t memoBytes = kDefaultMemoBytes;
  int maxDocumentsPerWorker = kMaxDocumentsPerWorker;
  int64_t workerMemoryLimitBytes = kWorkerMemoryLimitBytes;
};

// The outcome of one conversion. lasting: the failure comes from the document
// (the converter's error, the time bound, the output bound, a worker crashed
// twice by it), so converting it again would fail again.
struct Conversion {
  errors::Result<std::string> html;
  bool lasting = false;
};

class WorkerPool;

class Converter {
 public:
  explicit Converter(ConverterSettings settings);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts one document. Failures:
  //   "node.js not found: %w"
  //   "asciidoctor.js conversion failed: %w, stderr: %s" (AsciiDoc) or
  //   "marked conversion failed: %w, stderr: %s" (Markdown), with the run
  //   error ("exit status 1", "signal: killed", ...) and the converter's
  //   standard error.
  Conversion Convert(ContentKind kind, const std::string& input) const;

  // Worker mode: starts every worker now, in the background.
  void Prestart() const;

  // Runs fn(0) ... fn(count - 1) on up to Parallelism() threads (twice as
  // many with workers, which then always have a document waiting) and
  // returns when all have ended.
  void ForEach(size_t count, const std::function<void(size_t)>& fn) const;
  int Parallelism() const { return parallelism_; }

  const ConverterSettings& Settings() const { return settings_; }
  ConversionMemo& Memo() const { return *memo_; }
  // Names the converter scripts and npm module versions: part of every memo key.
  const std::string& VersionTag() const { return versionTag_; }

  struct WorkerStats {
    uint64_t started = 0, timedOut = 0, crashed = 0, replaced = 0;
    std::vector<pid_t> pids;  // of the running workers
  };
  WorkerStats Workers() const;

 private:
  ConverterSettings settings_;
  int parallelism_;
  std::string versionTag_;
  std::unique_ptr<ConversionMemo> memo_;
  std::unique_ptr<WorkerPool> pool_;
};

std::shared_ptr<Converter> NewConverter(ConverterSettings settings);

// The number of cores, at least one.
int DefaultWorkerCount();

// The "node -e" scripts: one conversion of the given kind, and the worker.
std::string OneShotScript(ContentKind kind);
std::string WorkerScript();

// One conversion in process mode: probes for node, then runs script with
// input on standard input and returns the captured standard output. Failures:
//   "node.js not found: %w"                        (the probe's error)
//   failFormat with the run error and captured standard error.
errors::Result<std::string> RunConverter(const std::string& script, const std::string& input,
                                         const ConverterOptions& opts, const char* failFormat);

}  // namespace asciidoc
