// Runs one of the Node.js content converters: a presence probe ("node
// --version", nothing connected) followed by "node -e <script>" with the
// content on standard input, in the server's working directory and
// environment, standard output and standard error captured in full.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace asciidoc {

// Bound on one conversion (probe and conversion each) when none is configured.
inline constexpr std::chrono::milliseconds kDefaultConversionTimeout{60000};

struct ConverterOptions {
  // Run-time bound of the probe and of the conversion; zero means none. A
  // converter still running then is killed and the conversion fails.
  std::chrono::milliseconds timeout = kDefaultConversionTimeout;
  // "NAME=value" entries added to the inherited environment of both children
  // (PATH here is also where "node" is looked for).
  std::vector<std::string> env;
};

// Probes for node, then runs script with input on standard input and returns
// the captured standard output. Failures:
//   "node.js not found: %w"                        (the probe's error)
//   failFormat with the run error and captured standard error, e.g.
//   "marked conversion failed: %w, stderr: %s"
errors::Result<std::string> RunConverter(const std::string& script, const std::string& input,
                                         const ConverterOptions& opts, const char* failFormat);

}  // namespace asciidoc
