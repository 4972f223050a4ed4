/*
 * Turns markup documents into HTML by running the embedded JavaScript under Node.js. Script packs
 * the sources, a small module loader and one closing call into a single text for "node -e", either
 * for one document or for a long-lived worker. The constructor creates a pool in worker mode only,
 * and a null pool_ is what sends Convert to RunOneShot and a new process for each document.
 * ForEach only spreads indexes over threads, so fn has to call Convert itself. Convert does not
 * look in the memo; a caller that wants remembered results goes through Memo() with keys that
 * include VersionTag().
 */
#include "internal/asciidoc/converter.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "internal/asciidoc/converter_pool.h"
#include "internal/asciidoc/embedded_scripts.h"
#include "platform/process/process.h"

namespace asciidoc {
namespace {

// JSON string literal (valid JavaScript) of any text.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a UTF-8 byte above 0x7f would be negative and
  // pass the control character test below. As it is, such bytes are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        // The remaining control characters need the four-digit form: a tab (9) becomes a backslash
        // followed by u0009.
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A script that makes the embedded files loadable as modules (a file requires
// another as "./name.js"; npm modules resolve from the working directory, as
// for "node -e") and then runs main.
std::string Script(std::string_view main) {
  std::string s = R"js('use strict';
const Module = require('module');
const path = require('path');
const sources = {
)js";
  for (const auto& f : EmbeddedScripts()) s += "  " + Quote(f.name) + ": " + Quote(f.text) + ",\n";
  // A module enters the loaded map before it is compiled, so two files that require each other get
  // the partly filled exports instead of recursing without end. The hasOwnProperty test keeps
  // inherited names such as "toString" from counting as embedded files. Other ids go to the
  // ordinary require, which searches from the working directory through m.paths.
  s += R"js(};
const loaded = new Map();
function load(name) {
  if (loaded.has(name)) return loaded.get(name).exports;
  const filename = path.join(process.cwd(), '[converter]', name);
  const m = new Module(filename, module);
  m.filename = filename;
  m.paths = Module._nodeModulePaths(process.cwd());
  const plain = m.require;
  m.require = function (id) {
    const local = id.startsWith('./') ? id.slice(2) : '';
    if (local && Object.prototype.hasOwnProperty.call(sources, local)) return load(local);
    return plain.call(m, id);
  };
  loaded.set(name, m);
  m._compile(sources[name], filename);
  m.loaded = true;
  return m.exports;
}
)js";
  s += main;
  s += "\n";
  return s;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Conversion RunOneShot(const std::string& script, const std::string& input, const ConverterOptions& opts,
                      const char* failFormat) {
  // The probe and the conversion share these options, so each has the whole timeout to itself.
  process::Options popts;
  popts.timeout = opts.timeout;
  popts.env = opts.env;
  popts.endWithParent = true;
  if (auto probe = process::Probe("node", {"--version"}, popts); !probe)
    return {errors::Fail(errors::Errorf("node.js not found: %w", probe.error())), false};

  // Set only after the probe, which therefore runs without the document on its input.
  popts.stdinText = input;
  process::Output out = process::Run("node", {"-e", script}, popts);
  if (out.status) return {std::move(out.stdoutText), false};
  // A run that started and then failed is the document's failure.
  const std::string& m = out.status.error().message();
  // rfind with position 0 matches a prefix only. "exit status 1" has neither prefix, so the
  // failure is lasting; a message beginning with "exec: " means node never ran, and a later try
  // may succeed.
  bool started = m.rfind("exec: ", 0) != 0 && m.rfind("fork/exec ", 0) != 0;
  return {errors::Fail(errors::Errorf(failFormat, out.status.error(), out.stderrText)), started};
}

}  // namespace

int DefaultWorkerCount() {
  // The standard lets hardware_concurrency return 0 when the number is unknown.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

const char* ContentKindName(ContentKind kind) {
  switch (kind) {
    case ContentKind::AsciiDoc: return "asciidoc";
    case ContentKind::Markdown: return "markdown";
    case ContentKind::Djot: return "djot";
  }
  return "";
}

const char* ConversionFailFormat(ContentKind kind) {
  switch (kind) {
    case ContentKind::AsciiDoc: return "asciidoctor.js conversion failed: %w, stderr: %s";
    case ContentKind::Markdown: return "marked conversion failed: %w, stderr: %s";
    case ContentKind::Djot: return "djot conversion failed: %w, stderr: %s";
  }
  return "conversion failed: %w, stderr: %s";
}

std::string OneShotScript(ContentKind kind) {
  // All three texts are built on the first call, whatever the kind, and then kept. Initialisation
  // of local statics is thread-safe, so ForEach threads may arrive here together.
  static const std::string asciidoc = Script("load('oneshot.js').run('asciidoc');");
  static const std::string markdown = Script("load('oneshot.js').run('markdown');");
  static const std::string djot = Script("load('oneshot.js').run('djot');");
  switch (kind) {
    case ContentKind::AsciiDoc: return asciidoc;
    case ContentKind::Markdown: return markdown;
    case ContentKind::Djot: return djot;
  }
  return asciidoc;
}

std::string WorkerScript() {
  static const std::string worker = Script("load('worker.js').run();");
  return worker;
}

errors::Result<std::string> RunConverter(const std::string& script, const std::string& input,
                                         const ConverterOptions& opts, const char* failFormat) {
  return RunOneShot(script, input, opts, failFormat).html;
}

// The initialisers read settings_, not the moved-from parameter. This relies on settings_ being
// declared before parallelism_ and memo_ in the class.
Converter::Converter(ConverterSettings settings)
    : settings_(std::move(settings)),
      parallelism_(settings_.workers > 0 ? settings_.workers : DefaultWorkerCount()),
      memo_(std::make_unique<ConversionMemo>(settings_.memoBytes)) {
  // The scripts and the modules' package files name what produced a result.
  std::string versions;
  for (const auto& f : EmbeddedScripts()) versions.append(f.name).append(f.text);
  for (const char* pkg : {"node_modules/@asciidoctor/core/package.json", "node_modules/marked/package.json",
                          "node_modules/highlight.js/package.json", "node_modules/@djot/djot/package.json"})
    versions += ReadFile(pkg);
  // std::hash promises equal results only within one run of the program, which is enough for keys
  // of a memo held in memory.
  versionTag_ = std::to_string(std::hash<std::string>{}(versions));
  if (settings_.mode == ConverterMode::Workers) pool_ = std::make_unique<WorkerPool>(settings_, parallelism_);
}

Converter::~Converter() = default;

std::shared_ptr<Converter> NewConverter(ConverterSettings settings) {
  return std::make_shared<Converter>(std::move(settings));
}

Conversion Converter::Convert(ContentKind kind, const std::string& input) const {
  if (!pool_)
    return RunOneShot(OneShotScript(kind), input, ConverterOptions{settings_.timeout, settings_.env}, ConversionFailFormat(kind));
  // The presence check of every conversion: node must still be found.
  if (auto path = process::LookPath("node", settings_.env); !path)
    return {errors::Fail(errors::Errorf("node.js not found: %w", path.error())), false};
  return pool_->Convert(kind, input);
}

void Converter::ForEach(size_t count, const std::function<void(size_t)>& fn) const {
  // With workers, twice as many threads as workers: while one thread rewrites
  // and sanitises a document, another's is already waiting for the next free
  // worker, so that no worker idles between documents.
  const size_t perWorker = settings_.mode == ConverterMode::Workers ? 2 : 1;
  // With 4 workers, 100 documents get 8 threads and 3 documents get 3.
  size_t threads = std::min<size_t>(count, static_cast<size_t>(parallelism_) * perWorker);
  // One document, or none, is handled on the calling thread without starting another.
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  // Declared before the threads so that it outlives them: the jthread destructors join at the end
  // of the scope, which is also how ForEach waits. Each fetch_add hands out a different index, so
  // no document is taken twice, and a thread stops at its first index past the end. fn must bear
  // being called from several threads at once.
  std::atomic<size_t> next{0};
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) fn(i);
    });
  }
}

// Does nothing in process mode, where there is no pool to start.
void Converter::Prestart() const {
  if (pool_) pool_->Prestart();
}

Converter::WorkerStats Converter::Workers() const { return pool_ ? pool_->Stats() : WorkerStats{}; }

}  // namespace asciidoc
