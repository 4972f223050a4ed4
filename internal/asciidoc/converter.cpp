#include "internal/asciidoc/converter.h"

#include "platform/process/process.h"

namespace asciidoc {

errors::Result<std::string> RunConverter(const std::string& script, const std::string& input,
                                         const ConverterOptions& opts, const char* failFormat) {
  process::Options popts;
  popts.timeout = opts.timeout;
  popts.env = opts.env;
  if (auto probe = process::Probe("node", {"--version"}, popts); !probe)
    return errors::Fail(errors::Errorf("node.js not found: %w", probe.error()));

  popts.stdinText = input;
  process::Output out = process::Run("node", {"-e", script}, popts);
  if (!out.status) return errors::Fail(errors::Errorf(failFormat, out.status.error(), out.stderrText));
  return std::move(out.stdoutText);
}

}  // namespace asciidoc
