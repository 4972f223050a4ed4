// Markdown conversion for longform articles: marked (GitHub-flavoured, line
// breaks kept, heading ids, e-mail addresses left readable) in a Node.js child
// process, then the same sanitising as AsciiDoc output. No link rewriting.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/asciidoc/converter.h"
#include "platform/errors/error.h"

namespace asciidoc {

// Sanitised HTML, or "node.js not found: %w" /
// "marked conversion failed: %w, stderr: %s". timeout bounds each child
// process (zero: none); childEnv is added to the converter's environment.
errors::Result<std::string> ConvertMarkdown(const std::string& markdown,
                                            std::chrono::milliseconds timeout = kDefaultConversionTimeout,
                                            const std::vector<std::string>& childEnv = {});

// The inline script run by "node -e" for Markdown.
extern const char* const kMarkedScript;

}  // namespace asciidoc
