// The pool of long-lived converter workers behind Converter (worker mode).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/asciidoc/converter.h"

namespace process {
class Child;
}

namespace asciidoc {

class WorkerPool {
 public:
  explicit WorkerPool(const ConverterSettings& settings, int size);
  ~WorkerPool();

  // Starts every worker in the background, so that the first conversions do
  // not wait for Node.js to load the converters.
  void Prestart();

  // Converts on a free worker, waiting for one when all are busy.
  Conversion Convert(ContentKind kind, const std::string& input);
  Converter::WorkerStats Stats() const;

 private:
  struct Worker;
  enum class Ended { Answered, TimedOut, Crashed, StartFailed };
  std::unique_ptr<Worker> acquire();
  void release(std::unique_ptr<Worker> w);
  // One attempt on one worker (started here when w is null).
  Conversion attempt(std::unique_ptr<Worker>& w, ContentKind kind, const std::string& input, Ended& how);
  // Starts a worker and waits for its first answer; stderrText gets what it
  // wrote when it did not become ready.
  errors::Result<std::unique_ptr<Worker>> start(std::chrono::steady_clock::time_point deadline,
                                                std::string& stderrText);
  void drop(std::unique_ptr<Worker>& w);

  const ConverterSettings settings_;
  const int size_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Worker>> idle_;
  std::vector<pid_t> running_;
  int busy_ = 0;
  uint64_t started_ = 0, timedOut_ = 0, crashed_ = 0, replaced_ = 0;
  std::vector<std::jthread> starters_;  // joined before the members above go
};

}  // namespace asciidoc
